#pragma once
// The hall's message records as the launcher takes them from the hall's
// message library: the bounds check of a record handed to OnReceiveMsg and
// the reading of a payload. Pure functions: the records come from another
// process and are checked here before anything is copied.
#include <cstdint>
#include <span>
#include <string>

enum class EHallRecord {
  Ok,
  Missing,     // no bytes, or fewer than the record's header: ignored
  OutOfBounds  // a length below 0, over the payload limit or past `size`: refused
};

struct SHallRecord {
  int32_t id = 0;
  int32_t length = 0;                 // as the record states it (also when refused)
  std::span<const uint8_t> payload;   // empty unless Ok; valid as long as the bytes are
};

// Reads the record of `size` bytes at `bytes` (id, length, payload).
EHallRecord ReadHallRecord(int32_t size, const void* bytes, SHallRecord& record);

// The connection name of a new-connection grant: the payload up to its first
// zero byte, at most 127 bytes.
std::string HallConnectionName(std::span<const uint8_t> payload);
