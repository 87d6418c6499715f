// MhtmlUnpack: writes an MHT web archive (or any MIME document whose HTML
// body has related parts, such as an e-mail with embedded images) as an HTML
// file plus one file per related part, and rewrites the HTML's cid: and
// Content-Location references to the written files. Built on the stack for
// one call, given its settings, and run once. Nothing is written outside the
// unpack directory: names from the archive lose their directories, odd bytes
// and dot names, and the direct mode refuses locations that climb out. A run
// that fails keeps nothing it wrote or made (web/unpack_dir.h).
#pragma once

#include <set>
#include <string>

#include "core/xstring.h"

namespace varnok {

class DataBuffer;
class LogBase;
class MimeMessage2;
class StringBuffer;
class UnpackDir;

class MhtmlUnpack {
 public:
  MhtmlUnpack() = default;
  virtual ~MhtmlUnpack() = default;

  XString filePrefix;
  bool writeHtmlFile = true;
  bool keepWholeHtml = true;
  bool relativePartPaths = true;
  bool relativeHtmlPaths = true;
  bool renameParts = true;
  XString partsDir;
  XString partsUrlDir;
  XString htmlFileName;
  XString unpackDir;

  // `mhtText` is consumed; `htmlOut` (may be null) receives the final HTML.
  bool unpackMime(StringBuffer& mhtText, DataBuffer* htmlOut, LogBase& log);
  bool unpackMhtFile(const char* path, LogBase& log);

  // Steps, public for the tests.
  static MimeMessage2* findMpRelatedPart(MimeMessage2* root, MimeMessage2*& htmlPart, LogBase& log);
  void getContentFilename(MimeMessage2& part, std::string& out, LogBase& log);
  static void keepBodyContent(std::string& html);

 private:
  bool buildPartPath(MimeMessage2& part, std::string& partPath, std::string& htmlPath,
                     LogBase& log);
  void getHtmlContentLocation(MimeMessage2& htmlPart, std::string& out, LogBase& log);
  void checkFixHtmlContentLocations(std::string& html, std::string& baseDir, LogBase& log);
  void convertHtmlToUtf8(MimeMessage2& htmlPart, std::string& html, LogBase& log);
  int doHtmlReplacements(MimeMessage2& part, const std::string& htmlPath,
                         const std::string& baseDir, std::string& html, LogBase& log);
  int replaceCids(std::string& html, const std::string& cid, const std::string& path, LogBase& log);
  int replaceContentLocationInHtml(std::string& html, const std::string& location,
                                   const std::string& path, LogBase& log);
  int replaceContentLocation2(std::string& html, const std::string& search,
                              const std::string& replace, LogBase& log);
  int replaceWithName(MimeMessage2& part, const std::string& path, std::string& html, LogBase& log);
  std::string partsDirPath() const;
  bool hasPartsSubdir() const;
  std::string absolutePath(const std::string& rel) const;

  std::set<std::string> m_usedNames;
  std::string m_htmlName;  // the HTML file's own name, reserved among the parts
  int m_uniqueCounter = 1;
};

}  // namespace varnok
