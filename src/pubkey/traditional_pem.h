// PEM text: splitting a text into its blocks, and the traditional encrypted
// private-key form (Proc-Type and DEK-Info headers, the key derived from the
// password and the IV with one MD5 round).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/data_buffer.h"

namespace varnok {

class LogBase;
class StringBuffer;
class XString;

struct PemBlock {
  std::string label;       // the text between "BEGIN " and the dashes
  std::string dekInfo;     // the DEK-Info header value, empty when absent
  bool encrypted = false;  // Proc-Type: 4,ENCRYPTED
  DataBuffer der;          // the decoded body (secure)
};

// Every well-formed block of the text in order; blocks whose body is not
// base64 are skipped. False when the text holds no block.
bool parsePemBlocks(const char* text, std::vector<std::unique_ptr<PemBlock>>& out, LogBase& log);

// Decrypts the body of a block with Proc-Type/DEK-Info headers in place
// (DES-EDE3-CBC, DES-CBC and AES-128/192/256-CBC).
bool decryptTraditionalPem(PemBlock& block, XString& password, LogBase& log);

// Appends the traditional encrypted PEM of a DER key ("RSA" or "DSA" label
// kind) under the DEK-Info cipher named (DES-EDE3-CBC or AES-128-CBC).
bool writeTraditionalEncryptedPem(const char* kind, const DataBuffer& der, XString& password,
                                  StringBuffer& out, LogBase& log,
                                  const char* cipher = "DES-EDE3-CBC");

}  // namespace varnok
