/*
 * Tests the web UI folder helpers through table-driven cases. ResolveUiFolder must choose between
 * a development ui folder and an installed one under the data folder. ResolveUiRequest must map
 * request paths to real files inside the UI folder and refuse everything else. IsUiAddress must
 * recognise only the page's own scheme and host, and MimeTypeFor must map file names to content
 * types. SCOPED_TRACE or a streamed value names the failing case in each loop.
 */
#include "webui/ui_folder.h"

#include <gtest/gtest.h>

#include "platform/ui_origin.h"
#include "support/app_fixture.h"

namespace {

namespace fs = std::filesystem;
using platform::IsUiAddress;
using platform::MimeTypeFor;
using platform::ResolveUiRequest;
using testing_support::MakeTempFolder;
using testing_support::WriteFile;

// The development folder is the "ui" folder beside the program's "bin" folder. It wins unless
// reset is asked and an installed UI exists. When neither folder exists, the installed path is
// still returned.
TEST(UiFolder, DevelopmentFolderFirstUnlessReset) {
  struct Case {
    const char* name;
    bool dev, installed, reset;
    const char* expected;  // "dev" or "installed"
  };
  const Case cases[] = {
      {"development layout wins over an installed UI", true, true, false, "dev"},
      {"reset asks for the installed UI", true, true, true, "installed"},
      {"no development folder", false, true, false, "installed"},
      {"reset with no installed UI falls back to development", true, false, true, "dev"},
      {"nothing at all", false, false, false, "installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh temporary root for each case, removed at the end of the loop, so folders made for
    // one case cannot change the next.
    const fs::path root = MakeTempFolder("uifolder");
    // The program file itself is never created; each case depends only on which of the two folders
    // exist.
    const fs::path program = root / "app" / "bin" / "quorvel-launcher";
    const fs::path data = root / "data";
    if (c.dev) fs::create_directories(root / "app" / "ui");
    if (c.installed) fs::create_directories(data / "ui");
    const fs::path got = ResolveUiFolder(program, data, c.reset);
    EXPECT_EQ(got, std::string(c.expected) == "dev" ? root / "app" / "ui" : data / "ui");
    fs::remove_all(root);
  }
}

// escape.txt and up are links that lead out of the UI folder, while alias.js is a link that stays
// inside. ui-other shares the "ui" prefix without being inside the folder. The refused cases cover
// encoded dots, encoded slashes and backslashes, an encoded NUL, malformed escapes, folders,
// missing files and a path with no leading slash.
TEST(UiFolder, RequestsStayInsideTheFolder) {
  const fs::path root = MakeTempFolder("uiserve");
  const fs::path ui = root / "ui";
  WriteFile(ui / "index.html", "<html>");
  WriteFile(ui / "js" / "app.js", "1");
  WriteFile(ui / "img" / "a b.png", "png");
  WriteFile(root / "secret.txt", "secret");
  WriteFile(root / "ui-other" / "x.js", "x");
  fs::create_symlink(root / "secret.txt", ui / "escape.txt");
  fs::create_directory_symlink(root, ui / "up");
  fs::create_symlink(ui / "js" / "app.js", ui / "alias.js");

  struct Case {
    const char* path;
    const char* expected;  // relative to ui, nullptr: refused
  };
  const Case cases[] = {
      {"/index.html", "index.html"},
      {"/js/app.js", "js/app.js"},
      {"/img/a%20b.png", "img/a b.png"},
      {"//js//./app.js", "js/app.js"},
      {"/alias.js", "js/app.js"},  // a link that stays inside is fine
      {"/index.html?v=v4.7.8", "index.html"},
      {"/../secret.txt", nullptr},
      {"/js/../../secret.txt", nullptr},
      {"/%2e%2e/secret.txt", nullptr},
      {"/%2E%2E%2Fsecret.txt", nullptr},
      {"/..%5Csecret.txt", nullptr},
      {"/js/..", nullptr},
      {"/escape.txt", nullptr},
      {"/up/secret.txt", nullptr},
      {"/../ui-other/x.js", nullptr},
      {"/", nullptr},
      {"/js", nullptr},  // folders are not served
      {"/missing.html", nullptr},
      {"/index.html%00.png", nullptr},
      {"/bad%zzescape", nullptr},
      {"/trailing%2", nullptr},
      {"index.html", nullptr},
  };
  // Expected paths are built from the canonical folder because resolved results follow links, so
  // alias.js comes back as js/app.js.
  const fs::path real_ui = fs::canonical(ui);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = ResolveUiRequest(ui, c.path);
    if (c.expected) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, real_ui / c.expected);
    } else {
      // Googletest evaluates the streamed message only on failure, which is exactly when got holds
      // a value to print.
      EXPECT_FALSE(got.has_value()) << *got;
    }
  }
  fs::remove_all(root);
}

TEST(UiFolder, RecognisesThePagesOwnAddresses) {
  struct Case {
    const char* uri;
    bool own;
  };
  const Case cases[] = {
      {"quorvel://launcher.quorvel.local/index.html?v=v4.7.8", true},
      {"QUORVEL://Launcher.Quorvel.Local/", true},
      {"quorvel://launcher.quorvel.local", true},
      {"quorvel://launcher.quorvel.local.evil.test/index.html", false},
      {"quorvel://evil.test/launcher.quorvel.local/", false},
      {"https://launcher.quorvel.local/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  // Scheme and host match case-insensitively and a missing path is accepted. The host must match
  // exactly, so a longer host with a suffix is refused, and so is the host appearing only in the
  // path.
  for (const Case& c : cases) EXPECT_EQ(IsUiAddress(c.uri, "quorvel", "launcher.quorvel.local"), c.own) << c.uri;
}

// The extension is matched case-insensitively, as INDEX.HTML shows, and an unknown extension falls
// back to application/octet-stream.
TEST(UiFolder, ModuleScriptsGetAJavaScriptType) {
  EXPECT_EQ(MimeTypeFor("js/main.js"), "text/javascript");
  EXPECT_EQ(MimeTypeFor("INDEX.HTML"), "text/html");
  EXPECT_EQ(MimeTypeFor("css/a.css"), "text/css");
  EXPECT_EQ(MimeTypeFor("img/logo.svg"), "image/svg+xml");
  EXPECT_EQ(MimeTypeFor("data.bin"), "application/octet-stream");
}

}  // namespace
