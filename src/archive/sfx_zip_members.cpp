// The Zip type's members for self-extracting EXEs and for ZIP files kept as
// named resources of an EXE: the EXE settings, extraction of a
// self-extracting EXE without running it, and adding, replacing, removing
// and opening an embedded ZIP.
#include <cstring>
#include <memory>
#include <string>

#include "archive/cls_zip.h"
#include "archive/pe_exe_image.h"
#include "archive/sfx_config.h"
#include "archive/sfx_simple_archive.h"
#include "archive/zip_system.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "fileio/file_data_source.h"
#include "fileio/file_sys.h"
#include "fileio/output_file.h"
#include "fileio/staged_files.h"

namespace varnok {

SfxConfig& ClsZip::sfxConfig() {
  if (!m_sfxConfig) m_sfxConfig = std::make_unique<SfxConfig>();
  return *m_sfxConfig;
}

// Text and boolean views of single configuration elements.
#define SFX_TEXT(Prop, element)                          \
  void ClsZip::get_##Prop(XString& out) {                \
    DocumentCall locks(this);                            \
    std::string v;                                       \
    sfxConfig().getParam(element, v);                    \
    out.setFromUtf8(v.c_str());                          \
  }                                                      \
  void ClsZip::put_##Prop(XString& v) {                  \
    DocumentCall locks(this);                            \
    sfxConfig().setParam(element, v.getUtf8());          \
  }
#define SFX_BOOL(Prop, element, negated)                 \
  bool ClsZip::get_##Prop() {                            \
    DocumentCall locks(this);                            \
    return sfxConfig().getBool(element) != negated;      \
  }                                                      \
  void ClsZip::put_##Prop(bool v) {                      \
    DocumentCall locks(this);                            \
    sfxConfig().setBool(element, v != negated);          \
  }

SFX_TEXT(AutoRun, "SetupExe")
SFX_TEXT(AutoRunParams, "SetupExeArgs")
SFX_TEXT(ExeDefaultDir, "DefaultDir")
SFX_TEXT(ExeIconFile, "IconFile")
SFX_TEXT(ExeTitle, "MainTitle")
SFX_TEXT(ExeUnzipCaption, "MainCaption")
SFX_TEXT(ExeUnzipDir, "UnzipDir")
SFX_BOOL(AutoTemp, "AutoTemp", false)
SFX_BOOL(ExeFinishNotifier, "ShowFin", false)
SFX_BOOL(ExeNoInterface, "ShowMain", true)
SFX_BOOL(ExeSilentProgress, "ShowProgress", true)
SFX_BOOL(ExeWaitForSetup, "WaitForSetup", false)
#undef SFX_TEXT
#undef SFX_BOOL

void ClsZip::get_ExeXmlConfig(XString& out) {
  DocumentCall locks(this);
  std::string xml;
  sfxConfig().getXml(xml);
  out.setFromUtf8(xml.c_str());
}

void ClsZip::put_ExeXmlConfig(XString& v) {
  DocumentCall locks(this);
  sfxConfig().loadXml(v.getUtf8());
}

void ClsZip::SetExeConfigParam(XString& name, XString& value) {
  DocumentCall locks(this);
  sfxConfig().setParam(name.getUtf8(), value.getUtf8());
}

void ClsZip::GetExeConfigParam(XString& name, XString& out) {
  DocumentCall locks(this);
  std::string v;
  sfxConfig().getParam(name.getUtf8(), v);
  out.setFromUtf8(v.c_str());
}

