// Reads arbitrary bytes as an e-mail and classifies it as a bounce.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "email/bounce_check.h"
#include "email/email2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs above 1 << 18 (262144) bytes are skipped, which also keeps the cast to uint32_t below
  // from losing bits.
  if (size > (1u << 18)) return 0;
  varnok::LogNull log;
  varnok::EmailCommonRef common;
  varnok::DataBuffer db;
  db.append(data, static_cast<uint32_t>(size));
  std::unique_ptr<varnok::Email2> e(varnok::Email2::createFromMimeDb(db, common.get(), log));
  if (!e) return 0;
  varnok::BounceCheck check;
  std::string address, bounceData;
  // The verdict and both strings are ignored, since arbitrary mail has no expected class to
  // compare with.
  check.checkEmailInner(*e, address, bounceData, log);
  return 0;
}
