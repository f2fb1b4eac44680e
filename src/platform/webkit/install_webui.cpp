// The program's web UI runs on WebKitGTK; this is the one place that choice is made. The view
// comes from the web view module, loaded on first use; without it start-up never gets this far
// (it explains what to install and ends).
#include "platform/web_view_module.h"
#include "webui/webui.h"

void InstallWebUi() {
  InstallWebUiWith([]() -> std::unique_ptr<platform::WebView> {
    const auto factory = platform::LoadWebViewModule();
    return factory ? (*factory)() : nullptr;
  });
}
