#include "Launcher/Core/HallMessage.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "Platform/Modules/Hall/HallAbi.h"

namespace {

// The connection name of a grant is read up to its terminator, at most this
// many bytes.
constexpr size_t kConnectionNameLimit = 127;

}  // namespace

EHallRecord ReadHallRecord(int32_t size, const void* bytes, SHallRecord& record) {
  record = SHallRecord();
  if (!bytes || size < Hall::HALL_MSG_HEADER_SIZE) return EHallRecord::Missing;
  int32_t header[2];
  std::memcpy(header, bytes, sizeof header);
  record.id = header[0];
  record.length = header[1];
  // The record holds 65536 payload bytes: a longer (or negative) length is
  // refused, never copied past the record.
  if (record.length < 0 || record.length > Hall::HALL_MSG_MAX_PAYLOAD ||
      size < Hall::HALL_MSG_HEADER_SIZE + record.length)
    return EHallRecord::OutOfBounds;
  const auto* payload = static_cast<const uint8_t*>(bytes) + Hall::HALL_MSG_HEADER_SIZE;
  record.payload = std::span<const uint8_t>(payload, static_cast<size_t>(record.length));
  return EHallRecord::Ok;
}

std::string HallConnectionName(std::span<const uint8_t> payload) {
  const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  return std::string(text.substr(0, std::min(text.find('\0'), kConnectionNameLimit)));
}
