// PVK private-key files: a 24-byte header, an optional salt and a
// PRIVATEKEYBLOB, the blob after its 8-byte header RC4-encrypted when the
// file is encrypted (key: SHA-1 of salt and password, 128-bit, or 40-bit
// padded with zeros for the "weak" form). RSA keys are read into PKCS#1 DER.
#pragma once

#include <cstdint>
#include <string>

namespace varnok {

class DataBuffer;
class LogBase;

// False with the reason logged; `notExportable` is always false for a key
// read from a file.
bool PvkToRsaDer(const uint8_t* pvk, uint32_t n, const std::string& password, DataBuffer& der,
                 bool& notExportable, LogBase& log);

}  // namespace varnok
