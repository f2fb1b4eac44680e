/*
 * Drives the JSON text helpers through one table of cases. Evaluate turns each call's result into
 * a string, so a single comparison per row checks several things: key lookup, integer and boolean
 * reading with defaults, raw and decoded strings, raw object and array values, and
 * JsonEnclosingObject at a position. A final test chains the helpers the way a release listing is
 * read. It finds an asset name, cuts out its object and reads that object's fields. It also shows
 * that a plain lookup on the whole listing reaches the first asset instead.
 */
#include "json/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

// One tag per helper under test; Evaluate switches on it.
enum class Op { kInt, kInt64, kBool, kRawString, kString, kRawValue, kEnclosing };

// An unlikely default for JsonGetInt; Evaluate also passes kIntDefault + 1 so a returned default
// can be told apart from a parsed -4242.
constexpr int kIntDefault = -4242;
// The largest size_t, meaning no position was given; the position is then where key first occurs
// in text.
constexpr std::size_t kAtMarker = static_cast<std::size_t>(-1);

struct Case {
  const char* name;
  std::string_view text;
  Op op;
  // The key for the JsonGet* calls; for kEnclosing the position is where this marker first starts
  // (unless `pos` is given).
  std::string_view key;
  std::string expected;  // "default" where the caller's default comes back
  // Only kEnclosing rows read this. For example, PositionZero sets 0 and PastEndIsEnd sets 100,
  // beyond its seven-character text.
  std::size_t pos = kAtMarker;
};

// Every operation's result as text, so one table holds them all. Int and Bool are called with two
// different defaults so that a returned default is told apart from a value that equals it.
std::string Evaluate(const Case& c) {
  switch (c.op) {
    case Op::kInt: {
      const int a = JsonGetInt(c.text, c.key, kIntDefault);
      // The same lookup with defaults -4242 and -4241. Equal results mean the text supplied the
      // number. Results matching the two defaults mean the default came back, as for MissingKey.
      // Any other pair means the result moved with the default in some other way.
      const int b = JsonGetInt(c.text, c.key, kIntDefault + 1);
      if (a == b) return std::to_string(a);
      return a == kIntDefault && b == kIntDefault + 1 ? "default"s : "inconsistent"s;
    }
    case Op::kInt64:
      // JsonGetInt64 takes no default, and the table expects 0 when nothing is read, so a missing
      // value and a real 0 look the same here.
      return std::to_string(JsonGetInt64(c.text, c.key));
    case Op::kBool: {
      const bool a = JsonGetBool(c.text, c.key, false);
      const bool b = JsonGetBool(c.text, c.key, true);
      // Called with false and then with true. Equal results are the value read, and false then
      // true is the default, e.g. for null. True then false can only be reported as inconsistent.
      return a == b ? (a ? "true"s : "false"s) : (!a && b) ? "default"s : "inconsistent"s;
    }
    case Op::kRawString:
      return JsonGetRawString(c.text, c.key);
    case Op::kString:
      return JsonGetString(c.text, c.key);
    case Op::kRawValue:
      return JsonGetRawValue(c.text, c.key);
    case Op::kEnclosing: {
      // Without an explicit pos, the position is the first find of key, e.g. where "b.zip" starts
      // in InnerObject.
      const std::size_t pos = c.pos != kAtMarker ? c.pos : c.text.find(c.key);
      // EXPECT, not ASSERT, because gtest's ASSERT cannot be used in a function returning a
      // string. A missing marker still calls JsonEnclosingObject with npos, but the failure is
      // recorded.
      EXPECT_NE(pos, std::string_view::npos) << "marker missing in the case itself";
      return JsonEnclosingObject(c.text, pos);
    }
  }
  // Reached only if op holds a value outside the enum, since every listed tag returns above.
  return "unreachable";
}

