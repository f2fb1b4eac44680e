#pragma once
#include <filesystem>
#include <optional>

namespace testing_support {

// A certificate authority made for one test run and a server certificate it signed for
// 127.0.0.1, ::1 and localhost, written as PEM files into a folder.
struct TestCertificates {
  std::filesystem::path ca_file;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};

[[nodiscard]] std::optional<TestCertificates> MakeTestCertificates(const std::filesystem::path& folder);

}  // namespace testing_support
