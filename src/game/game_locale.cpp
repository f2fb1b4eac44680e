/*
 * Reads the client's locale facts from its files: the textLocale value in Config.wtf and the
 * locale words in .build.info. Both files are read whole as bytes. ReadConfigLocale widens the
 * quoted value to UTF-8 with WidenBytes, and ReadTextLocales hands the text to TextLocalesIn,
 * which can also be fed text directly. A missing or unreadable file yields an empty result, not an
 * error.
 */
#include "game/game_locale.h"

#include <algorithm>

#include "base/atomic_file.h"
#include "base/text.h"

namespace fs = std::filesystem;

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Each byte at or above 0x80 becomes two UTF-8 bytes. For example, 0xE9 gives 0xC3 (0xC0 | 3) and
// 0xA9 (0x80 | 0x29), which is é. Bytes below 0x80 are copied, so the output is at most twice the
// input's size.
std::string WidenBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string ReadConfigLocale(const fs::path& client_root) {
  auto text = ReadWholeFile(client_root / "_classic_era_" / "WTF" / "Config.wtf");
  if (!text) return {};
  constexpr std::string_view kPrefix = "SET textLocale ";
  std::string_view rest(*text);
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    // Each line keeps its LF, so removing its size from rest steps exactly past it. The last line
    // may have no LF.
    const std::string_view line = eol == std::string_view::npos ? rest : rest.substr(0, eol + 1);
    rest.remove_prefix(line.size());
    const std::size_t start = line.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) continue;  // a blank line is never a setting
    const std::string_view body = line.substr(start);
    if (body.size() < kPrefix.size() || !EqualsNoCase(body.substr(0, kPrefix.size()), kPrefix)) continue;
    const std::size_t open = body.find('"');
    if (open == std::string_view::npos) continue;
    const std::size_t close = body.find('"', open + 1);
    if (close == std::string_view::npos) continue;
    return WidenBytes(body.substr(open + 1, close - open - 1));
  }
  return {};
}

std::vector<std::string> TextLocalesIn(std::string_view text) {
  constexpr std::string_view kTag = "text?";
  std::vector<std::string> locales;
  std::size_t pos = 0;
  // pos is always a hit plus the tag's length, which still fits in the text, so the unsigned
  // subtraction cannot wrap.
  while (text.size() - pos >= kTag.size()) {
    const std::size_t hit = text.find(kTag, pos);
    if (hit == std::string_view::npos) break;
    // The four bytes before the blank are the candidate: in "enUS text?" the hit is 5 and the word
    // is text[0..4], "enUS". A word seen before is skipped, so the first appearance fixes the
    // order.
    if (hit >= 5 && text[hit - 1] == ' ') {
      const std::string_view word = text.substr(hit - 5, 4);
      bool letters = true;
      for (char c : word) letters = letters && IsAsciiLetter(c);
      if (letters && std::find(locales.begin(), locales.end(), word) == locales.end()) locales.emplace_back(word);
    }
    pos = hit + kTag.size();
  }
  return locales;
}

std::vector<std::string> ReadTextLocales(const fs::path& client_root) {
  auto text = ReadWholeFile(client_root / ".build.info");
  if (!text) return {};
  return TextLocalesIn(*text);
}
