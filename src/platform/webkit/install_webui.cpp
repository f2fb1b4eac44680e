// The program's web UI runs on WebKitGTK; this is the one place that choice is made.
#include "platform/webkit/webkit_view.h"
#include "webui/webui.h"

void InstallWebUi() {
  InstallWebUiWith([] { return platform::webkit::CreateWebKitView(); });
}
