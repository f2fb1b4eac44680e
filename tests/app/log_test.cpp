#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "support/app_fixture.h"

namespace {

class LogTest : public testing_support::AppFixture {};

TEST_F(LogTest, LineFormatAndUtf8) {
  LogLine("Recovered %s: '%s' %d", "hermesExePath", "/home/j\xC3\xBCrgen/Spiele", 7);
  LogLine("Startup exe check FAILED \xE2\x80\x94 %s", "clearing all paths");
  LogLine("Latin-1 folder: '%s'", "/home/j\xFCrgen\xE2\x80");  // not UTF-8: stays readable UTF-8 on disk
  const std::string text = LogText();
  const std::regex line(R"(\[\d\d:\d\d:\d\d\] [^\r\n]*\r\n)");
  EXPECT_TRUE(std::regex_match(text.substr(0, text.find('\n') + 1), line));
  EXPECT_NE(text.find("] Recovered hermesExePath: '/home/j\xC3\xBCrgen/Spiele' 7\r\n"), std::string::npos);
  EXPECT_NE(text.find("FAILED \xE2\x80\x94 clearing all paths\r\n"), std::string::npos);
  // The cut sequence at the end is one ill-formed part: one replacement.
  EXPECT_NE(text.find("Latin-1 folder: '/home/j\xEF\xBF\xBDrgen\xEF\xBF\xBD'\r\n"), std::string::npos);
}

TEST_F(LogTest, OnlyWellFormedUtf8ReachesTheFile) {
  // Forms a lax decoder lets through: overlong '/', an encoded surrogate, a lead byte past F4 and
  // a code point past U+10FFFF. Each must arrive as U+FFFD, never as the raw bytes.
  const char* const hostile[] = {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF5\x80\x80\x80", "\xF4\x90\x80\x80"};
  for (const char* bytes : hostile) {
    LogLine("[%s]", bytes);
    EXPECT_FALSE(IsValidUtf8(bytes)) << bytes;
  }
  const std::string text = LogText();
  EXPECT_TRUE(IsValidUtf8(text));
  for (const char* bytes : hostile) EXPECT_EQ(text.find(bytes), std::string::npos) << bytes;
  EXPECT_NE(text.find("[\xEF\xBF\xBD\xEF\xBF\xBD]"), std::string::npos);  // C0 AF: two ill-formed bytes
  EXPECT_TRUE(IsValidUtf8("\xF4\x8F\xBF\xBF \xEF\xBF\xBD \xF0\x9F\x98\x80"));
}

TEST_F(LogTest, StartTruncatesThePreviousRun) {
  LogLine("old run");
  StartLog(DataFolder() / "launcher.log");
  LogLine("new run");
  const std::string text = LogText();
  EXPECT_EQ(text.find("old run"), std::string::npos);
  EXPECT_NE(text.find("new run"), std::string::npos);
}

TEST_F(LogTest, LongMessagesAreCutAtTheUnitLimit) {
  // 5000 three-byte characters: each is one UTF-16 unit.
  std::string huge;
  for (int i = 0; i < 5000; ++i) huge += "\xE2\x82\xAC";
  LogLine("%s", huge.c_str());
  LogLineShort("%s", huge.c_str());
  const std::string text = LogText();
  const std::size_t first_end = text.find("\r\n");
  const std::string first = text.substr(11, first_end - 11);
  const std::string second = text.substr(first_end + 2 + 11, text.find("\r\n", first_end + 2) - first_end - 2 - 11);
  EXPECT_EQ(Utf16Length(first), 1023u);
  EXPECT_EQ(Utf16Length(second), 511u);
}

TEST_F(LogTest, ConcurrentWritersLoseNoLine) {
  constexpr int kThreads = 4;
  constexpr int kLines = 1000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) LogLine("writer %d line %d", t, i);
    });
  for (auto& w : writers) w.join();
  const std::string text = LogText();
  int lines = 0;
  for (std::size_t p = 0; (p = text.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
  EXPECT_EQ(lines, kThreads * kLines);
  EXPECT_NE(text.find("writer 3 line 999\r\n"), std::string::npos);
}

TEST_F(LogTest, NoPathMeansNoFile) {
  StartLog({});
  LogLine("dropped");
  EXPECT_EQ(LogText().find("dropped"), std::string::npos);
}

TEST(TextTest, Utf16Counting) {
  EXPECT_EQ(Utf16Length("abc"), 3u);
  EXPECT_EQ(Utf16Length("\xF0\x9F\x98\x80"), 2u);         // outside the BMP: a surrogate pair
  EXPECT_EQ(TruncateUtf16("a\xF0\x9F\x98\x80", 2), "a");  // never half a pair
  EXPECT_EQ(TruncateUtf16("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
  EXPECT_EQ(ParseDecimal("  -42abc"), -42);
  EXPECT_EQ(ParseDecimal("+7"), 7);
  EXPECT_EQ(ParseDecimal("x1"), 0);
  EXPECT_EQ(ParseDecimalInt("99999999999"), 2147483647);  // held, not wrapped
  EXPECT_EQ(ParseDecimalInt("-99999999999"), -2147483647 - 1);
}

}  // namespace
