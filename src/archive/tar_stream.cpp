// The byte-sink face of ClsTar: a TAR stream written in pieces of any size
// is parsed and extracted as it arrives, without seeking. Decompressors of
// .tar.gz, .tar.bz2 and .tar.Z files write straight into it.
#include <algorithm>
#include <cstring>
#include <memory>

#include "archive/cls_tar.h"
#include "archive/tar_file_sink.h"
#include "archive/tar_frame.h"
#include "archive/tar_gzip_header.h"
#include "compress/gzip_member.h"
#include "compress/varnok_bzip2.h"
#include "compress/varnok_lzw.h"
#include "core/xstring.h"
#include "fileio/file_data_source.h"
#include "fileio/io_params.h"

namespace varnok {

namespace {

// Collects the data of an 'L' or 'x' entry.
class StringSink : public _vnOutput {
 public:
  explicit StringSink(std::string& target) : m_target(target) {}
  bool _writeRaw(const unsigned char* data, uint32_t n, _vnIoParams&, LogBase*) override {
    m_target.append(reinterpret_cast<const char*>(data), n);
    return true;
  }

 private:
  std::string& m_target;
};

// Held bytes already consumed are dropped from the front once they are many.
constexpr size_t kCompactAt = 64 * 1024;

}  // namespace

void ClsTar::consumeHeld(uint32_t n) {
  m_heldPos += n;
  if (m_heldPos >= m_held.size()) {
    m_held.clear();
    m_heldPos = 0;
  } else if (m_heldPos >= kCompactAt && m_heldPos * 2 >= m_held.size()) {
    m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(m_heldPos));
    m_heldPos = 0;
  }
}

void ClsTar::closeStreamOutput() {
  m_timeTarget = nullptr;
  m_curOutput.reset();
}

void ClsTar::beginStreamingUntar(LogBase& /*log*/) {
  beginXmlListing();
  closeStreamOutput();
  computeMatchFlags();
  m_knownDirs.clear();
  m_folders = std::make_shared<TreeFolders>();
  if (!m_suppressOutput) m_folders->holdRoot(untarRoot());
  m_placing = std::make_unique<StagedFiles>();
  m_held.clear();
  m_heldPos = 0;
  m_header.clear();
  m_previousType = ' ';
  m_extraData.clear();
  m_expectedSize = m_bytesLeft = m_bytesWritten = 0;
  m_fillLeft = 0;
  m_finished = false;
  m_ok = true;
}

bool ClsTar::_writeRaw(const unsigned char* data, uint32_t n, _vnIoParams& io, LogBase* log) {
  LogBase& lg = log ? *log : static_cast<LogBase&>(m_log);
  bool done = false;
  if (StreamingUntarNext(data, n, done, io.progressMonitor, lg)) return true;
  lg.logError("StreamingUntarNext failed.");
  return false;
}

bool ClsTar::StreamingUntarNext(const unsigned char* data, uint32_t n, bool& done,
                                ProgressMonitor* /*pm*/, LogBase& log) {
  LogContextExitor ctx(log, "StreamingUntarNext", log.verbose());
  done = false;
  if (!streamingUntarStep(data, n, done, log)) {
    log.logError("Streaming untar failed (1)");
    m_ok = false;
    return false;
  }
  while (!done && heldSize() > 0) {
    uint32_t before = heldSize();
    if (!streamingUntarStep(nullptr, 0, done, log)) {
      log.logError("Streaming untar failed (2)");
      m_ok = false;
      return false;
    }
    if (heldSize() == before) break;
  }
  return true;
}

bool ClsTar::streamWrite(const unsigned char* data, uint32_t n, const char* failText,
                         LogBase& log) {
  _vnIoParams io(nullptr);
  if (!m_curOutput->writeBytes(data, n, io, &log)) {
    log.logError(failText);
    m_finished = true;
    return false;
  }
  m_bytesLeft -= n;
  m_bytesWritten += n;
  return true;
}

