/*
 * Checks the texts that describe the machine: system name, hardware address, processor brand and
 * version number. Functions that take their input as arguments are run on fixed tables, while
 * those that read the machine are compared with what the Platform layer reports on the same
 * machine. MacAddress is a global shared by the tests, so a test that changes it saves the six
 * bytes first and copies them back at the end.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "CoreBase/Foundation/SystemInfo.h"

namespace {

TEST(SystemInfo, WindowsVersionTable) {
  struct Case {
    // Version 4.0 occurs twice, so platformId has to tell NT 4.0 (2) from 95 (1).
    uint32_t major, minor, platformId;
    // From 6.0 on, 1 selects the workstation name, and the other values used here, 2 and 3, the
    // server name.
    uint8_t productType;
    uint16_t arch;
    // Set only in a 5.2 row. The R2 names of 6.1 and 6.3 servers follow from the version alone.
    bool r2;
    const char* name;
  } cases[] = {
      {4, 0, 2, 1, 0, false, "Microsoft Windows NT 4.0"},
      {4, 0, 1, 1, 0, false, "Microsoft Windows 95"},
      {4, 10, 1, 1, 0, false, "Microsoft Windows 98"},
      {4, 90, 1, 1, 0, false, "Microsoft Windows Me"},
      {5, 0, 2, 1, 0, false, "Microsoft Windows 2000"},
      {5, 1, 2, 1, 0, false, "Microsoft Windows XP"},
      {5, 2, 2, 1, 9, false, "Microsoft Windows XP Professional x64 Edition"},
      // A 32-bit process on 64-bit XP sees x86: the server texts.
      {5, 2, 2, 1, 0, false, "Microsoft Windows Server 2003"},
      {5, 2, 2, 3, 0, true, "Microsoft Windows Server 2003 R2"},
      {6, 0, 2, 1, 9, false, "Microsoft Windows Vista"},
      {6, 0, 2, 3, 9, false, "Microsoft Windows Server 2008"},
      {6, 1, 2, 1, 9, false, "Microsoft Windows 7"},
      {6, 1, 2, 2, 9, false, "Microsoft Windows Server 2008 R2"},
      {6, 2, 2, 1, 9, false, "Windows 8/10"},
      {6, 2, 2, 3, 9, false, "Windows Server 2012"},
      {6, 3, 2, 1, 9, false, "Windows 8.1"},
      {6, 3, 2, 3, 9, false, "Windows Server 2012 R2"},
      {10, 0, 2, 1, 9, false, "Windows 10"},
      {10, 0, 2, 3, 9, false, "Windows Server 2016"},
      {6, 4, 2, 1, 9, false, "unknown OperatingSystem."},
      {3, 51, 2, 1, 0, false, "unknown OperatingSystem."},
  };
  for (const auto& c : cases) {
    Platform::WindowsVersion v;
    v.major = c.major;
    v.minor = c.minor;
    v.platformId = c.platformId;
    v.productType = c.productType;
    v.processorArchitecture = c.arch;
    v.serverR2 = c.r2;
    EXPECT_EQ(GetOSNameFor(v), c.name) << c.major << "." << c.minor;
  }
}

TEST(SystemInfo, LinuxNameComesFromOsRelease) {
  const std::string pretty = Platform::OsPrettyName();
  // An empty pretty name falls back to the text that the table gives for an unlisted version.
  EXPECT_EQ(GetOSName(), pretty.empty() ? "unknown OperatingSystem." : pretty);
}

TEST(SystemInfo, MacAddressText) {
  uint8_t saved[6];
  std::memcpy(saved, MacAddress, 6);
  std::memset(MacAddress, 0, 6);
  EXPECT_EQ(GetMacAddressText(), "00-00-00-00-00-00");
  const uint8_t bytes[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  std::memcpy(MacAddress, bytes, 6);
  EXPECT_EQ(GetMacAddressText(), "00-1A-2B-3C-4D-5E");
  std::memcpy(MacAddress, saved, 6);
}

// Adapters without a hardware address (tunnels) or with an all-zero one
// are passed over; with none left, the address read earlier stays.
TEST(SystemInfo, MacAddressIsTheFirstRealOne) {
  using Platform::AdapterAddress;
  // The number after the bytes is the address length, so "none" has no address at all while
  // "zeros" has six bytes that are all zero.
  const AdapterAddress none{{}, 0}, zeros{{}, 6}, first{{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, 6},
      second{{0x02, 0, 0, 0, 0, 0x01}, 6};
  struct {
    std::vector<AdapterAddress> adapters;
    bool found;
    AdapterAddress expected;
  } cases[] = {{{none, zeros, first, second}, true, first},
               {{zeros, second, first}, true, second},
               {{none, zeros}, false, {}},
               {{}, false, {}}};
  for (const auto& c : cases) {
    // The nines play the address read earlier: they must survive when nothing is found and be
    // replaced in full when something is.
    uint8_t out[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(SelectMacAddress(c.adapters, out), c.found);
    const std::array<uint8_t, 6> expected = c.found ? c.expected.bytes : std::array<uint8_t, 6>{9, 9, 9, 9, 9, 9};
    EXPECT_EQ(std::memcmp(out, expected.data(), 6), 0);
  }
  // On this machine: zeros only when no adapter has a real address.
  uint8_t saved[6];
  std::memcpy(saved, MacAddress, 6);
  // Cleared first, so a text other than zeros can only come from the ReadMacAddress call that
  // follows.
  std::memset(MacAddress, 0, 6);
  ReadMacAddress();
  uint8_t real[6];
  // Only the result of SelectMacAddress matters here; the bytes it puts in "real" are not
  // compared.
  EXPECT_EQ(GetMacAddressText() != "00-00-00-00-00-00", SelectMacAddress(Platform::GetAdapterAddresses(), real));
  std::memcpy(MacAddress, saved, 6);
}

TEST(SystemInfo, CpuBrandIsTheProcessorsTextUpToItsTerminator) {
  const auto leaves = Platform::ReadCpuBrandLeaves();
  // strnlen stops at 48 bytes, so a brand that fills the buffer without a terminator is still read
  // within bounds.
  EXPECT_EQ(GetCPUBrand(), std::string(leaves.data(), strnlen(leaves.data(), 48)));
}

TEST(SystemInfo, FormatVersion) {
  SVersionNumber initial;
  char buf[32];
  FormatVersion(initial, buf, sizeof buf);
  EXPECT_STREQ(buf, "1.0.0.0\t");
  char small[4];
  FormatVersion(initial, small, sizeof small);
  EXPECT_STREQ(small, "1.0");
  // Each 32-bit word carries two parts, the high 16 bits first: 0x00020003 gives 2.3 and
  // 0x00040005 gives 4.5.
  SVersionNumber v{0x00020003, 0x00040005};
  FormatVersion(v, buf, sizeof buf);
  EXPECT_STREQ(buf, "2.3.4.5\t");
  FormatVersion(v, nullptr, 32);  // writes nothing, does not crash
}

}  // namespace
