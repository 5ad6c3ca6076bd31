#pragma once
// The registry store's text form (see Registry.cpp for the layout): the
// parser every read goes through and the writer every change goes through.
// Pure functions over memory, so that what the writer writes can be checked
// to read back the same.
#include <string>
#include <string_view>
#include <vector>

#include "Platform/System/Registry.h"

namespace Platform::RegistryText {

struct NamedValue {
  std::string name;  // UTF-8
  RegistryValue value;
};

struct Key {
  std::string path;  // UTF-8, components joined by '\'
  std::vector<NamedValue> values;
};

struct Store {
  std::vector<Key> keys;
  bool damaged = false;  // a line could not be read (and was left out)
};

// Reads the store as far as it parses; lines that cannot be read are left
// out and mark the store damaged.
Store ParseStore(std::string_view text);
// The text a change writes. A store that did not come from a damaged text
// reads back equal.
std::string FormatStore(const Store& store);

}  // namespace Platform::RegistryText
