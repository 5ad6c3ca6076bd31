/*
 * Describes the machine as short texts: operating system, processor brand, adapter address and
 * version number. The platform layer supplies the raw records, and the functions here choose among
 * them and format them. The adapter address is the one piece of shared state: ReadMacAddress has
 * to run before GetMacAddressText, which otherwise prints zeros.
 */
#include "CoreBase/Foundation/SystemInfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

uint8_t MacAddress[6] = {0, 0, 0, 0, 0, 0};

namespace {
constexpr const char* kUnknownOs = "unknown OperatingSystem.";
constexpr uint8_t kWorkstation = 1;
constexpr uint16_t kArchAmd64 = 9;
}  // namespace

std::string GetOSNameFor(const Platform::WindowsVersion& v) {
  const bool workstation = v.productType == kWorkstation;
  auto pick = [&](const char* ws, const char* server) { return workstation ? ws : server; };
  // Major and minor form one key: 6.1 becomes 601 and 10.0 becomes 1000.
  switch (v.major * 100 + v.minor) {
    case 400:
      if (v.platformId == 2) return "Microsoft Windows NT 4.0";
      if (v.platformId == 1) return "Microsoft Windows 95";
      return kUnknownOs;
    case 410: return "Microsoft Windows 98";
    case 490: return "Microsoft Windows Me";
    case 500: return "Microsoft Windows 2000";
    case 501: return "Microsoft Windows XP";
    case 502:
      // This desktop edition shares version 5.2 with Server 2003, so product type and architecture
      // must be tested before the server names.
      if (workstation && v.processorArchitecture == kArchAmd64) {
        return "Microsoft Windows XP Professional x64 Edition";
      }
      return v.serverR2 ? "Microsoft Windows Server 2003 R2" : "Microsoft Windows Server 2003";
    case 600: return pick("Microsoft Windows Vista", "Microsoft Windows Server 2008");
    case 601: return pick("Microsoft Windows 7", "Microsoft Windows Server 2008 R2");
    case 602: return pick("Windows 8/10", "Windows Server 2012");
    case 603: return pick("Windows 8.1", "Windows Server 2012 R2");
    case 1000: return pick("Windows 10", "Windows Server 2016");
    default: return kUnknownOs;
  }
}

std::string GetOSName() {
  // Without a Windows version record the platform's own name is used, and the fixed text only if
  // that is empty.
  if (auto v = Platform::QueryWindowsVersion()) return GetOSNameFor(*v);
  std::string name = Platform::OsPrettyName();
  return name.empty() ? kUnknownOs : name;
}

std::string GetCPUBrand() {
  auto leaves = Platform::ReadCpuBrandLeaves();
  char text[49];
  std::memcpy(text, leaves.data(), 48);
  // The brand may fill all 48 bytes with no terminator of its own, hence the 49th.
  text[48] = '\0';
  return text;
}

bool SelectMacAddress(const std::vector<Platform::AdapterAddress>& adapters, uint8_t out[6]) {
  for (const Platform::AdapterAddress& a : adapters) {
    const bool allZero = std::all_of(a.bytes.begin(), a.bytes.end(), [](uint8_t b) { return b == 0; });
    // On failure `out` is left untouched, so MacAddress keeps what it held.
    if (a.length == 0 || allZero) continue;
    std::memcpy(out, a.bytes.data(), 6);
    return true;
  }
  return false;
}

void ReadMacAddress() { SelectMacAddress(Platform::GetAdapterAddresses(), MacAddress); }

std::string GetMacAddressText() {
  // Six pairs of digits, five dashes and the terminator make exactly 18.
  char text[18];
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", MacAddress[0], MacAddress[1],
                MacAddress[2], MacAddress[3], MacAddress[4], MacAddress[5]);
  return text;
}

void FormatVersion(const SVersionNumber& version, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  std::snprintf(buffer, size, "%d.%d.%d.%d\t", static_cast<int>(version.Major()),
                static_cast<int>(version.Minor()), static_cast<int>(version.Build()),
                static_cast<int>(version.Revision()));
}
