/*
 * Lets any thread report status and progress by posting messages that MainWindowProc handles on
 * the main thread. SetStatus also writes the text into AppState before posting, so the state
 * carries it even before the message is handled.
 */
#include "app/status.h"

#include "app/app_state.h"
#include "app/messages.h"
#include "platform/platform.h"

// SelectFolder is 11, so the table must hold exactly 12 lines.
static_assert(static_cast<std::size_t>(StatusLine::SelectFolder) + 1 == StatusTable.size(),
              "every status line has a name");

const char* StatusText(StatusLine line) { return StatusTable[static_cast<std::size_t>(line)]; }

void SetStatus(StatusLine line) {
  State().SetStatusText(StatusText(line));
  platform::Current().Loop().Post(platform::MakeMessage(WM_APP_STATUS, static_cast<std::uint64_t>(line)));
}

void PostProgress(int percent) {
  platform::Current().Loop().Post(platform::MakeMessage(WM_APP_PROGRESS, static_cast<std::uint64_t>(percent)));
}

void PostStatusText(std::string text) {
  platform::Current().Loop().Post(platform::MakeMessage(WM_APP_STATUS_TEXT, 0, std::move(text)));
}
