// _vnExpression: a search expression (comparisons of header fields and the
// body with quoted literals, joined by and, or and not) evaluated for one
// e-mail in a single left-to-right pass: the text is cut into tokens that
// are pushed onto a stack, and after each push a fixed list of reductions
// applies until none matches. There is no precedence beyond what the
// reductions give; a malformed expression yields whatever the stack holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/string_buffer.h"
#include "core/varnok_object.h"
#include "email/expression_term_source.h"

namespace varnok {

class LogBase;

class ExpressionToken : public VarnokObject {
 public:
  enum Kind : int32_t {
    kFalse = 0,
    kTrue = 1,
    kNot = 3,
    kAnd = 4,
    kOr = 5,
    kLike = 6,
    kEqual = 7,
    kGreater = 8,
    kLess = 9,
    kLessOrEqual = 10,
    kGreaterOrEqual = 11,
    kNotEqual = 12,
    kString = 13,
    kTerm = 14,
    kOpen = 15,
    kClose = 16,
    kContains = 17,
  };
  ExpressionToken() = default;
  explicit ExpressionToken(int32_t k) : kind(k) {}
  ExpressionToken(ExpressionToken&&) = default;
  ExpressionToken& operator=(ExpressionToken&&) = default;

  int32_t kind = kFalse;
  std::string text;  // literals and terms
};

class _vnExpression {
 public:
  explicit _vnExpression(const char* utf8);
  virtual ~_vnExpression() = default;

  // True when the e-mail behind the term source passes. Writes nothing to
  // the log and never fails. The first call balances the parentheses of the
  // stored text and keeps its tokens for the calls that follow.
  bool evaluate(ExpressionTermSource* terms, LogBase& log);
  const StringBuffer& text() const { return m_text; }

 private:
  void balance();
  StringBuffer m_text;
  std::vector<ExpressionToken> m_tokens;
  bool m_tokenized = false;
};

}  // namespace varnok
