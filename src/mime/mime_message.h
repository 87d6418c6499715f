// MimeMessage2: one node of a MIME part tree: a header, the parsed content
// type with its charset, a body (decoded; text held in UTF-8) and the ordered
// sub-parts it owns. Every part has a process-wide unique id; a part is found
// from its id in constant time, and no walk over a tree recurses, so trees of
// any depth load, write and free.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/compact_text.h"
#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "core/varnok_object.h"
#include "mime/content_type.h"
#include "mime/mime_header.h"
#include "text/vn_charset.h"

namespace varnok {

class LogBase;
class ClsXml;
class Pkcs7;
class SystemCerts;
class UnwrapInfo;
class _clsCades;
class _vnEmailAddress;

class _vnIoParams;
class _vnOutput;

// Where a MIME write goes besides its buffer, and what it leaves out.
struct MimeWriteTarget {
  const char* skipPrefix = nullptr;
  _vnOutput* sink = nullptr;
  _vnIoParams* io = nullptr;
  bool ok = true;
  // Hands staged text to the sink once enough is staged; drain hands all.
  bool stage(DataBuffer& out, LogBase& log);
  bool drain(DataBuffer& out, LogBase& log);
};

// The exact bytes a part stood in when it was read. Parts share one copy of
// the text they came from, so signed parts nested in each other copy nothing
// of their own.
struct MimeRawText {
  std::shared_ptr<const DataBuffer> owner;
  DataBuffer view;  // borrows this part's bytes from the owner
};

class MimeMessage2 : public VarnokObjectWithId {
 public:
  static constexpr uint32_t kStamp = 0xa4ee21fb;

  MimeMessage2();
  ~MimeMessage2() override;
  MimeMessage2(const MimeMessage2&) = delete;
  MimeMessage2& operator=(const MimeMessage2&) = delete;

  static MimeMessage2* createNewObject();
  // The live part with that id in the tree of `root`, or null.
  static MimeMessage2* lookupId(uint64_t id, const MimeMessage2* root);
  bool isValidPart() const { return m_partStamp == kStamp; }
  uint64_t getId() const { return getObjectId(); }
  MimeMessage2* getRootPart() const { return m_root; }
  MimeMessage2* getParent() const { return m_parent; }

  // ---- Lifecycle ----
  void clearPart();
  // Takes over the other part's fields and body (copied) and its sub-parts (moved).
  void copyFromPart(MimeMessage2& other, LogBase& log);
  // A deep copy of another part and all its sub-parts; the other is unchanged.
  void copyTreeFrom(const MimeMessage2& other, LogBase& log);

  // ---- Sub-parts ----
  int getNumParts() const { return static_cast<int>(m_parts.size()); }
  MimeMessage2* getPart(int i) const;
  void appendPart(MimeMessage2* p);
  void insertPartFirst(MimeMessage2* p);
  void setPartAt(int i, MimeMessage2* p);
  MimeMessage2* detachPartAt(int i);
  void deletePartAt(int i);
  void deleteAllParts();
  MimeMessage2* findPartById(uint64_t id) const;
  MimeMessage2* findPartById(uint32_t idLow, uint32_t idHigh) const {
    return findPartById((static_cast<uint64_t>(idHigh) << 32) | idLow);
  }

  // ---- Header fields ----
  MimeHeader& header() { return m_header; }
  const MimeHeader& header() const { return m_header; }
  int getNumHeaderFields() const { return m_header.getNumFields(); }
  bool getHeaderFieldName(int i, StringBuffer& out) const;
  bool getHeaderFieldValue(int i, bool decode, StringBuffer& out, LogBase& log) const;
  bool getHeaderFieldUtf8(const char* name, StringBuffer& out, LogBase& log) const;
  bool getHeaderFieldAttribute(const char* field, const char* attr, StringBuffer& out,
                               LogBase& log) const;
  bool getAddressList(const char* field, std::vector<_vnEmailAddress>& list, LogBase& log) const;
  int getHeaderCodePage() const { return m_header.m_codePage; }
  bool setHeaderField(const char* name, const char* value, LogBase& log);
  bool addHeaderField(const char* name, const char* value, LogBase& log);
  void removeHeaderField(const char* name, bool all) { m_header.removeField(name, all); }
  void removeNonContentFields() { m_header.removeNonContentFields(); }
  void collapseHeaderField(const char* name, LogBase& log) { m_header.collapseMultiple(name, log); }
  void moveHeaderFieldToEnd(const char* name) { m_header.moveFieldToEnd(name); }

