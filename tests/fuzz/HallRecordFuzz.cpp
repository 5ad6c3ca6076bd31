// The launcher's side of a hall message: the record the hall's library hands
// to OnReceiveMsg, checked against the size the library states, and the
// connection name read from a grant's payload. The input is the record; the
// stated size is its length, or (first byte odd) a smaller one that the
// input's last four bytes give: the record must then be read within that.
#include <cstring>

#include "Launcher/Core/HallMessage.h"
#include "Platform/Modules/Hall/HallAbi.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(Hall::HALL_MSG_HEADER_SIZE + Hall::HALL_MSG_MAX_PAYLOAD)) return -1;
  const int32_t given = static_cast<int32_t>(size);
  int32_t stated = given;
  if (size >= 4 && (data[0] & 1) != 0) std::memcpy(&stated, data + size - 4, sizeof stated);
  if (stated > given) stated = given;  // the library vouches for the bytes it states
  SHallRecord record;
  const EHallRecord result = ReadHallRecord(stated, data, record);
  if (result != EHallRecord::Ok) {
    FUZZ_CHECK(record.payload.empty());
    return 0;
  }
  FUZZ_CHECK(record.length >= 0 && record.length <= Hall::HALL_MSG_MAX_PAYLOAD);
  FUZZ_CHECK(record.payload.data() == data + Hall::HALL_MSG_HEADER_SIZE);
  FUZZ_CHECK(record.payload.size() == static_cast<size_t>(record.length));
  FUZZ_CHECK(Hall::HALL_MSG_HEADER_SIZE + record.length <= stated);
  const std::string name = HallConnectionName(record.payload);
  FUZZ_CHECK(name.size() <= 127);
  FUZZ_CHECK(name.find('\0') == std::string::npos);
  return 0;
}
