/*
 * Tests for the web view runtime check. AdviceFor turns an os-release text into a distribution, a
 * package and an install command. WebRuntimePresent and BootstrapWebRuntime decide what the user
 * is told when the web view module beside the launcher is missing or will not load. The fixture
 * points the launcher path at Root()/app, so module files a test writes there are the ones
 * checked. It also saves PATH so a test can put its own pkexec and package manager first, and
 * TearDown restores it.
 */
#include "update/web_runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/app_fixture.h"
#include "update/program_file.h"

namespace update_test {
namespace {
namespace fs = std::filesystem;

// ID and ID_LIKE are read with or without quotes. A family named in ID_LIKE also counts, as for
// Mint through ubuntu and EndeavourOS through arch. An unknown, empty or merely similar value
// gives empty fields and no command.
TEST(WebRuntimeAdviceTest, PackageFollowsTheDistribution) {
  struct Case {
    const char* os_release;
    const char* distribution;
    const char* package;
    const char* manager;
  };
  for (const Case& c : {
           Case{"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n", "Debian/Ubuntu", "libwebkit2gtk-4.1-0",
                "apt-get"},
           Case{"NAME=\"Linux Mint\"\nID=linuxmint\nID_LIKE=\"ubuntu debian\"\n", "Debian/Ubuntu",
                "libwebkit2gtk-4.1-0", "apt-get"},
           Case{"ID=fedora\nVERSION_ID=40\n", "Fedora", "webkit2gtk4.1", "dnf"},
           Case{"ID=endeavouros\nID_LIKE=arch\n", "Arch", "webkit2gtk-4.1", "pacman"},
           Case{"ID=\"opensuse-tumbleweed\"\nID_LIKE=\"opensuse suse\"\n", "openSUSE", "libwebkit2gtk-4_1-0", "zypper"},
           Case{"ID=gentoo\n", "", "", ""},
           Case{"", "", "", ""},
           // A value that only contains a known name is not that distribution.
           Case{"ID=notdebian\nID_LIKE=archer\n", "", "", ""},
       }) {
    const RuntimeAdvice advice = AdviceFor(c.os_release);
    EXPECT_EQ(advice.distribution, c.distribution) << c.os_release;
    EXPECT_EQ(advice.package, c.package) << c.os_release;
    // The command's first word is the package manager; an empty command compares as an empty name.
    EXPECT_EQ(advice.command.empty() ? std::string() : advice.command.front(), c.manager) << c.os_release;
  }
}

class WebRuntimeTest : public testing_support::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    SetLauncherProgramPathForTest(Root() / "app" / "quorvel-launcher");
    // getenv returns null when PATH is unset, which is stored as empty.
    path_ = getenv("PATH") ? getenv("PATH") : "";
  }
  void TearDown() override {
    // Restores PATH even after a test prepended its own folder.
    setenv("PATH", path_.c_str(), 1);
    SetLauncherProgramPathForTest({});
    AppFixture::TearDown();
  }
  std::string path_;
};

TEST_F(WebRuntimeTest, MissingModuleLeadsToTheInstallAdvice) {
  // The test program has no web view module beside it: the runtime counts as missing.
  EXPECT_FALSE(WebRuntimePresent());
  // The log names the file that was not found.
  EXPECT_NE(LogText().find("quorvel-webview.so was not found beside the program"), std::string::npos);
}

// What the user is told depends on what is missing: our own module file (a damaged installation,
// never the WebKitGTK offer), or what the module needs; and an install only counts when the module
// loads afterwards.
TEST_F(WebRuntimeTest, AdviceFollowsWhatIsMissingAndAnInstallIsTestedAgain) {
  // Stand-ins for pkexec and the package manager that succeed without installing anything.
  const fs::path bin = Root() / "bin";
  // Each script appends the command it was called as, with its arguments, to Root()/ran. The
  // file's presence shows an install was tried, and its text shows which command.
  for (const char* name : {"pkexec", "dnf"}) {
    testing_support::WriteFile(bin / name, "#!/bin/sh\necho \"$0 $@\" >> '" + (Root() / "ran").string() + "'\n");
    // owner_all includes execute permission, so the shell can run the scripts found through PATH.
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  // Puts the scripts first so they are found before any system copies.
  setenv("PATH", (bin.string() + ":" + path_).c_str(), 1);
  struct Case {
    const char* name;
    bool module_file;
    const char* os_release;
    int answer;
    std::vector<std::string> captions;
    bool runs_install;
  };
  // A module file that exists but is not a library makes the module fail to load. Only the install
  // case goes on to a second box, because loading still fails after the scripts ran.
  const Case cases[] = {
      {"module file missing", false, "ID=fedora\n", platform::IdOk, {"Launcher Installation Damaged"}, false},
      {"unknown distribution", true, "ID=gentoo\n", platform::IdOk, {"WebKitGTK Runtime Required"}, false},
      {"declined", true, "ID=fedora\n", platform::IdCancel, {"WebKitGTK Runtime Required"}, false},
      {"installed but still not loading",
       true,
       "ID=fedora\n",
       platform::IdOk,
       {"WebKitGTK Runtime Required", "WebKitGTK Install Failed"},
       true},
  };
  const fs::path module = Root() / "app" / "quorvel-webview.so";
  const fs::path os_release = Root() / "os-release";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no module file and no record of an install.
    fs::remove(module);
    fs::remove(Root() / "ran");
    if (c.module_file) testing_support::WriteFile(module, "not a library");
    testing_support::WriteFile(os_release, c.os_release);
    // Boxes from earlier cases are skipped by counting from the size before this call.
    const std::size_t before = desk->dialogs.Shown().size();
    // OK accepts the install offer and Cancel declines it.
    desk->dialogs.QueueAnswer(c.answer);
    BootstrapWebRuntime(os_release);
    const auto boxes = desk->dialogs.Shown();
    std::vector<std::string> captions;
    for (std::size_t i = before; i < boxes.size(); ++i) captions.push_back(boxes[i].caption);
    EXPECT_EQ(captions, c.captions);
    EXPECT_EQ(fs::exists(Root() / "ran"), c.runs_install);
    if (!c.module_file) {
      // The damaged-installation box never mentions the WebKitGTK package.
      EXPECT_EQ(boxes.back().text.find("webkit2gtk"), std::string::npos);
    }
  }
  // ran is removed at the start of each case, so this reads the last case's record: dnf install -y
  // webkit2gtk4.1 passed through pkexec.
  EXPECT_NE(testing_support::ReadFile(Root() / "ran").find("dnf install -y webkit2gtk4.1"), std::string::npos);
}

}  // namespace
}  // namespace update_test
