// The ECC key object is not in the tree yet: every operation reports that.
#include "pubkey/public_key_ecc.h"

#include "core/log_base.h"
#include "pubkey/public_key.h"

namespace varnok {

namespace {
bool noEcc(LogBase& log) {
  log.logError("ECC keys are not supported by this build.");
  return false;
}
}  // namespace

void deleteEccKey(_vnEccKey* key) { ecckey::deleteKey(key); }

namespace ecckey {

_vnEccKey* newKey() { return nullptr; }
void deleteKey(_vnEccKey*) {}
bool isPrivate(const _vnEccKey&) { return false; }
int bitLength(const _vnEccKey&) { return 0; }
bool copy(const _vnEccKey&, _vnEccKey&, LogBase& log) { return noEcc(log); }
bool toPublicDer(const _vnEccKey&, bool, DataBuffer&, LogBase& log) { return noEcc(log); }
bool toPrivateDer(const _vnEccKey&, bool, DataBuffer&, LogBase& log) { return noEcc(log); }
bool toPublicPem(const _vnEccKey&, bool, StringBuffer&, LogBase& log) { return noEcc(log); }
bool toPrivatePem(const _vnEccKey&, bool, StringBuffer&, LogBase& log) { return noEcc(log); }
bool toPublicXml(const _vnEccKey&, StringBuffer&, LogBase& log) { return noEcc(log); }
bool toPrivateXml(const _vnEccKey&, StringBuffer&, LogBase& log) { return noEcc(log); }
bool toPublicXmlDSig(const _vnEccKey&, StringBuffer&, LogBase& log) { return noEcc(log); }
bool toPublicJwk(const _vnEccKey&, bool, StringBuffer&, LogBase& log) { return noEcc(log); }
bool toPrivateJwk(const _vnEccKey&, StringBuffer&, LogBase& log) { return noEcc(log); }
bool rawHex(const _vnEccKey&, StringBuffer&, StringBuffer&, LogBase& log) { return noEcc(log); }
bool keyIdText(const _vnEccKey&, StringBuffer&, LogBase& log) { return noEcc(log); }
bool fingerprint(const _vnEccKey&, StringBuffer&, LogBase& log) { return noEcc(log); }
bool verifyHash(const _vnEccKey&, const unsigned char*, uint32_t, const DataBuffer&, bool&, LogBase& log) {
  return noEcc(log);
}
bool loadAsn(_vnEccKey&, Asn1*, LogBase& log) { return noEcc(log); }
bool loadXml(_vnEccKey&, const XmlElem&, LogBase& log) { return noEcc(log); }
bool loadJwk(_vnEccKey&, ClsJsonObject&, LogBase& log) { return noEcc(log); }
bool loadPublicRaw(_vnEccKey&, const DataBuffer&, LogBase& log) { return noEcc(log); }
bool loadPrivateRaw(_vnEccKey&, const DataBuffer&, bool, LogBase& log) { return noEcc(log); }
bool sshTypeName(const _vnEccKey&, StringBuffer&) { return false; }
bool sshPublicBlob(const _vnEccKey&, DataBuffer&, LogBase& log) { return noEcc(log); }
bool sshPrivateFields(const _vnEccKey&, DataBuffer&, LogBase& log) { return noEcc(log); }
bool loadSshPrivate(_vnEccKey&, const char*, const DataBuffer&, const DataBuffer&, LogBase& log) {
  return noEcc(log);
}

}  // namespace ecckey
}  // namespace varnok
