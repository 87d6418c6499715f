/*
 * Supplies the process's random bytes and turns them into integers, sequence numbers, encoded text
 * and UUIDs. Requests pass through randomFill to a single ProcessGenerator, which checks its seed,
 * then copies from a small pool or runs the cipher directly. Seeds come from osEntropy, which
 * touches none of that shared state. One mutex guards key, pool, counters and the finalized flag,
 * and fork handlers hold it across a fork.
 */
#include "crypto/random.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/fortuna_generator.h"
#include "crypto/secure_wipe.h"
#include "text/text_ops.h"

namespace varnok {

bool osEntropy(void* dst, size_t n) {
  auto* p = static_cast<uint8_t*>(dst);
  size_t got = 0;
  while (got < n) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // resumes at p + got until n is reached or a real error occurs.
    const ssize_t r = getrandom(p + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    break;
  }
  if (got == n) return true;
  // The fallback keeps what getrandom already delivered and reads only the remainder.
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (got < n) {
    const ssize_t r = read(fd, p + got, n - got);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(fd);
  return got == n;
}

namespace {

constexpr size_t kReseedAfter = 1 << 20;

void lockForFork();
void unlockAfterFork();
constexpr size_t kPoolSize = 256;

// Small requests are served from a pool of generator output, wiped as it is
// handed out; larger ones come straight from the generator.
class ProcessGenerator {
 public:
  // A fork while another thread holds the lock would leave the child's copy
  // locked for ever: the lock is taken around fork and released on both sides.
  ProcessGenerator() { pthread_atfork(&lockForFork, &unlockAfterFork, &unlockAfterFork); }

  bool fill(uint8_t* out, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ready()) return false;
    // Requests above 128 bytes skip the pool and leave its unread bytes in place for later small
    // ones.
    if (n > kPoolSize / 2) return draw(out, n);
    while (n > 0) {
      if (poolPos_ == kPoolSize && !refill()) return false;
      // A request may straddle a refill: with poolPos_ at 200, 100 bytes are served as 56 from the
      // old pool and 44 from the new one.
      size_t take = kPoolSize - poolPos_;
      if (take > n) take = n;
      std::memcpy(out, pool_ + poolPos_, take);
      secureWipe(pool_ + poolPos_, take);
      poolPos_ += take;
      out += take;
      n -= take;
    }
    return true;
  }

  uint32_t nextSequence() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The counter itself uses no random bytes; ready() is called so that numbering stops once the
    // generator is finalized or cannot be seeded.
    if (!ready()) return 0;
    if (++sequence_ == 0) sequence_ = 1;
    return sequence_;
  }

  // Raw lock and unlock exist for the fork handlers, where acquiring and releasing happen in
  // separate callbacks and a scoped guard cannot span them.
  void lockRaw() { mutex_.lock(); }
  void unlockRaw() { mutex_.unlock(); }

  void finalize() {
    std::lock_guard<std::mutex> lock(mutex_);
    gen_.clear();
    secureWipe(pool_, sizeof pool_);
    poolPos_ = kPoolSize;
    // The flag is what makes the shutdown permanent: without it, ready() would find an unseeded
    // generator and simply seed it again.
    finalized_ = true;
  }

 private:
  // Seeds on first use and again after a fork or enough output.
  bool ready() {
    // The caller must hold mutex_. The order of the tests matters: finalized_ comes first, so a
    // finalized generator is never reseeded.
    if (finalized_) return false;
    const pid_t pid = getpid();
    if (gen_.isSeeded() && pid == pid_ && sinceReseed_ < kReseedAfter) return true;
    uint8_t seed[32];
    if (!osEntropy(seed, sizeof seed)) return false;
    // A generator that already has a key mixes the new seed into it; setKey is for the first
    // seeding or after a clear.
    if (gen_.isSeeded()) {
      gen_.mixKey(seed);
    } else {
      gen_.setKey(seed);
    }
    secureWipe(seed, sizeof seed);
    // After a fork the child's pool is a copy of the parent's, so its unread bytes are wiped and
    // marked as used up; otherwise both processes would hand out the same ones.
    if (pid != pid_) {
      secureWipe(pool_, sizeof pool_);
      poolPos_ = kPoolSize;
    }
    pid_ = pid;
    sinceReseed_ = 0;
    return true;
  }

  bool draw(uint8_t* out, size_t n) {
    // Pool refills count here as a full 256 bytes, whether or not they are handed out later.
    sinceReseed_ += n;
    return gen_.generate(out, n);
  }

  bool refill() {
    poolPos_ = 0;
    if (draw(pool_, kPoolSize)) return true;
    // After a failed draw the pool is marked empty again, so its contents cannot be served as
    // random bytes.
    poolPos_ = kPoolSize;
    return false;
  }

  std::mutex mutex_;
  FortunaGenerator gen_;
  uint8_t pool_[kPoolSize] = {};
  size_t poolPos_ = kPoolSize;
  size_t sinceReseed_ = 0;
  pid_t pid_ = 0;
  uint32_t sequence_ = 0;
  bool finalized_ = false;
};

// Made at load time rather than on first use: a fork while another thread is
// still inside a first-use construction would leave the child waiting for a
// construction that never finishes there.
ProcessGenerator g_processGenerator;

ProcessGenerator& processGenerator() {
  return g_processGenerator;
}

void lockForFork() {
  processGenerator().lockRaw();
}
void unlockAfterFork() {
  processGenerator().unlockRaw();
}

}  // namespace

