// Parses any text as launcher.ini, reads and rewrites it, and checks that what it wrote reads
// back the same: a hand-edited file must never make a save lose or change other settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  IniFile ini = IniFile::Parse(text);
  (void)ini.GetString("Launcher", "ClientPath", "", 260);
  (void)ini.GetInt("RecentPaths", "Type0", 0);
  ini.Set("Launcher", "ClientType", "1");
  ini.DeleteSection("RecentPaths");
  const std::string once = ini.Text();
  const std::string twice = IniFile::Parse(once).Text();
  if (once != twice) std::abort();
  if (IniFile::Parse(once).Get("Launcher", "ClientType") != "1") std::abort();
  return 0;
}