// Expected strings record what the helpers do now, including lenient reads: FractionCut gives 12
// from 12.5, ExponentCut 1 from 1e9, PrefixMatch true from trueish. In
// KeyInsideStringValueTakesNextColon the first "size" is a string value, so the first colon after
// it belongs to count, and 3 is read.
const Case kCases[] = {
    // Key lookup: first occurrence of the quoted key anywhere, then the first colon after it.
    {"FirstOccurrenceWinsEvenNested", R"({"a":{"index":1},"index":2})", Op::kInt, "index", "1"},
    {"KeyInsideStringValueTakesNextColon", R"({"label":"size","count":3,"size":5})", Op::kInt64, "size", "3"},
    {"NeedleWithoutColonAfterIt", R"(["size", 7])", Op::kInt64, "size", "0"},
    {"MissingKey", R"({"other":1})", Op::kInt, "n", "default"},
    {"KeyMustBeQuoted", R"({n:1, "m":2})", Op::kInt, "n", "default"},
    {"PartialKeyDoesNotMatch", R"({"index2":7,"index":8})", Op::kInt, "index", "8"},

    // Numbers.
    {"LineBreakAfterColonNotSkipped", "{\"n\":\n 42}", Op::kInt, "n", "default"},
    {"CarriageReturnNotSkipped", "{\"n\":\r42}", Op::kInt64, "n", "0"},
    {"BlanksAndTabsSkipped", "{\"n\": \t 42}", Op::kInt, "n", "42"},
    {"LoneMinus", R"({"n": -})", Op::kInt, "n", "default"},
    {"MinusThenBlank", R"({"n": - 7})", Op::kInt, "n", "default"},
    {"Negative", R"({"n": -7})", Op::kInt, "n", "-7"},
    {"TooBigForInt", R"({"n": 99999999999})", Op::kInt, "n", "default"},
    {"FitsInInt64", R"({"n": 99999999999})", Op::kInt64, "n", "99999999999"},
    {"IntMax", R"({"n":2147483647})", Op::kInt, "n", "2147483647"},
    {"IntMaxPlusOne", R"({"n":2147483648})", Op::kInt, "n", "default"},
    {"IntMin", R"({"n":-2147483648})", Op::kInt, "n", "-2147483648"},
    {"Int64Min", R"({"n":-9223372036854775808})", Op::kInt64, "n", "-9223372036854775808"},
    {"Int64Overflow", R"({"n":9223372036854775808})", Op::kInt64, "n", "0"},
    {"FractionCut", R"({"size": 12.5})", Op::kInt, "size", "12"},
    {"ExponentCut", R"({"size": 1e9})", Op::kInt, "size", "1"},
    {"QuotedNumber", R"({"size": "12"})", Op::kInt, "size", "default"},
    {"PlusSign", R"({"size": +5})", Op::kInt, "size", "default"},
    {"LeadingZeros", R"({"size":007})", Op::kInt, "size", "7"},
    {"TextEndsAfterColon", R"({"n": )", Op::kInt, "n", "default"},

    // Booleans.
    {"True", R"({"b": true})", Op::kBool, "b", "true"},
    {"False", "{\"b\":\tfalse}", Op::kBool, "b", "false"},
    {"QuotedTrue", R"({"b": "true"})", Op::kBool, "b", "default"},
    {"TruncatedLiteral", R"({"b": tru})", Op::kBool, "b", "default"},
    {"TextEndsInsideLiteral", R"({"b": fals)", Op::kBool, "b", "default"},
    {"Null", R"({"b": null})", Op::kBool, "b", "default"},
    {"PrefixMatch", R"({"b": trueish})", Op::kBool, "b", "true"},
    {"BoolAfterLineBreak", "{\"b\":\ntrue}", Op::kBool, "b", "default"},

    // Raw strings.
    {"RawEscapedQuote", R"({"s":"a\"b"})", Op::kRawString, "s", R"(a\"b)"},
    {"RawEscapedBackslashBeforeClose", R"({"s":"D:\\"})", Op::kRawString, "s", R"(D:\\)"},
    {"RawUnterminated", R"({"s":"abc)", Op::kRawString, "s", ""},
    {"RawBackslashAtEnd", R"({"s":"abc\)", Op::kRawString, "s", ""},
    {"RawEmpty", R"({"s":"","t":"x"})", Op::kRawString, "s", ""},
    {"RawAfterNumberReadsNextString", R"({"k": 5, "x": "y"})", Op::kRawString, "k", "x"},
    {"RawNumberWithNoStringAfter", R"({"k": 5})", Op::kRawString, "k", ""},

    // Decoded strings.
    {"DecodedEscapedQuote", R"({"s":"a\"b"})", Op::kString, "s", "a\"b"},
    {"DecodedBackslash", R"({"s":"D:\\"})", Op::kString, "s", "D:\\"},
    {"DecodedUnterminated", R"({"s":"abc)", Op::kString, "s", ""},
    {"UnicodeEscapeKept", R"({"s":"\u00e9"})", Op::kString, "s", R"(\u00e9)"},
    {"SimpleEscapes", R"({"s":"a\/b\nc\rd\te"})", Op::kString, "s", "a/b\nc\rd\te"},
    {"OtherEscapesKept", R"({"s":"\b\f\x"})", Op::kString, "s", R"(\b\f\x)"},
    {"DoubleBackslashThenN", R"({"s":"\\n"})", Op::kString, "s", "\\n"},
    {"Utf8PassesThrough", "{\"s\":\"\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xAE\"}", Op::kString, "s",
     "\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xAE"},
    {"EndsAtNul", "{\"s\":\"ab\0cd\"}"sv, Op::kString, "s", "ab"},
    {"LoneContinuationByte", "{\"s\":\"a\x80z\"}", Op::kString, "s", "a\xEF\xBF\xBDz"},
    {"TruncatedSequence", "{\"s\":\"\xE2\x82z\"}", Op::kString, "s", "\xEF\xBF\xBDz"},
    {"OverlongSlash", "{\"s\":\"\xC0\xAF\"}", Op::kString, "s", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"EncodedSurrogate", "{\"s\":\"\xED\xA0\x80\"}", Op::kString, "s", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"BeyondUnicode", "{\"s\":\"\xF4\x90\x80\x80!\"}", Op::kString, "s",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"},
    {"RawKeepsInvalidBytes", "{\"s\":\"a\x80z\"}", Op::kRawString, "s", "a\x80z"},

    // Objects and arrays.
    {"ValueAfterLineBreak", "{\"a\":\n [1,2]}", Op::kRawValue, "a", "[1,2]"},
    {"ValueAfterCrLfTab", "{\"a\":\r\n\t{\"x\":1}}", Op::kRawValue, "a", R"({"x":1})"},
    {"NestedSameKind", R"({"a":{"b":{"c":{}}},"d":1})", Op::kRawValue, "a", R"({"b":{"c":{}}})"},
    {"OnlyOwnKindCounted", R"({"a":[{"b":[1]},{"c":"x"}],"z":0})", Op::kRawValue, "a", R"([{"b":[1]},{"c":"x"}])"},
    {"BracketInsideStringCounts", R"({"a":{"s":"}"},"b":1})", Op::kRawValue, "a", R"({"s":"})"},
    {"UnbalancedGivesRest", R"({"a":[1,[2,3]})", Op::kRawValue, "a", R"([1,[2,3]})"},
    {"StringIsNotAValue", R"({"a":"[x]"})", Op::kRawValue, "a", ""},
    {"NothingAfterColon", "{\"a\": \n", Op::kRawValue, "a", ""},

    // Enclosing object (position at the marker).
    {"InnerObject", R"({"assets":[{"name":"a.zip","url":"A"},{"name":"b.zip","url":"B"}]})", Op::kEnclosing,
     R"("b.zip")", R"({"name":"b.zip","url":"B"})"},
    {"AfterClosedSibling", R"({"x":{"y":1},"z":2})", Op::kEnclosing, R"("z")", R"({"x":{"y":1},"z":2})"},
    {"OutsideAnyObject", R"([{"a":1}, 5])", Op::kEnclosing, "5", ""},
    {"PositionZero", R"({"a":1})", Op::kEnclosing, "", "", 0},
    {"PositionOnOpeningBraceLooksBefore", R"({"a":{"b":1}})", Op::kEnclosing, R"({"b")", R"({"a":{"b":1}})"},
    {"ObjectNeverClosed", R"({"a":{"b":1})", Op::kEnclosing, R"("a")", ""},
    {"PastEndIsEnd", R"({"a":1)", Op::kEnclosing, "", "", 100},
};

