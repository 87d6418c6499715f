// _vnMimeAssembler: holds the prepared e-mail that a send is transmitting
// and writes it, once, straight onto the connection's data stage.
#pragma once

#include <memory>

namespace varnok {

class Email2;
class LogBase;
class _vnIoParams;
class _vnOutput;

class _vnMimeAssembler {
 public:
  _vnMimeAssembler();
  virtual ~_vnMimeAssembler();
  _vnMimeAssembler(const _vnMimeAssembler&) = delete;
  _vnMimeAssembler& operator=(const _vnMimeAssembler&) = delete;

  // Takes the e-mail, freeing the one held before.
  void setAssemblerEmail(Email2* e);
  Email2* assemblerEmail() const { return m_email.get(); }
  void freeAssemblerEmail();
  // Writes the held e-mail without its "VNX-" fields and frees it, whatever
  // the result. The SMTP data stage does the dot-stuffing itself, so
  // `dotStuff` asks the writer for it only where the output does not.
  bool mimeAssembler(_vnOutput* out, bool dotStuff, _vnIoParams& io, LogBase& log);

 private:
  std::unique_ptr<Email2> m_email;
};

}  // namespace varnok
