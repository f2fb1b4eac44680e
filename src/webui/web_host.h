#pragma once
#include <string>

#include "platform/web_view.h"

// The page's host: creates the web view in the main window, serves the UI folder under the
// private origin and hands every string the page posts to DispatchUiAction. Main thread only.
namespace webui {

// The browser to create (WebKitGTK in the program, a recording fake in tests).
void SetWebViewFactory(platform::WebViewFactory factory);

// Creates the view, maps the UI folder and navigates to the page. When the view cannot be made,
// nothing changes: the splash stays and the launcher keeps working without a page.
void InitWebView2();
void ReleaseWebView();

// True once the view exists and navigation has started (WebViewCreated).
[[nodiscard]] bool WebViewAvailable();
// Posts a JSON text to the page; dropped while no view is available.
void PostWebMessageAsJson(const std::string& json);
void OpenDevToolsWindow();

// True for a development build (the version text carries "-dev").
[[nodiscard]] bool IsDevBuild();

}  // namespace webui
