/*
 * Evaluates search expressions such as subject like "a*" and (size > "5") against values supplied
 * by a term source. The first evaluation balances the parentheses and cuts the text into tokens,
 * which are kept for later calls. Each evaluation pushes the tokens on a stack and reduces its top
 * as soon as a pattern fits, and the entry left at the bottom decides the result. There is no
 * precedence between and and or: they apply from left to right, so with A true and B and C false,
 * A or B and C is false.
 */
#include "email/expression.h"

#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/text_search.h"

namespace varnok {

void ExpressionTermSource::getTermValue(const char*, StringBuffer&) {}

_vnExpression::_vnExpression(const char* utf8) {
  m_text.append(utf8 ? utf8 : "");
}

// Only the totals are compared: "a)" becomes "(a)" and "((a" becomes "((a))". Parentheses inside
// quoted strings count as well.
void _vnExpression::balance() {
  const char* s = m_text.getString();
  uint32_t n = m_text.length();
  uint32_t open = 0, close = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (s[i] == '(')
      ++open;
    else if (s[i] == ')')
      ++close;
  }
  if (open == close) return;
  // The balanced text is built once, whatever the count.
  StringBuffer t;
  if (close > open) t.appendCharN('(', close - open);
  t.appendSb(m_text);
  if (open > close) t.appendCharN(')', open - close);
  m_text.moveFrom(t);
}

namespace {

using Token = ExpressionToken;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Only the text is folded to lower case, so the keyword itself must be given in lower case.
bool prefixNoCase(const char* p, const char* end, const char* kw) {
  size_t n = std::strlen(kw);
  if (static_cast<size_t>(end - p) < n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = static_cast<unsigned char>(p[i]);
    unsigned char b = static_cast<unsigned char>(kw[i]);
    if (a >= 'A' && a <= 'Z') a += 32;
    if (a != b) return false;
  }
  return true;
}

// In the table below, an operator must stand before any shorter one it begins with. If "<" came
// before "<=", the latter would be read as "<" followed by "=".
struct Keyword {
  const char* text;
  int32_t kind;
};
// Tried in this order at each position: prefix tests, no word boundary.
const Keyword kKeywords[] = {
    {"like", Token::kLike},
    {"contains", Token::kContains},
    {"not", Token::kNot},
    {"or", Token::kOr},
    {"||", Token::kOr},
    {"and", Token::kAnd},
    {"&&", Token::kAnd},
    {"<=", Token::kLessOrEqual},
    {">=", Token::kGreaterOrEqual},
    {"!=", Token::kNotEqual},
    {"!", Token::kNot},
    {"<>", Token::kNotEqual},
    {"=", Token::kEqual},
    {">", Token::kGreater},
    {"<", Token::kLess},
};

void tokenize(const char* s, size_t n, std::vector<Token>& out) {
  const char* p = s;
  const char* end = s + n;
  while (p < end) {
    char c = *p;
    if (isBlank(c)) {
      ++p;
      continue;
    }
    if (c == '(' || c == ')') {
      out.emplace_back(c == '(' ? Token::kOpen : Token::kClose);
      ++p;
      continue;
    }
    bool keyword = false;
    for (const Keyword& k : kKeywords) {
      if (prefixNoCase(p, end, k.text)) {
        out.emplace_back(k.kind);
        p += std::strlen(k.text);
        keyword = true;
        break;
      }
    }
    if (keyword) continue;
    Token t(c == '"' ? Token::kString : Token::kTerm);
    if (c == '"') {
      ++p;
      while (p < end && *p != '"') {
        // Inside quotes a backslash makes the next character literal, so "a\"b" yields a"b. A
        // string without a closing quote runs to the end of the text.
        if (*p == '\\' && p + 1 < end) ++p;
        t.text.push_back(*p++);
      }
      if (p < end) ++p;
    } else {
      // A term ends only at a blank or a parenthesis. Operators are not looked for inside it, so
      // a=b without blanks is one term, while a = b is three tokens.
      while (p < end && !isBlank(*p) && *p != '(' && *p != ')') {
        if (*p == '\\') {
          ++p;
          if (p >= end || isBlank(*p) || *p == '(' || *p == ')') break;
        }
        t.text.push_back(*p++);
      }
    }
    out.push_back(std::move(t));
  }
}

// A stack entry: booleans carry no text, values point at their token.
struct Item {
  // Entries point into the token list, which must stay unchanged while a stack is in use.
  int32_t kind;
  const Token* src = nullptr;
};

bool isBool(const Item& t) {
  return t.kind == Token::kFalse || t.kind == Token::kTrue;
}
bool isValue(const Item& t) {
  return t.kind == Token::kString || t.kind == Token::kTerm;
}
bool isComparison(const Item& t) {
  // Relies on the token kinds from kLike to kNotEqual being consecutive; kContains is tested
  // apart. A new comparison has to fit that range or be added here.
  return (t.kind >= Token::kLike && t.kind <= Token::kNotEqual) || t.kind == Token::kContains;
}

// Made anew for each evaluation, so values are cached within one run but asked for again in the
// next, possibly from another source.
class Evaluator {
 public:
  explicit Evaluator(ExpressionTermSource* terms) : m_terms(terms) {}

  // Term values are asked once per evaluation (most expressions name few).
  const std::string& termValue(const std::string& name) {
    for (const auto& [n, v] : m_values)
      if (*n == name) return v;
    StringBuffer sb;
    if (m_terms) m_terms->getTermValue(name.c_str(), sb);
    // The key is a pointer to the token's own text, compared by content above, so a term named
    // twice is asked for once. Empty values are cached too.
    m_values.emplace_back(&name, std::string(sb.getString(), sb.length()));
    return m_values.back().second;
  }

