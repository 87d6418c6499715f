// BounceCheck: decides what kind of automatic message an e-mail is (bounce,
// auto-reply, challenge, notice ...) and which address it concerns, by a
// fixed cascade of tests over its subject, sender, header fields, report
// parts and bounce text, driven by the lists of bounce_lists.h.
//
// The lists are searched with one folding multi-pattern automaton over all
// phrase lists, built once; each text the checks read is scanned once per
// examination, whatever the number of lists asked of it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "email/bounce_lists.h"

namespace varnok {

class Email2;
class LogBase;

class BounceCheck {
 public:
  // The whole examination; the outputs are cleared first.
  int checkEmailInner(Email2& email, std::string& address, std::string& data, LogBase& log);

  // Parts of it, exposed for the tests.
  int checkEmailBody(Email2& email, LogBase& log);
  bool CheckingForAutoReply(Email2& email, const std::string& text, LogBase& log);
  // The first phrase of the list that the text contains ignoring case.
  bool matchPhraseList(const std::string& text, BounceList list, std::string& matched);

  const std::string& address() const { return m_address; }
  const std::string& bounceData() const { return m_data; }

 private:
  struct Scan;
  void prepare(Email2& email, LogBase& log);
  void collectBounceData(Email2& email, LogBase& log);
  int classifyBounce(Email2& email, LogBase& log);
  int checkAVGMAIL(Email2& email, LogBase& log);
  int checkSpecialCases1(Email2& email, LogBase& log);
  int checkMultipartReport(Email2& email, LogBase& log);
  int checkSpecialSubjects(Email2& email, LogBase& log);
  int checkSubjectList(Email2& email, LogBase& log);
  int checkFromAddrList(Email2& email, LogBase& log);
  int checkSpecialCases2(Email2& email, LogBase& log);
  int checkSpecialCases3(Email2& email, LogBase& log);
  int checkEmailBodyUncached(Email2& email, LogBase& log);
  int leadInSearch(Email2& email, LogBase& log);
  int matchRuleTable(int& ruleIndex);
  const std::vector<size_t>& scanFor(const std::string& text, bool exact,
                                     std::vector<size_t>& local);
  bool matches(const std::string& text, BounceList list, LogBase& log, bool logMatch = true);
  void setData(std::string text);

  std::string m_subject;
  std::string m_fromAddr;
  std::string m_fromName;
  std::string m_data;
  bool m_isReport = false;
  std::string m_address;
  // checkEmailBody's result is a function of the texts above: it runs once.
  bool m_bodyChecked = false;
  int m_bodyType = 0;
  std::string m_bodyAddress;
  // Scans of the texts, by identity; a text that changes is scanned anew.
  std::vector<Scan*> m_scans;

 public:
  BounceCheck() = default;
  ~BounceCheck();
  BounceCheck(const BounceCheck&) = delete;
  BounceCheck& operator=(const BounceCheck&) = delete;
};

// The name of a bounce type ("Undefined" outside 0 to 15).
const char* bounceTypeName(int type);

}  // namespace varnok