  // ---- Cached values ----
  void refreshCachedFields(LogBase& log);
  void refreshContentType(LogBase& log);
  void refreshContentId(LogBase& log);
  void refreshTransferEncoding(LogBase& log);
  void refreshDisposition(LogBase& log);
  const CompactText& getContentType() const { return m_ct.m_mediaType; }
  const CompactText& getTransferEncoding() const { return m_encoding; }
  const CompactText& getDispositionSb() const { return m_disposition; }
  const CompactText& getFilenameSb() const { return m_filename; }
  const CompactText& getContentIdSb() const { return m_contentId; }
  const _vnContentType& contentType() const { return m_ct; }
  const _vnCharset& charset() const { return m_charset; }
  const char* getCharsetName() const { return m_charset.getNameStr(); }
  int getCharsetCodePage() const { return m_charset.getCodePage(); }
  void getTextCharset(StringBuffer& out) const;

  // ---- Setters that rewrite the header ----
  void setContentType(const char* type, bool rewrite, LogBase& log);
  void setSmimeType(const char* v, LogBase& log);
  void setTypeParam(const char* v, LogBase& log);
  void setBoundary(const char* v, LogBase& log);
  void setNameParam(const char* v, LogBase& log);
  void setProtocol(const char* v, LogBase& log);
  void setMicalg(const char* v, LogBase& log);
  void setContentTypeFields(const char* type, const char* name, const char* protocol,
                            const char* micalg, const char* boundary, const char* smimeType,
                            const char* typeParam, LogBase& log);
  void updateContentTypeHeader(LogBase& log);
  void setCharset(const _vnCharset& cs, LogBase& log);
  bool setCharsetByName(const char* name, LogBase& log);
  void clearCharset(LogBase& log);
  void setTransferEncoding(const char* name, LogBase& log);
  void setDisposition(const char* type, const char* filename, LogBase& log);
  // As above, the filename taken by its length (a NUL is a byte of it).
  void setDisposition(const char* type, std::string_view filename, LogBase& log);
  void setFilename(const char* filename, LogBase& log);
  void setDispositionType(const char* type, LogBase& log);
  void setUseMmDescription(bool on) { m_preamble = on; }
  bool getUseMmDescription() const { return m_preamble; }

  // ---- Content-type tests ----
  bool isMultipart() const;
  bool isMultipartMixed() const { return m_ct.m_mediaType.equalsNoCase("multipart/mixed"); }
  bool isMultipartRelated() const { return m_ct.m_mediaType.equalsNoCase("multipart/related"); }
  bool isMultipartAlternative() const {
    return m_ct.m_mediaType.equalsNoCase("multipart/alternative");
  }
  bool isMultipartSigned(LogBase& log) const;
  bool isAttachment() const { return m_disposition.equalsNoCase("attachment"); }
  bool isEnvelopedData(LogBase& log) const;
  bool isEncrypted(LogBase& log) const;
  bool isSignedData(LogBase& log) const;
  bool containsEncryptedParts(LogBase& log) const;
  bool containsSignedParts(LogBase& log) const;

  // ---- Searches and builders ----
  MimeMessage2* findMultipartRelated() const;
  MimeMessage2* findPartByContentType(const char* type, MimeMessage2** parentOut) const;
  MimeMessage2* findHtmlPart() const;
  // The HTML body as an archive reader looks for it: in an alternative its
  // first text/html leaf that is no attachment; elsewhere the first
  // alternative sub-part is entered, else the first text/html sub-part
  // taken, else the first multipart sub-part entered.
  MimeMessage2* findHtmlBody() const;
  MimeMessage2* detachAppleDoubleData();
  void newMultipartMixed(LogBase& log);
  void newMultipartRelated(LogBase& log);
  void newMultipartAlternative(LogBase& log);
  void newMultipartReport(const char* reportType, LogBase& log);
  void newMessageRfc822(const StringBuffer& text, LogBase& log);
  void getStructure(int format, int indent, StringBuffer& out) const;
  void extractPartsToFiles(std::vector<std::string>& paths, const char* directory, LogBase& log);
  void stripDirectoriesFromNames(LogBase& log);

