/*
 * Parses a text as JSON and accepts it only when the top-level value is an object.
 */
#include "Launcher/JsonUtil.h"

#include <memory>
#include <string>

bool ParseJsonObject(std::string_view text, Json::Value& out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &out, &errors) && out.isObject();
}
