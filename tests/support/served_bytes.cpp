/*
 * Helpers for checking what a download did: they sum the distinct bytes that Range headers asked
 * for, and they snapshot a folder as a map from path to contents.
 */
#include "support/served_bytes.h"

#include <algorithm>
#include <utility>

#include "support/app_fixture.h"

namespace testing_support {

std::uint64_t BodyBytesAsked(const std::vector<SeenRequest>& requests, std::size_t from) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
  for (std::size_t i = from; i < requests.size(); ++i) {
    const std::string range = requests[i].Header("Range");
    // Only "bytes=first-last" is counted, and last is inclusive, so "bytes=0-99" becomes the
    // half-open stretch [0,100).
    if (range.rfind("bytes=", 0) != 0 || range.rfind("bytes=-", 0) == 0) continue;
    const std::size_t dash = range.find('-');
    asked.emplace_back(std::stoull(range.substr(6, dash - 6)), std::stoull(range.substr(dash + 1)) + 1);
  }
  std::sort(asked.begin(), asked.end());
  // After sorting by start, each stretch adds only what lies past reached: [0,100) and [50,150)
  // give 100 + 50 = 150.
  std::uint64_t total = 0, reached = 0;
  for (const auto& [first, end] : asked) {
    const std::uint64_t from_here = std::max(first, reached);
    if (end > from_here) total += end - from_here;
    reached = std::max(reached, end);
  }
  return total;
}

std::map<std::string, std::string> FileTree(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // generic_string uses '/' separators for the keys; an iteration error ends the walk with what
    // was read so far.
    if (it->is_regular_file()) out[std::filesystem::relative(it->path(), root).generic_string()] = ReadFile(it->path());
  }
  return out;
}

}  // namespace testing_support
