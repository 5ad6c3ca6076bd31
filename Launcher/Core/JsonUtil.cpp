#include "Launcher/Core/JsonUtil.h"

#include <memory>
#include <string>

bool ParseJsonObject(std::string_view text, Json::Value& out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // The reader throws, rather than failing, on nesting deeper than its stack
  // limit (1000 levels): a server's answer must not end the launcher.
  try {
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors) && out.isObject();
  } catch (const Json::Exception&) {
    out = Json::Value();
    return false;
  }
}