class JsonReaderTest : public testing::TestWithParam<Case> {};

TEST_P(JsonReaderTest, ReadsAsTheCallersExpect) {
  const Case& c = GetParam();
  EXPECT_EQ(Evaluate(c), c.expected) << "text: " << c.text;
}

// The lambda makes each row's name the test name, so the names must stay unique and valid as
// identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, JsonReaderTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// How release listings are read: find the asset by its name, cut out its object, read its fields.
TEST(JsonReaderCombined, FieldOfTheArrayElementHoldingAName) {
  // Both assets carry a size field, which is what makes the plain lookup at the end land on the
  // wrong one. The second URL escapes its slashes, so the decoded read must turn each
  // backslash-slash into a slash.
  const std::string_view listing =
      R"({"tag_name":"v1.2.0","assets":[)"
      R"({"name":"tool-linux.zip","size":100,"browser_download_url":"https://example.invalid/l"},)"
      R"({"name":"tool-win.zip","size":200,"browser_download_url":"https:\/\/example.invalid\/w"}]})";
  // Searching for the quoted name finds the value itself, and that position lies inside the second
  // asset's object.
  const std::size_t at = listing.find(R"("tool-win.zip")");
  ASSERT_NE(at, std::string_view::npos);
  // Cuts out only the second asset's object, so the lookups below see its size of 200 and not the
  // first asset's 100.
  const std::string asset = JsonEnclosingObject(listing, at);
  EXPECT_EQ(JsonGetInt64(asset, "size"), 200);
  EXPECT_EQ(JsonGetString(asset, "browser_download_url"), "https://example.invalid/w");
  // tag_name occurs once, ahead of the assets, so searching the whole listing is enough for it.
  EXPECT_EQ(JsonGetString(listing, "tag_name"), "v1.2.0");
  // Without cutting, the first asset's field is what a plain lookup finds.
  EXPECT_EQ(JsonGetInt64(listing, "size"), 100);
}

}  // namespace
