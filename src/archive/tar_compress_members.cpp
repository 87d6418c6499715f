// Gzip.UnTarGz and UnixCompress.UnTarZ: members of two compression types
// that extract TAR archives through a private Tar object's streaming face.
// They live here because the TAR code sits above the compression layer.
#include <memory>

#include "archive/cls_tar.h"
#include "compress/cls_gzip.h"
#include "compress/cls_unix_compress.h"
#include "compress/varnok_deflate.h"
#include "compress/varnok_lzw.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "fileio/file_data_source.h"
#include "fileio/file_info.h"
#include "fileio/file_sys.h"
#include "fileio/io_params.h"

namespace varnok {

namespace {

// A private Tar object prepared for a streaming untar into `dir`.
std::unique_ptr<ClsTar> streamingTar(XString& dir, bool noAbsolute, LogBase& log) {
  std::unique_ptr<ClsTar> tar(ClsTar::createNewCls());
  if (!tar) return nullptr;
  tar->put_UntarFromDir(dir);
  tar->beginStreamingUntar(log);
  tar->put_NoAbsolutePaths(noAbsolute);
  return tar;
}

bool readBytes(_vnDataSource& src, unsigned char* buf, uint32_t n, LogBase& log) {
  _vnIoParams io(nullptr);
  uint32_t got = 0;
  while (got < n) {
    uint32_t k = 0;
    bool end = false;
    if (!src.readSource(buf + got, n - got, &k, &end, io, 30000, &log) || k == 0) return false;
    got += k;
  }
  return true;
}

// Appends bytes up to a NUL (consumed, not kept).
bool readZeroTerminated(_vnDataSource& src, std::string& out, LogBase& log) {
  unsigned char c = 0;
  for (;;) {
    if (!readBytes(src, &c, 1, log)) return false;
    if (c == 0) return true;
    out.push_back(static_cast<char>(c));
  }
}

}  // namespace

bool ClsGzip::UnTarGz(XString& gzPath, XString& untarDir, int noAbsolute) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UnTarGz");
  m_log.logData("filename", gzPath.getUtf8());
  m_log.logData("untarDir", untarDir.getUtf8());
  m_log.logDataInt("noAbsolute", noAbsolute);
  m_lastSourcePath.copyFromX(gzPath);
  _vnFileDataSource src;
  if (!src.openDataSourceFile(gzPath, &m_log)) {
    m_log.logError("Failed to open file");
    m_log.logData("filename", gzPath.getUtf8());
    logSuccessFailure(false);
    return false;
  }
  if (!ensureDirectory(untarDir.getUtf8(), m_log)) {
    m_log.logError("Failed to set or create directory to untar root");
    m_log.logData("untarRoot", untarDir.getUtf8());
    logSuccessFailure(false);
    return false;
  }
  auto fail = [this](const char* text) {
    m_log.logError(text);
    logSuccessFailure(false);
    return false;
  };
  unsigned char h[10];
  if (!readBytes(src, h, 10, m_log)) return fail("(unTarGz) Failed to get gzip signature");
  if (h[0] != 0x1f || h[1] != 0x8b) return fail("(unTarGz) Invalid GZip ID");
  if (h[2] != 8) return fail("(unTarGz) Invalid GZip compression method");
  m_comment.clear();
  m_filename.clear();
  m_extra.clear();
  unsigned char flags = h[3];
  if (flags & 4) {
    unsigned char xlen[2];
    if (!readBytes(src, xlen, 2, m_log)) return fail("(unTarGz) Failed to get extra length");
    uint32_t n = xlen[0] | (static_cast<uint32_t>(xlen[1]) << 8);
    std::unique_ptr<unsigned char[]> extra(new unsigned char[n ? n : 1]);
    if (n && !readBytes(src, extra.get(), n, m_log)) return fail("(unTarGz) Failed to get extra data");
    m_extra.append(extra.get(), n);
  }
  std::string text;
  if (flags & 8) {
    if (!readZeroTerminated(src, text, m_log)) return fail("(unTarGz) Failed to get filename");
    m_filename.setFromAnsi(text.c_str());
    text.clear();
  }
  if (flags & 16) {
    if (!readZeroTerminated(src, text, m_log)) return fail("(unTarGz) Failed to get comment");
    m_comment.setFromAnsi(text.c_str());
  }
  unsigned char crc[2];
  if ((flags & 2) && !readBytes(src, crc, 2, m_log)) return fail("(unTarGz) Failed to get CRC");
  m_log.logInfo("GZip header OK.");

  std::unique_ptr<ClsTar> tar = streamingTar(untarDir, noAbsolute != 0, m_log);
  if (!tar) return fail("Out of memory.");
  _vnIoParams io(nullptr);
  bool ok = VarnokDeflate::inflateFromSource(false, src, static_cast<_vnOutput&>(*tar), false, io,
                                             30000, m_log);
  if (!ok) m_log.logError("unTarGz inflate failed (1)");
  if (!tar->FinishStreamingUntar(nullptr, m_log)) {
    m_log.logError("Untar failed, possible corrupt .gz file.");
    ok = false;
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsUnixCompress::UnTarZ(XString& zPath, XString& destDir, int noAbsolute) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UnTarZ");
  m_log.logData("inPath", zPath.getUtf8());
  m_log.logData("untarRoot", destDir.getUtf8());
  m_log.logDataInt("bNoAbsolute", noAbsolute);
  _vnFileDataSource src;
  if (!src.openDataSourceFile(zPath, &m_log)) return false;
  if (!ensureDirectory(destDir.getUtf8(), m_log)) return false;
  std::unique_ptr<ClsTar> tar = streamingTar(destDir, noAbsolute != 0, m_log);
  if (!tar) return false;
  _vnIoParams io(nullptr);
  bool ok = VarnokLzw::decompressSource(src, static_cast<_vnOutput&>(*tar), true, io, m_log);
  if (!ok) m_log.logError("Invalid compressed data (7)");
  if (!tar->FinishStreamingUntar(nullptr, m_log)) {
    m_log.logError("Untar failed, possible corrupt .Z file.");
    ok = false;
  }
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