bool ClsTar::streamingUntarStep(const unsigned char* data, uint32_t n, bool& done,
                                LogBase& log) {
  bool verbose = log.verbose();
  if (m_finished) {
    if (verbose) log.logInfo("Streaming finished.");
    done = true;
    return true;
  }
  if (data && n) {
    if (m_curOutput && heldSize() == 0 && m_bytesLeft >= static_cast<int64_t>(n)) {
      if (!streamWrite(data, n, "Failed to write tar data to output. (1)", log)) return false;
      if (m_bytesLeft == 0) completeEntry(1, log);
      return true;
    }
    m_held.insert(m_held.end(), data, data + n);
  }
  if (verbose) log.logDataInt64("curFileBytesLeft", m_bytesLeft);
  if (m_bytesLeft > 0) {
    if (!m_curOutput) {
      log.logError("No output for streaming.");
      return false;
    }
    if (static_cast<int64_t>(heldSize()) > m_bytesLeft) {
      if (verbose) log.logInfo("--- Some incoming bytes finalize the current output file...");
      uint32_t take = static_cast<uint32_t>(m_bytesLeft);
      if (!streamWrite(heldData(), take, "Failed to write tar data to output. (3)", log))
        return false;
      consumeHeld(take);
      completeEntry(3, log);
      uint32_t fill = std::min<uint32_t>(heldSize(), static_cast<uint32_t>(m_fillLeft));
      consumeHeld(fill);
      m_fillLeft -= static_cast<int32_t>(fill);
      return true;
    }
    if (verbose) log.logInfo("--- All bytes going to output file (2)...");
    uint32_t take = heldSize();
    if (take && !streamWrite(heldData(), take, "Failed to write tar data to output. (2)", log))
      return false;
    consumeHeld(take);
    if (m_bytesLeft == 0) completeEntry(2, log);
    return true;
  }
  if (m_fillLeft > 0) {
    if (verbose) {
      log.logInfo("--- Consuming padding...");
      log.logDataInt("paddingLeft", m_fillLeft);
    }
    uint32_t fill = std::min<uint32_t>(heldSize(), static_cast<uint32_t>(m_fillLeft));
    consumeHeld(fill);
    m_fillLeft -= static_cast<int32_t>(fill);
    return true;
  }
  if (heldSize() >= TarHeader::kBlock) return streamHeader(done, log);
  return true;
}

void ClsTar::completeEntry(int suffix, LogBase& log) {
  bool verbose = log.verbose();
  if (verbose) log.logDataInt("finishedFileSize", suffix);
  if (m_timeTarget) {
    if (static_cast<int64_t>(m_timeTarget->bytesWritten) != m_expectedSize) {
      log.logError("Warning: numByteWritten not equal to exected size.");
      log.logDataInt64("expectedSize", m_expectedSize);
      log.logDataInt64("numBytesWritten", static_cast<int64_t>(m_timeTarget->bytesWritten));
    }
    m_timeTarget->setTimes(m_header.mtime, m_header.mtime, log);
    // The entry is complete: the file takes its place at the end of the run.
    const bool placed = m_placing ? m_timeTarget->stage(*m_placing, log) : m_timeTarget->close(log);
    if (!placed) m_ok = false;
  }
  closeStreamOutput();
  uint32_t rem = static_cast<uint32_t>(m_bytesWritten % TarHeader::kBlock);
  m_fillLeft = rem ? static_cast<int32_t>(TarHeader::kBlock - rem) : 0;
  if (verbose && suffix != 2) log.logDataInt("numPaddingBytesLeft", suffix);
}

