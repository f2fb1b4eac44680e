/*
 * Provides file and temp-folder helpers, plus a gtest fixture that points HOME, XDG_DATA_HOME and
 * XDG_RUNTIME_DIR into a fresh temp folder. Before each test the fixture installs the headless
 * backend and resets the app's state, config, ports, routes and log. TearDown closes the log,
 * removes the backend and deletes the folder.
 */
#include "support/app_fixture.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/app_state.h"
#include "app/config.h"
#include "app/ports.h"
#include "base/log.h"

namespace testing_support {
namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

fs::path MakeTempFolder(const std::string& tag) {
  std::string tmpl = (fs::temp_directory_path() / ("quorvel-" + tag + "-XXXXXX")).string();
  // mkdtemp fills in the XXXXXX in place inside tmpl; when it fails, an empty path is returned.
  return mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
}

void AppFixture::SetUp() {
  root_ = MakeTempFolder("test");
  setenv("HOME", root_.c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
  // DataFolder() sits under root/data, the XDG_DATA_HOME set just above.
  fs::create_directories(DataFolder());
  desk = &platform::headless::InstallHeadless();
  ResetStateForTest();
  ResetConfigForTest();
  ports::Reset();
  ClearRoutes();
  StartLog(DataFolder() / "launcher.log");
}

void AppFixture::TearDown() {
  // The log is closed before the folder that holds it is removed.
  StartLog({});
  platform::InstallBackend(nullptr);
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of TearDown.
  fs::remove_all(root_, ec);
}

std::string AppFixture::LogText() const { return ReadFile(DataFolder() / "launcher.log"); }

}  // namespace testing_support
