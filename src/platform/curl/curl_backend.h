#pragma once
#include <optional>
#include <string_view>

#include "platform/backends.h"

namespace platform::curl {

// Fills the HTTP factories of `backends` with libcurl's.
void AddTo(Backends& backends);

[[nodiscard]] HttpSendResult HttpSend(const HttpSendSpec& spec);
[[nodiscard]] std::optional<UrlParts> ParseHttpUrl(std::string_view url);

}  // namespace platform::curl
