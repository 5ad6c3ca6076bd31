/*
 * Opens TCP sockets on the loopback interface and fetches raw HTTP answers over them. The
 * free-port helper is the listener opened for a moment: it keeps the port number and lets the
 * socket close. Client connections share one helper that reports failure as an invalid descriptor,
 * which the probe turns into a bool and the HTTP fetch into an empty string. The fetch then sends
 * its request and reads until the peer closes or the deadline passes.
 */
#include "tests/Support/Net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace TestSupport {

namespace {

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

UniqueFd ListenLoopback(uint16_t& port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address = LoopbackAddress(0);
  if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd.Get(), 128) != 0)
    throw std::runtime_error(std::string("bind/listen on loopback: ") + std::strerror(errno));
  socklen_t length = sizeof address;
  // bind() was given port 0, so the kernel's choice is known only afterwards; this call overwrites
  // address with it.
  getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

uint16_t FreePort() {
  uint16_t port = 0;
  ListenLoopback(port);  // closed at once: the port is free again, and new
  return port;           // ephemeral picks avoid it for a while
}

UniqueFd ConnectLoopback(uint16_t port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = LoopbackAddress(port);
  if (!fd.Valid() || connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return UniqueFd();
  return fd;
}

bool CanConnect(uint16_t port) { return ConnectLoopback(port).Valid(); }

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // send() may take part of the data: of 10 bytes with 4 taken, the next round starts at offset
    // 4 with 6 left.
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

std::string RawHttpGet(uint16_t port, const std::string& target, std::chrono::milliseconds timeout) {
  UniqueFd fd = ConnectLoopback(port);
  if (!fd.Valid()) return {};
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  if (!SendAll(fd.Get(), request.data(), request.size())) return {};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string answer;
  char buffer[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd watch{fd.Get(), POLLIN, 0};
    // A timeout or an interrupted wait goes back to the deadline check. The deadline is fixed
    // once, so 12000 ms spent of 30000 leave a wait of at most 18000.
    if (poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t got = recv(fd.Get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  return answer;
}

}  // namespace TestSupport