bool randomFill(size_t n, void* dst) {
  if (n == 0) return true;
  if (dst == nullptr) return false;
  return processGenerator().fill(static_cast<uint8_t*>(dst), n);
}

// Zero is also a valid random output, so a caller that must detect failure needs randomFill
// instead.
uint32_t randomUint32() {
  uint32_t v = 0;
  if (!randomFill(sizeof v, &v)) return 0;
  return v;
}

int randomIntInRange(int low, int high) {
  if (high <= low) return low;
  uint32_t r;
  if (!randomFill(sizeof r, &r)) return low;
  // The subtraction is done in 64 bits because the full int range has a span of 2^32. For 1 to 6
  // the span is 6: a fraction of 0x800000 gives (0x800000 * 6) >> 24 = 3, hence 4, and the largest
  // fraction, 0xFFFFFF, gives 5, hence 6.
  const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(high) - low) + 1;
  const uint64_t frac = r & 0xFFFFFF;  // 24-bit fraction of the range
  return static_cast<int>(low + static_cast<int64_t>((frac * span) >> 24));
}

uint32_t nextSequenceNumber() {
  return processGenerator().nextSequence();
}

void randomFinalize() {
  processGenerator().finalize();
}

}  // namespace varnok

// ---- Buffer forms ----

namespace varnok {

bool getEntropy(uint32_t n, unsigned char* dst, LogBase& log) {
  if (n == 0) return true;
  if (dst != nullptr && osEntropy(dst, n)) return true;
  log.logError("Failed to get entropy from the operating system.");
  return false;
}

bool appendRandomBytes(int n, DataBuffer& out) {
  if (n == 0) return true;
  if (n < 0) return false;
  // The bytes are written past the current end and counted only by addToSize, so a failed fill
  // leaves the buffer's size unchanged.
  unsigned char* p = out.getAppendPtr(static_cast<uint32_t>(n));
  if (p == nullptr || !randomFill(static_cast<size_t>(n), p)) return false;
  out.addToSize(static_cast<uint32_t>(n));
  return true;
}

bool appendRandomBytesLogged(int n, DataBuffer& out, LogBase& log) {
  if (appendRandomBytes(n, out)) return true;
  log.logError("Failed to generate random bytes.");
  return false;
}

bool appendRandomNonZeroBytes(int n, DataBuffer& out, LogBase& log) {
  if (n <= 0) return n == 0;
  const uint32_t start = out.getSize();
  int rejected = 0;
  while (n > 0) {
    uint8_t w[4];
    if (!randomFill(sizeof w, w)) {
      out.setSize(start);
      log.logError("Failed to generate random bytes.");
      return false;
    }
    if (w[0] == 0 || w[1] == 0 || w[2] == 0 || w[3] == 0) {
      // About 98% of words pass the zero test, so 1000 rejections in a row point to a broken
      // generator. The count restarts after each accepted word.
      if (++rejected >= 1000) {
        out.setSize(start);
        log.logError("Generated zeros instead of random bytes.");
        return false;
      }
      continue;
    }
    rejected = 0;
    // The last word may be used in part: for n = 6, four bytes come from the first accepted word
    // and two from the second.
    const int take = n < 4 ? n : 4;
    if (!out.append(w, static_cast<uint32_t>(take))) {
      out.setSize(start);
      return false;
    }
    n -= take;
  }
  return true;
}

bool randomEncoded(int n, const char* encoding, StringBuffer& out) {
  DataBuffer bytes;
  bytes.setSecure(true);
  if (!appendRandomBytes(n, bytes)) return false;
  return encodeDB(bytes, encoding, out);
}

bool generateUuid(StringBuffer& out) {
  uint8_t b[16] = {};
  if (!randomFill(sizeof b, b) && !randomFill(sizeof b, b)) {
    std::memset(b, 0, sizeof b);  // the generator failed twice: zero bytes fill up
  }
  // The masks keep the random low bits and force the high ones: 0xAB in byte 6 becomes 0x4B, and
  // 0xFF in byte 8 becomes 0xBF.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // variant 10
  static const char* digits = "0123456789abcdef";
  // 32 hex digits, 4 dashes and the terminator fill exactly 37 characters.
  char text[37];
  int pos = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text[pos++] = '-';
    text[pos++] = digits[b[i] >> 4];
    text[pos++] = digits[b[i] & 15];
  }
  text[pos] = '\0';
  return out.append(text);
}

}  // namespace varnok
