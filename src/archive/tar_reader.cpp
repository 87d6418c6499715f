// The reading half of ClsTar for archives that can be read with seeks (a
// file or bytes in memory): extraction, verification, first-match copies and
// the XML listing; and the path rules shared with the streaming reader.

#include <algorithm>
#include <cstring>
#include <memory>

#include "archive/cls_tar.h"
#include "archive/tar_file_sink.h"
#include "archive/tar_frame.h"
#include "archive/tar_gzip_header.h"
#include "core/data_buffer.h"
#include "core/str_utils.h"
#include "core/xstring.h"
#include "data/cls_bin_data.h"
#include "fileio/file_data_source.h"
#include "fileio/file_info.h"
#include "fileio/io_params.h"
#include "fileio/memory_data_source.h"
#include "fileio/no_follow_dirs.h"
#include "fileio/output_data_buffer.h"
#include "platform/ticks.h"

namespace varnok {

namespace {

constexpr uint32_t kCopyBuffer = 40000;

int64_t padded(int64_t size) { return (size + 511) & ~static_cast<int64_t>(511); }

bool hasDotDot(const std::string& rel) {
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    if (end - start == 2 && rel.compare(start, 2, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

const char kXmlDecl[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<tar>\r\n";

}  // namespace

// ---- Paths ----

bool ClsTar::entryRelativePath(const TarHeader& h, std::string& rel, LogBase& log) {
  std::string p = h.path;
  std::replace(p.begin(), p.end(), '\\', '/');
  if (m_untarDiscardPaths) {
    size_t cut = p.rfind('/');
    if (cut != std::string::npos) p = p.substr(cut + 1);
  }
  if (m_noAbsolutePaths) {
    size_t lead = p.find_first_not_of('/');
    p = lead == std::string::npos ? std::string() : p.substr(lead);
  }
  tarDecodeCharset(p, m_charset.c_str(), rel);
  if (rel.empty() && !h.isDirectory) {
    log.logError("Skipping entry with an empty path.");
    return false;
  }
  if (hasDotDot(rel)) {
    log.logError("Skipping entry whose path climbs out of the target directory.");
    log.logData("path", rel.c_str());
    return false;
  }
  return true;
}

void ClsTar::outputPathFor(const std::string& rel, std::string& out) const {
  // A root prefix never leaves the target directory, whatever NoAbsolutePaths says.
  size_t lead = rel.find_first_not_of('/');
  std::string tail = lead == std::string::npos ? std::string() : rel.substr(lead);
  std::string dir = m_untarFromDir.empty() ? std::string(".") : m_untarFromDir;
  if (tail.empty() || tail == "." || tail == "./") {
    out = dir;
    return;
  }
  out = dir;
  if (out.back() != '/') out += '/';
  out += tail;
}

std::string ClsTar::untarRoot() const {
  return m_untarFromDir.empty() ? std::string(".") : m_untarFromDir;
}

bool ClsTar::ensureDirTree(const std::string& dirPath, bool& throughLink, LogBase& log) {
  throughLink = false;
  const std::string root = untarRoot();
  if (!m_knownDirs.count(root)) {
    if (!makeDirsNoFollow(root, log, root.size(), nullptr, m_folders.get())) return false;
    m_knownDirs.insert(root);
  }
  if (dirPath.size() <= root.size() || m_knownDirs.count(dirPath)) return true;
  // Each level below the target must be a real directory: a symbolic link
  // there (from the archive or already on disk) could lead outside it.
  if (!makeDirsNoFollow(dirPath, log, root.size(), &throughLink, m_folders.get())) {
    if (throughLink) log.logError("Skipping entry that would be written through a symbolic link.");
    return false;
  }
  m_knownDirs.insert(dirPath);
  return true;
}

bool ClsTar::ensureParentOf(const std::string& filePath, bool& throughLink, LogBase& log) {
  size_t cut = filePath.rfind('/');
  if (cut == std::string::npos) return ensureDirTree(".", throughLink, log);
  return ensureDirTree(filePath.substr(0, cut), throughLink, log);
}

void ClsTar::beginXmlListing() {
  if (m_captureXmlListing) m_xmlListing.setString(kXmlDecl);
}

void ClsTar::endXmlListing() {
  if (m_captureXmlListing) m_xmlListing.append("</tar>\r\n");
}

// ---- Public methods ----

int ClsTar::Untar(XString& tarPath) {
  TAR_FRAME("Untar");
  uint32_t start = platform::GetTickCount();
  _vnFileDataSource src;
  if (!src.openDataSourceFile(tarPath, &m_log)) {
    logSuccessFailure(false);
    return -1;
  }
  int count = untarSource(src, true, m_log);
  m_log.logElapsedMs("untar", start);
  m_log.logDataInt("untarCount", count);
  logSuccessFailure(count >= 0);
  return count;
}

int ClsTar::UntarFromMemory(const DataBuffer& tarBytes) {
  TAR_FRAME("UntarFromMemory");
  _vnMemoryDataSource src;
  src.borrowData(tarBytes.getData(), tarBytes.getSize());
  int count = untarSource(src, true, m_log);
  m_log.logDataInt("untarCount", count);
  logSuccessFailure(count >= 0);
  return count;
}

bool ClsTar::VerifyTar(XString& tarPath) {
  TAR_FRAME("VerifyTar");
  m_log.logData("filepath", tarPath.getUtf8());
  _vnFileDataSource src;
  if (!src.openDataSourceFile(tarPath, &m_log)) {
    logSuccessFailure(false);
    return false;
  }
  bool ok = untarSource(src, false, m_log) >= 0;
  logSuccessFailure(ok);
  return ok;
}

bool ClsTar::UntarFirstMatchingToMemory(const DataBuffer& tarBytes, XString& pattern,
                                        DataBuffer& out) {
  TAR_FRAME("UntarFirstMatchingToMemory");
  _vnMemoryDataSource src;
  src.borrowData(tarBytes.getData(), tarBytes.getSize());
  out.clear();
  OutputDataBuffer sink(out);
  bool ok = untarFirstMatch(src, pattern.getUtf8(), sink, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsTar::UntarFirstMatchingToBd(XString& tarPath, XString& pattern, ClsBinData* bd) {
  // The match is appended to the BinData under its lock alone, after this
  // object's lock.
  DataBuffer got;
  bool ok = untarFirstMatchingTo(tarPath, pattern, bd != nullptr, got);
  giveBytesTo(bd, got, true);
  return ok;
}

bool ClsTar::untarFirstMatchingTo(XString& tarPath, XString& pattern, bool haveBd,
                                  DataBuffer& out) {
  TAR_FRAME("UntarFirstMatchingToBd");
  if (!haveBd) {
    logSuccessFailure(false);
    return false;
  }
  _vnFileDataSource src;
  if (!src.openDataSourceFile(tarPath, &m_log)) {
    logSuccessFailure(false);
    return false;
  }
  OutputDataBuffer sink(out);
  bool ok = untarFirstMatch(src, pattern.getUtf8(), sink, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsTar::ListXml(XString& tarPath, XString& out) {
  TAR_FRAME("ListXml");
  m_log.logData("tarPath", tarPath.getUtf8());
  out.clear();
  _vnFileDataSource src;
  if (!src.openDataSourceFile(tarPath, &m_log)) {
    logSuccessFailure(false);
    return false;
  }
  StringBuffer xml;
  bool ok = listXml(src, xml, m_log);
  out.setFromUtf8(xml.getString());
  logSuccessFailure(ok);
  return ok;
}

// ---- The walk ----

int ClsTar::untarSource(_vnDataSource& src, bool extract, LogBase& log) {
  bool verbose = log.verbose();
  if (verbose) {
    log.logData("mustMatch", m_mustMatch.c_str());
    log.logData("mustNotMatch", m_mustNotMatch.c_str());
  }
  beginXmlListing();
  bool writing = extract && !m_suppressOutput;
  log.logData("UntarFromDir", m_untarFromDir.c_str());
  if (writing && !m_mustMatch.empty()) log.logData("matchPattern", m_mustMatch.c_str());
  computeMatchFlags();
  m_knownDirs.clear();
  m_folders = std::make_shared<TreeFolders>();
  if (writing) m_folders->holdRoot(untarRoot());
  m_placing = std::make_unique<StagedFiles>();
  bool ok = true;
  int count = walkEntries(src, writing, log, ok);
  endXmlListing();
  m_knownDirs.clear();
  // What was extracted before a failure takes its name all the same.
  if (!m_placing->commitEach(&log)) ok = false;
  m_placing.reset();
  m_folders.reset();
  return ok ? count : -1;
}

bool ClsTar::readExtraData(_vnDataSource& src, int64_t size, std::string& out, const char* what,
                           LogBase& log) {
  std::string text = std::string("Invalid size in ") + what + ".";
  if (size < 1 || size > TarHeader::kMaxExtraData) {
    log.logError(text.c_str());
    log.logDataInt64("size", size);
    return false;
  }
  try {
    out.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    log.logError((std::string("Out of memory for ") + what + ".").c_str());
    return false;
  }
  if (tarReadFull(src, out.data(), static_cast<uint32_t>(size), 0, log) < size) {
    log.logError((std::string("Failed to read ") + what + ".").c_str());
    return false;
  }
  return true;
}

int ClsTar::walkEntries(_vnDataSource& src, bool writing, LogBase& log, bool& ok) {
  bool verbose = log.verbose();
  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kCopyBuffer]);
  uint32_t bufSize = kCopyBuffer;
  if (!buf) {
    buf.reset(new (std::nothrow) unsigned char[kCopyBuffer / 2]);
    bufSize = kCopyBuffer / 2;
  }
  if (!buf) {
    ok = false;
    return -1;
  }
  TarHeader held, next;
  char previous = ' ';
  int64_t pos = 0;
  int64_t srcPos = 0;
  int count = 0;
  for (;;) {
    LogContextExitor fileCtx(log, "file");
    if (verbose) {
      log.logDataInt64("filePosition", pos);
      log.logData("previousTypeFlag", std::string(1, previous).c_str());
    }
    if (srcPos != pos && !src.seekAbsolute(pos, &log)) {
      log.logError("Failed to read TAR header.");
      log.logError("Failed to parse header from data source (2)");
      ok = false;
      return count;
    }
    bool eoa = false;
    if (previous == 'x' || previous == 'L') {
      if (!next.readHeader(src, nullptr, eoa, log)) {
        log.logError("Failed to parse header from data source (1)");
        ok = false;
        return count;
      }
      if (!eoa) previous == 'x' ? held.mergeAfterPax(next) : held.mergeAfterLongName(next);
    } else {
      if (!held.readHeader(src, nullptr, eoa, log)) {
        log.logError("Failed to parse header from data source (2)");
        ok = false;
        return count;
      }
      if (verbose && !eoa) {
        if (!held.prefix.empty()) log.logData("prefix", held.prefix.c_str());
        log.logData("name", held.name.c_str());
      }
    }
    srcPos = pos + TarHeader::kBlock;
    if (eoa) {
      if (verbose) log.logInfo("End-of-TAR");
      return count;
    }
    if (verbose) {
      log.logData("currentTypeFlag", std::string(1, held.typeflag).c_str());
      log.logDataInt64("size", held.size);
    }
    int64_t nextPos = pos + TarHeader::kBlock + padded(held.size);
    if (held.typeflag == 'x' || held.typeflag == 'L') {
      bool pax = held.typeflag == 'x';
      if (verbose)
        log.logInfo(pax ? "Processing extended PAX header." : "Processing long filename header.");
      std::string data;
      if (!readExtraData(src, held.size, data, pax ? "PAX extended header" : "long filename header",
                         log)) {
        ok = false;
        return count;
      }
      srcPos += held.size;
      if (pax) {
        held.parsePax(data.data(), data.size(), log);
      } else {
        held.setLongName(data.data(), data.size());
        if (verbose) log.logData("longFilename", held.path.c_str());
      }
      previous = held.typeflag;
      pos = nextPos;
      continue;
    }
    previous = held.typeflag;
    pos = nextPos;
    if (m_captureXmlListing) held.toXml(m_xmlListing, nullptr, m_charset.c_str());
    std::string rel;
    if (held.isMetadataOnly() || !entryRelativePath(held, rel, log)) continue;
    if (isExcludedByMatch(rel)) {
      if (verbose) log.logInfo("Skipping file because of match pattern.");
      if (m_untarDebugLog) log.logData("skipping", rel.c_str());
      continue;
    }
    if (!writing) {
      ++count;
      continue;
    }
    std::string outPath;
    outputPathFor(rel, outPath);
    bool throughLink = false;
    if (held.isDirectory) {
      if (!m_untarDiscardPaths) {
        if (m_untarDebugLog) log.logData("dir", rel.c_str());
        if (verbose) log.logData("createDir", outPath.c_str());
        if (!ensureDirTree(outPath, throughLink, log)) {
          if (throughLink) continue;
          log.logError("Unable to create directory");
          log.logData("dirPath", outPath.c_str());
          ok = false;
          return count;
        }
      }
    } else {
      if (m_untarDebugLog) log.logData("file", rel.c_str());
      if (verbose) log.logData("outputFile", outPath.c_str());
      if (!ensureParentOf(outPath, throughLink, log)) {
        if (throughLink) continue;
        log.logError("Failed to ensure directory exists.");
        log.logData("filePath", outPath.c_str());
        ok = false;
        return count;
      }
      if (!extractToFile(src, outPath, held, buf.get(), bufSize, log)) {
        log.logError("Failed to extract to file.");
        ok = false;
        return count;
      }
      srcPos += held.size;
    }
    ++count;
    if (m_untarMaxCount != 0 && count >= m_untarMaxCount) {
      log.logInfo("Reached untar maximum count");
      log.logDataInt("UntarMaxCount", m_untarMaxCount);
      return count;
    }
  }
}

bool ClsTar::extractToFile(_vnDataSource& src, const std::string& outPath, const TarHeader& h,
                           unsigned char* buf, uint32_t bufSize, LogBase& log) {
  if (h.size < 0) {
    log.logError("The number of bytes is negative.");
    return false;
  }
  std::unique_ptr<TarFileSink> out =
      TarFileSink::create(outPath.c_str(), log, untarRoot(), m_folders);
  if (!out) {
    log.logError("Failed to create OutputFile");
    return false;
  }
  _vnIoParams io(nullptr);
  bool ok = src.copyNToOutput(*out, h.size, buf, bufSize, io, 0, &log);
  if (log.verbose()) log.logDataInt64("numBytesWritten", static_cast<int64_t>(out->bytesWritten));
  // The file system keeps no settable creation time here; access and
  // modification times come from the entry.
  out->setTimes(h.atime ? h.atime : h.mtime, h.mtime, log);
  return ok && (m_placing ? out->stage(*m_placing, log) : out->close(log));
}

bool ClsTar::untarFirstMatch(_vnDataSource& src, const std::string& pattern, _vnOutput& out,
                             LogBase& log) {
  log.logData("matchPattern", pattern.c_str());
  TarHeader h;
  int64_t pos = 0;
  for (;;) {
    if (!src.seekAbsolute(pos, &log)) break;
    bool eoa = false;
    if (!h.readHeader(src, nullptr, eoa, log) || eoa) break;
    std::string p = h.path;
    std::replace(p.begin(), p.end(), '\\', '/');
    if (m_noAbsolutePaths) {
      size_t lead = p.find_first_not_of('/');
      p = lead == std::string::npos ? std::string() : p.substr(lead);
    }
    std::string rel;
    tarDecodeCharset(p, m_charset.c_str(), rel);
    if (m_untarDebugLog) log.logData("entry", rel.c_str());
    if (log.verbose()) log.logData("entryFilepath", rel.c_str());
    if (!pattern.empty() && wildcardMatch(rel.c_str(), pattern.c_str(), m_matchCaseSensitive)) {
      log.logData("extractingFilename", rel.c_str());
      _vnIoParams io(nullptr);
      std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kCopyBuffer]);
      if (!buf) return false;
      return src.copyNToOutput(out, h.size, buf.get(), kCopyBuffer, io, 0, &log);
    }
    pos += TarHeader::kBlock + padded(h.size);
  }
  log.logError("No match found to extract.");
  return false;
}

bool ClsTar::listXml(_vnDataSource& src, StringBuffer& xml, LogBase& log) {
  xml.append(kXmlDecl);
  TarHeader h;
  unsigned char raw[TarHeader::kBlock];
  int64_t pos = 0;
  bool ok = false;
  for (;;) {
    if (!src.seekAbsolute(pos, &log)) {
      ok = false;
      break;
    }
    bool eoa = false;
    ok = h.readHeader(src, raw, eoa, log);
    if (!ok || eoa) break;
    if (log.verbose()) {
      xml.append("\t\t<qp><![CDATA[");
      TarHeader::rawHeaderToQp(raw, xml);
      xml.append("]]></qp>\r\n");
    }
    std::string extra;
    bool hasExtra = false;
    if ((h.typeflag == 'L' || h.typeflag == 'x') && h.size >= 1 && h.size <= 99999) {
      extra.resize(static_cast<size_t>(h.size));
      if (tarReadFull(src, extra.data(), static_cast<uint32_t>(h.size), 0, log) == h.size) {
        hasExtra = true;
        size_t nul = extra.find('\0');
        if (nul != std::string::npos) extra.resize(nul);
      } else {
        log.logError("Failed to read long filename after TAR header.");
      }
    }
    h.toXml(xml, hasExtra ? extra.c_str() : nullptr, m_charset.c_str());
    pos += TarHeader::kBlock + padded(h.size);
  }
  xml.append("</tar>\r\n");
  return ok;
}

}  // namespace varnok
