/*
 * Checks whether the web view module loads and, when it does not, tells the user how to get
 * WebKitGTK 4.1 on this distribution. AdviceFor reads ID and ID_LIKE from an os-release text and
 * maps them, through Names, to a distribution name, a package and an install command.
 * BootstrapWebRuntime first checks that the module file itself sits beside the program. Without it
 * the fault is the launcher's own, so the box gives ReinstallAdvice. Otherwise it either shows the
 * manual command or, with pkexec and the package manager both found, asks to run the install and
 * tries loading the module again.
 */
#include "update/web_runtime.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "app/message_box.h"
#include "base/log.h"
#include "platform/process.h"
#include "platform/web_view_module.h"
#include "update/program_file.h"

namespace {

// The value of KEY=value or KEY="value" in an os-release text.
std::string OsReleaseValue(std::string_view text, std::string_view key) {
  // Returns the first line that starts with exactly the key followed by '='. For key "ID", the
  // line "ID_LIKE=debian" is skipped because its third character is '_', while "ID=ubuntu" gives
  // "ubuntu".
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    // The length test comes first, so line[key.size()] always exists when it is read.
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != '=') continue;
    std::string value = line.substr(key.size() + 1);
    // Quotes are stripped only when both ends carry the same one: "\"arch\"" gives arch, and a
    // lone quote character or a value like 'x" stays as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  // An absent key gives an empty value, which no Names call matches.
  return {};
}

// A word matches a whole space-separated entry, or an entry starting with the word plus '-'. So
// "opensuse-tumbleweed" matches "opensuse", ID_LIKE "rhel fedora" matches "fedora", but
// "archlinux" does not match "arch".
bool Names(const std::string& id, const std::string& id_like, std::string_view word) {
  const auto has = [word](const std::string& list) {
    std::istringstream words(list);
    std::string w;
    while (words >> w) {
      if (w == word || w.rfind(std::string(word) + "-", 0) == 0) return true;
    }
    return false;
  };
  return has(id) || has(id_like);
}

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace

bool WebRuntimePresent() {
  std::string problem;
  if (platform::LoadWebViewModule(&problem)) return true;
  LogLine("WebRuntime: the web view module did not load: %s", problem.c_str());
  return false;
}

// Distributions are tried in this order and the first match wins. ID=ubuntu with ID_LIKE=debian
// gives the Debian/Ubuntu advice.
RuntimeAdvice AdviceFor(std::string_view os_release) {
  const std::string id = OsReleaseValue(os_release, "ID");
  const std::string like = OsReleaseValue(os_release, "ID_LIKE");
  if (Names(id, like, "debian") || Names(id, like, "ubuntu")) {
    return {"Debian/Ubuntu", "libwebkit2gtk-4.1-0", {"apt-get", "install", "-y", "libwebkit2gtk-4.1-0"}};
  }
  if (Names(id, like, "fedora")) return {"Fedora", "webkit2gtk4.1", {"dnf", "install", "-y", "webkit2gtk4.1"}};
  if (Names(id, like, "arch")) {
    return {"Arch", "webkit2gtk-4.1", {"pacman", "-S", "--needed", "--noconfirm", "webkit2gtk-4.1"}};
  }
  if (Names(id, like, "opensuse") || Names(id, like, "suse")) {
    return {"openSUSE", "libwebkit2gtk-4_1-0", {"zypper", "--non-interactive", "install", "libwebkit2gtk-4_1-0"}};
  }
  // An unrecognised system gets all three fields empty, and BootstrapWebRuntime tests package and
  // command for that.
  return {};
}

std::string ReinstallAdvice(const RuntimeAdvice& advice) {
  // With no packaged share folder, the advice is about the archive rather than a package.
  if (PackagedShareFolder().empty()) {
    return "Download 'QUORVEL-Launcher-Full.zip' again and extract all of it into the launcher's folder.";
  }
  if (advice.command.empty()) return "Reinstall the package 'quorvel-launcher' with your package manager.";
  const std::string& manager = advice.command.front();
  // Each of the four managers AdviceFor can name gets its own reinstall line.
  std::string command;
  if (manager == "apt-get") command = "apt-get install --reinstall quorvel-launcher";
  if (manager == "dnf") command = "dnf reinstall quorvel-launcher";
  if (manager == "pacman") command = "pacman -S quorvel-launcher";
  if (manager == "zypper") command = "zypper install --force quorvel-launcher";
  return "Reinstall the package with:\n    sudo " + command;
}

