// Plays arbitrary bytes as an SSH server's side of a connection: the
// identification lines, unencrypted packets, KEXINIT and its negotiation,
// the key-exchange reply with its host key and signature.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "core/log_base.h"
#include "ssh/ssh_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int sv[2];
  if (size > 60000 || socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  size_t off = 0;
  while (off < size) {
    const ssize_t k = write(sv[1], data + off, size - off);
    if (k <= 0) break;
    off += size_t(k);
  }
  shutdown(sv[1], SHUT_WR);
  varnok::LogNull log;
  varnok::SshConnectSettings s;
  s.connectTimeoutMs = 200;
  s.idleTimeoutMs = 200;
  s.expectedFingerprint = "SHA256:none";
  {
    varnok::SshClient c;
    c.connectOverFd(sv[0], "fuzz.test", 22, s, log);
  }
  close(sv[1]);
  return 0;
}
