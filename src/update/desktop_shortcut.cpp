#include "update/desktop_shortcut.h"

#include <cstdlib>
#include <fstream>

#include "app/config.h"
#include "app/ini_file.h"
#include "base/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "update/program_file.h"

extern const std::uint8_t kLogoPng[];
extern const std::size_t kLogoPngSize;

namespace fs = std::filesystem;

namespace {

constexpr const char* kEntryName = "QUORVEL.desktop";

fs::path ApplicationsFolder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && *data_home == '/') return fs::path(data_home) / "applications";
  const char* home = std::getenv("HOME");
  return home && *home ? fs::path(home) / ".local" / "share" / "applications" : fs::path();
}

// A string value of a desktop entry: backslashes doubled.
std::string EntryString(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// One argument of Exec: quoted, with the characters the quoting rules reserve escaped, then "%"
// doubled (field codes) and the whole escaped again as a string value.
std::string ExecArgument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  return EntryString(quoted);
}

bool WriteIcon(const fs::path& icon) {
  std::ofstream out(icon, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(kLogoPng), static_cast<std::streamsize>(kLogoPngSize));
  return static_cast<bool>(out);
}

// Written beside and renamed into place, so a desktop never shows a half-written entry.
bool WriteEntry(const fs::path& file, const std::string& text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  const fs::path temp = file.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  // Desktops launch only entries that are executable by their owner.
  fs::permissions(temp, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read, ec);
  fs::rename(temp, file, ec);
  if (ec) fs::remove(temp, ec);
  return !ec;
}

// GNOME's file manager runs a desktop file only once it is marked trusted.
void MarkTrusted(const fs::path& file) {
  const auto gio = platform::FindProgram("gio");
  if (!gio) return;
  platform::ProcessStart start;
  start.argv = {gio->string(), "set", file.string(), "metadata::trusted", "true"};
  if (auto child = platform::ChildProcess::Start(start)) (void)child->Wait(std::chrono::seconds(5));
}

}  // namespace

std::string DesktopEntryText(const fs::path& program, const fs::path& icon) {
  const std::string p = program.string(), i = icon.string();
  if (p.find_first_of("\r\n") != std::string::npos || i.find_first_of("\r\n") != std::string::npos) return {};
  const fs::path folder = program.has_parent_path() ? program.parent_path() : program;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=QUORVEL\n"
         "Comment=QUORVEL Launcher\n"
         "Exec=" +
         ExecArgument(p) + "\n" + "Path=" + EntryString(folder.string()) + "\n" + "Icon=" + EntryString(i) + "\n" +
         "Terminal=false\n"
         "Categories=Game;\n";
}

void EnsureDesktopShortcut(bool at_startup) {
  const fs::path desktop = platform::DesktopFolder();
  if (desktop.empty()) return;
  const bool created = IniFile::Load(ConfigPath()).GetString("Launcher", "ShortcutCreated", "0", 8).substr(0, 1) == "1";

  bool wrote = false;
  const fs::path icon = platform::DataFolder() / "quorvel.png";
  const std::string text = DesktopEntryText(LauncherProgramPath(), icon);
  if (text.empty()) return;
  for (const fs::path& folder : {desktop, ApplicationsFolder()}) {
    if (folder.empty()) continue;
    const fs::path file = folder / kEntryName;
    std::error_code ec;
    const bool exists = fs::exists(file, ec);
    // At start only what exists is refreshed; after an installation an entry is made once and
    // one the user deleted since stays deleted.
    if (at_startup ? !exists : (created && !exists)) continue;
    if (!WriteIcon(icon) || !WriteEntry(file, text)) {
      LogLine("EnsureDesktopShortcut: could not write '%s'", file.c_str());
      continue;
    }
    if (folder == desktop) MarkTrusted(file);
    wrote = true;
  }
  if (wrote && !created) {
    (void)UpdateIni(ConfigPath(), [](IniFile& ini) { ini.Set("Launcher", "ShortcutCreated", "1"); });
  }
}