  // ---- Bodies (mime_body.cpp) ----
  DataBuffer& getBodyBuffer() { return m_body; }
  const DataBuffer& getBodyBuffer() const { return m_body; }
  void setBodyBytes(const void* data, uint32_t n, const _vnCharset& cs, bool convert, LogBase& log);
  void setBodyRaw(const void* data, uint32_t n);
  void setBodyUtf8(const char* text);
  void setBodyFromText(const StringBuffer& text, const _vnCharset& cs, LogBase& log);
  bool setMimeBodyQP(const char* text, uint32_t n, const _vnCharset& cs, bool isText, LogBase& log);
  void setMimeBodyBase64(const char* text, uint32_t n, const _vnCharset& cs, bool isText,
                         LogBase& log);
  bool setMimeBodyByEncoding(const char* encoding, const char* data, uint32_t n,
                             const _vnCharset& cs, bool isText, bool utf8Input, LogBase& log);
  void setBodyFromEncoded(const char* encoding, const StringBuffer& text, const _vnCharset& cs,
                          bool isText, LogBase& log);
  bool setBodyFromPlainText(const char* text, LogBase& log);
  void urlEncodeBody(const char* charsetName, LogBase& log);
  void clearBody() { m_body.clear(); }
  // A copy of its own of the bytes the part stood in.
  void setRawText(const void* data, uint32_t n);
  // The n bytes at offset of a copy that other parts may share.
  void setRawTextIn(const std::shared_ptr<const DataBuffer>& owner, uint32_t offset, uint32_t n);
  const DataBuffer& getRawText() const;
  // Called by every edit the caller makes: this part and every part above it
  // drop the bytes they came in, so a signed content that holds the edit is
  // written from its tree (and its signature then fails, as it should). Each
  // part so reached is marked edited, and the walk stops at the first part
  // already marked: a marked part's ancestors are all marked (and hold no
  // bytes), so a run of edits costs about one walk up the tree. Giving a part
  // bytes again (setRawText, setRawTextIn) unmarks it and the marked parts
  // below it; adopting a marked part (appendPart, insertPartFirst, setPartAt)
  // marks the new parent's chain.
  void noteEdited();
  // As noteEdited for each of the parts.
  static void noteEdited(const std::vector<MimeMessage2*>& parts);
  bool isMarkedEdited() const { return m_edited; }
  void copyBodyTo(DataBuffer& out) const;
  void takeBody(DataBuffer& out);
  void getMimeBody8Bit(DataBuffer& out, int codePage, LogBase& log) const;
  void getMimeBodyEncodedDb(DataBuffer& out, LogBase& log) const;
  void getMimeBodyEncoded2(StringBuffer& out, LogBase& log) const;
  void encodeBodyAsStored(StringBuffer& out, LogBase& log) const;
  // Leaves in 8bit or binary become quoted-printable or base64: a caller's
  // edit of each of them (noteEdited).
  void convert8Bit(LogBase& log);
  // A leaf written base64 for a while, with its header and encoding as they
  // stood, so that they are put back exactly (names, case, blanks, order).
  // An attached message instead keeps its header and encoding and goes out
  // as the bytes it came in with its binary leaves alone written base64;
  // `body` holds the body it had.
  struct EncodedLeaf {
    MimeMessage2* part;
    std::unique_ptr<MimeHeader> header;
    CompactText encoding;
    std::unique_ptr<DataBuffer> body;
  };
  // Leaves holding binary data are written base64 until restoreBinaryLeaves:
  // non-text leaves without an encoding whose bytes are not 7-bit and, for a
  // text that is then turned to CRLF form (`forCrlfForm`), every leaf declared
  // binary, whose CR and LF bytes are data, also those inside attached
  // messages (message/rfc822, message/global, message/news) at any depth,
  // whose other bytes are kept. Signed content kept as the bytes it came in
  // is left alone, and fails (logged) for a CRLF form where a bare CR or LF
  // in it would change a binary part's bytes.
  // Neither marks an edit. False (logged) when an attached message that may
  // hold such a leaf cannot be read: its bytes would not come back. Use
  // BinaryLeavesEncoded.
  bool encodeBinaryLeavesBase64(std::vector<EncodedLeaf>& changed, bool forCrlfForm, LogBase& log);
  static void restoreBinaryLeaves(std::vector<EncodedLeaf>& changed);
  // The text of a whole message (`depth` messages around it) with its binary
  // leaves written base64 in place, as above for a CRLF form, every other
  // byte kept; `text` is left empty when the message holds none. False
  // (logged) when it cannot be read or would not keep its content.
  static bool encodeBinaryLeavesOfText(const DataBuffer& src, int depth, DataBuffer& text,
                                       LogBase& log);
  // A caller's MIME about to go where only lines go (SMTP DATA, an IMAP
  // literal): as encodeBinaryLeavesOfText, left as it is (`encoded` empty)
  // when a DKIM or DomainKeys signature covers the bytes as given; false
  // (logged) for such signed MIME whose binary part a line transfer would
  // change (a bare CR or LF in the text).
  static bool encodeBinaryLeavesForLines(const DataBuffer& mime, DataBuffer& encoded, LogBase& log);
  bool getCharsetOf8bitText(StringBuffer& out) const;
  void decodeUuencodedBody(LogBase& log);
  bool isTextForOutput() const;

