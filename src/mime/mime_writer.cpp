// The MIME writer: a part tree back to MIME text, walked with an explicit
// stack; and the media types chosen by file extension.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/log_base.h"
#include "fileio/output.h"
#include "mime/header_text.h"
#include "mime/mime_message.h"

namespace varnok {

namespace {

// Ends with an empty line, so the first delimiter starts on a line of its own. Written with sizeof
// minus 1 to leave out the NUL.
const char kPreamble[] = "This is a multi-part message in MIME format.\r\n\r\n";

// The lines its reader takes for the boundary's delimiters.
void appendDelimiter(DataBuffer& out, const CompactText& boundary, bool close) {
  // With abc as the delimiter's boundary the line is --abc, and --abc-- when it closes the
  // multipart. The line break before it is left to the caller, because the first delimiter needs
  // none.
  std::string_view b = delimiterBoundary({boundary.getString(), boundary.length()});
  out.append("--", 2);
  out.append(b.data(), static_cast<uint32_t>(b.size()));
  if (close) out.append("--", 2);
  out.append("\r\n", 2);
}

// A header's lines and the empty line that ends them; an empty header is
// that empty line alone, so its body starts right after it.
void appendHeaderBlock(const StringBuffer& h, DataBuffer& out) {
  out.append(h.getString(), h.length());
  if (h.length()) out.append("\r\n", 2);
  out.append("\r\n", 2);
}

// A null part gives an empty header, so just the empty line goes out and the delimiters around it
// stay well-formed.
void appendHeaderOf(MimeMessage2* p, DataBuffer& out, const char* skipPrefix, LogBase& log) {
  StringBuffer h;
  if (p) p->getHeaderText(h, skipPrefix, log);
  appendHeaderBlock(h, out);
}

// Text staged beyond this goes to the sink of a streamed write.
constexpr uint32_t kStreamFlushAt = 256 * 1024;

}  // namespace

// Called on each turn of the body walk. Without a sink the text simply gathers in out; with one,
// out is emptied once it reaches the limit, so it holds at most the limit plus what one step adds.
bool MimeWriteTarget::stage(DataBuffer& out, LogBase& log) {
  if (!sink || !ok || out.getSize() < kStreamFlushAt) return ok;
  return drain(out, log);
}

// Hands the staged text to the sink, whatever its size. io must be set whenever sink is. A failed
// write leaves ok false, which turns later calls into no-ops that report the failure.
bool MimeWriteTarget::drain(DataBuffer& out, LogBase& log) {
  if (!sink || !ok) return ok;
  if (out.getSize()) ok = sink->writeDb(out, *io, &log);
  // Cleared after a failed write too; ok keeps the failure.
  out.clear();
  return ok;
}

void MimeMessage2::getHeaderText(StringBuffer& out, LogBase& log) {
  getHeaderText(out, nullptr, log);
}

// Appends to out; an invalid part adds nothing. The part's own code page is used for the fields,
// not that of its parent.
void MimeMessage2::getHeaderText(StringBuffer& out, const char* skipPrefix, LogBase& log) {
  if (!isValidPart()) return;
  m_header.getMimeHeader(out, skipPrefix, m_charset.getCodePage(), false, log);
}

void MimeMessage2::writeMimeBodyDb(DataBuffer& out, LogBase& log) {
  MimeWriteTarget none;
  writeMimeBodyTo(out, none, log);
}

// Writes the body of this part and everything below it. Each stack frame is a part with the step
// it has reached; a parent writes a child's delimiter and header before pushing it, so a frame
// writes nothing but its own body. When the child is popped, the parent resumes in the state it
// set beforehand.
void MimeMessage2::writeMimeBodyTo(DataBuffer& out, MimeWriteTarget& target, LogBase& log) {
  const char* skipPrefix = target.skipPrefix;
  // kStart: nothing written yet. kChildren: an ordinary multipart between sub-parts.
  // kSignedSecond: the signed content is out and the signature part follows. kSignedTail: the
  // signature's body is out and the closing delimiter follows.
  enum State { kStart, kChildren, kSignedSecond, kSignedTail };
  struct Frame {
    MimeMessage2* part;
    State state;
    int next;
  };
  std::vector<Frame> stack{{this, kStart, 0}};
  while (!stack.empty()) {
    // A failed sink ends the walk here; getMimeTextTo then reports it through its last drain.
    if (!target.stage(out, log)) return;
    // f refers into the vector, and push_back may move its elements. State and next must therefore
    // be changed before a push, and f must not be used after one.
    Frame& f = stack.back();
    MimeMessage2* p = f.part;
    const CompactText& b = p->m_ct.m_boundary;
    if (f.state == kStart) {
      if (!p->isValidPart()) {
        stack.pop_back();
        continue;
      }
      // A signed part that holds no sub-parts goes out as its body, so the
      // text it holds is not lost. Its signed content goes out as the bytes
      // it came in while nothing in it has changed, else from its tree.
      if (!p->m_parts.empty() && p->isMultipartSigned(log)) {
        appendDelimiter(out, b, false);
        MimeMessage2* first = p->getPart(0);
        // Set before either way on, since both come back to this frame: the raw text at the next
        // turn, the tree once the pushed child is done.
        f.state = kSignedSecond;
        if (first && first->getRawText().getSize()) {
          // The raw text stands for header and body together, so no header is written and no frame
          // pushed. Building it anew could change a byte and break the signature.
          out.appendDb(first->getRawText());
          continue;
        }
        appendHeaderOf(first, out, skipPrefix, log);
        if (first) stack.push_back({first, kStart, 0});
        continue;
      }
      if (p->m_parts.empty()) {
        // A leaf, or a multipart without sub-parts, writes its own body in its transfer encoding.
        p->getMimeBodyEncodedDb(out, log);
        stack.pop_back();
        continue;
      }
      f.state = kChildren;
      continue;
    }
    if (f.state == kSignedSecond) {
      // By the MIME standard this line break belongs to the delimiter, not to the content before
      // it, so it is not among the signed bytes.
      out.append("\r\n", 2);
      appendDelimiter(out, b, false);
      MimeMessage2* second = p->getPart(1);
      if (!second) {
        appendDelimiter(out, b, true);
        stack.pop_back();
        continue;
      }
      appendHeaderOf(second, out, skipPrefix, log);
      f.state = kSignedTail;
      stack.push_back({second, kStart, 0});
      continue;
    }
    // multipart/signed has two body parts by its standard, the content and the signature, so the
    // closing delimiter follows the second.
    if (f.state == kSignedTail) {
      out.append("\r\n", 2);
      appendDelimiter(out, b, true);
      stack.pop_back();
      continue;
    }
    // Ends the previous child's body; before the first child there is nothing to end. Two children
    // A and B give: delimiter, A, line break, delimiter, B, line break, closing delimiter, with
    // next going 0, 1, 2.
    if (f.next > 0) out.append("\r\n", 2);
    if (f.next >= p->getNumParts()) {
      appendDelimiter(out, b, true);
      stack.pop_back();
      continue;
    }
    // next moves on through f here, before the push below may invalidate f.
    MimeMessage2* child = p->m_parts[f.next++];
    appendDelimiter(out, b, false);
    appendHeaderOf(child, out, skipPrefix, log);
    // A null child leaves its delimiter and an empty header in the text, and the walk goes on with
    // the next.
    if (child) stack.push_back({child, kStart, 0});
  }
}

void MimeMessage2::getMimeTextDb(DataBuffer& out, bool bodyOnly, LogBase& log) {
  MimeWriteTarget none;
  getMimeTextTo(out, bodyOnly, none, log);
}

// Header, optional preamble, then body. An invalid part returns false with nothing written;
// otherwise the result is the target's ok, so a failed write at any point of the walk shows here.
bool MimeMessage2::getMimeTextTo(DataBuffer& out, bool bodyOnly, MimeWriteTarget& target,
                                 LogBase& log) {
  LogContextExitor ctx(log, "getMimeTextDb");
  if (!isValidPart()) return false;
  if (!bodyOnly) {
    StringBuffer h;
    getHeaderText(h, target.skipPrefix, log);
    appendHeaderBlock(h, out);
    // The preamble needs sub-parts, as it stands before a first delimiter. It is left out when
    // only the body is asked for; getBodyWithPreambleDb gives the body with it.
    if (m_preamble && !m_parts.empty()) out.append(kPreamble, sizeof kPreamble - 1);
  }
  writeMimeBodyTo(out, target, log);
  // Sends what stayed below the flush limit; without this a short message would never reach its
  // sink.
  return target.drain(out, log);
}

// Unlike getMimeTextDb, which appends, this replaces what out held, since the CRLF conversion
// works on the whole buffer.
bool MimeMessage2::getCanonicalMimeText(DataBuffer& out, LogBase& log) {
  out.clear();
  getMimeTextDb(out, false, log);
  if (out.toCrlfForm()) return true;
  log.logError("Out of memory for the CRLF form of the MIME text.");
  return false;
}

bool MimeMessage2::getCanonicalMimeTextEncoded(DataBuffer& out, LogBase& log) {
  // The guard has to live until the text is written: the return expression is evaluated before its
  // destructor runs.
  BinaryLeavesEncoded encoded(*this, log);
  return encoded.ok() && getCanonicalMimeText(out, log);
}

void MimeMessage2::getMimeSb(StringBuffer& out, bool bodyOnly, LogBase& log) {
  DataBuffer db;
  getMimeTextDb(db, bodyOnly, log);
  // An empty out can take the buffer over; one that already holds text must keep it, so the new
  // text is appended.
  if (!out.length()) {
    out.takeFromDb(db);
    return;
  }
  out.appendN(db.getData(), db.getSize());
}

void MimeMessage2::getBodyWithPreambleDb(DataBuffer& out, LogBase& log) {
  if (!isValidPart()) return;
  if (m_preamble && !m_parts.empty()) out.append(kPreamble, sizeof kPreamble - 1);
  writeMimeBodyDb(out, log);
}

// ---- Media types by extension ----

namespace {

// Entries have the form "type: ext ext", separated by semicolons. Order matters, because a lookup
// takes the first match: cdf stands under two types and gives application/x-cdf. The literals join
// into one string, so a break between two words needs its space. The asterisk is an ordinary word
// here, not a wildcard.
const char kTableA[] =
    "image/jpeg: jpg jpe jpeg; image/gif: gif; text/html: html htm stm; text/plain: txt bas c cpp "
    "h "
    "hpp; text/xml: xml; application/zip: zip; application/pdf: pdf; text/calendar: ics; "
    "application/envoy: evy; application/fractals: fif; application/x-shockwave-flash: swf; "
    "application/futuresplash: spl; application/hta: hta; application/internet-property-tream: "
    "acx; application/mac-binhex40: hqx; application/msword: doc dot; application/octet-stream: "
    "dat * bin class dms exe lha lzh; application/oda: oda; application/olescript: axs; "
    "application/pics-rules: prf; application/pkcs10: p10; application/pkix-crl: crl; "
    "application/postscript: ps ai eps; application/rtf: rtf; application/set-payment-initiation: "
    "setpay; application/set-registration-initiation: setreg; application/vnd.ms-excel: xls xla "
    "xlc xlm xlt xlw; application/vnd.ms-pkicertstore: sst; application/vnd.ms-pkiseccat: cat; "
    "application/vnd.ms-pkistl: stl; application/vnd.ms-powerpoint: ppt pot pps; "
    "application/vnd.ms-project: mpp; application/vnd.ms-works: wps wcm wdb wks; "
    "application/winhlp: hlp; application/x-bcpio: bcpio; application/x-cdf: cdf; "
    "application/x-compress: z; application/x-compressed: tgz; application/x-cpio: cpio; "
    "application/x-csh: csh; application/x-director: dcr dir dxr; application/x-dvi: dvi; "
    "application/x-gtar: gtar; application/x-gzip: gz; application/x-hdf: hdf; "
    "application/x-internet-ignup: ins isp; application/x-iphone: iii; application/x-javascript: "
    "js; application/x-latex: latex; application/x-msaccess: mdb; application/x-mscardfile: crd; "
    "application/x-msclip: clp; application/x-msdownload: dll; application/x-msmediaview: mvb m13 "
    "m14; application/x-msmetafile: wmf; application/x-msmoney: mny; application/x-mspublisher: "
    "pub; application/x-msschedule: scd; application/x-msterminal: trm; application/x-mswrite: "
    "wri; application/x-netcdf: cdf nc; application/x-perfmon: pma pmc pml pmr pmw; "
    "application/x-pkcs12: pfx p12; application/x-pkcs7-certificates: p7b spc; "
    "application/x-pkcs7-certreqresp: p7r; application/x-pkcs7-mime: p7m p7c; "
    "application/pkcs7-mime: p7m p7c; application/x-pkcs7-signature: p7s; application/x-h: sh; "
    "application/x-har: shar; application/x-tuffit: sit; application/x-v4cpio: sv4cpio; "
    "application/x-v4crc: sv4crc; application/x-tar: tar; application/x-tcl: tcl; "
    "application/x-tex: tex; application/x-texinfo: texi texinfo; application/x-troff: roff t tr; "
    "application/x-troff-man: man; application/x-troff-me: me; application/x-troff-ms: ms; "
    "application/x-ustar: ustar; application/x-wais-ource: src; application/x-x509-ca-cert: cer "
    "crt der; application/ynd.ms-pkipko: pko; audio/basic: au snd; audio/mid: mid rmi; "
    "audio/mpeg: mp3; audio/x-aiff: aif aifc aiff; audio/x-mpegurl: m3u; audio/x-pn-realaudio: ra "
    "ram; audio/x-wav: wav; image/bmp: bmp; image/cis-cod: cod; image/ief: ief; image/pipeg: jfif; "
    "image/tiff: tif tiff; image/x-cmu-raster: ras; image/x-cmx: cmx; image/x-icon: ico; "
    "image/x-portable-anymap: pnm; image/x-portable-bitmap: pbm; image/x-portable-graymap: pgm; "
    "image/png: png; image/x-portable-pixmap: ppm; image/x-rgb: rgb; image/x-xbitmap: xbm; "
    "image/x-xpixmap: xpm; image/x-xwindowdump: xwd; message/rfc822: mht mhtml nws; text/css: css; "
    "text/h323: 323; text/iuls: uls; text/richtext: rtx; text/scriptlet: sct; "
    "text/tab-separated-values: tsv; text/csv: csv; text/webviewhtml: htt; text/x-component: htc; "
    "text/x-etext: etx; text/x-vcard: vcf; video/mpeg: mpg mp2 mpa mpe mpeg mpv2; video/quicktime: "
    "mov qt; video/x-la-asf: lsf lsx; video/x-ms-asf: asf asr asx; video/x-msvideo: avi; "
    "video/x-gi-movie: movie; x-world/x-vrml: flr vrml wrl wrz xaf xof";

// Same form as kTableA, but the two disagree in places: js is text/javascript here and
// application/x-javascript there. Merging them would change what lookups return.
const char kTableB[] =
    "image/jpeg: jpg jpeg jpe; image/gif: gif; text/plain: txt dtd java; application/zip: zip; "
    "text/xml: xml; text/html: htm html body; text/javascript: js; application/pdf: pdf; "
    "application/octet-stream: exe bin; audio/mpeg: abs mp1 mp2 mp3 mpa mpega; "
    "application/postscript: ai eps ps; audio/aiff: aif aifc aiff; application/x-aim: aim; "
    "image/x-jg: art; video/x-ms-wmv: wmv; video/x-ms-asf: asf asx; audio/basic: au snd ulw; "
    "video/x-msvideo: avi; video/x-rad-screenplay: avx; application/x-bcpio: bcpio; image/bmp: "
    "bmp dib; application/x-cdf: cdf; application/x-x509-ca-cert: cer; application/java: class; "
    "application/x-cpio: cpio; application/x-csh: csh; text/css: css; application/msword: doc; "
    "text/csv: csv; video/x-dv: dv; application/x-dvi: dvi; text/x-setext: etx; "
    "application/x-gtar: gtar; application/x-gzip: gz; application/x-hdf: hdf; "
    "application/mac-binhex40: hqx hqx; text/x-component: htc; image/ief: ief; "
    "text/vnd.sun.j2me.app-descriptor: jad; application/java-archive: jar; "
    "application/x-java-jnlp-file: jnlp; audio/x-midi: kar mid midi smf; application/x-latex: "
    "latex; audio/x-mpegurl: m3u; image/x-macpaint: mac pnt; application/x-troff-man: man; "
    "application/x-troff-me: me; application/x-mif: mif; video/quicktime: mov qt; "
    "video/x-sgi-movie: movie; video/mpeg: mpe mpeg mpg; video/mpeg2: mpv2; "
    "application/x-wais-source: ms src; application/x-netcdf: nc; application/oda: oda; "
    "application/x-pkcs7-mime: p7m; application/x-pkcs7-signature: p7s; image/x-portable-bitmap: "
    "pbm; image/pict: pct pic pict; image/x-portable-graymap: pgm; audio/x-scpls: pls; image/png: "
    "png; image/x-portable-anymap: pnm; image/x-portable-pixmap: ppm; image/x-photoshop: psd; "
    "image/x-quicktime: qti qtif; image/x-cmu-raster: ras; image/x-rgb: rgb; "
    "application/vnd.rn-realmedia: rm; application/x-troff: roff t tr; application/rtf: rtf; "
    "text/richtext: rtx; application/x-sh: sh; application/x-shar: shar; application/x-sv4cpio: "
    "sv4cpio; application/x-sv4crc: sv4crc; application/x-shockwave-flash: swf; "
    "application/x-tar: tar; application/x-tcl: tcl; application/x-tex: tex; "
    "application/x-texinfo: texi texinfo; image/tiff: tif tiff; text/tab-separated-values: tsv; "
    "application/x-ustar: ustar; image/x-xbitmap: xbm; image/x-xpixmap: xpm; "
    "image/x-xwindowdump: xwd; audio/x-wav: wav; image/vnd.wap.wbmp: wbmp; text/vnd.wap.wml: wml; "
    "application/vnd.wap.wmlc: wmlc; text/vnd.wap.wmls: wmls; application/vnd.wap.wmlscriptc: "
    "wmlscriptc; x-world/x-vrml: wrl; application/x-compress: Z z";

// (media type, extension) pairs in table order.
std::vector<std::pair<std::string, std::string>> parseTable(const char* text) {
  // "image/jpeg: jpg jpe jpeg" becomes three pairs with the same type. Each entry needs its colon:
  // without one, colon + 1 wraps to 0 and the words of the type itself would be read as
  // extensions.
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string s(text);
  size_t pos = 0;
  while (pos < s.size()) {
    size_t end = s.find(';', pos);
    // The last entry has no semicolon after it.
    if (end == std::string::npos) end = s.size();
    std::string entry = s.substr(pos, end - pos);
    size_t colon = entry.find(':');
    std::string type = entry.substr(0, colon);
    while (!type.empty() && type[0] == ' ') type.erase(0, 1);
    size_t e = colon + 1;
    while (e < entry.size()) {
      while (e < entry.size() && entry[e] == ' ') ++e;
      size_t w = entry.find(' ', e);
      if (w == std::string::npos) w = entry.size();
      // Spaces at the end of an entry leave an empty word, which is not stored.
      if (w > e) pairs.emplace_back(type, entry.substr(e, w - e));
      e = w;
    }
    pos = end + 1;
  }
  return pairs;
}

// Parsed at the first call and not changed afterwards, so the c_str() pointers that the lookups
// hand out stay valid while the program runs.
const std::vector<std::pair<std::string, std::string>>& tableA() {
  static const auto t = parseTable(kTableA);
  return t;
}

const std::vector<std::pair<std::string, std::string>>& tableB() {
  static const auto t = parseTable(kTableB);
  return t;
}

}  // namespace

// Searches table B alone, ignoring case. A null or unknown extension gives
// application/octet-stream, the same answer as for exe, so a caller cannot tell "unknown" from
// "binary".
const char* contentTypeByExtension(const char* ext) {
  if (ext)
    for (const auto& [type, e] : tableB())
      if (strcasecmp(e.c_str(), ext) == 0) return type.c_str();
  return "application/octet-stream";
}

// Table A wins and B fills its gaps: java is missing from A and gets text/plain from B. An
// extension neither table knows leaves out empty. ext has no leading dot and must not point into
// out, which is cleared first.
void contentTypeFromExtension(const char* ext, StringBuffer& out) {
  out.clear();
  if (!ext) return;
  for (const auto& [type, e] : tableA())
    if (strcasecmp(e.c_str(), ext) == 0) {
      out.append(type.c_str());
      return;
    }
  const char* b = contentTypeByExtension(ext);
  // From B this type may just mean "not found", so it is dropped. Extensions that A lists under
  // it, such as exe, have already returned above.
  if (strcmp(b, "application/octet-stream") != 0) out.append(b);
}

void contentTypeFromFilename(const char* fileName, StringBuffer& out) {
  out.clear();
  if (!fileName) return;
  // The last dot counts: a.tar.gz is looked up as gz and gives application/x-gzip. A name without
  // a dot leaves out empty.
  const char* dot = strrchr(fileName, '.');
  if (dot) contentTypeFromExtension(dot + 1, out);
}

// text/ is matched as a prefix, the three application types as whole strings, so those must come
// without parameters.
bool isTextualContentType(const char* t) {
  if (!t) return false;
  if (strncasecmp(t, "text/", 5) == 0) return true;
  return strncasecmp(t, "application/", 12) == 0 &&
         (strcasecmp(t, "application/xml") == 0 || strcasecmp(t, "application/json") == 0 ||
          strcasecmp(t, "application/x-javascript") == 0);
}

// Flat view of table A for callers that count up from 0: even indexes give the type, odd ones the
// extension. Index 2 is pair 1's type, image/jpeg, and 3 its extension, jpe. An empty string marks
// the end.
const char* contentTypeTableEntry(int index) {
  const auto& t = tableA();
  if (index < 0) return "";
  size_t pair = static_cast<size_t>(index) / 2;
  if (pair >= t.size()) return "";
  return index % 2 == 0 ? t[pair].first.c_str() : t[pair].second.c_str();
}

// Table B with the order turned round: the extension at even indexes, the type at odd ones. The
// end is a null pointer here, not an empty string.
const char* extensionTableEntry(int index) {
  const auto& t = tableB();
  if (index < 0) return nullptr;
  size_t pair = static_cast<size_t>(index) / 2;
  if (pair >= t.size()) return nullptr;
  return index % 2 == 0 ? t[pair].second.c_str() : t[pair].first.c_str();
}

}  // namespace varnok
