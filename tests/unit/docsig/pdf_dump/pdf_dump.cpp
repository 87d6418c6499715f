// pdf_dump [--user PW] [--owner PW] [--no-data] [--pages] FILE
// Prints the effective cross-reference entry of each object number and each
// object in use as one JSON line: the bridge from the reader to the oracle
// tests. Values: null, true/false, {"n": text}, {"name": text}, {"s": hex},
// [..], {"d": {key: value}}, {"r": [num, gen]}; a stream's line adds "data"
// (hex of its data, decoded as the reader decodes, else as stored) and
// "decoded" (with --no-data, "length" in place of "data"). Strings of an encrypted document are
// shown decrypted. With --pages the first line is {"pages": N}, the page count of the Pdf
// type's load from memory (its page-tree walk), null when that load fails.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/varnok_log.h"
#include "core/xstring.h"
#include "data/cls_bin_data.h"
#include "docsig/cls_pdf.h"
#include "docsig/pdf_reader.h"
#include "fileio/buffer_files.h"

using namespace varnok;

namespace {

// Views the string's bytes in place, without copying. The pointer holds while the string lives
// unchanged, so a temporary may be passed only within a single expression.
const unsigned char* u(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Appends two lower-case digits per byte, high half first: the byte 0x4a gives "4a".
void hex(const unsigned char* p, size_t n, std::string& out) {
  static const char* d = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out.push_back(d[p[i] >> 4]);
    out.push_back(d[p[i] & 15]);
  }
}

void jsonText(const std::string& s, std::string& out) {
  out.push_back('"');
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

// Turns one top-level object into JSON. num and gen stay those of the top-level object during the
// recursion, because a string nested at any depth is decrypted under the number of the object that
// contains it.
struct Dumper {
  _vnPdf& pdf;
  LogBase& log;
  bool decrypt = false;
  uint32_t num = 0, gen = 0;

  // Appends the JSON of o to out. On false, out may already hold half a value, so the caller has
  // to drop it; main prints an error line instead.
  bool value(const PdfObjPtr& o, std::string& out, int depth) {
    if (depth > 600) return false;
    std::string text;
    switch (o->kind) {
      case kPdfNull:
        out += "null";
        return true;
      case kPdfBool: {
        o->getValueText(pdf, text, log);
        out += text;
        return true;
      }
      case kPdfNumber:
        o->getValueText(pdf, text, log);
        out += "{\"n\":";
        jsonText(text, out);
        out += "}";
        return true;
      case kPdfName:
        o->getValueText(pdf, text, log);
        out += "{\"name\":";
        jsonText(text, out);
        out += "}";
        return true;
      // A reference is written as its two numbers and not followed, so objects that refer to each
      // other cannot make the recursion endless.
      case kPdfRef: {
        o->getValueText(pdf, text, log);
        uint32_t a = 0, b = 0;
        parseTwoNumbers(u(text), u(text) + text.size(), a, b);
        out += "{\"r\":[" + std::to_string(a) + "," + std::to_string(b) + "]}";
        return true;
      }
      case kPdfString: {
        std::string bytes;
        if (!o->getStringValue(pdf, bytes, log)) return false;
        if (decrypt) {
          DataBuffer plain;
          if (!pdf.readerHandler().pdfDecrypt(num, gen, true, u(bytes),
                                              static_cast<uint32_t>(bytes.size()), plain, log))
            return false;
          bytes.assign(reinterpret_cast<const char*>(plain.getData()), plain.getSize());
        }
        out += "{\"s\":\"";
        hex(u(bytes), bytes.size(), out);
        out += "\"}";
        return true;
      }
      case kPdfArray: {
        o->getValueText(pdf, text, log);
        // Steps over the brackets at both ends of the array's text, so "[1 2]" is parsed from "1
        // 2". parseNextObject3 moves p past each element, which is what ends the loop; the
        // whitespace skip before it lets "[ ]" give an empty array.
        const unsigned char* p = u(text) + 1;
        const unsigned char* end = u(text) + text.size() - 1;
        out += "[";
        bool first = true;
        for (p = skipWhitespaceAndComments(p, end); p < end;) {
          PdfObjPtr e = pdf.parseNextObject3(p, end, log);
          if (!e) return false;
          if (!first) out += ",";
          first = false;
          if (!value(e, out, depth + 1)) return false;
        }
        out += "]";
        return true;
      }
      case kPdfDict:
      case kPdfStream: {
        if (!o->loadDict(pdf, log)) return false;
        out += "{\"d\":{";
        bool first = true;
        std::set<std::string> seen;
        for (const _vnPdfDictEntry& e : o->dict->entries) {
          // With a doubled key the first entry wins and later ones are dropped, so the JSON object
          // has no repeated keys: /L /Length /L 2 yields just /L with /Length.
          if (!seen.insert(e.key).second) continue;
          const unsigned char* p = u(e.value);
          PdfObjPtr v = pdf.parseNextObject3(p, p + e.value.size(), log);
          if (!v) return false;
          if (!first) out += ",";
          first = false;
          jsonText(e.key, out);
          out += ":";
          if (!value(v, out, depth + 1)) return false;
        }
        out += "}}";
        return true;
      }
      default:
        return false;
    }
  }
};

// Loads the file a second time through ClsPdf, apart from the _vnPdf that main uses, so the two
// readers can be compared. A file that can't be read and a document that fails to load both give
// null. Both objects are released through their reference counts at the end.
void printPages(const char* path, const std::string& user, const std::string& owner) {
  ClsPdf* p = ClsPdf::createNewCls();
  ClsBinData* bd = ClsBinData::createNewCls();
  XString u, o;
  u.setFromUtf8(user.c_str());
  o.setFromUtf8(owner.c_str());
  p->put_LoadUserPassword(u);
  p->put_LoadOwnerPassword(o);
  bool ok = loadFileUtf8(bd->data, path, nullptr) && p->LoadBd(bd);
  if (ok)
    printf("{\"pages\":%d}\n", p->numPages());
  else
    printf("{\"pages\":null}\n");
  bd->decRefCount();
  p->decRefCount();
}

}  // namespace

// Exit status: 2 without a FILE, 1 when the load fails or at least one object could not be fetched
// or decoded, otherwise 0.
int main(int argc, char** argv) {
  std::string user, owner;
  const char* path = nullptr;
  bool noData = false, pages = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--user") && i + 1 < argc)
      user = argv[++i];
    else if (!strcmp(argv[i], "--owner") && i + 1 < argc)
      owner = argv[++i];
    else if (!strcmp(argv[i], "--no-data"))
      noData = true;
    else if (!strcmp(argv[i], "--pages"))
      pages = true;
    else
      path = argv[i];
  }
  if (!path) {
    fprintf(stderr, "usage: pdf_dump [--user PW] [--owner PW] [--no-data] [--pages] FILE\n");
    return 2;
  }
  // Has to come before the main load, so that the pages line is printed first even when that load
  // fails.
  if (pages) printPages(path, user, owner);
  VarnokLog log;
  log.setKeepText(true);
  _vnPdf pdf;
  pdf.setPasswords(user, owner);
  if (!pdf.initFromFile(path, log)) {
    StringBuffer t;
    log.appendText(t);
    fprintf(stderr, "%s\n", t.getString());
    printf("{\"error\":\"load\"}\n");
    return 1;
  }
  // The encryption dictionary and cross-reference streams hold their strings in the clear.
  uint32_t encNum = 0, encGen = 0;
  std::string encRef;
  // Only a value ending in R is a reference: "12 0 R" sets 12 and 0. A direct dictionary ends in
  // ">" and leaves both at 0.
  if (pdf.getTrailerEntryRawData("/Encrypt", encRef, log) && !encRef.empty() &&
      encRef.back() == 'R')
    parseTwoNumbers(u(encRef), u(encRef) + encRef.size(), encNum, encGen);
  std::set<uint32_t> done;
  int status = 0;
  // The first entry met for a number is printed and later ones are skipped, so the result depends
  // on the order in which subsections() lists them.
  for (const _vnPdfXrefSubSection& ss : pdf.subsections()) {
    for (uint32_t i = 0; i < ss.entryCount; ++i) {
      uint32_t n = ss.firstObjNum + i;
      if (!done.insert(n).second) continue;
      uint8_t t = ss.types[i];
      std::string line =
          "{\"xref\":{\"obj\":" + std::to_string(n) + ",\"type\":" + std::to_string(t);
      // The two arrays change meaning with the type: for type 1 they hold generation and file
      // offset, for type 2 the index within an object stream and the number of that stream.
      if (t == 1)
        line += ",\"gen\":" + std::to_string(ss.genOrIndex[i]) +
                ",\"offset\":" + std::to_string(ss.offsetOrStream[i]);
      if (t == 2)
        line += ",\"stream\":" + std::to_string(ss.offsetOrStream[i]) +
                ",\"index\":" + std::to_string(ss.genOrIndex[i]);
      line += "}}";
      puts(line.c_str());
      if (t == 0) continue;
      uint32_t g = t == 1 ? ss.genOrIndex[i] : 0;
      PdfObjPtr o = pdf.fetchPdfObject(n, g, log);
      std::string out = "{\"obj\":[" + std::to_string(n) + "," + std::to_string(g) + "],\"value\":";
      Dumper d{pdf, log};
      // Strings from an object stream are left alone because that stream was decrypted as a whole.
      // The test of o comes before its flags are read, since a failed fetch gives null.
      d.decrypt = pdf.readerHandler().encryptsStrings() && o && !(o->flags & kPdfFlagInObjStm) &&
                  !(n == encNum && g == encGen) && !(o->flags & kPdfFlagTrailer);
      if (d.decrypt && o->kind == kPdfStream && o->loadDict(pdf, log) &&
          o->dict->valueEquals("/Type", "/XRef"))
        d.decrypt = false;
      d.num = n;
      d.gen = g;
      // One bad object costs one error line and the exit status; the loop goes on with the next
      // number.
      if (!o || !d.value(o, out, 0)) {
        printf("{\"obj\":[%u,%u],\"error\":\"fetch\"}\n", n, g);
        status = 1;
        continue;
      }
      if (o->kind == kPdfStream) {
        auto* o2 = static_cast<_vnPdfObject2*>(o.get());
        std::string filter;
        uint32_t pr = 1, co = 1;
        bool undecodable = o2->isUndecodable(pdf, filter, pr, co, log);
        DataBuffer buf;
        // data may point into buf, so buf must stay alive until the hex has been written.
        const unsigned char* data = nullptr;
        uint32_t len = 0;
        if (!o->decodeStreamData2(pdf, n, g, false, false, buf, data, len, log)) {
          printf("{\"obj\":[%u,%u],\"error\":\"decode\"}\n", n, g);
          status = 1;
          continue;
        }
        out += ",\"decoded\":";
        // "true" needs a filter that was really undone. A stream without a filter reports false,
        // although its data is complete.
        out += filter.empty() || undecodable || o2->staysEncrypted(pdf, false) ? "false" : "true";
        if (noData) {
          out += ",\"length\":" + std::to_string(len);
        } else {
          out += ",\"data\":\"";
          hex(data, len, out);
          out += "\"";
        }
      }
      out += "}";
      puts(out.c_str());
    }
  }
  return status;
}
