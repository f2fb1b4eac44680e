#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/https_server.h"

namespace testing_support {

// The body bytes the Range headers of `requests[from...]` asked for, each byte once (a stretch
// split by a take-over was asked for whole first); suffix requests ("bytes=-N", an archive's
// directory) left out.
[[nodiscard]] std::uint64_t BodyBytesAsked(const std::vector<SeenRequest>& requests, std::size_t from = 0);

// Every file below `root` with its contents, by relative path.
[[nodiscard]] std::map<std::string, std::string> FileTree(const std::filesystem::path& root);

}  // namespace testing_support
