// The update server stand-in answers byte ranges as a real server does, so that the download's
// resume logic is tested against the answers it meets in the field.
#include <gtest/gtest.h>

#include "support/app_fixture.h"
#include "support/file_route.h"
#include "support/https_server.h"

namespace net_test {
namespace {
namespace fs = std::filesystem;

TEST(RangeReplyTest, FileAndGeneratedRoutesAnswerRangesAsARealServer) {
  const fs::path folder = testing_support::MakeTempFolder("ranges");
  const std::string content = testing_support::PatternBytes(0, 10);
  testing_support::WriteFile(folder / "ten.bin", content);
  testing_support::TestHttpServer server(false);
  testing_support::ServeFileFromDisk(server.Raw(), "/file", folder / "ten.bin");
  // The generated bytes must equal PatternBytes(0, 10), since both routes are checked against the
  // same content.
  testing_support::ServeGenerated(server, "/generated", {.size = 10});
  ASSERT_TRUE(server.Start());

  struct Case {
    const char* range;  // empty: none sent
    int status;
    const char* content_range;
    std::size_t first;
    std::size_t length;
  };
  // Ranges are clamped like a real server's: an end past the last byte stops at 9, and a suffix
  // such as -4 takes the last four bytes, 6 to 9. A start at or past the size, an empty suffix,
  // and a reversed or unreadable range each get 416 with an empty body, so first and length are 0.
  const Case cases[] = {
      {"", 200, "", 0, 10},
      {"bytes=3-", 206, "bytes 3-9/10", 3, 7},
      {"bytes=3-5", 206, "bytes 3-5/10", 3, 3},
      {"bytes=3-100", 206, "bytes 3-9/10", 3, 7},
      {"bytes=9-9", 206, "bytes 9-9/10", 9, 1},
      {"bytes=-4", 206, "bytes 6-9/10", 6, 4},
      {"bytes=-40", 206, "bytes 0-9/10", 0, 10},
      {"bytes=10-", 416, "bytes */10", 0, 0},
      {"bytes=12-20", 416, "bytes */10", 0, 0},
      {"bytes=-0", 416, "bytes */10", 0, 0},
      {"bytes=5-3", 416, "bytes */10", 0, 0},
      {"bytes=x-", 416, "bytes */10", 0, 0},
  };
  httplib::Client client(server.BaseUrl());
  for (const char* path : {"/file", "/generated"}) {
    for (const Case& c : cases) {
      httplib::Headers headers;
      // An empty range sends no header, which must give the whole file with status 200 and no
      // Content-Range.
      if (*c.range) headers.emplace("Range", c.range);
      const auto res = client.Get(path, headers);
      // The label names route and range, so a failure shows which pair broke.
      const std::string label = std::string(path) + " " + c.range;
      ASSERT_TRUE(res) << label;
      EXPECT_EQ(res->status, c.status) << label;
      EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range) << label;
      EXPECT_EQ(res->body, content.substr(c.first, c.length)) << label;
    }
  }
  server.Stop();
  fs::remove_all(folder);
}

}  // namespace
}  // namespace net_test