  // ---- Parsing (mime_parser.cpp) ----
  bool loadMimeSb(const StringBuffer& text, LogBase& log, bool utf8Input);
  bool loadMimeDb(const DataBuffer& bytes, LogBase& log);
  // As loadMimeDb; the parts keep the bytes they stood in as slices of these,
  // which no one may change afterwards.
  bool loadMimeOwned(const std::shared_ptr<const DataBuffer>& bytes, LogBase& log);
  // Where a part stood in the text it was read from: its header lines
  // [start, headerEnd) (after an mbox line), its body [bodyStart, end).
  struct PartSpan {
    const MimeMessage2* part;
    uint32_t start;
    uint32_t headerEnd;
    uint32_t bodyStart;
    uint32_t end;
  };
  // As loadMimeDb, and where each part stood in the bytes.
  bool loadMimeSpans(const DataBuffer& bytes, std::vector<PartSpan>& spans, LogBase& log);
  // With an owner of the text, signed parts keep their exact bytes as slices of it.
  bool loadMimeComplete(const char* text, uint32_t n, LogBase& log, bool utf8Input,
                        const std::shared_ptr<const DataBuffer>& owner = nullptr);

  // ---- Writing (mime_writer.cpp) ----
  void getMimeTextDb(DataBuffer& out, bool bodyOnly, LogBase& log);
  // The same through a target: fields whose names begin with its prefix
  // (any case) are left out, and with a sink the text goes there in pieces,
  // `out` serving as the staging buffer. False when the sink failed.
  bool getMimeTextTo(DataBuffer& out, bool bodyOnly, MimeWriteTarget& target, LogBase& log);
  void writeMimeBodyTo(DataBuffer& out, MimeWriteTarget& target, LogBase& log);
  void getMimeSb(StringBuffer& out, bool bodyOnly, LogBase& log);
  void getBodyWithPreambleDb(DataBuffer& out, LogBase& log);
  // The whole part as MIME text in CRLF form, whatever line ends its bodies
  // kept on read: the bytes S/MIME signs and envelopes, and then sends.
  // False (logged) when memory runs out.
  bool getCanonicalMimeText(DataBuffer& out, LogBase& log);
  // The same with every binary leaf written base64: the content of an opaque
  // signature or an envelope, whose receiver gets back the sender's bytes.
  // The tree is left as it was.
  bool getCanonicalMimeTextEncoded(DataBuffer& out, LogBase& log);
  void writeMimeBodyDb(DataBuffer& out, LogBase& log);
  void getHeaderText(StringBuffer& out, LogBase& log);
  void getHeaderText(StringBuffer& out, const char* skipPrefix, LogBase& log);

  // ---- S/MIME layers (mime_unwrap.cpp) ----
  // Each verifies or decrypts a layer with the keys and certificates of
  // `certs` and replaces this part, in place, by the content it carried.
  bool unwrapSecurityLayers(UnwrapInfo& info, const _clsCades& cades, SystemCerts& certs,
                            LogBase& log);
  bool unwrapInner2(UnwrapInfo& info, const _clsCades& cades, SystemCerts& certs, LogBase& log);
  bool unwrapMultipartSigned(UnwrapInfo& info, const _clsCades& cades, SystemCerts& certs,
                             LogBase& log);
  bool unwrapSignedData(UnwrapInfo& info, const _clsCades& cades, SystemCerts& certs,
                        bool& notSigned, LogBase& log);
  bool unwrapMime(UnwrapInfo& info, const _clsCades& cades, SystemCerts& certs, bool& wasSigned,
                  LogBase& log);
  bool replaceWithUnenveloped(const DataBuffer& content, UnwrapInfo& info, const _clsCades& cades,
                              SystemCerts& certs, LogBase& log);
  void unwrapSignedNoRecursion(UnwrapInfo& info, const _clsCades& cades, SystemCerts& certs,
                               LogBase& log);
  static void addSignerCerts(const Pkcs7& p7, UnwrapInfo& info, LogBase& log);
  // Takes over the content part's header fields, body and sub-parts; the
  // content part is deleted. This part keeps its id.
  void replaceWithContentPart(MimeMessage2* content, LogBase& log);

