// Writing the open ZIP as a self-extracting EXE: the stub program with its
// version strings filled in (and optionally its icon replaced), followed by
// the archive stream holding every entry.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/cls_zip.h"
#include "archive/pe_exe_image.h"
#include "archive/sfx_config.h"
#include "archive/sfx_simple_archive.h"
#include "archive/sfx_stub_data.h"
#include "archive/zip_extract.h"
#include "archive/zip_system.h"
#include "compress/varnok_deflate.h"
#include "core/crit_sec.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "fileio/buffer_files.h"
#include "fileio/file_data_source.h"
#include "fileio/file_sys.h"
#include "fileio/output_data_buffer.h"
#include "fileio/output_file.h"
#include "fileio/varnok_handle.h"
#include "platform/win_file.h"
#include "text/sys_time.h"

#ifndef VARNOK_SFX_COMPANY
#define VARNOK_SFX_COMPANY "Varnok"
#endif

namespace varnok {

namespace {

// Opened entries at least this large are decompressed into a temporary file
// rather than into memory before they are appended.
constexpr uint64_t kInMemoryLimit = 40000001;

struct VersionItem {
  const char* key;
  const char* placeholder;
  const char* fallback;
};

const VersionItem kVersionItems[] = {
    {"CompanyName", "[--CompanyName--1234567890123--]", VARNOK_SFX_COMPANY},
    {"FileDecription", "[--FileDescription--123456789012345678901234567--]",
     "Self-Extracting Archive"},
    {"InternalName", "[--InternalName--123456789012--]", "Varnok Self-Extractor"},
    {"LegalCopyright", "[--LegalCopyright--123456789012345678901234567--]", VARNOK_SFX_COMPANY},
    {"OriginalFilename", "[--OriginalFilename--12345678--]", "SaExtract.exe"},
    {"ProductName", "[--ProductName--123456789012345678901234567890--]",
     "Varnok Zip Self-Extractor"},
};

std::vector<unsigned char> utf16le(const char* utf8) {
  XString x;
  x.setFromUtf8(utf8);
  std::vector<unsigned char> out;
  for (const uint16_t* p = x.getUtf16(); p && *p; p++) {
    out.push_back(static_cast<unsigned char>(*p & 0xff));
    out.push_back(static_cast<unsigned char>(*p >> 8));
  }
  return out;
}

// Replaces every occurrence of `from` by `to` (of the same length); the
// number of occurrences.
int replaceAllSameLength(DataBuffer& db, const std::vector<unsigned char>& from,
                         const std::vector<unsigned char>& to) {
  int hits = 0;
  unsigned char* p = db.getData();
  const size_t n = db.getSize(), m = from.size();
  for (size_t i = 0; m && i + m <= n; i++) {
    if (memcmp(p + i, from.data(), m) != 0) continue;
    memcpy(p + i, to.data(), m);
    i += m - 1;
    hits++;
  }
  return hits;
}

int64_t dosToUnix(uint16_t dosDate, uint16_t dosTime) {
  VarnokSysTime st;
  st.setFromDosDateTime(dosDate, dosTime);
  return st.toUnixTime64();
}

std::string entryName(ZipEntryBase& e) {
  StringBuffer sb;
  e.getFileName(sb);
  std::string name = sb.getString();
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

std::string tempDirOf(ZipSystem& zs) {
  std::string dir = zs.tempDir.getString();
  if (dir.empty()) {
    XString t;
    FileSys::getTempDir(t);
    dir = t.getUtf8();
  }
  return dir;
}

}  // namespace

bool ClsZip::customizeExeVersion(DataBuffer& stub, LogBase& log) {
  LogContextExitor ctx(log, "customizeExeVersion");
  for (const VersionItem& item : kVersionItems) {
    std::string value;
    sfxConfig().getParam(item.key, value);
    if (value.empty()) value = item.fallback;
    std::vector<unsigned char> from = utf16le(item.placeholder);
    std::vector<unsigned char> to = utf16le(value.c_str());
    to.resize(from.size() <= to.size() ? from.size() : to.size());
    while (to.size() < from.size()) {
      to.push_back(' ');
      to.push_back(0);
    }
    if (replaceAllSameLength(stub, from, to) == 0) {
      log.logError("Failed to find version info item in EXE");
      log.logData("key", item.key);
      return false;
    }
  }
  return true;
}

bool ClsZip::appendEntryToSfx(ZipEntryBase& e, SimpleArchive& sa, LogBase& log) {
  const std::string name = entryName(e);
  if (e.kind() == kZipDirByName) return sa.appendDirectory(name, log);
  if (e.kind() == kZipFile) {
    auto* f = static_cast<ZipEntryFile*>(&e);
    return sa.appendFile(f->sourcePath.getString(), name, nullptr, log);
  }
  if (e.kind() == kZipData) {
    DataBuffer* db = e.getDataBuffer();
    return sa.appendData(name, db->getData(), db->getSize(), log);
  }
  uint16_t dosDate = 0, dosTime = 0;
  e.getFileTime(dosDate, dosTime);
  const int64_t when = dosToUnix(dosDate, dosTime);
  if (e.isDirectory()) return sa.writeDirectoryEntry(name, when, 16, log);
  const uint64_t size = e.getUncompressedSize64();
  if (e.getCompressedSize64() == 0 || size < kInMemoryLimit) {
    DataBuffer plain;
    if (e.getCompressedSize64() != 0) {
      OutputDataBuffer out(plain);
      if (!zipInflateToOutput(e, out, nullptr, log)) return false;
    }
    return sa.appendMemory(name, plain.getData(), plain.getSize(), when, 32, nullptr, log);
  }
  // A large entry is inflated into a private file no name reaches (unnamed,
  // else made under a random name removed at once) and read back through
  // the same open: whoever else may write the temporary folder reaches none
  // of it.
  const std::string folder = tempDirOf(*m_zs);
  VarnokHandle stage, writer;
  stage.adoptNative(platform::CreateHiddenTempFile(folder.c_str()));
  if (!stage.isHandleOpen() || !stage.duplicateInto(writer)) {
    log.logError("Failed to make a temporary file for a large entry.");
    log.logData("tempDir", folder.c_str());
    return false;
  }
  bool ok = false;
  {
    OutputFile out(folder.c_str(), writer);
    ok = zipInflateToOutput(e, out, nullptr, log);
    ok = out.commitOutputFile(ok, &log);
  }
  if (!ok || !stage.setFilePointerAbsolute(0, &log)) return false;
  _vnFileDataSource src;
  src.openDataSourceHandle(stage);
  return sa.appendFromSource(name, src, when, 32, nullptr, log);
}

bool ClsZip::writeExeToOutput2(DataBuffer& stub, _vnOutput& out, bool encrypt, int keyLength,
                               const std::string& password, LogBase& log) {
  LogContextExitor ctx(log, "writeExeToOutput2");
  SimpleArchive sa;
  sa.setOutput(&out);
  if (encrypt) sa.setEncryption(true, keyLength == 0 ? 128 : keyLength, password.c_str());
  if (!customizeExeVersion(stub, log) || !out.writeBytesPM(stub.getData(), stub.getSize(), nullptr, &log))
    return false;
  if (!sa.writeStartMarker(log)) return false;
  if (!sa.hasNeededPassword()) {
    log.logError("Need password to write encrypted EXE");
    return false;
  }
  if (!sa.writeHeader(log)) {
    log.logError("Failed to write header.");
    return false;
  }
  std::string xml;
  sfxConfig().getXml(xml);
  log.logXml(xml.c_str());
  if (!sa.addArg("xmlConfig", xml, log) || !sa.endArgs(log) || !sa.writePasswordCheck(log))
    return false;
  bool ok = true;
  int n = 0;
  for (auto& entry : m_zs->entries) {
    if (!entry || !entry->isValid() || entry->kind() == kZipNull) continue;
    n++;
    LogContextExitor ectx(log, "appendToSimpleArchive");
    if (!appendEntryToSfx(*entry, sa, log)) {
      log.logError(("Failed to append " + std::to_string(n) + "th file/directory to EXE.").c_str());
      log.logData("fileOrDirName", entryName(*entry).c_str());
      ok = false;
      break;
    }
  }
  return sa.writeEndOfArchive(log) && ok;
}

// The icon is put into the stub in memory: no file holds the stub meanwhile.
bool ClsZip::replaceStubIcon(DataBuffer& stub, const std::string& iconFile, LogBase& log) {
  std::unique_ptr<ExeImage> img = ExeImage::loadExeBytes(stub.getData(), stub.getSize(), log);
  if (!img) {
    log.logError("Failed to load EXE image.");
    log.logInfo("Proceeding without custom icon...");
    return true;
  }
  if (!img->replaceIconGroup(iconFile, 0, log)) {
    log.logError("Failed to use custom icon");
    log.logData("iconFile", iconFile.c_str());
  }
  std::vector<unsigned char> rebuilt;
  if (!img->buildExe(rebuilt, log)) return false;
  stub.clear();
  return stub.append(rebuilt.data(), static_cast<uint32_t>(rebuilt.size()));
}

bool ClsZip::writeExeToOutput(_vnOutput& out, LogBase& log) {
  LogContextExitor ctx(log, "writeExeToOutput");
  const bool encrypt = m_zs->encryption != 0;
  const int keyLength = m_zs->aesKeyLength;
  StringBuffer pw;
  pw.append(m_zs->encryptPassword.getString());
  pw.trimWhitespace();
  const std::string password = pw.getString();
  DataBuffer packed, stub;
  packed.append(kSfxStubDeflated, static_cast<uint32_t>(kSfxStubDeflatedSize));
  if (!VarnokDeflate::inflateDbPM(false, packed, stub, false, nullptr, log) ||
      stub.getSize() != kSfxStubSize) {
    log.logError("Failed to inflate the self-extractor stub.");
    return false;
  }
  log.logDataInt("SfxRuntimeSize", static_cast<int32_t>(stub.getSize()));
  std::string icon;
  sfxConfig().getParam("IconFile", icon);
  if (!icon.empty() && !replaceStubIcon(stub, icon, log)) return false;
  return writeExeToOutput2(stub, out, encrypt, keyLength, password, log);
}

bool ClsZip::WriteExe(XString& exePath) {
  DocumentCall locks(this);
  LogContextExitor ctx(this, "WriteExe");
  sfxConfig().setParam("VersionCreatedBy", "15.0.0");
  const char* path = exePath.getUtf8();
  bool ok = false;
  {
    bool opened = false;
    OutputFile out(path, 1, &opened, &m_log);
    if (!opened) {
      m_log.logError("Failed to open the output EXE file.");
      logSuccessFailure(false);
      return false;
    }
    ok = out.commitOutputFile(writeExeToOutput(out, m_log), &m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsZip::WriteExeToMemory(DataBuffer& out) {
  DocumentCall locks(this);
  LogContextExitor ctx(this, "WriteExeToMemory");
  sfxConfig().setParam("VersionCreatedBy", "15.0.0");
  out.clear();
  OutputDataBuffer sink(out);
  bool ok = writeExeToOutput(sink, m_log);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
