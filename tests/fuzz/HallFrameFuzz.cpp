// The frames the hall's message library reads from the hall's socket
// (Hall::Wire::ReadFrame). The input is what the peer sends before it
// closes; frames are read until the reader stops. Every frame handed on
// keeps to its kind's limits, and a message frame's size agrees with the
// length of the record it carries.
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/Modules/Hall/HallWire.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace Hall::Wire;

namespace {

size_t Limit(uint8_t kind) {
  switch (kind) {
    case kHello: return 4 + kMaxProcParaBytes;
    case kAccept: return 4;
    case kRefuse: return kMaxReasonBytes;
    case kMessage: return kMessageHeaderSize + kMaxMessagePayload;
    default: return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  // The input fits the socket's buffer (the run's -max_len keeps it below),
  // so the whole of it is sent before anything is read.
  const int buffer = 1 << 20;
  ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  FUZZ_CHECK(WriteAll(ends[1], data, size));
  ::shutdown(ends[1], SHUT_WR);

  size_t frames = 0;
  for (;;) {
    Frame frame;
    std::string problem;
    const ReadResult result = ReadFrame(ends[0], frame, -1, problem);
    if (result == ReadResult::OversizedMessage) {
      FUZZ_CHECK(!problem.empty());
      continue;
    }
    if (result != ReadResult::Frame) {
      FUZZ_CHECK(result != ReadResult::TimedOut);
      FUZZ_CHECK(result == ReadResult::Closed || !problem.empty());
      break;
    }
    ++frames;
    FUZZ_CHECK(Limit(frame.kind) > 0);
    FUZZ_CHECK(frame.body.size() <= Limit(frame.kind));
    if (frame.kind == kMessage) {
      FUZZ_CHECK(frame.body.size() >= kMessageHeaderSize);
      FUZZ_CHECK(GetU32(frame.body.data() + 4) == frame.body.size() - kMessageHeaderSize);
    }
  }
  FUZZ_CHECK(frames <= size / kFrameHeaderSize);
  ::close(ends[0]);
  ::close(ends[1]);
  return 0;
}
