#include "update/self_test.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/app_fixture.h"

namespace {
namespace fs = std::filesystem;

const fs::path kBuilt = fs::path(QUORVEL_BINARY_DIR) / "src";

// The real program, copied with or without a web view module beside it, run with the switch an
// update uses on the program it staged.
TEST(ProgramSelfTest, LoadsTheModuleBesideItAndFindsItsPage) {
  std::string name = (fs::temp_directory_path() / "quorvel-self-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(name.data()), nullptr);
  const fs::path root = name;
  const fs::path page = root / "ui";
  fs::create_directories(page);
  testing_support::WriteFile(page / "index.html", "<html></html>");
  struct Case {
    const char* name;
    const char* module;  // nullptr: none beside the program; "": the real one
    bool page;
    bool passes;
  } cases[] = {
      {"module and page", "", true, true},
      {"no module in this layout", nullptr, true, true},
      {"module that does not load", "not a library", true, false},
      {"no page", "", false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = root / std::to_string(++n);
    fs::create_directories(folder);
    fs::copy_file(kBuilt / "quorvel-launcher", folder / "quorvel-launcher");
    if (c.module && *c.module) testing_support::WriteFile(folder / "quorvel-webview.so", c.module);
    if (c.module && !*c.module) fs::copy_file(kBuilt / "quorvel-webview.so", folder / "quorvel-webview.so");
    EXPECT_EQ(PassesSelfTest(folder / "quorvel-launcher", c.page ? page : root / "nowhere", std::chrono::seconds(30)),
              c.passes);
  }
  fs::remove_all(root);
}

}  // namespace
