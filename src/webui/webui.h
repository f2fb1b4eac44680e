#pragma once
#include "platform/web_view.h"

// Connects the web UI to the shell: fills the web view and publisher hooks (see app/hooks.h).
// The program's version creates WebKitGTK views; it is defined with that backend.
void InstallWebUi();
// The same with another browser (tests use a recording one).
void InstallWebUiWith(platform::WebViewFactory factory);
