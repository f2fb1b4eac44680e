#pragma once
#include <optional>
#include <string_view>

// Text from outside (the website's feed) is put into the page's messages as a JSON value. Only a
// text that is exactly one well-formed value of the kind the page reads may go in: anything else
// could close the value early and add keys of its own to the launcher's message.
enum class JsonKind { Object, Array };

// The value in `text` when the whole text is one well-formed JSON value of `kind` (strings valid
// UTF-8); white space around it and a leading UTF-8 byte order mark are cut off. Nothing otherwise.
[[nodiscard]] std::optional<std::string_view> SingleJsonValue(std::string_view text, JsonKind kind);

// "object" or "array", for log lines.
[[nodiscard]] const char* JsonKindName(JsonKind kind);
