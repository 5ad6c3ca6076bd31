// The Lenovo game box's user-information answer (ParseLenovoAnswer): any
// answer is either refused, leaving the record as it was, or accepted with
// its numbers held to the 64-bit range.
#include <cerrno>
#include <cstdlib>

#include "Launcher/Core/UserInfoRequest.h"
#include "Platform/System/Text.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

bool IsDecimal(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  (void)std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(Fuzz::AsText(data, size));
  for (const char* charset : {"UTF-8", "GBK"}) {
    Platform::SetAnsiCharset(charset);
    SLenovoUserInfo info;
    info.Token = "untouched";
    if (!ParseLenovoAnswer(text, info)) {
      FUZZ_CHECK(info.Token == "untouched");
      continue;
    }
    FUZZ_CHECK(IsDecimal(info.Fcm));
    FUZZ_CHECK(IsDecimal(info.LoginTime));
  }
  return 0;
}
