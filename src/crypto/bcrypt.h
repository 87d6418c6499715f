// bcrypt password hashing (EksBlowfish, as OpenBSD defines it) and OpenSSH's
// bcrypt_pbkdf.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;
class StringBuffer;

class _vnBcrypt {
 public:
  _vnBcrypt() = default;

  // The prefix genSalt writes: "$2a$" (the default) or "$2b$".
  void setVersion2b(bool on) { m_version = on ? "$2b$" : "$2a$"; }
  const char* version() const { return m_version; }

  // Appends the salt text: prefix, two cost digits, "$" and 22 characters
  // of 16 random bytes in bcrypt's radix-64 alphabet.
  bool genSalt(int cost, StringBuffer& out, LogBase& log);
  // Appends the hash of a NUL-terminated password under a salt text
  // ("$2a$", "$2b$" or "$2$", two cost digits, "$", 22 salt characters).
  bool bcryptWithSalt(const char* password, const char* salt, StringBuffer& out, LogBase& log);
  // genSalt with the cost, then bcryptWithSalt.
  bool bcryptHash(const char* password, int cost, StringBuffer& out, LogBase& log);

  // bcrypt_pbkdf as OpenSSH defines it; outLen bytes appended to out.
  static bool bcryptPbkdf(const unsigned char* password, size_t passwordLen,
                          const unsigned char* salt, size_t saltLen, unsigned rounds, size_t outLen,
                          DataBuffer& out, LogBase& log);

 private:
  const char* m_version = "$2a$";
};

}  // namespace varnok