void BootstrapWebRuntime(const std::filesystem::path& os_release) {
  std::ifstream in(os_release);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const RuntimeAdvice advice = AdviceFor(text);
  // This check runs before any package advice, because installing WebKitGTK cannot supply the
  // module file.
  if (!platform::FindWebViewModule(LauncherProgramPath())) {
    // The module is our own file: installing WebKitGTK would not bring it back, and the next
    // start would ask again for ever.
    LogLine("WebRuntime: %s is missing; the installation is damaged", platform::kWebViewModuleFile);
    (void)ShowBoxWithoutOwner("Launcher Installation Damaged",
                              std::string("The launcher's web view module (") + platform::kWebViewModuleFile +
                                  ") is missing, so its installation is damaged.\n\n" + ReinstallAdvice(advice),
                              platform::Buttons::Ok, platform::Icon::Error);
    return;
  }
  const std::string intro =
      "QUORVEL Launcher requires the WebKitGTK 4.1 runtime,\nwhich is not installed on this system.\n\n";
  const auto pkexec = platform::FindProgram("pkexec");
  const auto manager = advice.command.empty() ? std::nullopt : platform::FindProgram(advice.command.front());
  // Any missing piece (unknown package, no pkexec, or the manager not found) leaves only the
  // explanation.
  if (advice.package.empty() || !pkexec || !manager) {
    const std::string how = advice.package.empty()
                                ? "Install WebKitGTK 4.1 (webkit2gtk-4.1) with your distribution's package manager,"
                                : "Install it with:\n    sudo " + Joined(advice.command) + "\n";
    LogLine("WebRuntime: no way to install it from here; told the user (%s)", advice.distribution.c_str());
    (void)ShowBoxWithoutOwner("WebKitGTK Runtime Required", intro + how + "\nthen start the launcher again.",
                              platform::Buttons::Ok, platform::Icon::Information);
    return;
  }
  // Anything but OK, including closing the box, returns without installing.
  if (ShowBoxWithoutOwner(
          "WebKitGTK Runtime Required",
          intro + "Click OK to install the package '" + advice.package + "' (" + advice.distribution +
              ") with your system's package manager;\nyou will be asked for an administrator password.\n\n"
              "Click Cancel to exit.",
          platform::Buttons::OkCancel, platform::Icon::Information) != platform::IdOk) {
    return;
  }
  platform::ProcessStart start;
  // The argv is pkexec, then the path where the manager was found, then the rest of the advice
  // command. For Fedora the tail is "install -y webkit2gtk4.1".
  start.argv = {pkexec->string(), manager->string()};
  start.argv.insert(start.argv.end(), advice.command.begin() + 1, advice.command.end());
  auto child = platform::ChildProcess::Start(start);
  // A child that failed to start, or gave no exit code, counts as -1.
  const int code = child ? child->Wait().value_or(-1) : -1;
  LogLine("WebRuntime: '%s' ended with %d", Joined(start.argv).c_str(), code);
  // pkexec's exit code says the command ran, not that the module now finds what it needs.
  std::string problem;
  // Success needs both a zero exit code and a module that now loads.
  const bool loads = code == 0 && platform::LoadWebViewModule(&problem);
  if (code == 0 && !loads) LogLine("WebRuntime: the web view module still does not load: %s", problem.c_str());
  if (loads) {
    (void)ShowBoxWithoutOwner("Restart Required", "WebKitGTK has been installed.\nPlease restart the launcher.",
                              platform::Buttons::Ok, platform::Icon::Information);
  } else {
    (void)ShowBoxWithoutOwner(
        "WebKitGTK Install Failed",
        "WebKitGTK installation did not complete successfully.\n\nInstall it manually with:\n    sudo " +
            Joined(advice.command),
        platform::Buttons::Ok, platform::Icon::Error);
  }
}
