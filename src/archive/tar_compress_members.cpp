// Gzip.UnTarGz and UnixCompress.UnTarZ: members of two compression types
// that extract TAR archives through a private Tar object's streaming face.
// They live here because the TAR code sits above the compression layer.
#include <memory>

#include "archive/cls_tar.h"
#include "archive/tar_gzip_header.h"
#include "compress/cls_gzip.h"
#include "compress/gzip_member.h"
#include "compress/cls_unix_compress.h"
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
  // The unique_ptr owns the object from here on, so both callers can return early without
  // releasing it; a null result is theirs to check.
  std::unique_ptr<ClsTar> tar(ClsTar::createNewCls());
  if (!tar) return nullptr;
  tar->put_UntarFromDir(dir);
  tar->beginStreamingUntar(log);
  tar->put_NoAbsolutePaths(noAbsolute);
  return tar;
}

}  // namespace

// Unpacks in one pass: the gzip header is read from src, then the inflated body is written
// straight into the Tar object, with no intermediate .tar file. The result is true only when both
// the inflate and the end of the untar succeed.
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
  // The header fields are cleared only once the file is open and the directory exists, so a call
  // that fails earlier leaves the values of the previous run in the object.
  m_comment.clear();
  m_filename.clear();
  m_extra.clear();
  GzipHeaderFields fields;
  // The result is tested after the three fields are copied, so a header cut off inside its comment
  // still leaves the extra data and the file name in the object.
  bool headerOk = readGzipMemberHeader(src, "(unTarGz) ", fields, m_log);
  m_extra.append(fields.extra.data(), static_cast<uint32_t>(fields.extra.size()));
  m_filename.setFromAnsi(fields.name.c_str());
  m_comment.setFromAnsi(fields.comment.c_str());
  if (!headerOk) {
    logSuccessFailure(false);
    return false;
  }
  m_log.logInfo("GZip header OK.");

  std::unique_ptr<ClsTar> tar = streamingTar(untarDir, noAbsolute != 0, m_log);
  if (!tar) {
    logSuccessFailure(false);
    return false;
  }
  _vnIoParams io(nullptr);
  // readGzipMemberHeader has left src at the first byte of compressed data, so the inflate must
  // follow it directly on the same source.
  bool ok = gzip::inflateMemberBody(src, static_cast<_vnOutput&>(*tar), io, 30000, m_log, false);
  if (!ok) m_log.logError("unTarGz inflate failed (1)");
  // Runs even after a failed inflate, so the streaming untar that streamingTar began is ended on
  // both paths; a failure here turns a good inflate into a false result.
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
  // The decompressor reads src from its start, as nothing was consumed before, and writes into the
  // Tar object through its output base class.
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
