// FileAccess: reading the open file by fixed-size block, block identifiers,
// and the fragment scan that pulls the pieces between a begin marker and an
// end marker out of a file too large to load whole, one piece per call.
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "fileio/cls_file_access.h"
#include "fileio/path_text.h"
#include "platform/code_pages.h"
#include "text/text_ops.h"
#include "text/vn_charset.h"

namespace varnok {

namespace {

constexpr uint32_t kChunk = 65536;

// The code page of a fragment charset: quotes and white space removed, an
// empty or unknown name meaning UTF-8.
int fragmentCodePage(XString& charset) {
  std::string name;
  for (char c : std::string(charset.getUtf8())) {
    if (c != '"') name += c;
  }
  name = pathtext::trimWs(name);
  _vnCharset cs;
  if (name.empty() || !cs.setByName(name.c_str()) || cs.getCodePage() == 0) return kCodePageUtf8;
  return cs.getCodePage();
}

// The earliest begin marker in the chunk. For an XML begin tag the forms
// with its ">" replaced by a space, a TAB, a CR or an LF count too, so
// that opening tags with attributes are found in file order.
const unsigned char* findBeginMarker(const unsigned char* chunk, uint32_t n, DataBuffer& marker,
                                     bool xmlTag) {
  const unsigned char* best = findBytesIn(chunk, n, marker.getData(), marker.getSize());
  if (!xmlTag) return best;
  unsigned char* last = marker.getData() + marker.getSize() - 1;
  for (unsigned char c : {' ', '\t', '\r', '\n'}) {
    *last = c;
    uint32_t limit = best ? static_cast<uint32_t>(best - chunk) + marker.getSize() - 1 : n;
    const unsigned char* hit = findBytesIn(chunk, limit, marker.getData(), marker.getSize());
    if (hit) best = hit;
  }
  *last = '>';
  return best;
}

}  // namespace

// ---------------------------------------------------------------- blocks

int ClsFileAccess::GetNumBlocks(int blockSize) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "GetNumBlocks");
  if (blockSize <= 0) {
    m_log.logError("Invalid blockSize (0 or negative)");
    return -1;
  }
  if (!m_handle.isHandleOpen()) {
    m_log.logError("No file is open.");
    return -1;
  }
  int64_t size = m_handle.getFileSize64(&m_log);
  if (size < 0) {
    m_log.logError("Unable to get file size.");
    return -1;
  }
  int64_t blocks = size / blockSize + (size % blockSize ? 1 : 0);
  return static_cast<int>(blocks);
}

bool ClsFileAccess::readBlockInto(int blockIndex, int blockSize, DataBuffer& out) {
  if (blockIndex < 0) {
    m_log.logError("blockIndex cannot be negative.");
    return false;
  }
  if (blockSize <= 0) {
    m_log.logError("Invalid blockSize (0 or negative)");
    return false;
  }
  if (!m_handle.isHandleOpen()) {
    m_log.logError("No file is open.");
    return false;
  }
  int64_t size = m_handle.getFileSize64(&m_log);
  if (size < 0) {
    m_log.logError("Unable to get file size.");
    return false;
  }
  int64_t pos = static_cast<int64_t>(blockIndex) * blockSize;
  if (pos >= size) {
    m_log.logError("Position beyond end of file.");
    return false;
  }
  uint32_t toRead = static_cast<uint32_t>(size - pos < blockSize ? size - pos : blockSize);
  if (!m_handle.setFilePointerAbsolute(pos, &m_log)) {
    m_log.logError("Unable to set file pointer");
    m_log.logDataInt64("pos64", pos);
    m_log.logDataInt64("sz64", size);
    return false;
  }
  uint64_t need = static_cast<uint64_t>(out.getSize()) + toRead + 32;
  if (need > 0xFFFFFFFFull || !out.ensureBuffer(static_cast<uint32_t>(need))) {
    m_log.logError("Failed to allocate memory.");
    return false;
  }
  uint32_t got = 0;
  bool eof = false;
  bool ok = m_handle.readBytesChunked(out.getData(), toRead, &got, &eof, &m_log);
  if (eof) m_endOfFile = true;
  if (!ok) return false;
  out.setSize(got);
  if (got < toRead) {
    m_log.logDataInt("blockIndex", blockIndex);
    m_log.logDataInt("blockSize", blockSize);
    m_log.logDataUint32("szToRead32", toRead);
    m_log.logDataUint32("numBytesRead", got);
    m_log.logError("Did not read the entire block.");
    return false;
  }
  return true;
}

