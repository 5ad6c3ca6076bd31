// A set-up library that exports DirectXSetupW but not DirectXSetupSetCallback.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t DirectXSetupW(void*, const wchar_t*, uint32_t) {
  return 0;
}
