// camlab's JSON text: the layout scripts read, figures with their decimals, and text of any bytes.
#include <gtest/gtest.h>

#include "json_output.h"

namespace camlab {
namespace {

TEST(JsonOutput, OneLineWithSpacedSeparatorsAndKeysInTheOrderGiven) {
  Json document = {{"zeta", 1},
                   {"alpha", Json::array({Json{{"b", -2}, {"a", true}}, Json::array()})},
                   {"empty", Json::object()},
                   {"none", nullptr}};
  EXPECT_EQ(JsonText(document),
            R"({"zeta": 1, "alpha": [{"b": -2, "a": true}, []], "empty": {}, "none": null})");
}

TEST(JsonOutput, FiguresShowAtLeastThreeDecimals) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {30.0, "30.000"},
      {Rounded(29.97002997, 3), "29.970"},
      {Rounded(0.03333, 4), "0.0333"},
      {-1.5, "-1.500"},
      {0.0, "0.000"},
      {1e-9, "1e-09"},
      {std::nan(""), "null"},
  };
  for (const auto& test : cases) EXPECT_EQ(JsonText(Json(test.value)), test.text) << test.value;
}

TEST(JsonOutput, TextIsEscapedAndBadBytesAreReplaced) {
  // Quotes, backslashes and control characters are escaped; bytes that are not UTF-8 (a model file
  // in another encoding) become replacement characters instead of failing the whole document.
  EXPECT_EQ(JsonText(Json{{"name", "a\"b\\c\n\x01"}}), R"({"name": "a\"b\\c\n\u0001"})");
  EXPECT_EQ(JsonText(Json("caf\xe9")), "\"caf\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace camlab