bool ClsFileAccess::ReadBlock(int blockIndex, int blockSize, DataBuffer& out) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "ReadBlock");
  out.clear();
  return readBlockInto(blockIndex, blockSize, out);
}

bool ClsFileAccess::ReadBlockBd(int blockIndex, int blockSize, ClsBinData* bd) {
  CritSecPairExitor lock(this, bd);
  ShortFrame frame(*this, "ReadBlockBd");
  if (!bd) return false;
  return readBlockInto(blockIndex, blockSize, bd->data);
}

bool ClsFileAccess::GenBlockId(int index, int length, XString& encoding, XString& out) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "GenBlockId");
  out.clear();
  std::string digits = std::to_string(index);
  if (length > 0 && digits.size() < static_cast<size_t>(length)) {
    digits.insert(0, static_cast<size_t>(length) - digits.size(), '0');
  }
  StringBuffer encoded;
  bool ok = digits.size() == static_cast<size_t>(length < 0 ? 0 : length) &&
            encodeBytesByName(encoding.getUtf8(), digits.data(),
                              static_cast<uint32_t>(digits.size()), encoded) &&
            encoded.getSize() > 0;
  if (!ok) {
    m_log.logDataInt("index", index);
    m_log.logDataInt("length", length);
    m_log.logDataX("encoding", encoding);
    m_log.logError("Failed.");
    return false;
  }
  return out.appendSbUtf8(encoded);
}

// ---------------------------------------------------------------- fragments

