#pragma once
#include <string>

#include <nlohmann/json.hpp>

// Every JSON text the launcher writes (the page's messages, the bodies it sends to servers, the
// token file) is built as a document and written here, so quoting and escaping live in one place.
// Text that is not valid UTF-8 (a proxy's console line in a Windows code page, a path in another
// encoding) comes out with U+FFFD in place of the bad bytes instead of breaking the whole message.
[[nodiscard]] std::string JsonText(const nlohmann::ordered_json& value);
