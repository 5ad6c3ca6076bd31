// The registry store's file, as every registry read parses it. Whatever the
// file holds, the store that is read is written by the next change in a form
// that reads back as the same store, undamaged, and writes the same text again.
#include "Platform/System/RegistryText.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace Platform::RegistryText;

namespace {

bool SameStore(const Store& a, const Store& b) {
  if (a.keys.size() != b.keys.size()) return false;
  for (size_t k = 0; k < a.keys.size(); ++k) {
    const Key& x = a.keys[k];
    const Key& y = b.keys[k];
    if (x.path != y.path || x.values.size() != y.values.size()) return false;
    for (size_t v = 0; v < x.values.size(); ++v) {
      const NamedValue& p = x.values[v];
      const NamedValue& q = y.values[v];
      if (p.name != q.name || p.value.type != q.value.type) return false;
      if (p.value.type == Platform::kRegDword ? p.value.dword != q.value.dword : p.value.text != q.value.text)
        return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Store store = ParseStore(Fuzz::AsText(data, size));
  const std::string written = FormatStore(store);
  const Store reread = ParseStore(written);
  FUZZ_CHECK(!reread.damaged);
  FUZZ_CHECK(SameStore(reread, store));
  FUZZ_CHECK(FormatStore(reread) == written);
  return 0;
}
