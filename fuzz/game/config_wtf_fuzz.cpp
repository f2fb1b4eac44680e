// Config.wtf and HermesProxy.config belong to the game and the proxy, and players edit them by
// hand: any bytes must come back rewritten without losing what the launcher does not own.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "game/game_config_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Without rules the text is copied byte for byte.
  if (RewriteConfigLines(text, {}) != text) __builtin_trap();
  const std::vector<ConfigLineRule> rules = {
      {"SET portal ", "SET portal \"127.0.0.1\""},
      {"SET nameplateMaxDistance ", "SET nameplateMaxDistance \"41\"", true},
      {"SET textLocale ", "SET textLocale \"enUS\""},
  };
  const std::string out = RewriteConfigLines(text, rules);
  // Rewriting what was just written changes nothing.
  if (RewriteConfigLines(out, rules) != out) __builtin_trap();
  if (auto changed = WithServerAddress(text, "logon.example")) {
    if (changed->find("logon.example") == std::string::npos) __builtin_trap();
  }
  return 0;
}
