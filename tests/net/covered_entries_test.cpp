#include "net/covered_entries.h"

#include <gtest/gtest.h>

namespace {

// Four entries with a gap (a folder's header) between the second and the third.
const std::vector<ByteSpan> kEntries = {{0, 100}, {100, 250}, {260, 400}, {400, 500}};

std::vector<std::size_t> Released(CoveredEntries& covered, std::vector<ByteSpan> on_disk) {
  std::vector<std::size_t> out;
  covered.Release(on_disk, [&](std::size_t k) { out.push_back(k); });
  return out;
}

TEST(CoveredEntriesTest, AnEntryIsReadyOnceAllItsBytesAreThereInWhicheverStretch) {
  CoveredEntries covered(kEntries);
  // Stretches from 0 and from 240: the third entry comes whole before the first is complete.
  EXPECT_EQ(Released(covered, {{0, 90}, {240, 410}}), (std::vector<std::size_t>{2}));
  EXPECT_EQ(Released(covered, {{0, 150}, {240, 500}}), (std::vector<std::size_t>{0, 3}));
  // The second entry straddles the border of two stretches: ready when both hold their part.
  EXPECT_EQ(Released(covered, {{0, 240}, {240, 500}}), (std::vector<std::size_t>{1}));
  EXPECT_TRUE(Released(covered, {{0, 500}}).empty());  // nothing twice
}

TEST(CoveredEntriesTest, WrittenEntriesJoinIntoRunsOfBytes) {
  WrittenRuns written(kEntries);
  for (const std::size_t k : {3, 0, 3, 2}) written.Add(k);
  EXPECT_EQ(written.Count(), 3U);
  auto runs = written.Bytes();
  ASSERT_EQ(runs.size(), 2U);
  EXPECT_EQ(runs[0].begin, 0U);
  EXPECT_EQ(runs[0].end, 100U);
  EXPECT_EQ(runs[1].begin, 260U);
  EXPECT_EQ(runs[1].end, 500U);
  written.Add(1);  // closes the gap: the folder's header between them goes with the run
  runs = written.Bytes();
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0].end, 500U);
}

TEST(CoveredEntriesTest, TheRecordReadsBackAndAnythingElseReadsAsNothing) {
  const std::vector<ByteSpan> runs = {{0, 100}, {260, 500}};
  const auto back = ParseWrittenRecord(WrittenRecordText(runs));
  ASSERT_EQ(back.size(), 2U);
  EXPECT_EQ(back[1].begin, 260U);
  EXPECT_EQ(back[1].end, 500U);
  // The older record, one number: written from the archive's start up to it.
  const auto older = ParseWrittenRecord("250\n");
  ASSERT_EQ(older.size(), 1U);
  EXPECT_EQ(older[0].end, 250U);
  for (const char* text : {"", "0\n", "1 2 3\n", "5 5\n", "9 4\n", "0 100\n50 200\n", "0 x\n", "-1 4\n"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(ParseWrittenRecord(text).empty());
  }
  EXPECT_TRUE(InsideOne(runs, {260, 400}));
  EXPECT_TRUE(InsideOne(runs, {0, 100}));
  EXPECT_FALSE(InsideOne(runs, {100, 250}));
  EXPECT_FALSE(InsideOne(runs, {250, 300}));
  EXPECT_FALSE(InsideOne({}, {0, 1}));
}

}  // namespace
