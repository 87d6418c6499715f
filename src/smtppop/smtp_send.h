// SmtpSend: what one mail transaction sends and what it found out: the
// envelope, the message (bytes in memory, or an assembler that writes the
// prepared e-mail), the accepted and rejected recipients and whether the
// failure deserves one retry on a new connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/string_buffer.h"

namespace varnok {

class _vnMimeAssembler;

class SmtpSend {
 public:
  StringBuffer m_sender;
  std::vector<std::string> m_recipients;
  // The message when it is sent from memory (usually borrowed).
  DataBuffer m_mime;
  bool m_recipientsOnly = false;
  bool m_pipeliningAllowed = true;
  _vnMimeAssembler* m_assembler = nullptr;
  int64_t m_progressTotal = 0;
  int64_t m_streamedSize = 0;
  std::vector<std::string> m_rejected;
  std::vector<std::string> m_accepted;
  int m_acceptedCount = 0;
  int m_attemptedCount = 0;
  bool m_retry = false;
};

}  // namespace varnok
