#pragma once
#include <string>
#include <string_view>

// Every message the launcher sends to the page. The state message is one complete snapshot of
// what the page shows, rebuilt from the shared flags and the settings on each call.

// The state message for the current flags and settings.
[[nodiscard]] std::string BuildStateJson();

namespace webui {

// Main thread. Posts the state when it differs from the last one posted, or always with force;
// logs the status line when it changed. Nothing (and nothing remembered) before the page exists.
void PostStateToWebView(bool force);
// A complete JSON text; dropped while the page does not exist.
void PostUiJson(const std::string& json);
void PostHermesLine(const std::string& line);
void ShowUiModal(const std::string& name);

// Tests start from an empty publisher memory.
void ResetPublisherForTest();

}  // namespace webui
