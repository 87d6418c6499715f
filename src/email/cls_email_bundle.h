// ClsEmailBundle: the public class of the Python type EmailBundle, an
// ordered list of e-mails. An entry may hold only the MIME text; the e-mail
// is built from it when first needed, and searches and sorts build only a
// header-only e-mail, once per entry.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "certs/system_certs.h"
#include "core/cls_base.h"
#include "core/string_buffer.h"
#include "core/varnok_object.h"

namespace varnok {

class ClsEmail;
class ClsStringArray;
class ClsTask;
class Email2;
class LogBase;
class XString;

// One bundle entry: MIME text, the full e-mail built from it (or given), the
// header-only e-mail, and the Bcc recipients, which the MIME text does not
// carry. While a full e-mail is held it answers every request. Every e-mail
// it holds locks as its bundle: the bundle hands them out as its own, and
// reads them under its lock.
class _clsEmailContainer : public VarnokObject {
 public:
  explicit _clsEmailContainer(const VarnokCritSec& bundleLock) : m_bundleLock(bundleLock) {}
  ~_clsEmailContainer() override;
  _clsEmailContainer(const _clsEmailContainer&) = delete;
  _clsEmailContainer& operator=(const _clsEmailContainer&) = delete;

  void setMimeText(StringBuffer* text);
  // False (the e-mail released) when it locks as another collection already.
  bool setEmail(ClsEmail* email);
  void saveBccList(const Email2& email);
  void applyBccList(ClsEmail* email);
  // A new reference to the full e-mail, built when needed.
  ClsEmail* getFromEmailContainer(const SysCertsPtr& certs, bool consume, LogBase& log);
  // A new reference to the full e-mail if there is one, else to the
  // header-only e-mail, built when needed.
  ClsEmail* getHeaderEmail(bool consume, LogBase& log);
  // False only when the held MIME text's header block cannot hold `token` (printable ASCII
  // without white space) in any field value: it is not in the block and the block has no
  // encoded word, quoted pair or ISO-2022 escape that reading a field could turn into it.
  bool headerMayHold(std::string_view token) const;

 private:
  void empty();
  ClsEmail* newFromText(const StringBuffer& text, const SysCertsPtr& certs, LogBase& log);
  // A new e-mail of this entry, made to lock as the bundle.
  ClsEmail* member(ClsEmail* fresh);

  const VarnokCritSec& m_bundleLock;
  std::unique_ptr<StringBuffer> m_mime;
  ClsEmail* m_full = nullptr;
  ClsEmail* m_header = nullptr;
  std::vector<std::pair<std::string, std::string>> m_bcc;
};

class ClsEmailBundle : public ClsBase, public VarnokQSorter {
 public:
  static constexpr int kClassId = 9;

  ClsEmailBundle();
  ~ClsEmailBundle() override;
  static ClsEmailBundle* createNewCls();
  bool getSerialized(XString& out) override;
  void resetContent() override;
  int qsortCompare(int code, const void* a, const void* b) override;

  // ---- Python members ----
  int get_MessageCount();
  bool AddEmail(ClsEmail* email);
  ClsEmail* FindByHeader(XString& name, XString& value);
  ClsEmail* GetEmail(int index);
  ClsStringArray* GetUidls();
  bool GetXml(XString& out);
  ClsEmailBundle* LoadTaskResult(ClsTask* task);
  bool LoadXml(XString& path);
  bool LoadXmlString(XString& xml);
  bool RemoveEmail(ClsEmail* email);
  bool RemoveEmailByIndex(int index);
  bool SaveXml(XString& path);
  void SortByDate(int ascending);
  void SortByRecipient(int ascending);
  void SortBySender(int ascending);
  void SortBySubject(int ascending);

  // ---- For the mail clients ----
  // The entry holds the e-mail itself (the caller's reference passes to it),
  // which from now on locks as the bundle: a new e-mail no other thread has
  // reached. False (the e-mail released) for one that locks as another
  // collection.
  bool appendEmail(ClsEmail* email);
  // The entry takes ownership of the text.
  bool appendMimeText(StringBuffer* text);
  ClsEmail* getEmailReference(int index, LogBase& log);
  bool loadXmlFiltered(const StringBuffer& xml, const char* filter, bool setDateNow, LogBase& log);
  bool loadXmlFileFiltered(const char* path, const char* filter, bool setDateNow, LogBase& log);
  int numEntries() const { return static_cast<int>(m_entries.size()); }

 private:
  void bundleXml(StringBuffer& out, LogBase& log);
  void sortBy(int code);

  std::vector<std::unique_ptr<_clsEmailContainer>> m_entries;
  SysCertsPtr m_sysCerts = std::make_shared<SystemCerts>();
};

}  // namespace varnok
