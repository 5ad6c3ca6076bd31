/*
 * Answers questions about the host from the interface list, the cpuid instruction, the os-release
 * file and the effective user id. The functions share no state and can be called in any order. A
 * lookup that finds nothing gives an empty, zero or nullopt result, not an error.
 */
#include "Platform/System/Machine.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "Platform/System/File.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace Platform {

std::vector<AdapterAddress> GetAdapterAddresses() {
  std::vector<AdapterAddress> result;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return result;
  for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // An interface is listed once per address, and the address may be null. Only the AF_PACKET
    // entry carries the link-layer address.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET) continue;
    if ((it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(it->ifa_addr);
    AdapterAddress address;
    address.length = ll->sll_halen;
    // The length stays as reported while the copy stops at 6: a 20-byte address stores 6 bytes and
    // length 20.
    std::memcpy(address.bytes.data(), ll->sll_addr, std::min(address.length, address.bytes.size()));
    result.push_back(address);
  }
  ::freeifaddrs(list);
  return result;
}

std::array<char, 48> ReadCpuBrandLeaves() {
  std::array<char, 48> brand{};
#if defined(__x86_64__) || defined(__i386__)
  // Each leaf yields four 4-byte registers, so leaf 1 fills bytes 16 to 31. A terminating zero is
  // not guaranteed.
  for (unsigned leaf = 0; leaf < 3; ++leaf) {
    unsigned regs[4] = {0, 0, 0, 0};
    __cpuid(0x80000002u + leaf, regs[0], regs[1], regs[2], regs[3]);
    std::memcpy(brand.data() + leaf * 16, regs, 16);
  }
#endif
  return brand;
}

std::optional<WindowsVersion> QueryWindowsVersion() { return std::nullopt; }

std::string OsPrettyName(const std::string& osReleasePath) {
  // Read whole through File: an ifstream's descriptor would not be close-on-exec.
  std::string text;
  // A path given by the caller is the only one tried; the second system path is read only if the
  // first fails.
  if (!osReleasePath.empty()) {
    ReadWholeFile(osReleasePath, text);
  } else if (!ReadWholeFile("/etc/os-release", text)) {
    ReadWholeFile("/usr/lib/os-release", text);
  }
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // rfind from position 0 is a prefix test; the 12 below is the prefix's length.
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = line.substr(12);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

bool IsProcessElevated() { return ::geteuid() == 0; }

}  // namespace Platform
