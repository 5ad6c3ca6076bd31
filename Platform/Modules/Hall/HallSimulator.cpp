// vantor-hall: a stand-in for the game hall, for the tests and the demo. It
// listens on the hall's socket (HallWire.h), takes one launcher connection at
// a time, and is driven by line commands on its standard input; it prints one
// line per event on its standard output (the usage text below lists both).
//
// One thread: a poll loop over standard input, the listening socket, the
// connection and a signal descriptor. The greeting of a new peer and the rest
// of a frame that has begun are read with a 5 s limit inside the loop.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Modules/Hall/HallAbi.h"
#include "Platform/Modules/Hall/HallWire.h"

namespace {

namespace Wire = Hall::Wire;

const char* kUsage =
    "usage: vantor-hall [--accept NAME]\n"
    "       vantor-hall --help | --version\n"
    "\n"
    "A stand-in for the game hall. Listens on $XDG_RUNTIME_DIR/vantor-hall/hall.sock\n"
    "(without XDG_RUNTIME_DIR: /tmp/vantor-<uid>/vantor-hall/hall.sock) for a launcher\n"
    "that connects through QQGameProcMsgHelper.so, one connection at a time, and\n"
    "accepts its greeting when it names the process parameter NAME (any name\n"
    "without --accept). A peer that runs as another user is refused.\n"
    "\n"
    "Commands on standard input, one per line (ID, N: decimal; HEX: byte pairs):\n"
    "  show N              message 3 with the 32-bit value N (0 hides, else shows)\n"
    "  topmost             message 4\n"
    "  send ID [HEX]       message ID with the payload HEX (no payload without it)\n"
    "  fill ID N HH        message ID with N payload bytes of value HH; N may\n"
    "                      exceed the 65536 a launcher accepts (up to 16 MiB)\n"
    "  flood N ID [HEX]    the message N times\n"
    "  raw HEX             these bytes on the stream as they are\n"
    "  grant NAME          answer the waiting request 11, else the next one, with\n"
    "                      message 11 and NAME zero-terminated (any length)\n"
    "  refuse              the same with message 12\n"
    "  auto-grant NAME     grant every request, the waiting ones too\n"
    "  auto-refuse         refuse every request, the waiting ones too\n"
    "  manual              answer requests only when told to (the start)\n"
    "  drop                close the connection\n"
    "  quit                end (as does the end of standard input)\n"
    "\n"
    "Events on standard output, one per line:\n"
    "  listening PATH      ready for a launcher\n"
    "  connected NAME      a launcher's greeting was accepted\n"
    "  refused-hello NAME  a greeting with another process parameter\n"
    "  refused-busy NAME   a greeting while a launcher is connected\n"
    "  refused-peer UID    a peer of another user id (closed without an answer)\n"
    "  refused-greeting WHY  a peer that did not greet as the protocol says\n"
    "  received ID LENGTH [HEX]  a message from the launcher\n"
    "  sent ID LENGTH      a message went out; sent-raw N, flooded N ID likewise\n"
    "  armed grant NAME | armed refuse   an answer kept for the next request\n"
    "  auto grant NAME | auto refuse | manual\n"
    "  closed              the launcher closed the connection\n"
    "  dropped             this side closed it (drop, or a fault of the peer)\n"
    "  error TEXT          a command that could not be carried out, a fault\n"
    "  bye                 the end\n"
    "Exit status: 0 after quit, 1 when the socket cannot be set up, 2 on a usage error.\n";

constexpr int kFrameTimeoutMs = 5000;
constexpr size_t kMaxCommandLine = size_t{1} << 20;
constexpr size_t kMaxFillBytes = Wire::kMaxSkippedFrame - 1 - Wire::kMessageHeaderSize;
constexpr uint32_t kMaxFlood = 10'000'000;

void Emit(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Emit(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  // Flushed line by line: a program reading the output through a pipe would otherwise see events
  // only when the stdio buffer fills.
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Hex(const uint8_t* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// Empty text succeeds and leaves no bytes, which is how send works without HEX; raw tests for that
// case itself. An odd number of digits fails.
bool ParseHex(std::string_view text, std::vector<uint8_t>& bytes) {
  if (text.size() % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    uint8_t value = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    // from_chars stops at the first character that is not a digit, so 4g gives the value 4 with
    // end one character short. Only the comparison of end refuses it.
    if (ec != std::errc() || end != text.data() + i + 2) return false;
    bytes.push_back(value);
  }
  return true;
}

template <class T>
bool ParseNumber(std::string_view text, T& value, int base = 10) {
  // The whole word must be a number in the range of T: 12x, a value too large and an empty word
  // fail. A minus sign passes for the signed ids and values, but not for the unsigned counts.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Splits off the first word of `rest` (blank-separated).
std::string_view NextWord(std::string_view& rest) {
  const size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  // For the last word find gives npos, which the minimum turns into the full length. The blank
  // after a word stays in rest: "show 5" gives the word show and leaves " 5".
  const size_t end = std::min(rest.find(' '), rest.size());
  const std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

// A name printed on one line: control bytes would break the line format.
bool PrintableName(const std::string& name) {
  // Unsigned, because a plain char may be signed: a byte of a UTF-8 name such as 0xC3 would then
  // be negative, count as below 0x20 and be refused.
  for (const unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return false;
  return !name.empty();
}

struct SAnswer {
  bool grant = false;
  std::string name;
};

// A descriptor with one owner.
class CFd {
 public:
  CFd() = default;
  explicit CFd(int fd) : fd_(fd) {}
  ~CFd() { Reset(); }
  CFd(CFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  CFd& operator=(CFd&& other) noexcept {
    // The other object gives up its descriptor before Reset closes the one held here, so no number
    // has two owners.
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Run is the loop; it calls ReadInput for commands, AcceptPeer for newcomers and ReadFromLauncher
// for the connection. Requests and answers may come in either order: pendingRequests_ counts
// requests waiting for an answer, armed_ holds answers waiting for a request, and auto_, when set,
// answers each request at once.
class CHallSimulator {
 public:
  explicit CHallSimulator(std::optional<std::string> acceptName) : acceptName_(std::move(acceptName)) {}
  ~CHallSimulator() { RemoveSocket(); }
  CHallSimulator(const CHallSimulator&) = delete;
  CHallSimulator& operator=(const CHallSimulator&) = delete;

  bool Start();
  void Run();

 private:
  void RemoveSocket();
  bool ReadInput();
  void Execute(std::string_view line);
  void AcceptPeer();
  void Greet(CFd peer);
  void ReadFromLauncher();
  void OnRequest();
  void Answer(const SAnswer& answer);
  void SetAuto(std::optional<SAnswer> answer);
  bool SendMessage(int32_t id, const std::vector<uint8_t>& payload, bool quiet = false);
  bool SendBytes(const std::vector<uint8_t>& bytes);
  void Drop();
  bool NeedConnection();

  std::optional<std::string> acceptName_;
  std::string socketPath_;
  // 0 means there is no socket to take away, as before Start has managed to listen.
  ino_t socketInode_ = 0;
  CFd listen_, connection_, signals_;
  std::string input_;
  bool discardingLongLine_ = false;
  bool quit_ = false;
  int pendingRequests_ = 0;
  // Used first in, first out, one per request. They outlast a connection, so an answer can be
  // armed before a launcher connects.
  std::deque<SAnswer> armed_;
  std::optional<SAnswer> auto_;
};

// The folder is prepared before the socket is made in it, and the listening line comes last, when
// a launcher can connect and the ending signals are taken care of.
bool CHallSimulator::Start() {
  std::string error;
  if (!Wire::PrepareSocketFolder(error)) {
    std::fprintf(stderr, "vantor-hall: %s\n", error.c_str());
    return false;
  }
  socketPath_ = Wire::SocketPath();
  listen_.Reset(Wire::Listen(socketPath_, error));
  if (!listen_.Valid()) {
    std::fprintf(stderr, "vantor-hall: %s\n", error.c_str());
    return false;
  }
  struct stat st{};
  if (::stat(socketPath_.c_str(), &st) == 0) socketInode_ = st.st_ino;
  // Ended by a signal, the hall still takes its socket away.
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, sig);
  // Blocked signals stay pending instead of ending the process, and signalfd makes them readable,
  // so Run sees them in poll and leaves by its normal way.
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  signals_.Reset(::signalfd(-1, &ending, SFD_CLOEXEC));
  ::signal(SIGPIPE, SIG_IGN);
  Emit("listening %s", socketPath_.c_str());
  return true;
}

void CHallSimulator::RemoveSocket() {
  struct stat st{};
  // Only our own socket: a later hall may have replaced a stale one.
  if (socketInode_ != 0 && ::stat(socketPath_.c_str(), &st) == 0 && st.st_ino == socketInode_)
    ::unlink(socketPath_.c_str());
}

void CHallSimulator::Run() {
  while (!quit_) {
    // Built anew each round because connection_ changes. Without a launcher its entry is -1, which
    // poll skips, leaving revents at 0.
    pollfd watch[4] = {{STDIN_FILENO, POLLIN, 0}, {listen_.Get(), POLLIN, 0}, {connection_.Get(), POLLIN, 0},
                       {signals_.Get(), POLLIN, 0}};
    if (::poll(watch, 4, -1) < 0) {
      if (errno == EINTR) continue;
      Emit("error poll: %s", std::strerror(errno));
      break;
    }
    if (watch[3].revents != 0) break;
    // Comes before AcceptPeer, so when one launcher hangs up and the next connects in the same
    // round, the hang-up can free connection_ first and the newcomer need not be refused as busy.
    // One frame is read per round; what is left in the socket makes poll return again.
    if (watch[2].revents != 0) ReadFromLauncher();
    if (watch[1].revents != 0) AcceptPeer();
    if (watch[0].revents != 0 && !ReadInput()) break;
  }
  Drop();
  Emit("bye");
}

// Returns false when the loop must end: at the end of input, on a read error or after quit. A read
// may bring half a line or several, so text gathers in input_ and only whole lines are run; a last
// line without a newline is not.
bool CHallSimulator::ReadInput() {
  char buffer[65536];
  const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  if (got == 0) return false;
  input_.append(buffer, static_cast<size_t>(got));
  size_t newline;
  while (!quit_ && (newline = input_.find('\n')) != std::string::npos) {
    std::string_view line(input_.data(), newline);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!discardingLongLine_) Execute(line);
    discardingLongLine_ = false;
    // line points into input_, so the text is removed only after Execute has finished with it.
    input_.erase(0, newline + 1);
  }
  // When an unfinished line grows past the limit, its start is thrown away, and the flag makes the
  // loop skip the remainder up to the next newline, which would otherwise run as a command of its
  // own.
  if (input_.size() > kMaxCommandLine) {
    Emit("error a command line longer than %zu bytes was ignored", kMaxCommandLine);
    input_.clear();
    discardingLongLine_ = true;
  }
  return !quit_;
}

// Each branch compares the command first, so NextWord takes arguments from rest only in the branch
// that matches. If an argument there does not parse, no later branch matches either and the last
// one reports the line.
void CHallSimulator::Execute(std::string_view line) {
  std::string_view rest = line;
  const std::string_view command = NextWord(rest);
  // Drops just the one blank after the command: "grant a b" gives the name "a b". substr(1) on an
  // empty view would throw, hence the test.
  const std::string_view tail = rest.empty() ? rest : rest.substr(1);  // a name may hold blanks
  std::vector<uint8_t> payload;
  int32_t id = 0, value = 0;
  uint32_t count = 0;
  if (command.empty()) return;
  if (command == "quit") {
    quit_ = true;
  } else if (command == "show" && ParseNumber(NextWord(rest), value) && rest.empty()) {
    payload.resize(4);
    // A negative N goes out in two's complement: show -1 sends 0xFFFFFFFF, which is nonzero and so
    // shows.
    Wire::PutU32(payload.data(), static_cast<uint32_t>(value));
    if (NeedConnection()) SendMessage(Hall::HALL_MSG_SHOW_WINDOW, payload);
  } else if (command == "topmost" && rest.empty()) {
    if (NeedConnection()) SendMessage(Hall::HALL_MSG_TOPMOST, payload);
  } else if (command == "send" && ParseNumber(NextWord(rest), id) && ParseHex(NextWord(rest), payload) &&
             rest.empty()) {
    if (NeedConnection()) SendMessage(id, payload);
  } else if (command == "fill" && ParseNumber(NextWord(rest), id) && ParseNumber(NextWord(rest), count) &&
             count <= kMaxFillBytes && ParseHex(NextWord(rest), payload) && payload.size() == 1 && rest.empty()) {
    payload.assign(count, payload[0]);
    if (NeedConnection()) SendMessage(id, payload);
  } else if (command == "flood" && ParseNumber(NextWord(rest), count) && count <= kMaxFlood &&
             ParseNumber(NextWord(rest), id) && ParseHex(NextWord(rest), payload) && rest.empty()) {
    // Counts the messages that went out; the loop stops at the first failed send, where SendBytes
    // has closed the connection. The quiet argument holds back the sent line, which could
    // otherwise appear ten million times.
    uint32_t sent = 0;
    while (sent < count && NeedConnection() && SendMessage(id, payload, true)) ++sent;
    Emit("flooded %u %d", sent, id);
  } else if (command == "raw" && ParseHex(NextWord(rest), payload) && !payload.empty() && rest.empty()) {
    if (NeedConnection() && SendBytes(payload)) Emit("sent-raw %zu", payload.size());
  } else if (command == "grant" && !tail.empty()) {
    Answer({true, std::string(tail)});
  } else if (command == "refuse" && rest.empty()) {
    Answer({false, {}});
  } else if (command == "auto-grant" && !tail.empty()) {
    SetAuto(SAnswer{true, std::string(tail)});
  } else if (command == "auto-refuse" && rest.empty()) {
    SetAuto(SAnswer{false, {}});
  } else if (command == "manual" && rest.empty()) {
    SetAuto(std::nullopt);
  } else if (command == "drop" && rest.empty()) {
    if (NeedConnection()) Drop();
  } else {
    Emit("error not a command: %.*s", static_cast<int>(std::min<size_t>(line.size(), 200)), line.data());
  }
}

bool CHallSimulator::NeedConnection() {
  if (connection_.Valid()) return true;
  Emit("error no launcher is connected");
  return false;
}

void CHallSimulator::AcceptPeer() {
  CFd peer(::accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!peer.Valid()) return;  // gone before we got to it
  uid_t uid = 0;
  if (!Wire::PeerUserId(peer.Get(), uid) || uid != ::geteuid()) {
    Emit("refused-peer %u", static_cast<unsigned>(uid));
    return;
  }
  Wire::SetSendTimeout(peer.Get(), kFrameTimeoutMs);
  Greet(std::move(peer));
}

void CHallSimulator::Greet(CFd peer) {
  Wire::Frame hello;
  std::string problem;
  const Wire::ReadResult result = Wire::ReadFrame(peer.Get(), hello, kFrameTimeoutMs, problem);
  // Five bytes are the least, four for the version and one for the name. A greeting for ab has a
  // body of 6.
  if (result != Wire::ReadResult::Frame || hello.kind != Wire::kHello || hello.body.size() < 5 ||
      Wire::GetU32(hello.body.data()) != Wire::kProtocolVersion) {
    Emit("refused-greeting %s", result == Wire::ReadResult::Frame ? "not a greeting of protocol version 1"
                                : result == Wire::ReadResult::Closed ? "closed before greeting"
                                                                     : problem.c_str());
    return;
  }
  const std::string name(hello.body.begin() + 4, hello.body.end());
  const char* refusal = nullptr;
  std::string event;
  if (!PrintableName(name)) {
    refusal = "a process parameter with control characters";
    event = std::string("refused-greeting ") + refusal;
  } else if (acceptName_ && name != *acceptName_) {
    refusal = "unknown process parameter";
    event = "refused-hello " + name;
  } else if (connection_.Valid()) {
    refusal = "another launcher is connected";
    event = "refused-busy " + name;
  }
  if (refusal != nullptr) {
    Wire::WriteAll(peer.Get(), Wire::EncodeFrame(Wire::kRefuse, refusal, std::strlen(refusal)));
    Emit("%s", event.c_str());
    return;
  }
  if (!Wire::WriteAll(peer.Get(), Wire::EncodeVersioned(Wire::kAccept, {}))) {
    Emit("error cannot answer the greeting: %s", std::strerror(errno));
    return;
  }
  // Taken over only once the accept frame is out, so Run never watches a peer whose greeting
  // failed. The busy test above has made sure that connection_ is empty here. Waiting requests of
  // a former launcher are forgotten, while armed_ and auto_ stay.
  connection_ = std::move(peer);
  pendingRequests_ = 0;
  Emit("connected %s", name.c_str());
}

void CHallSimulator::ReadFromLauncher() {
  Wire::Frame frame;
  std::string problem;
  switch (Wire::ReadFrame(connection_.Get(), frame, kFrameTimeoutMs, problem)) {
    case Wire::ReadResult::Frame:
      if (frame.kind == Wire::kMessage) break;
      Emit("error the launcher sent a frame of kind %u", frame.kind);
      return Drop();
    // The connection goes on after a message that is too big; a wrong kind or a broken frame ends
    // it through Drop.
    case Wire::ReadResult::OversizedMessage:
      Emit("error %s", problem.c_str());
      return;
    case Wire::ReadResult::Closed:
      connection_.Reset();
      Emit("closed");
      return;
    default:
      Emit("error %s", problem.c_str());
      return Drop();
  }
  const auto id = static_cast<int32_t>(Wire::GetU32(frame.body.data()));
  const size_t length = frame.body.size() - Wire::kMessageHeaderSize;
  Emit("received %d %zu%s%s", id, length, length > 0 ? " " : "",
       Hex(frame.body.data() + Wire::kMessageHeaderSize, length).c_str());
  if (id == Hall::HALL_MSG_NEW_CONNECTION) OnRequest();
}

// An automatic answer leaves pendingRequests_ alone. Otherwise the request is counted first,
// because Answer would put an armed reply back into armed_ if none were waiting: the count goes
// from 0 to 1 here and back to 0 there.
void CHallSimulator::OnRequest() {
  if (auto_) return Answer(*auto_);
  ++pendingRequests_;
  if (armed_.empty()) return;
  // A copy, since pop_front destroys the element and Answer takes a reference.
  const SAnswer answer = armed_.front();
  armed_.pop_front();
  Answer(answer);
}

void CHallSimulator::Answer(const SAnswer& answer) {
  // OnRequest does not count a request that auto_ answers, so a count of 0 alone does not mean the
  // answer has to be kept.
  if (pendingRequests_ == 0 && !auto_) {
    armed_.push_back(answer);
    if (answer.grant)
      Emit("armed grant %s", answer.name.c_str());
    else
      Emit("armed refuse");
    return;
  }
  if (pendingRequests_ > 0) --pendingRequests_;
  std::vector<uint8_t> payload;
  if (answer.grant) {
    // The closing zero is part of the length: granting ab sends 3 payload bytes.
    payload.assign(answer.name.begin(), answer.name.end());
    payload.push_back(0);
  }
  SendMessage(answer.grant ? Hall::HALL_MSG_NEW_CONNECTION : Hall::HALL_MSG_CONNECTION_REFUSED, payload);
}

// Also catches up on requests that came in before: each Answer lowers the count by one, and the
// loop stops early if a failed send closes the connection. Armed answers are kept and apply again
// after manual.
void CHallSimulator::SetAuto(std::optional<SAnswer> answer) {
  auto_ = std::move(answer);
  if (!auto_) {
    Emit("manual");
    return;
  }
  if (auto_->grant)
    Emit("auto grant %s", auto_->name.c_str());
  else
    Emit("auto refuse");
  while (pendingRequests_ > 0 && connection_.Valid()) Answer(*auto_);
}

bool CHallSimulator::SendMessage(int32_t id, const std::vector<uint8_t>& payload, bool quiet) {
  if (!SendBytes(Wire::EncodeMessage(id, payload.data(), payload.size()))) return false;
  if (!quiet) Emit("sent %d %zu", id, payload.size());
  return true;
}

bool CHallSimulator::SendBytes(const std::vector<uint8_t>& bytes) {
  if (Wire::WriteAll(connection_.Get(), bytes)) return true;
  // errno is printed before Reset, whose close may change it.
  Emit("error sending failed: %s", std::strerror(errno));
  connection_.Reset();
  Emit("closed");
  return false;
}

// Does nothing without a connection, so Run can call it at every end, and dropped appears only
// when something was closed.
void CHallSimulator::Drop() {
  if (!connection_.Valid()) return;
  connection_.Reset();
  pendingRequests_ = 0;
  Emit("dropped");
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> acceptName;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("vantor-hall %s\n", VANTOR_VERSION);
      return 0;
    }
    // A name with control characters is not taken, since Greet turns such greetings away and it
    // could never match. With --accept as the last argument the test fails too and the usage text
    // follows.
    if (arg == "--accept" && i + 1 < argc && PrintableName(argv[i + 1])) {
      acceptName = argv[++i];
    } else {
      std::fprintf(stderr, "vantor-hall: unexpected argument %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  // A local object, so its destructor takes the socket away on both returns below.
  CHallSimulator hall(std::move(acceptName));
  if (!hall.Start()) return 1;
  hall.Run();
  return 0;
}
