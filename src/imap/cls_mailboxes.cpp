#include "imap/cls_mailboxes.h"

#include <strings.h>

#include <new>

#include "core/cls_task.h"
#include "core/crit_sec.h"

namespace varnok {

ClsMailboxes::ClsMailboxes() {
  m_log.setOwnerOnly();
  m_classId = kClassId;
}

ClsMailboxes* ClsMailboxes::createNewCls() {
  return new (std::nothrow) ClsMailboxes();
}

const ImapMailbox* ClsMailboxes::at(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_boxes.size()) return nullptr;
  return &m_boxes[static_cast<size_t>(index)];
}

int ClsMailboxes::get_Count() {
  CritSecExitor lock(this);
  return static_cast<int>(m_boxes.size());
}

bool ClsMailboxes::GetFlags(int index, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  const ImapMailbox* m = at(index);
  if (!m) return false;
  std::string s;
  for (size_t i = 0; i < m->flags.size(); ++i) {
    if (i) s.push_back(',');
    s.append(m->flags[i]);
  }
  out.setFromUtf8N(s.data(), static_cast<uint32_t>(s.size()));
  return true;
}

int ClsMailboxes::GetMailboxIndex(XString& name) {
  CritSecExitor lock(this);
  XString want;
  want.copyFromX(name);
  want.toLowerCase();
  for (size_t i = 0; i < m_boxes.size(); ++i) {
    XString n(m_boxes[i].name.c_str());
    n.toLowerCase();
    if (n.equalsUtf8(want.getUtf8())) return static_cast<int>(i);
  }
  return -1;
}

bool ClsMailboxes::GetName(int index, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  const ImapMailbox* m = at(index);
  if (!m) return false;
  out.setFromUtf8N(m->name.data(), static_cast<uint32_t>(m->name.size()));
  return true;
}

bool ClsMailboxes::GetNthFlag(int index, int flagIndex, XString& out) {
  CritSecExitor lock(this);
  const ImapMailbox* m = at(index);
  if (!m || flagIndex < 0 || static_cast<size_t>(flagIndex) >= m->flags.size()) return false;
  out.setFromUtf8(m->flags[static_cast<size_t>(flagIndex)].c_str());
  return true;
}

int ClsMailboxes::GetNumFlags(int index) {
  CritSecExitor lock(this);
  const ImapMailbox* m = at(index);
  return m ? static_cast<int>(m->flags.size()) : 0;
}

bool ClsMailboxes::hasFlagText(int index, const char* flag) {
  const ImapMailbox* m = at(index);
  if (!m) return false;
  for (const std::string& f : m->flags)
    if (strcasecmp(f.c_str(), flag) == 0) return true;
  return false;
}

bool ClsMailboxes::HasFlag(int index, XString& flag) {
  CritSecExitor lock(this);
  return hasFlagText(index, flag.getUtf8());
}

bool ClsMailboxes::HasInferiors(int index) {
  CritSecExitor lock(this);
  return at(index) && !hasFlagText(index, "\\Noinferiors");
}

bool ClsMailboxes::IsMarked(int index) {
  CritSecExitor lock(this);
  return hasFlagText(index, "\\Marked");
}

bool ClsMailboxes::IsSelectable(int index) {
  CritSecExitor lock(this);
  return at(index) && !hasFlagText(index, "\\Noselect");
}

ClsMailboxes* ClsMailboxes::LoadTaskResult(ClsTask* task) {
  if (!task) return nullptr;
  return static_cast<ClsMailboxes*>(task->GetResultObject(kClassId));
}

void ClsMailboxes::appendMailbox(ImapMailbox&& m) {
  CritSecExitor lock(this);
  m_boxes.push_back(std::move(m));
}

}  // namespace varnok
