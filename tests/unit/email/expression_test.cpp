// Search expressions: tokens, reductions, truth values and comparisons over
// a table of terms, the e-mail's own terms, and inputs whose work must stay
// linear.
#include "email/expression.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "email/email2.h"

namespace varnok {
namespace {

// Stands in for an e-mail as the source of term values. A name missing from the map appends
// nothing, so the expression sees an empty value for it, which is why the bare term "missing"
// evaluates to false.
class Terms : public ExpressionTermSource {
 public:
  std::map<std::string, std::string> values;
  int lookups = 0;
  void getTermValue(const char* name, StringBuffer& out) override {
    ++lookups;
    auto it = values.find(name);
    if (it != values.end())
      out.appendN(it->second.data(), static_cast<uint32_t>(it->second.size()));
  }
};

// Builds a fresh expression on each call, so no balanced text or other state carries over from one
// case to the next. The log is a null one: only the truth value reaches the caller.
bool eval(const std::string& expr, ExpressionTermSource& terms) {
  LogNull log;
  _vnExpression e(expr.c_str());
  return e.evaluate(&terms, log);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__)
// Scales the time limits of the last test, which are 2 * kSlow CPU seconds: 16 under the address
// sanitizer, 2 otherwise. __has_feature is used only inside the outer test, since a preprocessor
// that lacks it could not parse the call.
constexpr double kSlow = 8;
#elif __has_feature(address_sanitizer)
constexpr double kSlow = 8;
#else
constexpr double kSlow = 1;
#endif
#else
constexpr double kSlow = 1;
#endif

// CPU time of the calling thread: a loaded machine (parallel CI stages) stretches wall time,
// not the work a linear algorithm does.
template <class F>
double seconds(F f) {
  timespec a{}, b{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
  f();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
  // The nanosecond difference may be negative and then corrects the whole seconds: from 1.9 s to
  // 2.1 s it is 1 - 0.8 = 0.2.
  return double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9;
}

TEST(Expression, EdgeCasesOfTheRules) {
  Terms t;
  t.values = {{"subject", "Your invoice 12"},
              {"yes", "yes"},
              {"zero", "0"},
              {"apples", "12 apples"},
              {"none", "0 apples"},
              {"size", "10"},
              {"ac", "a?c"},
              {"hello", "hello"},
              {"a", "A"},
              {"b", "b"},
              {"big", "99999999999999999999999"},
              {"neg", " -0"},
              {"x", "Your invoice 12"}};
  // A bare term is judged by its value: "0", "0 apples", " -0" and an empty value are false, while
  // "12 apples", "yes" and a number too long for 64 bits are true. The ordering cases turn on the
  // first character: "10" sorts before "9" because '1' is less than '9'.
  struct Case {
    const char* expr;
    bool want;
  } cases[] = {
      {"", false},
      {"  \t\r\n", false},
      {"hello = \"Hello\"", true},
      {"subject like \"*INVOICE*\"", true},
      {"ac like \"a?c\"", true},
      {"subject like \"a?c\"", false},
      {"subject contains \"\"", false},
      {"subject contains \"INVOICE\"", true},
      {"(subject = \"your invoice 12\"", true},  // ")" appended
      {"subject = \"your invoice 12\")", true},  // "(" put first
      {"subject = \"(\"", false},                // "(" in a literal still counts
      {"yes", true},
      {"zero", false},
      {"missing", false},
      {"apples", true},
      {"none", false},
      {"big", true},
      {"neg", false},
      {"\"literal\"", false},
      {"size > \"9\"", false},  // text comparison
      {"size < \"9\"", true},
      {"size >= \"10\"", true},
      {"size <= \"1\"", false},
      {"size != \"10\"", false},
      {"size <> \"11\"", true},
      {"organization = \"x\"", false},       // "or", then "ganization"
      {"subject = x", true},                 // an unquoted operand is a term
      {"not subject = \"nothing\"", false},  // (not subject) and an unreduced rest
      {"not (subject = \"nothing\")", true},
      {"! (subject = \"nothing\")", true},
      {"subject = \"a\" or subject = \"b\" and subject = \"c\"", false},
      {"(subject = \"Your invoice 12\" || zero) && yes", false},
      {"subject = \"Your invoice 12\" or zero = \"0\" and yes = \"yes\"", true},
      {"subject and yes", true},  // terms do not reduce as booleans
      {"zero and yes", false},
      {"a = b", false},
      {") (", false},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.expr, t), c.want) << c.expr;
}

TEST(Expression, TermsWithBackslashesAndTheBalancedTextIsKept) {
  Terms t;
  t.values = {{"a", "1"}, {"b", "0"}, {"x(y", "1"}};
  // The doubled backslash is one character in the expression. As a is "1" and b is "0", a true
  // result can only come from a.
  EXPECT_TRUE(eval("a\\ b", t));  // two terms a and b: the bottom one is a
  LogNull log;
  _vnExpression e("((a");
  e.evaluate(&t, log);
  EXPECT_EQ(std::string(e.text().getString()), "((a))");
  // The first call appended the two missing brackets to the text held by the object. A second call
  // must find it balanced already and add none.
  e.evaluate(&t, log);
  EXPECT_EQ(std::string(e.text().getString()), "((a))");
}

TEST(Expression, EveryOperatorOverTermsLiteralsAndTheBody) {
  LogNull log;
  EmailCommonRef common;
  std::string mime =
      "From: a@example.com\r\nSubject: Hello World\r\nX-N: 5\r\n"
      "Content-Type: text/plain\r\n\r\nThe body says hello.\r\n";
  DataBuffer db;
  db.append(mime.data(), static_cast<uint32_t>(mime.size()));
  // The unique_ptr takes over the raw pointer. The common object and the log are declared earlier,
  // so they are destroyed after the e-mail.
  std::unique_ptr<Email2> e(Email2::createFromMimeDb(db, common.get(), log));
  ASSERT_TRUE(e);
  struct Case {
    const char* expr;
    bool want;
  } cases[] = {
      {"subject = \"hello world\"", true},
      {"subject != \"hello world\"", false},
      {"subject <> \"x\"", true},
      {"subject > \"Hello\"", true},
      {"subject < \"Hello\"", false},
      {"subject >= \"hello world\"", true},
      {"subject <= \"hello world\"", true},
      {"subject like \"*WORLD\"", true},
      {"subject like \"hello world\"", true},
      {"subject contains \"lo wo\"", true},
      {"body contains \"says HELLO\"", true},
      {"body like \"*hello.*\"", true},
      {"BODY = body", true},
      {"x-n = \"5\"", true},
      {"\"5\" = x-n", true},
      {"\"a\" < \"b\"", true},
      {"body contains subject", false},
      {"x-n", true},
      {"not body", false},
      {"subject contains body", false},
  };
  // The e-mail itself is the term source here, giving header fields and the body by name, in
  // either case: x-n finds X-N. Comparisons ignore case too, so "Hello World" is both >= and <=
  // "hello world". "body contains subject" is false because the body has "hello" but no "world"
  // after it.
  for (const Case& c : cases) {
    _vnExpression ex(c.expr);
    EXPECT_EQ(ex.evaluate(e.get(), log), c.want) << c.expr;
  }
}

TEST(Expression, LinearOnLongInputs) {
  Terms t;
  // Every unmatched ")" needs a "(" at the front. Inserting these one by one would move the whole
  // text about a million times, which is the quadratic cost the limit catches.
  std::string closes(1 << 20, ')');
  std::string opens(1000000, '(');
  std::string nots;
  for (int i = 0; i < 1000000; ++i) nots += "not ";
  for (const std::string* s : {&closes, &opens, &nots}) {
    double secs = seconds([&] { eval(*s, t); });
    EXPECT_LT(secs, 2 * kSlow) << s->size();
  }
  // The needle is 65,535 times 'a' and then 'b', against a body of 104,857,600 times 'a'. A search
  // that starts over at each position would compare nearly the whole needle each time, some 6.9
  // trillion steps in all.
  std::string needle(65536, 'a');
  needle.back() = 'b';
  t.values["body"] = std::string(100u << 20, 'a');
  // Starts as true so that the false expected below has to come from the evaluation.
  bool result = true;
  double secs = seconds([&] { result = eval("body contains \"" + needle + "\"", t); });
  EXPECT_FALSE(result);
  EXPECT_LT(secs, 2 * kSlow);
  t.values["body"].back() = 'b';
  // The first 4096 characters stop short of the needle's final 'b', so the pattern between the
  // stars is all 'a' and must match.
  secs = seconds([&] { result = eval("body like \"*" + needle.substr(0, 4096) + "*\"", t); });
  EXPECT_TRUE(result);
  EXPECT_LT(secs, 2 * kSlow);
}

}  // namespace
}  // namespace varnok
