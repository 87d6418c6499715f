// The term interface of search expressions: the value of a bare word of an
// expression for one e-mail.
#pragma once

namespace varnok {

class StringBuffer;

class ExpressionTermSource {
 public:
  virtual ~ExpressionTermSource() = default;
  // Appends the value of the term; the base appends nothing.
  virtual void getTermValue(const char* name, StringBuffer& out);
};

}  // namespace varnok
