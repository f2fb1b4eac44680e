/*
 * Parses raw response header lines into the status and name/value fields of the latest response,
 * handling status lines, the blank end line, folded continuations and chunked trailers.
 */
#include "platform/curl/header_block.h"

#include "base/text.h"

#include <cctype>

namespace platform {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The end also loses CR and LF, so raw lines with their line end compare clean.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

void HeaderBlock::AddLine(std::string_view line) {
  if (line.substr(0, 5) == "HTTP/") {
    fields_.clear();
    complete_ = false;
    status_ = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      std::string_view rest = line.substr(space + 1);
      // Only a number below 1000 read after the first space becomes the status; otherwise it stays
      // 0.
      if (auto code = TakeDigits(rest); code && *code < 1000) status_ = static_cast<unsigned>(*code);
    }
    return;
  }
  const std::string_view body = Trim(line);
  // The blank line after the headers ends the block.
  if (body.empty()) {
    complete_ = true;
    return;
  }
  if (complete_) return;  // trailers of a chunked body are not response headers
  if ((line.front() == ' ' || line.front() == '\t') && !fields_.empty()) {
    // An obsolete folded continuation line belongs to the header before it.
    auto& value = fields_.back().second;
    // Folded text joins the earlier value with one space.
    if (!value.empty()) value += ' ';
    value.append(body);
    return;
  }
  const auto colon = line.find(':');
  // Lines without a colon, and lines with an empty name, are skipped.
  if (colon == std::string_view::npos) return;
  const std::string_view name = Trim(line.substr(0, colon));
  if (name.empty()) return;
  fields_.emplace_back(std::string(name), std::string(Trim(line.substr(colon + 1))));
}

// Linear scan; the first match wins when a name repeats.
std::optional<std::string> HeaderBlock::Find(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (EqualsNoCase(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace platform
