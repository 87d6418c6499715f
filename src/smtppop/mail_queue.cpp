/*
 * Turns credential values into the text form a queue file holds and back, makes names for such
 * files and writes them. encipherQueueValue and decipherQueueValue mirror each other through
 * queueSettings, so a change to cipher, key or padding has to reach both, and files written before
 * it can no longer be read. writeQueueFile takes a finished head and body and gives the file its
 * name as the last step, since a reader may pick it up from then on.
 */
#include "smtppop/mail_queue.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/crypt.h"
#include "crypto/md5.h"
#include "crypto/random.h"
#include "crypto/sym_settings.h"
#include "fileio/beside_file.h"
#include "fileio/varnok_handle.h"
#include "platform/ticks.h"
#include "platform/win_file.h"
#include "text/content_coding.h"

namespace varnok {

const char* queuePassPhrase() {
  // The service reads queue files under this phrase unless it was set up with another.
  const char* set = std::getenv("VARNOK2_MAIL_QUEUE_PASSPHRASE");
  return set && *set ? set : "vq7snd2";
}

namespace {

// The key is the 16-byte MD5 digest of the pass phrase, which matches the 128-bit length set here.
// The enciphered value carries no IV, so both directions have to start from the same fixed block.
void queueSettings(_vnSymSettings& s) {
  s.m_cipherMode = kModeCbc;
  s.m_paddingScheme = 0;
  s.m_keyLength = 128;
  uint8_t key[16];
  _vnMd5 md5;
  md5.digestString(queuePassPhrase(), key);
  s.m_key.clear();
  s.m_key.append(key, 16);
  unsigned char zero[16] = {0};
  s.setIvBytes(zero, 16);
}

}  // namespace

bool encipherQueueValue(StringBuffer& value) {
  if (value.length() == 0) return true;
  DataBuffer in;
  in.setSecure(true);
  in.append(value.getString(), value.length());
  // A full block is added when the length is already a multiple of 16, so the last byte always
  // tells the pad. A 5-byte value gets 11 bytes of 11, a 16-byte value 16 bytes of 16.
  unsigned pad = 16 - in.getSize() % 16;
  for (unsigned i = 0; i < pad; ++i) in.appendChar(static_cast<char>(pad));
  _vnSymSettings s;
  queueSettings(s);
  std::unique_ptr<_vnCrypt> aes = _vnCrypt::createCrypt(kCipherAes);
  DataBuffer out;
  LogNull quiet;
  // Cleared before the result is known, so a failure leaves the value empty and not in plain text.
  value.secureClear();
  if (!aes || !aes->encryptAll(s, in, out, quiet)) return false;
  encodeBase64NoCrLf(out.getData(), out.getSize(), value);
  value.removeChar('\r');
  value.removeChar('\n');
  return true;
}

bool decipherQueueValue(StringBuffer& value) {
  if (value.length() == 0) return true;
  DataBuffer raw;
  decodeBase64(value.getString(), value.length(), raw);
  value.clear();
  if (raw.getSize() == 0 || raw.getSize() % 16) return false;
  _vnSymSettings s;
  queueSettings(s);
  std::unique_ptr<_vnCrypt> aes = _vnCrypt::createCrypt(kCipherAes);
  DataBuffer out;
  out.setSecure(true);
  LogNull quiet;
  if (!aes || !aes->decryptAll(s, raw, out, quiet)) return false;
  uint32_t n = out.getSize();
  if (n) {
    unsigned last = out.getData()[n - 1];
    // Only a pad whose bytes all agree is cut; any other ending is kept as text.
    bool padded = last >= 1 && last <= 16 && last <= n;
    for (unsigned i = 1; padded && i < last; ++i)
      if (out.getData()[n - 1 - i] != last) padded = false;
    if (padded) n -= last;
  }
  value.appendN(out.getData(), n);
  return true;
}

void makeQueueFileName(StringBuffer& out) {
  static std::atomic<unsigned> counter{0};
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  char stamp[32];
  strftime(stamp, sizeof stamp, "e_%Y%m%d_%H%M%S_", &lt);
  out.append(stamp);
  // Wraps at 1000, so the number fits three hex digits: 999 gives 3e7.
  unsigned c = counter.fetch_add(1) % 1000;
  char tail[32];
  std::snprintf(tail, sizeof tail, "%06x%03x%08X", platform::GetTickCount() & 0xffffffu, c,
                randomUint32());
  out.append(tail);
  out.append(".eml");
}

bool writeQueueFile(const char* path, const DataBuffer& head, const DataBuffer& body,
                    bool exclusive, LogBase& log) {
  // A generated name is never taken from another writer; a named target is
  // replaced, a link there too (never written through). The file holds
  // enciphered credentials: 0600 from its first moment.
  BesideTarget target;
  target.setFixedBits(0600);
  VarnokHandle h;
  const auto mode = exclusive ? BesideTarget::Mode::kNoReplace : BesideTarget::Mode::kReplaceEntry;
  if (!target.open(path, mode, h, &log)) {
    log.logError("Failed to create the queue file.");
    return false;
  }
  bool ok = h.writeFileBytes(head.getData(), head.getSize(), nullptr, &log) &&
            h.writeFileBytes(body.getData(), body.getSize(), nullptr, &log);
  // The queue service may take the file as soon as it has its name.
  if (ok && !target.inPlace() && !platform::FlushFileBuffers(h.nativeHandle())) {
    log.logError("Failed to write the queue file to disk.");
    log.logData("error", platform::windowsErrorText(platform::GetLastError()));
    ok = false;
  }
  if (!ok) {
    target.discard(h);
    return false;
  }
  return target.commit(h, &log);
}

}  // namespace varnok
