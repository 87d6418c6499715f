/*
 * Serves random bytes from two sources: one forwards to the process-wide generator, the other runs
 * a Fortuna state of its own under m_mutex. In the latter, entropy enters the pools in rotation, a
 * reseed folds the due pools into the generator key, and reads draw output from that key. Methods
 * ending in Locked need the caller to hold the mutex, which is not recursive.
 */
#include "crypto/prng.h"

#include <unistd.h>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/random.h"
#include "crypto/secure_wipe.h"

namespace varnok {

bool _vnPrngR250::prngRead(uint32_t n, DataBuffer& out) {
  return appendRandomBytes(static_cast<int>(n), out) || n == 0;
}

_vnPrngFortuna::~_vnPrngFortuna() {
  for (auto& p : m_pools) p.initialize();
}

bool _vnPrngFortuna::seedFromSystemLocked() {
  uint8_t seed[32];
  if (!osEntropy(seed, sizeof seed)) return false;
  // Pool 0 takes part in each reseed, so the system seed is sure to reach the key in the
  // reseedLocked() call below.
  m_pools[0].update(seed, sizeof seed);
  m_poolBytes[0] += sizeof seed;
  secureWipe(seed, sizeof seed);
  m_pid = getpid();
  return reseedLocked();
}

bool _vnPrngFortuna::initialize(LogBase& log) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (seedFromSystemLocked()) return true;
  log.logError("Failed to seed the Fortuna generator from the operating system.");
  return false;
}

void _vnPrngFortuna::addEntropy(const unsigned char* bytes, uint32_t n) {
  if (bytes == nullptr || n == 0) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pools[m_nextPool].update(bytes, n);
  m_poolBytes[m_nextPool] += n;
  m_nextPool = (m_nextPool + 1) % kPools;
}

bool _vnPrngFortuna::reseed() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return reseedLocked();
}

// K = SHA-256d(K || s), s the double hashes of the pools whose turn it is.
bool _vnPrngFortuna::reseedLocked() {
  ++m_reseedCount;
  Sha256Hash h;
  h.update(m_gen.key(), 32);
  uint8_t d[32];
  for (int i = 0; i < kPools; ++i) {
    // Higher pools need more trailing zero bits in the count, so the first one not due ends the
    // loop. Reseed 4 uses pools 0, 1 and 2; reseed 5 uses pool 0 alone.
    if (i > 0 && (m_reseedCount & ((1u << i) - 1)) != 0) break;
    m_pools[i].final(d);
    Sha256Hash().digestBytes(d, sizeof d, d);
    h.update(d, sizeof d);
    m_poolBytes[i] = 0;
  }
  h.final(d);
  Sha256Hash().digestBytes(d, sizeof d, d);
  m_gen.rekey(d);
  secureWipe(d, sizeof d);
  m_lastReseed = std::chrono::steady_clock::now();
  m_pid = getpid();
  return true;
}

bool _vnPrngFortuna::prngRead(uint32_t n, DataBuffer& out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if ((!m_gen.isSeeded() || getpid() != m_pid) && !seedFromSystemLocked()) return false;
  if (m_poolBytes[0] >= kMinPoolBytes &&
      std::chrono::steady_clock::now() - m_lastReseed > std::chrono::milliseconds(100)) {
    reseedLocked();
  }
  if (n == 0) return true;
  unsigned char* p = out.getAppendPtr(n);
  if (p == nullptr || !m_gen.generate(p, n)) return false;
  out.addToSize(n);
  return true;
}

}  // namespace varnok
