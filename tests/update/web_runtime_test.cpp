#include "update/web_runtime.h"

#include <gtest/gtest.h>

#include "support/app_fixture.h"

namespace update_test {
namespace {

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
    EXPECT_EQ(advice.command.empty() ? std::string() : advice.command.front(), c.manager) << c.os_release;
  }
}

class WebRuntimeTest : public testing_support::AppFixture {};

TEST_F(WebRuntimeTest, MissingModuleLeadsToTheInstallAdvice) {
  // The test program has no web view module beside it: the runtime counts as missing.
  EXPECT_FALSE(WebRuntimePresent());
  EXPECT_NE(LogText().find("quorvel-webview.so was not found beside the program"), std::string::npos);

  const auto os_release = Root() / "os-release";
  testing_support::WriteFile(os_release, "ID=gentoo\n");
  BootstrapWebRuntime(os_release);
  auto boxes = desk->dialogs.Shown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "WebKitGTK Runtime Required");
  EXPECT_NE(boxes[0].text.find("webkit2gtk-4.1"), std::string::npos);
  EXPECT_FALSE(boxes[0].owned);

  // A known distribution names its package; Cancel ends without running anything.
  testing_support::WriteFile(os_release, "ID=fedora\n");
  desk->dialogs.QueueAnswer(platform::IdCancel);
  BootstrapWebRuntime(os_release);
  boxes = desk->dialogs.Shown();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[1].text.find("webkit2gtk4.1"), std::string::npos);
  EXPECT_EQ(LogText().find("ended with"), std::string::npos);
}

}  // namespace
}  // namespace update_test
