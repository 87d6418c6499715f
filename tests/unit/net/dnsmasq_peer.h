// dnsmasq on a free loopback port with the records a test gives, for the
// DNS lookups of the unit tests.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

inline int freeUdpTcpPort() {
  for (int tries = 0; tries < 20; ++tries) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    close(s);
    int port = ntohs(a.sin_port);
    int u = socket(AF_INET, SOCK_DGRAM, 0);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool free = bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(u);
    if (free) return port;
  }
  return 0;
}

class Dnsmasq {
 public:
  Dnsmasq(int port, const std::vector<std::string>& records) {
    std::vector<std::string> args = {"/usr/sbin/dnsmasq",
                                     "--no-daemon",
                                     "--conf-file=/dev/null",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--bind-interfaces",
                                     "--listen-address=127.0.0.1",
                                     "--port=" + std::to_string(port),
                                     "--user=root",
                                     "--pid-file=",
                                     "--log-facility=/dev/null"};
    args.insert(args.end(), records.begin(), records.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) m_pid = 0;
    waitUntilListening(port);
  }
  ~Dnsmasq() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int st = 0;
      waitpid(m_pid, &st, 0);
    }
  }
  bool running() const { return m_pid > 0 && kill(m_pid, 0) == 0; }

 private:
  // A loaded machine can take well over a fixed pause to start dnsmasq:
  // poll its TCP listener (bound together with the UDP one) for up to 15 s.
  void waitUntilListening(int port) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
      int st = 0;
      if (waitpid(m_pid, &st, WNOHANG) == m_pid) {
        m_pid = 0;
        return;
      }
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port));
      bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(s);
      if (up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  pid_t m_pid = 0;
};

// A running dnsmasq with the records on a fresh port (a port taken by another
// process before dnsmasq binds it makes dnsmasq exit: another one is tried),
// or null.
inline std::unique_ptr<Dnsmasq> startDnsmasq(const std::vector<std::string>& records, int& port) {
  std::unique_ptr<Dnsmasq> d;
  for (int tries = 0; tries < 3 && !(d && d->running()); ++tries) {
    port = freeUdpTcpPort();
    if (!port) return nullptr;
    d = std::make_unique<Dnsmasq>(port, records);
  }
  return d && d->running() ? std::move(d) : nullptr;
}

}  // namespace
