// Server host keys: signature checks over the exchange hash for the
// negotiated algorithm, fingerprints, and the trust decision against a set
// fingerprint or the known-hosts files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnok {

class LogBase;

// Checks the signature blob over h with the host key for the negotiated
// algorithm (the name inside the signature must be that algorithm); on
// success fingerprint gets "type bits md5-pairs".
bool sshVerifyHostKeySignature(const std::string& alg, const std::string& hostKey, const std::string& sig,
                               const uint8_t* h, size_t hLen, std::string& fingerprint, LogBase& log);

// "type bits aa:bb:..." of a public-key blob; empty for a blob that does not parse.
std::string sshKeyBlobFingerprint(std::string_view blob);
// "SHA256:" and the unpadded base64 of the blob's SHA-256.
std::string sshKeyBlobSha256Fingerprint(std::string_view blob);
// True when the text names the blob: the MD5 form (with or without type,
// bits or an "MD5:" prefix) or the "SHA256:" form.
bool sshFingerprintMatches(std::string_view expected, std::string_view blob);

enum class KnownHostResult { kUnknown, kKnown, kChanged, kRevoked };
// Looks the host up in the text of a known-hosts file: plain and hashed
// names, "[host]:port" for ports other than 22, patterns with * and ?, and
// negation.
KnownHostResult sshKnownHostsLookup(std::string_view fileText, const std::string& host, int port,
                                    std::string_view blob);

// The connect's trust decision: the set fingerprint when there is one, else
// ~/.ssh/known_hosts and /etc/ssh/ssh_known_hosts. Logs "unknown host" or
// "host key changed" when refusing.
bool sshCheckHostKeyTrusted(const std::string& host, int port, const std::string& blob,
                            const std::string& expectedFingerprint, LogBase& log);

}  // namespace varnok
