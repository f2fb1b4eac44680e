/*
 * Table of PathIsWithin cases: a path is inside another only when the outer path's whole parts are
 * a prefix of it. Siblings that share letters, parents and empty input fail.
 */
#include "base/path_checks.h"

#include <gtest/gtest.h>

namespace {

TEST(PathIsWithin, ComparesWholePartsNotLetters) {
  struct Case {
    const char* inner;
    const char* outer;
    bool within;
  };
  const Case cases[] = {
      {"/home/p/ui/index.html", "/home/p/ui", true},
      {"/home/p/ui", "/home/p/ui", true},
      {"/home/p/ui/css/a.css", "/home/p/ui/", true},  // a trailing separator counts for nothing
      {"/home/p/ui-old/index.html", "/home/p/ui", false},
      {"/home/p/uix", "/home/p/ui", false},
      {"/home/p", "/home/p/ui", false},
      {"/home/q/ui/index.html", "/home/p/ui", false},
      {"", "/home/p", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PathIsWithin(c.inner, c.outer), c.within) << c.inner << " in " << c.outer;
}

}  // namespace
