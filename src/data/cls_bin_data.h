// ClsBinData: the public class of the Python type BinData, a growable byte
// buffer with encoding operations. Other types' ...Bd methods read and fill
// `data` in place.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/cls_base.h"
#include "core/data_buffer.h"

namespace varnok {

class ClsStringBuilder;
class EncodingMode;
class XString;

class ClsBinData : public ClsBase {
 public:
  ClsBinData() { m_log.setOwnerOnly(); }
  ~ClsBinData() override = default;

  static ClsBinData* createNewCls();
  bool getSerialized(XString& out) override;

  int get_NumBytes();

  bool AppendBd(ClsBinData* other);
  bool AppendBinary(DataBuffer& bytes);
  bool AppendBom(XString& charset);
  bool AppendByte(int value);
  // Texts as views: the Python type hands over its str arguments in place.
  bool AppendEncoded(std::string_view encoded, std::string_view encoding);
  bool AppendEncodedSb(ClsStringBuilder* sb, std::string_view encoding);
  bool AppendInt2(int value, bool littleEndian);
  bool AppendInt4(int value, bool littleEndian);
  bool AppendPadded(XString& text, XString& charset, bool padWithSpace, int fieldLength);
  bool AppendSb(ClsStringBuilder* sb, XString& charset);
  bool AppendString(XString& text, XString& charset);
  bool Clear();
  bool ContentsEqual(ClsBinData* other);
  bool GetBinary(DataBuffer& out);
  bool GetBinaryChunk(int offset, int count, DataBuffer& out);
  bool GetEncoded(std::string_view encoding, XString& out);
  // GetEncoded for an encoding that `isHex` or `isBase64`, into `room`
  // characters at `out`, under the member's frame; false, with nothing
  // written, when the text would not fit.
  bool getEncodedInto(const EncodingMode& mode, char* out, uint32_t room, uint32_t& n);
  bool GetEncodedChunk(int offset, int count, XString& encoding, XString& out);
  bool GetEncodedSb(std::string_view encoding, ClsStringBuilder* sb);
  bool GetString(XString& charset, XString& out);
  bool LoadBinary(DataBuffer& bytes);
  bool LoadEncoded(std::string_view encoded, std::string_view encoding);
  bool LoadFile(XString& path);
  bool RemoveChunk(int offset, int count);
  bool SecureClear();
  bool WriteFile(XString& path);

  DataBuffer data;

 private:
  bool appendInCharset(XString& text, XString& charset);
  // The chunk of GetBinaryChunk and GetEncodedChunk: false (nothing) when the
  // offset is at or beyond the end.
  bool chunkRange(int offset, int count, uint32_t& start, uint32_t& n);
};

// What another object's method takes from or gives to a BinData argument,
// under the BinData's lock alone: the caller holds no other lock then (it
// copies before it takes its own, and gives after it left it). Nothing for
// null.
void copyBytesOf(ClsBinData* bd, DataBuffer& out);
// Replaces the bytes (appends them when `append`); `bytes` is taken.
void giveBytesTo(ClsBinData* bd, DataBuffer& bytes, bool append);
// Appends the bytes that continue the first `at` bytes (a resumed download)
// only while the BinData still holds `at` bytes: false, and nothing changed,
// when it has another size by now (`now` gets it). `bytes` is taken.
bool giveBytesAfter(ClsBinData* bd, DataBuffer& bytes, uint32_t at, uint32_t& now);

}  // namespace varnok
