// The web view module's one entry point. The launcher loads this library at start (see
// platform/web_view_module.h); everything else in the program links without WebKitGTK.
#include "platform/web_view_module.h"
#include "platform/webkit/webkit_view.h"

extern "C" __attribute__((visibility("default"))) void QuorvelCreateWebView(
    std::unique_ptr<platform::WebView>* view) noexcept {
  *view = platform::webkit::CreateWebKitView();
}
