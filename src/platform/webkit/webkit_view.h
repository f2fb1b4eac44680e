#pragma once
#include <memory>

#include "platform/web_view.h"

namespace platform::webkit {

// The name of the private origin's URI scheme. WebKitGTK cannot serve https from a folder, so
// the page lives at "quorvel://<UiVirtualHost>/..." instead.
inline constexpr const char* kUiScheme = "quorvel";

[[nodiscard]] std::unique_ptr<WebView> CreateWebKitView();

}  // namespace platform::webkit
