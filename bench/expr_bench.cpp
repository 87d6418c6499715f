// Search expressions over 10,000 loaded e-mails (1,000 with --quick): five
// filters evaluated by the expression engine beside the same tests written
// directly on header reads, alternating, medians of five rounds. The ratio is
// direct / expression in time (the expression's speed relative to code
// written for the one filter).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/text_search.h"
#include "email/email2.h"
#include "email/email_reads.h"
#include "email/expression.h"
#include "quick_flag.h"

using namespace varnok;

namespace {

// Generates a fixed set of e-mails and runs each filter over them twice per round, once through
// the expression engine and once through a handwritten lambda. Both sides count their matches, and
// a differing count ends the run with an error, so a printed ratio always belongs to two tests
// that agreed on the total. The lambdas passed to the timer write counts through captured
// references, which is how results leave the timed code.
double medianMs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double timeMs(F f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

bool eqNoCase(const std::string& a, const char* b) {
  return strEqualsNoCase(a.c_str(), b);
}

// An empty text or an empty pattern counts as no match, decided before findBytes is called.
bool containsNoCase(const std::string& a, const char* b) {
  return !a.empty() && *b && findBytes(a, b, Fold::Latin1) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  benchutil::takeQuickFlag(argc, argv);
  int n = benchutil::g_quick ? 1000 : 10000;
  LogNull log;
  EmailCommonRef common;
  std::vector<std::unique_ptr<Email2>> mails;
  // The remainders fix how often each filter hits. Of 10,000 mails, those with i % 7 == 0 carry
  // "invoice" (1,429) and those with i % 11 == 0 hold "needle" (910).
  for (int i = 0; i < n; ++i) {
    std::string m = "From: Sender " + std::to_string(i % 50) + " <s" + std::to_string(i % 50) +
                    "@example.com>\r\nTo: bob@example.net\r\nSubject: message " +
                    std::to_string(i) + (i % 7 ? "" : " invoice") +
                    "\r\nX-Priority: " + std::to_string(i % 3) +
                    "\r\nContent-Type: text/plain\r\n\r\nThe body of this message " +
                    (i % 11 ? "has nothing" : "holds the needle") + " in it.\r\n";
    DataBuffer db;
    db.append(m.data(), static_cast<uint32_t>(m.size()));
    mails.emplace_back(Email2::createFromMimeDb(db, common.get(), log));
  }
  // text and direct must state the same test; when one changes, the other has to follow.
  struct Filter {
    const char* text;
    std::function<bool(const Email2&)> direct;
  };
  // Selectivity ranges from almost none to all. The first filter hits only mail 5000, so nothing
  // with --quick; 5000 % 7 is 2, so its subject has no suffix. The third needs i % 50 == 7 and i %
  // 3 == 1, that is i = 7, 157, 307 and so on: 67 of 10,000. The last matches every mail through
  // its "to" test.
  std::vector<Filter> filters = {
      {"subject = \"message 5000\"",
       [](const Email2& e) { return eqNoCase(emailHeaderRaw(e, "subject"), "message 5000"); }},
      {"subject like \"*invoice*\"",
       [](const Email2& e) {
         return wildcardMatch(emailHeaderRaw(e, "subject").c_str(), "*invoice*", false);
       }},
      {"(from contains \"s7@\") and (x-priority = \"1\")",
       [](const Email2& e) {
         return containsNoCase(emailHeaderRaw(e, "from"), "s7@") &&
                eqNoCase(emailHeaderRaw(e, "x-priority"), "1");
       }},
      {"not (body contains \"needle\")",
       [](const Email2& e) { return !containsNoCase(emailPrimaryBody(e), "needle"); }},
      {"(subject contains \"9\") or (to = \"bob@example.net\")",
       [](const Email2& e) {
         return containsNoCase(emailHeaderRaw(e, "subject"), "9") ||
                eqNoCase(emailHeaderRaw(e, "to"), "bob@example.net");
       }},
  };
  for (const Filter& f : filters) {
    int hitsExpr = 0, hitsDirect = 0;
    std::vector<double> te, td;
    for (int round = 0; round < 5; ++round) {
      te.push_back(timeMs([&] {
        // Reset inside the timed code, so after five rounds the count is that of one pass, not a
        // sum.
        hitsExpr = 0;
        // Constructed inside the timed code, so the cost of setting up the expression is included
        // once per pass.
        _vnExpression expr(f.text);
        for (auto& e : mails) hitsExpr += expr.evaluate(e.get(), log);
      }));
      td.push_back(timeMs([&] {
        hitsDirect = 0;
        for (auto& e : mails) hitsDirect += f.direct(*e);
      }));
    }
    // Compares totals, not individual mails. A mismatch stops before this filter's times are
    // printed.
    if (hitsExpr != hitsDirect) {
      std::printf("error: %s: %d matches by the expression, %d directly\n", f.text, hitsExpr,
                  hitsDirect);
      return 1;
    }
    // With five samples the median is the sorted element at index 2. If the expression takes 4 ms
    // and the direct test 2 ms, the printed ratio is 0.50; above 1 the expression is faster.
    double e = medianMs(te), d = medianMs(td);
    std::printf("%-56s %d mails  ours %.2f ms  anchor %.2f ms  ratio %.2f\n", f.text, n, e, d,
                d / e);
  }
  return 0;
}
