/*
 * Computes CRC-32 values in two ways that do not disturb each other. The one-shot methods hand a
 * whole buffer, encoded text or a file to static ZipCRC functions and keep no result, so they can
 * run while a stream is open. A streamed value is held in m_crc: BeginStream starts it, MoreData
 * feeds it in order, and EndStream returns it.
 */
#include "compress/cls_zip_crc.h"

#include <cstdio>

#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "fileio/file_sys.h"
#include "text/text_ops.h"

namespace varnok {

ClsZipCrc::ClsZipCrc() {
  m_classId = kClassId;
}

ClsZipCrc* ClsZipCrc::createNewCls() {
  return new (std::nothrow) ClsZipCrc();
}

unsigned ClsZipCrc::CalculateCrc(DataBuffer& data) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "CalculateCrc");
  m_log.logDataUint32("szInput", data.getSize());
  return ZipCRC::crc32(data.getData(), data.getSize());
}

unsigned ClsZipCrc::CrcBd(ClsBinData* bd) {
  CritSecPairExitor lock(this, bd);
  LogContextExitor ctx(m_log, "CrcBd");
  // A null object gives 0, which is also the CRC-32 of empty input, so the number alone does not
  // tell the two apart.
  if (!bd) return 0;
  return ZipCRC::crc32(bd->data.getData(), bd->data.getSize());
}

unsigned ClsZipCrc::textCrc(XString& text, XString& charset) {
  DataBuffer bytes;
  // The CRC is taken over the encoded bytes, so the same text can give different values in
  // different charsets.
  stringToCharsetNameBytes(charset.getUtf8(), text, bytes, false, false, m_log);
  return ZipCRC::crc32(bytes.getData(), bytes.getSize());
}

unsigned ClsZipCrc::CrcSb(ClsStringBuilder* sb, XString& charset) {
  CritSecPairExitor lock(this, sb);
  LogContextExitor ctx(m_log, "CrcSb");
  if (!sb) return 0;
  return textCrc(sb->text, charset);
}

unsigned ClsZipCrc::CrcString(XString& text, XString& charset) {
  CritSecExitor lock(this);
  LogContextExitor ctx(m_log, "CrcString");
  unsigned crc = textCrc(text, charset);
  if (m_log.verbose()) m_log.logDataUint32("crc", crc);
  return crc;
}

unsigned ClsZipCrc::FileCrc(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "FileCrc");
  bool ok = false;
  // The size is asked for only to learn through `ok` whether the file can be reached; the number
  // itself is dropped.
  FileSys::fileSize64Utf8(path.getUtf8(), &m_log, &ok);
  if (!ok) {
    logSuccessFailure(false);
    return 0;
  }
  unsigned crc = ZipCRC::fileCRC(path, nullptr, m_log);
  logSuccessFailure(true);
  return crc;
}

void ClsZipCrc::BeginStream() {
  CritSecExitor lock(this);
  m_crc.beginStream();
}

void ClsZipCrc::MoreData(DataBuffer& data) {
  CritSecExitor lock(this);
  m_crc.moreData(data.getData(), data.getSize());
}

unsigned ClsZipCrc::EndStream() {
  CritSecExitor lock(this);
  return m_crc.endStream();
}

bool ClsZipCrc::ToHex(unsigned value, XString& out) {
  // Eight digits and the terminating zero fit in 12 bytes; 255 becomes 000000FF.
  char hex[12];
  snprintf(hex, sizeof hex, "%08X", value);
  out.setFromUtf8(hex);
  return true;
}

ClsZipCrc* ClsZipCrc::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  CritSecExitor lock(this);
  return static_cast<ClsZipCrc*>(caller);
}

}  // namespace varnok