  // A value that begins with a decimal integer is true when that integer is
  // not 0 (read digit by digit: no overflow); another non-empty value is true.
  bool truth(const Item& t) {
    if (t.kind == Token::kTrue) return true;
    if (t.kind != Token::kTerm) return false;
    const std::string& v = termValue(t.src->text);
    if (v.empty()) return false;
    size_t i = 0;
    while (i < v.size() && isBlank(v[i])) ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    // Examples: "abc" is true because no digit follows, "-0" and "0abc" are false, and "007" is
    // true at its 7.
    if (i >= v.size() || v[i] < '0' || v[i] > '9') return true;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
      if (v[i] != '0') return true;
    return false;
  }

  const std::string& stringValue(const Item& t) {
    static const std::string one("1"), zero("0");
    if (t.kind == Token::kString) return t.src->text;
    if (t.kind == Token::kTerm) return termValue(t.src->text);
    return t.kind == Token::kTrue ? one : zero;
  }

  bool compare(const Item& left, int32_t op, const Item& right) {
    const std::string& l = stringValue(left);
    const std::string& r = stringValue(right);
    switch (op) {
      case Token::kEqual:
        return equalsAscii(l, r);
      case Token::kNotEqual:
        return !equalsAscii(l, r);
      case Token::kGreater:
        // Ordering compares text, not numbers, so "10" comes before "9".
        return strICmpSafe(l.c_str(), r.c_str()) > 0;
      case Token::kLess:
        return strICmpSafe(l.c_str(), r.c_str()) < 0;
      case Token::kGreaterOrEqual:
        return strICmpSafe(l.c_str(), r.c_str()) >= 0;
      case Token::kLessOrEqual:
        return strICmpSafe(l.c_str(), r.c_str()) <= 0;
      case Token::kLike:
        // Wildcards count only in a quoted right side. A term whose value happens to contain "*"
        // is compared as plain text.
        if (right.kind == Token::kString && r.find_first_of("*?") != std::string::npos)
          return wildcardMatch(l.c_str(), r.c_str(), false);
        return equalsAscii(l, r);
      case Token::kContains:
        // An empty text contains nothing and is contained in nothing.
        return !l.empty() && !r.empty() && findBytes(l, r, Fold::Latin1) != std::string::npos;
    }
    return false;
  }

  // Folds only the ASCII letters; bytes above 127 must match exactly.
  static bool equalsAscii(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x >= 'A' && x <= 'Z') x += 32;
      if (y >= 'A' && y <= 'Z') y += 32;
      if (x != y) return false;
    }
    return true;
  }

  static Item boolean(bool v) { return Item{v ? Token::kTrue : Token::kFalse, nullptr}; }

  // The reductions after a push; false when none applied.
  bool reduce(std::vector<Item>& st, bool& stop) {
    size_t n = st.size();
    if (n >= 3) {
      // These are copies, because the resize calls below remove the entries from the stack.
      const Item top = st[n - 1], second = st[n - 2], third = st[n - 3];
      if (third.kind == Token::kOpen && top.kind == Token::kClose &&
          (isValue(second) || isBool(second))) {
        st.resize(n - 3);
        st.push_back(second);
        return true;
      }
      if (isBool(top) && (second.kind == Token::kAnd || second.kind == Token::kOr) &&
          isBool(third)) {
        bool a = third.kind == Token::kTrue, b = top.kind == Token::kTrue;
        st.resize(n - 3);
        st.push_back(boolean(second.kind == Token::kAnd ? (a && b) : (a || b)));
        return true;
      }
      if (isValue(top) && isComparison(second) && isValue(third)) {
        bool v = compare(third, second.kind, top);
        st.resize(n - 3);
        st.push_back(boolean(v));
        return true;
      }
    }
    if (n >= 2) {
      const Item top = st[n - 1], second = st[n - 2];
      // Not takes the value just pushed, before any comparison that follows it is seen. To negate
      // a comparison, put it in parentheses: not (a = "1").
      if (second.kind == Token::kNot && (isValue(top) || isBool(top))) {
        bool v = !truth(top);
        st.resize(n - 2);
        st.push_back(boolean(v));
        return true;
      }
      // A closing parenthesis directly followed by an opening one is dropped as a pair, and stop
      // ends the reductions for this token.
      if (top.kind == Token::kOpen && second.kind == Token::kClose) {
        st.resize(n - 2);
        stop = true;
        return true;
      }
    }
    return false;
  }

 private:
  ExpressionTermSource* m_terms;
  // A deque: references to earlier values stay valid as more are added.
  std::deque<std::pair<const std::string*, std::string>> m_values;
};

}  // namespace

bool _vnExpression::evaluate(ExpressionTermSource* terms, LogBase&) {
  // The text is balanced and cut into tokens once; each evaluation then
  // only pushes and reduces.
  if (!m_tokenized) {
    // Balancing changes the text, so it has to come before the cutting.
    balance();
    tokenize(m_text.getString(), m_text.length(), m_tokens);
    m_tokenized = true;
  }
  Evaluator ev(terms);
  std::vector<Item> stack;
  stack.reserve(m_tokens.size() < 64 ? m_tokens.size() : 64);
  for (const Token& t : m_tokens) {
    stack.push_back(Item{t.kind, &t});
    bool stop = false;
    // One token can set off several reductions: in a = "1" and (b = "2"), the last parenthesis
    // first frees the inner result and then lets the and apply.
    while (!stop && ev.reduce(stack, stop)) {
    }
  }
  if (stack.empty()) return false;
  // A finished comparison leaves a boolean here. A lone term is judged by its value, and a lone
  // quoted string is false.
  return ev.truth(stack.front());
}

}  // namespace varnok