int ClsFileAccess::ReadNextFragment(bool startAtBeginning, XString& beginMarker, XString& endMarker,
                                    XString& charset, ClsStringBuilder* sb) {
  CritSecPairExitor lock(this, sb);
  LogContextExitor ctx(this, "ReadNextFragment");
  const bool verbose = m_log.verbose();
  if (startAtBeginning) m_fragmentPos = 0;
  if (verbose) {
    m_log.logData("startAtBeginning", startAtBeginning ? "True" : "False");
    m_log.logDataX("beginMarker", beginMarker);
    m_log.logDataX("endMarker", endMarker);
    m_log.logDataX("charset", charset);
  }
  if (!sb) return -1;
  if (beginMarker.isEmpty() || endMarker.isEmpty()) {
    m_log.logError("beginMarker and/or endMarker is empty.");
    return -1;
  }
  const StringBuffer& beginText = beginMarker.getUtf8Sb();
  const bool xmlTag =
      beginText.getString()[0] == '<' && beginText.getString()[beginText.getSize() - 1] == '>';
  if (verbose) {
    m_log.logDataBool("isXmlTag", xmlTag);
    m_log.logDataInt64("startingFileOffset", m_fragmentPos);
  }
  if (!m_handle.setFilePointerAbsolute(m_fragmentPos, &m_log)) {
    m_log.logError("Unable to set file pointer to scanning start point.");
    m_log.logDataInt64("position", m_fragmentPos);
    return -1;
  }
  DataBuffer b;
  DataBuffer e;
  if (!beginMarker.getConvertedDefaultUtf8(charset.getUtf8(), b) || b.getSize() == 0) {
    m_log.logError("Failed to convert beginMarker to desired charset.");
    return -1;
  }
  if (!endMarker.getConvertedDefaultUtf8(charset.getUtf8(), e) || e.getSize() == 0) {
    m_log.logError("Failed to convert endMarker to desired charset.");
    return -1;
  }
  const uint32_t lenB = b.getSize();
  const uint32_t lenE = e.getSize();
  if (verbose) {
    m_log.logDataUint32("beginMarkerLen", lenB);
    m_log.logDataUint32("endMarkerLen", lenE);
  }
  int64_t p = m_fragmentPos;  // file offset of the next chunk
  DataBuffer fragment;
  bool beginFound = false;
  DataBuffer chunk;
  if (!chunk.ensureBuffer(kChunk)) {
    m_log.logError("Failed to allocate memory.");
    return -1;
  }
  for (;;) {
    uint32_t r = 0;
    bool eof = false;
    m_endOfFile = false;
    if (!m_handle.readBytesChunked(chunk.getData(), kChunk, &r, &eof, &m_log)) {
      m_log.logError("Failed to read next chunk.");
      return -1;
    }
    if (eof) m_endOfFile = true;
    const unsigned char* data = chunk.getData();
    if (beginFound) {
      const unsigned char* hit = findBytesIn(data, r, e.getData(), lenE);
      if (hit) {
        uint32_t k = static_cast<uint32_t>(hit - data);
        if (verbose) m_log.logInfo("Found end marker in later chunk.");
        fragment.append(data, k + lenE);
        m_fragmentPos = p + k + lenE;
        break;
      }
      if (eof) {
        m_log.logInfo("Found begin marker, but hit EOF before finding the end marker.");
        return 0;
      }
      // The last bytes are read again with the next chunk, so an end marker
      // cut by the chunk boundary is seen whole.
      fragment.append(data, kChunk - lenE);
      p += kChunk - lenE;
      m_handle.setFilePointerRelative(-static_cast<int64_t>(lenE), &m_log, false);
      continue;
    }
    const unsigned char* hit = findBeginMarker(data, r, b, xmlTag);
    if (!hit) {
      if (eof) {
        m_log.logInfo("Did not find the next begin marker.");
        return 0;
      }
      m_handle.setFilePointerRelative(-static_cast<int64_t>(lenB), &m_log, false);
      p += kChunk - lenB;
      continue;
    }
    uint32_t at = static_cast<uint32_t>(hit - data);
    if (verbose) {
      m_log.logInfo("Found begin marker.");
      m_log.logDataUint32("chunkOffsetToBeginMarker", at);
    }
    beginFound = true;
    uint32_t m = r - (at + 1);
    if (verbose) m_log.logDataUint32("numChunkBytesRemaining_toSearchForEndMarker", m);
    if (m >= lenE) {
      // From one byte after the begin marker's first byte: an end marker
      // overlapping the begin marker counts.
      const unsigned char* endHit = findBytesIn(data + at + 1, m, e.getData(), lenE);
      if (endHit) {
        uint32_t k = static_cast<uint32_t>(endHit - data);
        if (verbose) m_log.logInfo("Found end marker in same chunk.");
        fragment.append(data + at, k + lenE - at);
        m_fragmentPos = p + k + lenE;
        break;
      }
    } else if (verbose) {
      m_log.logInfo("Not enought bytes left in chunk to search for end marker.");
    }
    if (verbose) m_log.logInfo("Appending just the being marker.");
    fragment.append(data + at, lenB);
    if (verbose) {
      StringBuffer soFar;
      soFar.appendN(reinterpret_cast<const char*>(fragment.getData()), fragment.getSize());
      m_log.logDataSb("fragmentSoFar", soFar);
    }
    p += at + lenB;
    m_handle.setFilePointerAbsolute(p, &m_log);
    int64_t filePos = m_handle.getFilePointer64(&m_log);
    if (verbose) {
      m_log.logDataInt64("curPos", p);
      m_log.logDataInt64("curFilePos", filePos);
    }
    if (filePos != p) {
      m_log.logError(
          "Our record of the current file position is not the same as the actual file position.");
      return -1;
    }
  }
  if (!bytesToStringByCodePage(fragmentCodePage(charset), fragment, sb->text, m_log)) return -1;
  return 1;
}

}  // namespace varnok
