// camlab's JSON documents: built as nlohmann-json values with their keys in the order given, and
// written on one line with ", " and ": " between items, as the tool has always printed them, so
// that scripts reading either the document or its text keep working.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace camlab {

using Json = nlohmann::ordered_json;

// The document on one line. Numbers with a fraction show at least three decimals ("fps": 30.000),
// more when they have them; text that is not UTF-8 is shown with replacement characters.
std::string JsonText(const Json& value);

// A measured figure rounded to DECIMALS places, so that the document shows no noise digits.
double Rounded(double value, int decimals);

}  // namespace camlab
