// The in-memory session log of a Socket: named chunks of the bytes sent
// and received, rendered as escaped text or hexadecimal.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/crit_sec.h"

namespace varnok {

class DataBuffer;
class XString;

class DataLog : public VarnokCritSec {
 public:
  DataLog() = default;
  ~DataLog() override = default;

  void appendData(const char* name, const unsigned char* bytes, uint32_t length, uint32_t offset);
  void appendDb(const char* name, const DataBuffer& db, uint32_t offset);
  void clearLog();
  // "hex" (any case) renders hexadecimal, anything else escaped text.
  void renderLog(const char* encoding, XString& out);

 private:
  std::unordered_map<std::string, int> m_ids;
  std::vector<std::string> m_names;
  std::vector<int> m_entryIds;
  std::vector<std::string> m_entryData;
};

}  // namespace varnok
