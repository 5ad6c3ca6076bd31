#pragma once
// The few JSON helpers the channel texts and service answers share.
#include <json/json.h>

#include <cstdint>
#include <string_view>

// Parses `text` into `out`; false unless it is valid JSON holding an object.
bool ParseJsonObject(std::string_view text, Json::Value& out);

// A member given as a JSON integer (not a number with a fraction or exponent).
inline bool IsJsonInteger(const Json::Value& v) {
  return v.type() == Json::intValue || v.type() == Json::uintValue;
}

// A member given as a JSON integer equal to `value`. An integer beyond the
// signed 64-bit range is just another value here: asInt64 would throw on it.
inline bool IsJsonIntegerEqual(const Json::Value& v, int64_t value) {
  return IsJsonInteger(v) && v.isInt64() && v.asInt64() == value;
}