bool ClsZip::ExtractExe(XString& exePath, XString& dirPath) {
  DocumentCall locks(this);
  LogContextExitor ctx(this, "ExtractExe");
  bool ok = extractExe(exePath, dirPath, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsZip::extractExe(XString& exePath, XString& dirPath, LogBase& log) {
  LogContextExitor ctx(log, "extractExe");
  _vnFileDataSource src;
  if (!src.openDataSourceFile(exePath, &log)) {
    log.logError("Failed to open exe");
    return false;
  }
  if (src.getFileSize64(&log) < 0) {
    log.logError("Failed to get exe file size");
    return false;
  }
  SimpleArchive sa;
  sa.setSource(&src);
  if (!sa.findStartMarker(log, nullptr)) {
    log.logError("Failed to find marker in exe.");
    return false;
  }
  StringBuffer message;
  if (!sa.readHeader(message, log, nullptr)) {
    log.logData("ReadHeaderError", message.getString());
    return false;
  }
  if (!sa.readArgs(log, nullptr)) {
    log.logError("Failed to read internal exe args.");
    return false;
  }
  if (sa.isEncrypted()) {
    XString pwd;
    pwd.setFromUtf8(m_zs->decryptPassword.getString());
    sa.setPassword(pwd.getAnsi());
    DataBuffer saved;
    bool ok = sa.verifyPassword(log, saved);
    // EXEs written here derive the key from the UTF-8 password: a non-ASCII
    // password whose ANSI bytes differ gets a second try in UTF-8.
    if (!ok && saved.getSize() != 0 && strcmp(pwd.getAnsi(), pwd.getUtf8()) != 0) {
      sa.setPassword(pwd.getUtf8());
      ok = sa.verifyPassword(log, saved);
    }
    if (!ok) {
      log.logError("Decryption password is incorrect.");
      return false;
    }
  }
  const std::string dir = dirPath.getUtf8();
  // What was extracted before a failure takes its name all the same.
  StagedFiles staged;
  sa.setStaged(&staged, dir);
  for (;;) {
    std::string path;
    bool isDir = false, skipped = false, done = false;
    if (!sa.extractSaToFile(dir, path, isDir, skipped, done, nullptr, log)) {
      if (!path.empty())
        log.logData("failed_at", path.c_str());
      else
        log.logError("exe extract failed.");
      staged.commitEach(&log);
      return false;
    }
    if (done) break;
    if (log.verbose()) log.logData(skipped ? "skipped" : isDir ? "dirCreated" : "extracted", path.c_str());
  }
  const bool placed = staged.commitEach(&log);
  if (sa.linkRefused()) log.logError("Not all files extracted successfully.");
  return placed && !sa.linkRefused();
}

bool ClsZip::changeEmbedded(int action, XString& exePath, XString& resourceName, XString* zipPath,
                            LogBase& log) {
  // The EXE is rewritten where its path reached when the call began: beside
  // the file there and renamed over it, so it keeps its mode and owner, and a
  // failure leaves it as it was.
  const TargetStart start = OutputFile::lookAtStart(exePath.getUtf8());
  if (action != 0 && !FileSys::fileExistsUtf8(exePath.getUtf8(), nullptr)) {
    log.logError("EXE file does not exist.");
    return false;
  }
  if (action == 1 && !FileSys::fileExistsUtf8(zipPath->getUtf8(), nullptr)) {
    log.logError("ZIP file does not exist.");
    return false;
  }
  std::unique_ptr<ExeImage> img = ExeImage::loadExeTarget(exePath.getUtf8(), log);
  if (!img) return false;
  const std::string name = resourceName.getUtf8();
  if (action != 0) img->removeNamedResource(name);
  if (action != 2 && !img->addNamedResource(name, zipPath->getUtf8(), log)) return false;
  return img->writeExeFile(exePath.getUtf8(), nullptr, log, &start);
}

bool ClsZip::AddEmbedded(XString& exePath, XString& resourceName, XString& zipPath) {
  DocumentCall locks(this);
  LogContextExitor ctx(this, "AddEmbedded");
  bool ok = changeEmbedded(0, exePath, resourceName, &zipPath, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsZip::ReplaceEmbedded(XString& exePath, XString& resourceName, XString& zipPath) {
  DocumentCall locks(this);
  LogContextExitor ctx(this, "ReplaceEmbedded");
  bool ok = changeEmbedded(1, exePath, resourceName, &zipPath, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsZip::RemoveEmbedded(XString& exePath, XString& resourceName) {
  DocumentCall locks(this);
  LogContextExitor ctx(this, "RemoveEmbedded");
  bool ok = changeEmbedded(2, exePath, resourceName, nullptr, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsZip::openEmbedded(const char* exePath, XString& resourceName, LogBase& log) {
  std::unique_ptr<ExeImage> img =
      exePath ? ExeImage::loadExeFile(exePath, log) : ExeImage::loadMyExe(log);
  if (!img) {
    log.logError(exePath ? "Failed to open EXE" : "Failed to open my EXE");
    if (exePath) log.logData("exeFile", exePath);
    return false;
  }
  const unsigned char* data = nullptr;
  uint32_t size = 0;
  if (!img->findNamedResource(resourceName.getUtf8(), data, size, nullptr)) {
    log.logError(exePath ? "Resource not found within EXE" : "Resource not found within my EXE");
    log.logData("resourceName", resourceName.getUtf8());
    return false;
  }
  return openFromMemory(data, size, log);
}

bool ClsZip::OpenEmbedded(XString& exePath, XString& resourceName) {
  DocumentCall locks(this);
  LogContextExitor ctx(this, "OpenEmbedded");
  bool ok = openEmbedded(exePath.getUtf8(), resourceName, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsZip::OpenMyEmbedded(XString& resourceName) {
  DocumentCall locks(this);
  LogContextExitor ctx(this, "OpenMyEmbedded");
  bool ok = openEmbedded(nullptr, resourceName, m_log);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
