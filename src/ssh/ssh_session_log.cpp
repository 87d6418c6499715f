#include <string>

#include "ssh/ssh_client.h"

namespace varnok {

namespace {

struct MessageName {
  int type;
  const char* name;
};

constexpr MessageName kMessageNames[] = {
    {1, "DISCONNECT"},
    {2, "IGNORE"},
    {3, "UNIMPLEMENTED"},
    {4, "DEBUG"},
    {5, "SERVICE_REQUEST"},
    {6, "SERVICE_ACCEPT"},
    {20, "KEXINIT"},
    {21, "NEWKEYS"},
    {30, "KEXDH_INIT"},
    {31, "KEX_DH_GEX_GROUP/KEXDH_REPLY"},
    {32, "KEX_DH_GEX_INIT"},
    {33, "KEX_DH_GEX_REPLY"},
    {50, "USERAUTH_REQUEST"},
    {51, "USERAUTH_FAILURE"},
    {52, "USERAUTH_SUCCESS"},
    {53, "USERAUTH_BANNER"},
    {60, "USERAUTH_PK_OK"},
    {61, "USERAUTH_INFO_RESPONSE"},
    {80, "GLOBAL_REQUEST"},
    {81, "REQUEST_SUCCESS"},
    {82, "REQUEST_FAILURE"},
    {90, "CHANNEL_OPEN"},
    {91, "CHANNEL_OPEN_CONFIRMATION"},
    {92, "CHANNEL_OPEN_FAILURE"},
    {93, "CHANNEL_WINDOW_ADJUST"},
    {94, "CHANNEL_DATA"},
    {95, "CHANNEL_EXTENDED_DATA"},
    {96, "CHANNEL_EOF"},
    {97, "CHANNEL_CLOSE"},
    {98, "CHANNEL_REQUEST"},
    {99, "CHANNEL_SUCCESS"},
    {100, "CHANNEL_FAILURE"},
};

}  // namespace

std::string sshMessageName(int type) {
  for (const auto& m : kMessageNames)
    if (m.type == type) return m.name;
  return std::to_string(type);
}

namespace {

bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool startsWithNoCase(std::string_view s, std::string_view head) {
  if (s.size() < head.size()) return false;
  for (size_t i = 0; i < head.size(); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c != head[i]) return false;
  }
  return true;
}

}  // namespace

void SshSessionLog::line(std::string_view prefix, std::string_view text) {
  if (!kept()) return;
  std::lock_guard<std::mutex> g(m_mu);
  if (startsWithNoCase(text, "CHANNEL_DATA")) {
    if (endsWith(m_text, "CHANNEL_DATA...\r\n")) return;
    if (endsWith(m_text, "CHANNEL_DATA\r\n")) {
      m_text.resize(m_text.size() - 2);
      m_text.append("...\r\n");
      return;
    }
  }
  m_text.append(prefix).append(text).append("\r\n");
}

void SshSessionLog::clear() {
  std::lock_guard<std::mutex> g(m_mu);
  m_text.clear();
}

std::string SshSessionLog::text() const {
  std::lock_guard<std::mutex> g(m_mu);
  return m_text;
}

}  // namespace varnok
