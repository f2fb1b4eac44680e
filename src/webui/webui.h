#pragma once
#include "platform/web_view.h"

// Connects the web UI to the shell with the browser `factory` makes: the program's WebKitGTK view
// (chosen in main.cpp), or a recording one in tests. Registers the page port.
void InstallWebUiWith(platform::WebViewFactory factory);
