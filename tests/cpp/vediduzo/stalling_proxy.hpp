// A loopback TCP proxy in front of a test database that goes silent on
// purpose: the first connection through it stops passing the server's bytes
// on once `budget` of them have passed since the client sent `trigger` (from
// the start when the trigger is empty), and keeps both sockets open; later
// connections pass everything. What the client sends always reaches the
// server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace dva::vediduzo::test {

class StallingProxy {
 public:
  StallingProxy(std::uint16_t upstream, std::string trigger, std::size_t budget)
      : upstream_(upstream), trigger_(std::move(trigger)), budget_(budget) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = loopback(0);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(listener_, 8);
    socklen_t size = sizeof at;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~StallingProxy() {
    stopping_ = true;
    acceptor_.join();  // no relay starts after this
    for (auto& t : relays_) t.join();
    ::close(listener_);
  }
  StallingProxy(const StallingProxy&) = delete;
  StallingProxy& operator=(const StallingProxy&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    return at;
  }

  static bool send_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
      const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      n -= static_cast<std::size_t>(sent);
    }
    return true;
  }

  void accept_loop() {
    bool first = true;
    pollfd p{listener_, POLLIN, 0};
    while (!stopping_) {
      if (::poll(&p, 1, 20) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in at = loopback(upstream_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      relays_.emplace_back([this, client, server, cut = first] { relay(client, server, cut); });
      first = false;
    }
  }

  void relay(int client, int server, bool cut) {
    bool armed = trigger_.empty();
    std::string sent;  // what the client sent, until the trigger is seen
    std::size_t passed = 0;
    char buf[16384];
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (!stopping_) {
      if (::poll(p, 2, 20) <= 0) continue;
      if (p[0].revents != 0) {
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0 || !send_all(server, buf, static_cast<std::size_t>(n))) break;
        if (!armed) {
          sent.append(buf, static_cast<std::size_t>(n));
          armed = sent.find(trigger_) != std::string::npos;
        }
      }
      if (p[1].revents != 0) {
        const ssize_t n = ::recv(server, buf, sizeof buf, 0);
        if (n <= 0) break;
        std::size_t pass = static_cast<std::size_t>(n);
        if (cut && armed) {
          pass = std::min(pass, budget_ - std::min(budget_, passed));
          passed += pass;
        }
        if (!send_all(client, buf, pass)) break;
      }
    }
    ::close(client);
    ::close(server);
  }

  std::uint16_t upstream_;
  std::string trigger_;
  std::size_t budget_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> relays_;  // the acceptor's alone until it has ended
};

}  // namespace dva::vediduzo::test
