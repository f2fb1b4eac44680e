/*
 * Checks two header parsers. HeaderBlock is fed one raw line at a time and must keep only the last
 * complete response's headers. ContentRangeStart must return the first byte of a Content-Range
 * value only when the whole value is well formed.
 */
#include <gtest/gtest.h>

#include "net/content_range.h"
#include "platform/curl/header_block.h"

namespace {

TEST(HeaderBlockTest, KeepsTheLatestResponseOnly) {
  platform::HeaderBlock block;
  // The lines are a redirect followed by its final response. The blank line after the 302 ends its
  // head, the tab-led line continues X-Note, and the last line arrives after the second head is
  // complete.
  for (const char* line : {"HTTP/1.1 302 Found\r\n", "Location: https://b/x\r\n", "Content-Length: 0\r\n", "\r\n",
                           "HTTP/1.1 200 OK\r\n", "content-length:  1234 \r\n", "X-Note: one\r\n", "\t two\r\n",
                           "Set-Cookie: a=1\r\n", "Set-Cookie: b=2\r\n", "\r\n", "X-Trailer: late\r\n"}) {
    block.AddLine(line);
  }
  EXPECT_TRUE(block.Complete());
  EXPECT_EQ(block.Status(), 200u);
  // Lookup ignores name case and trims the padding around the value, so "content-length:  1234 "
  // reads back as "1234".
  EXPECT_EQ(block.Find("Content-Length").value_or("?"), "1234");
  EXPECT_FALSE(block.Find("Location"));  // belonged to the redirect
  EXPECT_EQ(block.Find("x-note").value_or("?"), "one two");
  // Of two Set-Cookie lines, Find returns the first one's value.
  EXPECT_EQ(block.Find("Set-Cookie").value_or("?"), "a=1");
  EXPECT_FALSE(block.Find("X-Trailer"));
}

TEST(ContentRangeTest, OnlyWellFormedRangesCount) {
  // A negative expected start marks a value that must be rejected. The cases include an unknown
  // total, surrounding spaces, upper-case units and a first byte too large to fit.
  const std::pair<const char*, long long> cases[] = {
      {"bytes 4194304-8388607/8388608", 4194304},
      {"bytes 0-0/1", 0},
      {"BYTES 10-19/*", 10},
      {" bytes 5-9/10 ", 5},
      {"bytes 5-4/10", -1},   // last before first
      {"bytes 5-10/10", -1},  // past the total
      {"bytes */10", -1},     // unsatisfied range
      {"bytes 5-9", -1},
      {"items 5-9/10", -1},
      {"bytes 99999999999999999999-1/2", -1},
      {"", -1},
  };
  for (const auto& [value, start] : cases) {
    const auto got = ContentRangeStart(value);
    if (start < 0) {
      EXPECT_FALSE(got) << value;
    } else {
      ASSERT_TRUE(got) << value;
      EXPECT_EQ(*got, static_cast<unsigned long long>(start));
    }
  }
}

}  // namespace