  // ---- XML (mime_xml.cpp) ----
  bool getMimeXml(ClsXml& element, LogBase& log);
  bool getXmlText(StringBuffer& out, LogBase& log);
  static MimeMessage2* mimeFromXml(const StringBuffer& xml, const char* tag, bool preamble,
                                   LogBase& log);
  // Every element with the tag (not searched inside), as parts, in document
  // order; a null tag means "mime_message".
  static bool mimeListFromXml(const StringBuffer& xml, const char* tag,
                              std::vector<MimeMessage2*>& out, bool preamble, LogBase& log);
  bool loadFromXmlParts(const StringBuffer& headerText, const char* body, uint32_t bodyLen,
                        std::vector<MimeMessage2*>& parts, LogBase& log);

 private:
  friend class MimeParseJob;
  void setSubtreeRoot(MimeMessage2* root);
  bool encodeBinaryLeavesAt(std::vector<EncodedLeaf>& changed, bool forCrlfForm, int depth,
                            LogBase& log);
  // This attached message's body with its binary leaves written base64 in
  // place, every other byte kept (the body is kept as it is when it holds
  // none); `depth` counts the messages around it.
  bool encodeAttachedMessage(std::vector<EncodedLeaf>& changed, int depth, LogBase& log);
  // Makes p a child of this part (its parent, its tree's root, and the edit marks).
  void adopt(MimeMessage2* p);
  // Unmarks this part and every marked part below it.
  void unmarkEdited();
  void takeParts(std::vector<MimeMessage2*>& out);
  void setCachedFromField(const char* name, CompactText& dst, LogBase& log);
  // A stored body keeps no room to grow: a tree of many small parts would
  // otherwise hold the spare room of every decode.
  void settleBody();
  bool decodeBodyByEncoding(const char* encoding, const char* data, uint32_t n,
                            const _vnCharset& cs, bool isText, bool utf8Input, LogBase& log);

  // The small members stand together: a tree may hold hundreds of thousands
  // of parts, and each gap costs every one of them.
  uint32_t m_partStamp = kStamp;
  bool m_batch = false;
  bool m_edited = false;
  bool m_preamble = false;
  _vnCharset m_charset;
  _vnContentType m_ct;
  // Only the signed content of a multipart/signed part has raw text.
  std::unique_ptr<MimeRawText> m_rawText;
  DataBuffer m_body;
  MimeHeader m_header;
  std::vector<MimeMessage2*> m_parts;
  CompactText m_disposition;
  CompactText m_encoding;
  CompactText m_filename;
  CompactText m_contentId;
  MimeMessage2* m_parent = nullptr;
  MimeMessage2* m_root = this;
};

// A tree's binary leaves written base64 (encodeBinaryLeavesBase64; by
// default for a CRLF form) while the guard lives, and put back exactly as they
// stood when it goes.
class BinaryLeavesEncoded {
 public:
  BinaryLeavesEncoded(MimeMessage2& root, LogBase& log, bool forCrlfForm = true) {
    m_ok = root.encodeBinaryLeavesBase64(m_changed, forCrlfForm, log);
  }
  ~BinaryLeavesEncoded() { MimeMessage2::restoreBinaryLeaves(m_changed); }
  BinaryLeavesEncoded(const BinaryLeavesEncoded&) = delete;
  BinaryLeavesEncoded& operator=(const BinaryLeavesEncoded&) = delete;
  // False when a binary leaf could not be encoded (logged): the text written
  // now would not give its receiver the sender's bytes.
  bool ok() const { return m_ok; }

 private:
  std::vector<MimeMessage2::EncodedLeaf> m_changed;
  bool m_ok = true;
};

// Media types by file extension.
void contentTypeFromFilename(const char* fileName, StringBuffer& out);
void contentTypeFromExtension(const char* ext, StringBuffer& out);
const char* contentTypeByExtension(const char* ext);
bool isTextualContentType(const char* mediaType);
const char* contentTypeTableEntry(int index);
const char* extensionTableEntry(int index);

// The file-name part of a name from a message: directories, drive letters
// and ".." removed, so it can only name a file inside the target directory.
std::string safeLeafFileName(const char* name);

}  // namespace varnok
