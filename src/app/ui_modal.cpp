#include "app/ui_modal.h"

#include "app/app_state.h"
#include "app/ports.h"
#include "platform/platform.h"

int RunUiModal(const std::string& name) {
  platform::EventLoop& loop = platform::Current().Loop();
  AppState& s = State();
  // The page must be there to answer; a quit while waiting ends the wait (and the outer loop)
  // with no answer, not with the one a previous modal left behind.
  if (!s.UiReady && !loop.RunNested([&s] { return s.UiReady.load(); })) return 0;
  if (!name.empty()) ShowUiModal(name);
  s.ModalAnswered = false;
  s.ModalResult = 0;
  loop.RunNested([&s] { return s.ModalAnswered; });
  return s.ModalResult;
}
