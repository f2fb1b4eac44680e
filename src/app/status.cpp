#include "app/status.h"

#include "app/app_state.h"
#include "app/messages.h"
#include "platform/platform.h"

void SetStatus(int index) {
  if (index >= 0 && index < static_cast<int>(StatusTable.size())) State().SetStatusText(StatusTable[index]);
  platform::Current().Loop().Post(platform::MakeMessage(WM_APP_STATUS, static_cast<std::uint64_t>(index)));
}

void PostProgress(int percent) {
  platform::Current().Loop().Post(platform::MakeMessage(WM_APP_PROGRESS, static_cast<std::uint64_t>(percent)));
}

void PostStatusText(std::string text) {
  platform::Current().Loop().Post(platform::MakeMessage(WM_APP_STATUS_TEXT, 0, std::move(text)));
}
