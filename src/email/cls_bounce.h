// ClsBounce: the public class of the Python type Bounce: examines one e-mail
// with the bounce classifier and keeps its type, address and judged text.
#pragma once

#include <atomic>

#include "core/cls_base.h"
#include "core/string_buffer.h"

namespace varnok {

class ClsEmail;
class XString;

class ClsBounce : public ClsBase {
 public:
  ClsBounce() = default;
  ~ClsBounce() override = default;
  static ClsBounce* createNewCls();

  int get_BounceType() { return m_bounceType.load(); }
  void get_BounceAddress(XString& out);
  void get_BounceData(XString& out);

  bool ExamineEmail(ClsEmail* email);
  bool ExamineEml(XString& path);
  bool ExamineMime(XString& mimeText);

 private:
  // Runs the classifier on the e-mail's internal e-mail (both objects locked).
  bool examineEmailInner(ClsEmail& email);
  bool examineTemporary(XString& mime);

  std::atomic<int> m_bounceType{0};
  StringBuffer m_bounceAddress;
  StringBuffer m_bounceData;
};

}  // namespace varnok
