// ClsMailboxes: the public class of the Python type Mailboxes, the result
// of a mailbox listing: one ImapMailbox (name and attributes) per LIST or
// LSUB entry.
#pragma once

#include <string>
#include <vector>

#include "core/cls_base.h"
#include "core/xstring.h"

namespace varnok {

class ClsTask;

struct ImapMailbox {
  std::string name;                // UTF-8
  std::vector<std::string> flags;  // as sent, no two equal ignoring case
};

class ClsMailboxes : public ClsBase {
 public:
  static constexpr int kClassId = 27;
  ClsMailboxes();
  ~ClsMailboxes() override = default;
  static ClsMailboxes* createNewCls();

  int get_Count();
  bool GetFlags(int index, XString& out);
  int GetMailboxIndex(XString& name);
  bool GetName(int index, XString& out);
  bool GetNthFlag(int index, int flagIndex, XString& out);
  int GetNumFlags(int index);
  bool HasFlag(int index, XString& flag);
  bool HasInferiors(int index);
  bool IsMarked(int index);
  bool IsSelectable(int index);
  ClsMailboxes* LoadTaskResult(ClsTask* task);

  void appendMailbox(ImapMailbox&& m);

 private:
  const ImapMailbox* at(int index) const;
  bool hasFlagText(int index, const char* flag);
  std::vector<ImapMailbox> m_boxes;
};

}  // namespace varnok
