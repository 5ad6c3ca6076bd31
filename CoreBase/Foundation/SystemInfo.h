#pragma once
// System and version information. None of these log or fail loudly: each
// falls back to a fixed text or to zeros.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/System/Machine.h"

// Process-wide adapter address; ReadMacAddress fills it once at dialog
// start-up, readers use it afterwards from any thread without a lock.
extern uint8_t MacAddress[6];

std::string GetOSName();
// The Windows table, for a given version record.
std::string GetOSNameFor(const Platform::WindowsVersion& v);
std::string GetCPUBrand();
void ReadMacAddress();
// The address ReadMacAddress takes: the first adapter's that has one and
// is not all zero (a tunnel or a virtual adapter without a hardware
// address would otherwise report zeros). False when none has.
bool SelectMacAddress(const std::vector<Platform::AdapterAddress>& adapters, uint8_t out[6]);
std::string GetMacAddressText();

struct SVersionNumber {
  uint32_t High = 0x00010000;  // major << 16 | minor
  uint32_t Low = 0;            // build << 16 | revision
  uint32_t Major() const { return High >> 16; }
  uint32_t Minor() const { return High & 0xFFFF; }
  uint32_t Build() const { return Low >> 16; }
  uint32_t Revision() const { return Low & 0xFFFF; }
};

// "%d.%d.%d.%d\t" into buffer (size - 1 characters at most, always
// terminated; a null buffer or size 0 writes nothing).
void FormatVersion(const SVersionNumber& version, char* buffer, size_t size);
