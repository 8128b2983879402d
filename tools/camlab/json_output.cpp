/*
 * Writes an ordered_json document on one line by walking it recursively. Objects and arrays are
 * rebuilt with ", " and ": " separators, and each scalar comes from nlohmann's own dump, with
 * floats padded to at least three decimals.
 */
#include "json_output.h"

#include <cmath>

namespace camlab {
namespace {

constexpr size_t kMinimumDecimals = 3;

std::string Scalar(const Json& value) {
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Non-floats are left as dumped, and so is any float text containing e, E or n.
  if (!value.is_number_float() || text.find_first_of("eEn") != std::string::npos) return text;
  size_t point = text.find('.');
  if (point == std::string::npos) {
    point = text.size();
    text += '.';
  }
  const size_t decimals = text.size() - point - 1;
  // For example, "30.5" becomes "30.500", while "1.23456" keeps all five decimals.
  if (decimals < kMinimumDecimals) text.append(kMinimumDecimals - decimals, '0');
  return text;
}

void Append(const Json& value, std::string* out) {
  if (value.is_object()) {
    *out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      *out += first ? "" : ", ";
      *out += Scalar(Json(key)) + ": ";
      Append(member, out);
      first = false;
    }
    *out += '}';
  } else if (value.is_array()) {
    *out += '[';
    for (size_t i = 0; i < value.size(); ++i) {
      *out += i ? ", " : "";
      Append(value[i], out);
    }
    *out += ']';
  } else {
    *out += Scalar(value);
  }
}

}  // namespace

std::string JsonText(const Json& value) {
  std::string out;
  Append(value, &out);
  return out;
}

double Rounded(double value, int decimals) {
  // For example, 29.97004 with 3 decimals scales to 29970.04, rounds to 29970, and gives 29.97.
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

}  // namespace camlab
