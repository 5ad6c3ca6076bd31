#pragma once
// Facts about the machine: network adapters, processor, operating system.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

// A network adapter's link-layer address: its first bytes (longer ones
// are cut to 6, shorter ones zero-filled) and its length as the system
// gives it (0: the adapter has none, as a tunnel has none).
struct AdapterAddress {
  std::array<uint8_t, 6> bytes{};
  size_t length = 0;
};

// The network adapters in the order the system lists them, loopback left
// out (as the Windows adapter list leaves it out).
std::vector<AdapterAddress> GetAdapterAddresses();

// The 48 bytes of the processor's brand leaves 0x80000002..4 (EAX, EBX, ECX,
// EDX each), exactly as reported; all zero where cpuid is not available.
std::array<char, 48> ReadCpuBrandLeaves();

// The Windows version record the OS-name table is keyed by. Only a Windows
// backend can fill it; elsewhere it is nullopt.
struct WindowsVersion {
  uint32_t major = 0, minor = 0, platformId = 0;
  uint8_t productType = 0;            // 1 = workstation
  uint16_t processorArchitecture = 0; // 9 = AMD64, as the process sees it
  bool serverR2 = false;              // GetSystemMetrics(SM_SERVERR2) != 0
};
std::optional<WindowsVersion> QueryWindowsVersion();

// PRETTY_NAME of /etc/os-release (or /usr/lib/os-release); empty when none.
std::string OsPrettyName(const std::string& osReleasePath = {});

// True when the process runs with administrator rights (effective uid 0).
bool IsProcessElevated();

}  // namespace Platform
