// The server-information service's answer (AsynParseServerInfo) and the
// server page's selection text (OnServerSelected): whatever they hold, the
// launcher shows either a server's name or the error text, and a chosen
// server is remembered only when it has an id other than -1.
#include "Launcher/Core/ServerInfo.h"
#include "Platform/System/Text.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(Fuzz::AsText(data, size));
  for (const char* charset : {"UTF-8", "GBK"}) {
    Platform::SetAnsiCharset(charset);
    SServerState state;
    const std::wstring label = AsynParseServerInfo(state, text);
    if (label != L"错误！！") {
      FUZZ_CHECK(state.ServerId != -1);
      FUZZ_CHECK(state.LastUsedServerID == state.ServerId);
    } else {
      FUZZ_CHECK(state.LastUsedServerID == -1);
    }

    SServerState picked;
    if (OnServerSelected(picked, text)) {
      FUZZ_CHECK(picked.ServerId != -1);
      FUZZ_CHECK(picked.LastUsedServerID == picked.ServerId);
    } else {
      FUZZ_CHECK(picked.LastUsedServerID == -1);
    }
  }
  return 0;
}
