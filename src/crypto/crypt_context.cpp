/*
 * Loads a run's IV into the chaining block and wipes the run's secrets at its end, which the
 * destructor does as well.
 */
#include "crypto/crypt_context.h"

#include <cstring>

#include "crypto/crypt.h"
#include "crypto/crypt_aead.h"
#include "crypto/secure_wipe.h"
#include "crypto/sym_settings.h"

namespace varnok {

_vnCryptContext::_vnCryptContext() {
  m_saved.setSecure(true);
}

_vnCryptContext::~_vnCryptContext() {
  resetRun();
}

void _vnCryptContext::loadIv(int blockSize, _vnSymSettings& settings) {
  const uint32_t want = blockSize >= 16 ? 16 : 8;
  // The zeros are appended to the caller's settings, so a 5-byte IV for 8-byte blocks stays 8
  // bytes long there afterwards.
  if (settings.m_iv.getSize() < want) settings.m_iv.appendCharN(0, want - settings.m_iv.getSize());
  std::memset(m_chain, 0, sizeof m_chain);
  if (blockSize == 8 || blockSize == 16) std::memcpy(m_chain, settings.m_iv.getData(), blockSize);
  secureWipe(m_keystream, sizeof m_keystream);
  m_ksPos = 16;
}

void _vnCryptContext::resetRun() {
  secureWipe(m_chain, sizeof m_chain);
  secureWipe(m_keystream, sizeof m_keystream);
  m_ksPos = 16;
  m_saved.secureClear();
  m_gcm.reset();
  m_aead.reset();
}

}  // namespace varnok
