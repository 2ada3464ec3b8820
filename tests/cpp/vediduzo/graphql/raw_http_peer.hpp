// A loopback HTTP peer that misbehaves on purpose, for the bounds of the
// client: it accepts connections on a thread of its own, reads each request's
// head, and hands the connection to a script that writes what it likes (a
// slow drip, an endless body, a flood of headers) until the client leaves or
// the peer is stopped.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dva::vediduzo::test {

class RawHttpPeer {
 public:
  // What the peer does with one connection; `write` gives false once the
  // client has gone (or the peer stops), and the script should then return.
  using Write = std::function<bool(std::string_view bytes)>;
  using Script = std::function<void(const Write& write)>;

  explicit RawHttpPeer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(listener_, 8);
    socklen_t size = sizeof at;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~RawHttpPeer() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }
  RawHttpPeer(const RawHttpPeer&) = delete;
  RawHttpPeer& operator=(const RawHttpPeer&) = delete;

  std::string url(const std::string& path = "/graphql") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // A script that writes `head` and then `piece` every `every` until stopped.
  static Script endless(std::string head, std::string piece, std::chrono::milliseconds every) {
    return [head = std::move(head), piece = std::move(piece), every](const Write& write) {
      if (!write(head)) return;
      while (write(piece)) std::this_thread::sleep_for(every);
    };
  }

 private:
  bool wait_readable(int fd) const {
    pollfd p{fd, POLLIN, 0};
    while (!stopping_) {
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void accept_loop() {
    while (wait_readable(listener_)) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // The request's head (and whatever of its body came with it).
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos && wait_readable(fd)) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      const Write write = [this, fd](std::string_view bytes) {
        while (!bytes.empty() && !stopping_) {
          pollfd p{fd, POLLOUT, 0};
          if (::poll(&p, 1, 20) <= 0) continue;
          const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
          if (n <= 0) return false;
          bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return !stopping_;
      };
      script_(write);
      ::close(fd);
    }
  }

  Script script_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace dva::vediduzo::test
