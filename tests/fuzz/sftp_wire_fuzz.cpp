// Feeds arbitrary bytes to the SFTP packet splitter and, as reply bodies,
// to the attribute and NAME readers of every protocol version.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sftp/sftp_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  SftpPacketStream stream;
  // Split the input at an arbitrary point to exercise partial arrivals.
  const size_t cut = size ? data[0] % (size + 1) : 0;
  stream.append(reinterpret_cast<const char*>(data), cut);
  std::string_view pkt;
  while (stream.next(pkt) == 1) {
  }
  stream.append(reinterpret_cast<const char*>(data) + cut, size - cut);
  while (stream.next(pkt) == 1) {
    if (pkt.size() < 9) continue;
    for (int version = 3; version <= 6; ++version) {
      SshReader r(pkt.data() + 9, pkt.size() - 9);
      std::vector<SFtpName> names;
      std::string err;
      if (parseSftpNames(r, version, names, err))
        for (const SFtpName& n : names) sftpSafeLocalName(n.filename);
      SshReader a(pkt.data() + 9, pkt.size() - 9);
      SFtpFileAttr attr;
      if (attr.read(a, version)) {
        SshWriter w;
        attr.write(w, version);
        attr.fileType();
      }
    }
  }
  for (int version = 3; version <= 6; ++version) {
    SshReader r(data, size);
    SFtpFileAttr attr;
    attr.read(r, version);
  }
  return 0;
}
