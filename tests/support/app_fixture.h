#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/headless/headless.h"

namespace testing_support {

// A private data folder, a fresh headless backend, and fresh settings, state, ports and log for
// every test.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  [[nodiscard]] std::filesystem::path DataFolder() const { return root_ / "data" / "QUORVELLauncher"; }
  [[nodiscard]] std::filesystem::path Root() const { return root_; }
  [[nodiscard]] std::string LogText() const;

  platform::headless::HeadlessBackend* desk = nullptr;

 private:
  std::filesystem::path root_;
};

[[nodiscard]] std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& text);
// A fresh empty folder under the system temp folder.
[[nodiscard]] std::filesystem::path MakeTempFolder(const std::string& tag);

}  // namespace testing_support
