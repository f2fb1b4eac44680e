#include "feed/json_value_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  std::string text;
  JsonKind kind;
  const char* value;  // what goes into the message, nullptr = refused
};

TEST(SingleJsonValue, AcceptsOnlyOneWellFormedValueOfItsKind) {
  const Case cases[] = {
      {R"({"realms":[]})", JsonKind::Object, R"({"realms":[]})"},
      {"\xEF\xBB\xBF \r\n[ {\"name\":\"Tanaris\"} ]\n\t", JsonKind::Array, R"([ {"name":"Tanaris"} ])"},
      {R"(["\u00e9\ud83d\ude00", "é"])", JsonKind::Array, R"(["\u00e9\ud83d\ude00", "é"])"},
      // Closing the value early and adding keys of its own to the launcher's message.
      {R"({"online":1},"type":"state","installPath":"/tmp/x","playEnabled":true)", JsonKind::Object, nullptr},
      {R"([]},{"type":"showModal","modal":"generalSettings"}, {"x":[)", JsonKind::Array, nullptr},
      {R"([] [])", JsonKind::Array, nullptr},
      {R"({"a":1} // note)", JsonKind::Object, nullptr},
      // Cut, broken or of another kind than the page reads.
      {R"([{"title":"Patch")", JsonKind::Array, nullptr},
      {R"({"a":1,})", JsonKind::Object, nullptr},
      {R"({'a':1})", JsonKind::Object, nullptr},
      {R"({"areas":[]})", JsonKind::Array, nullptr},
      {R"([{"online":1}])", JsonKind::Object, nullptr},
      {R"("text")", JsonKind::Object, nullptr},
      {"null", JsonKind::Array, nullptr},
      {"<html>502 Bad Gateway</html>", JsonKind::Object, nullptr},
      {"  \n", JsonKind::Array, nullptr},
      // Strings must be valid text: raw control characters, bad escapes, ill-formed UTF-8.
      {"[\"a\nb\"]", JsonKind::Array, nullptr},
      {R"(["\x41"])", JsonKind::Array, nullptr},
      {"[\"\xff\"]", JsonKind::Array, nullptr},
      {"[\"\xc0\xaf\"]", JsonKind::Array, nullptr},
      {"[\"\xed\xa0\x80\"]", JsonKind::Array, nullptr},
      {std::string("[1]\0[2]", 7), JsonKind::Array, nullptr},
  };
  for (const Case& c : cases) {
    const auto value = SingleJsonValue(c.text, c.kind);
    if (c.value) {
      ASSERT_TRUE(value.has_value()) << c.text;
      EXPECT_EQ(*value, c.value);
    } else {
      EXPECT_FALSE(value.has_value()) << c.text;
    }
  }
}

TEST(SingleJsonValue, DeepNestingIsCheckedWithoutExhaustingTheStack) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_TRUE(SingleJsonValue(deep, JsonKind::Array).has_value());
  EXPECT_FALSE(SingleJsonValue(deep.substr(1), JsonKind::Array).has_value());
}

}  // namespace