bool ClsTar::streamHeader(bool& done, LogBase& log) {
  bool verbose = log.verbose();
  if (verbose) {
    log.logInfo("---- Next TAR Header ----");
    log.logData("previousHeaderType", std::string(1, m_previousType).c_str());
  }
  if (m_previousType == 'L') {
    m_header.setLongName(m_extraData.data(), m_extraData.size());
    if (verbose) log.logData("L_Data", m_header.path.c_str());
    m_extraData.clear();
  } else if (m_previousType == 'x') {
    if (!m_header.parsePax(m_extraData.data(), m_extraData.size(), log))
      log.logError("Failed to parse PAX extended header.");
    m_extraData.clear();
  }
  const unsigned char* block = heldData();
  bool eoa = false;
  if (m_previousType == 'x' || m_previousType == 'L') {
    TarHeader fresh;
    if (!fresh.parseHeader(block, eoa, log)) {
      done = true;
      m_finished = true;
      log.logError("Failed to parse TAR header..");
      TarHeader::logRawTarHeader(block, log);
      m_held.clear();
      m_heldPos = 0;
      return false;
    }
    if (!eoa) {
      if (m_previousType == 'x') {
        log.logError("PAX header in streaming untar!");
        m_header.mergeAfterPax(fresh);
      } else {
        m_header.mergeAfterLongName(fresh);
        if (verbose) log.logData("combinedFilename", m_header.path.c_str());
      }
    }
  } else if (!m_header.parseHeader(block, eoa, log)) {
    done = true;
    m_finished = true;
    log.logError("Failed to parse tar header");
    TarHeader::logRawTarHeader(block, log);
    m_held.clear();
    m_heldPos = 0;
    return false;
  }
  consumeHeld(TarHeader::kBlock);
  if (eoa) {
    m_held.clear();
    m_heldPos = 0;
    m_finished = true;
    done = true;
    return true;
  }
  closeStreamOutput();
  if (m_captureXmlListing) m_header.toXml(m_xmlListing, nullptr, m_charset.c_str());
  m_previousType = m_header.typeflag;
  m_expectedSize = m_bytesLeft = m_header.size;
  m_bytesWritten = 0;
  if (verbose) log.logData("typeFlag", std::string(1, m_header.typeflag).c_str());

  if (m_header.isLongNameOrPax()) {
    bool pax = m_header.typeflag == 'x';
    if (m_header.size < 1 || m_header.size > TarHeader::kMaxExtraData) {
      log.logError(pax ? "Invalid size in PAX extended header." : "Invalid size in long filename header.");
      log.logDataInt64("size", m_header.size);
      m_finished = true;
      done = true;
      return false;
    }
    m_extraData.clear();
    m_curOutput.reset(new (std::nothrow) StringSink(m_extraData));
    if (!m_curOutput) {
      log.logError("Failed to create output buffer for untar.");
      m_finished = true;
      return false;
    }
    return true;
  }

  std::string rel, outPath;
  bool skip = m_header.isMetadataOnly() || !entryRelativePath(m_header, rel, log);
  skip = skip || m_suppressOutput || isExcludedByMatch(rel);
  if (m_untarDebugLog) log.logData("entry", rel.c_str());
  if (!skip) outputPathFor(rel, outPath);
  bool throughLink = false;

  if (m_header.isDirectory) {
    if (!skip) {
      if (verbose) log.logData("creatingDir", outPath.c_str());
      if (!m_untarDiscardPaths && !ensureDirTree(outPath, throughLink, log) && !throughLink) {
        log.logError("Failed to ensure untar directory.");
        done = true;
        m_finished = true;
        return false;
      }
    } else if (verbose) {
      log.logData("skippingDir", rel.c_str());
    }
    skip = true;
  } else if (!skip) {
    if (!ensureParentOf(outPath, throughLink, log)) {
      if (!throughLink) {
        log.logError("Failed to ensure ability to create output file for untar.");
        m_finished = true;
        return false;
      }
      skip = true;
    }
  }
  if (skip) {
    if (verbose && !m_header.isDirectory) log.logData("skippingFile", rel.c_str());
    if (m_header.size > 0) m_curOutput.reset(new (std::nothrow) _vnOutput());
    return true;
  }
  if (verbose) log.logData("creatingFile", outPath.c_str());
  std::unique_ptr<TarFileSink> file =
      TarFileSink::create(outPath.c_str(), log, untarRoot(), m_folders);
  if (!file) {
    log.logError("Failed to create output file for untar.");
    m_finished = true;
    return false;
  }
  m_timeTarget = file.get();
  m_curOutput = std::move(file);
  // An empty file is complete at once, so it gets its times like any other.
  if (m_header.size == 0) completeEntry(0, log);
  return true;
}

