#pragma once
#include <string_view>

// Turns one action message of the page ({"action":"…", parameters…}) into what the user asked
// for: a main-window message, a modal answer, a window operation or an opened address. Unknown
// actions and malformed messages do nothing. Main thread only.
void DispatchUiAction(std::string_view utf8_text);

// True for an absolute http or https address (scheme in any letter case); the only kind of
// address the page may have opened.
[[nodiscard]] bool IsWebUrl(std::string_view url);