bool ClsTar::FinishStreamingUntar(ProgressMonitor* pm, LogBase& log) {
  LogContextExitor ctx(log, "FinishStreamingUntar");
  if (m_finished) {
    if (log.verbose()) log.logInfo("streaming is finished.");
  } else {
    while (heldSize() > 0 && !m_finished) {
      bool done = false;
      StreamingUntarNext(nullptr, 0, done, pm, log);
      if (m_bytesLeft == 0 && m_fillLeft == 0 && heldSize() > 0 &&
          heldSize() < TarHeader::kBlock && !m_finished) {
        log.logError("Improperly terminated TAR archive.");
        break;
      }
      if (done) break;
    }
    if (m_bytesLeft > 0 && !m_finished) {
      log.logError("Unexpected end of archive file.");
      m_ok = false;
    }
  }
  closeStreamOutput();
  m_held.clear();
  m_heldPos = 0;
  endXmlListing();
  m_knownDirs.clear();
  if (m_placing && !m_placing->commitEach(&log)) m_ok = false;
  m_placing.reset();
  m_folders.reset();
  return m_ok;
}

// ---- Compressed archives ----

bool ClsTar::unTarGz(_vnDataSource& src, ProgressMonitor* pm, LogBase& log) {
  LogContextExitor ctx(log, "unTarGz");
  GzipHeaderFields fields;
  if (!readGzipMemberHeader(src, "", fields, log)) return false;
  log.logInfo("GZip header OK.");
  beginStreamingUntar(log);
  _vnIoParams io(pm);
  // The member's trailer is checked too: a tar stream ends before it, and
  // a damaged or missing CRC-32/ISIZE fails the call, whatever the source.
  if (!gzip::inflateMemberBody(src, static_cast<_vnOutput&>(*this), io, 30000, log, false)) {
    log.logError("unTarGz inflate failed (2)");
    FinishStreamingUntar(pm, log);
    return false;
  }
  if (!FinishStreamingUntar(pm, log)) {
    log.logError("unTarGz failed.");
    return false;
  }
  return true;
}

bool ClsTar::untarStreamed(XString& path, int decoder, LogBase& log) {
  computeMatchFlags();
  _vnFileDataSource src;
  if (!src.openDataSourceFile(path, &log)) return false;
  if (decoder == 0) return unTarGz(src, nullptr, log);
  beginStreamingUntar(log);
  _vnOutput& sink = *this;
  bool decoded;
  if (decoder == 1) {
    VarnokBzip2 bz;
    decoded = bz.decompressSource(src, sink, log, nullptr);
  } else {
    _vnIoParams io(nullptr);
    decoded = VarnokLzw::decompressSource(src, sink, true, io, log);
    if (!decoded) log.logError("Invalid compressed data (D)");
  }
  bool finished = FinishStreamingUntar(nullptr, log);
  if (!finished && decoder == 2) log.logError("Untar failed, possible corrupt .Z file.");
  return decoded && finished;
}

bool ClsTar::UntarGz(XString& path) {
  TAR_FRAME("UntarGz");
  bool ok = untarStreamed(path, 0, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsTar::UntarBz2(XString& path) {
  TAR_FRAME("UntarBz2");
  bool ok = untarStreamed(path, 1, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsTar::UntarZ(XString& path) {
  TAR_FRAME("UntarZ");
  bool ok = untarStreamed(path, 2, m_log);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
