// The PDF tokenizer, cross-reference reader, streams and object streams, on
// small hand-made files; the JPEG writer's segment size limit.
#include "docsig/pdf_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compress/varnok_deflate.h"
#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "core/varnok_log.h"
#include "docsig/xmp_container.h"

using namespace varnok;

namespace {

// A log that keeps its text for the checks.
struct TestLog : VarnokLog {
  TestLog() { setKeepText(true); }
};

std::string logText(VarnokLog& log) {
  StringBuffer t;
  log.appendText(t);
  return std::string(t.getString(), t.length());
}

// Looks for the code in the kept log text, so these checks depend on the wording "pdfParseError: "
// as well as on the number.
bool hasCode(VarnokLog& log, int code) {
  return logText(log).find("pdfParseError: " + std::to_string(code)) != std::string::npos;
}

std::string deflate(const std::string& s) {
  DataBuffer in, out;
  LogNull log;
  in.append(s.data(), static_cast<uint32_t>(s.size()));
  VarnokDeflate::deflateDb(true, in, out, 6, nullptr, log);
  return std::string(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

// A file of numbered object bodies with a classic table (standard layout).
std::string makePdf(const std::vector<std::string>& bodies, const std::string& trailerExtra = "") {
  // The first two lines take 9 and 6 bytes, so object 1 starts at offset 15. PdfXref below
  // searches for that very number, so a change here must be carried over there.
  std::string out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  std::vector<size_t> offs;
  for (size_t i = 0; i < bodies.size(); ++i) {
    // The offset is taken before the object is appended, so it points at the "N 0 obj" that the
    // table entry must lead to.
    offs.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (size_t o : offs) {
    // An entry is exactly 20 bytes, 10 digits, 5 digits, the letter, the separators and a two-byte
    // ending, because classic tables are read by fixed width.
    snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  // The root is fixed to object 1, so the first body must be a catalog. trailerExtra goes in as it
  // is and brings its own leading space.
  out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R" + trailerExtra +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Loads a file image in its constructor and keeps the document and its log together, so that a
// check can fetch objects and then read what was logged. Tests look at ok before fetching.
struct Loaded {
  _vnPdf pdf;
  TestLog log;
  bool ok = false;
  explicit Loaded(const std::string& file) {
    DataBuffer b;
    b.append(file.data(), static_cast<uint32_t>(file.size()));
    ok = pdf.initFromBytes(b, log);
  }
  PdfObjPtr get(uint32_t n) { return pdf.fetchPdfObject(n, 0, log); }
  // The parameter ok hides the member of the same name: it reports the decoding, not the load. A
  // failure returns an empty string, as an empty stream does, so only the flag tells them apart.
  // The bytes are copied into the result because d may point into the local buffer.
  std::string stream(uint32_t n, bool* ok = nullptr) {
    PdfObjPtr o = get(n);
    DataBuffer out;
    const unsigned char* d = nullptr;
    uint32_t len = 0;
    bool r = o && o->decodeStreamData2(pdf, n, 0, false, false, out, d, len, log);
    if (ok) *ok = r;
    return r ? std::string(reinterpret_cast<const char*>(d), len) : std::string();
  }
};

const char* kCatalog = "<< /Type /Catalog >>";

// The scan moves p to the end of one object and copies its raw text, so /A#20B keeps its escape.
// Two numbers become a reference only when an R follows: "12 0 obj" consumes just "12". No
// delimiter is required after a keyword or an R, as "truex" and "12 0 RG" show. A code of 0 means
// that the log isn't checked.
TEST(PdfTokenizer, DirectObjectsScanAsTheyStand) {
  struct Case {
    const char* text;
    bool ok;
    const char* consumed;
    int code;
  };
  const Case cases[] = {
      {"(a(b)c) x", true, "(a(b)c)", 0},
      {"(a\\)b) x", true, "(a\\)b)", 0},
      {"(a", false, "", 3451},
      {"12 0 R x", true, "12 0 R", 0},
      {"12 0 obj", true, "12", 0},
      {"12 0", true, "12", 0},
      {"12 0 RG", true, "12 0 R", 0},
      {"truex", true, "true", 0},
      {"tru", false, "", 3459},
      {"/Type/Page", true, "/Type", 0},
      {"/A#20B ", true, "/A#20B", 0},
      {"1-2 ", true, "1-2", 0},
      {"<< /A [1 (x) <00>] /B << >> >>z", true, "<< /A [1 (x) <00>] /B << >> >>", 0},
      {"<4142", false, "", 3453},
      {"[1 2", false, "", 3456},
      {"@", false, "", 0},
  };
  for (const Case& c : cases) {
    _vnPdf pdf;
    TestLog log;
    std::string text = c.text;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* start = p;
    std::string out;
    // p is passed by reference, so the start has to be remembered separately to measure what was
    // consumed.
    bool ok = pdf.scanDirectObject(p, start + text.size(), &out, nullptr, log);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (ok) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start)),
                c.consumed);
      EXPECT_EQ(out, c.consumed) << c.text;
    }
    if (c.code) {
      EXPECT_TRUE(hasCode(log, c.code)) << c.text << logText(log);
    }
  }
}

// The limit is tested on both sides: 500 open brackets are accepted, 501 refused. It bounds the
// depth that a hostile or damaged file can demand.
TEST(PdfTokenizer, NestingStopsAt500Levels) {
  for (int depth : {500, 501}) {
    std::string text = std::string(depth, '[') + std::string(depth, ']');
    _vnPdf pdf;
    TestLog log;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    EXPECT_EQ(pdf.scanDirectObject(p, p + text.size(), nullptr, nullptr, log), depth == 500);
  }
}

TEST(PdfTokenizer, StringBytes) {
  struct Case {
    // std::string rather than a C string, because the expected bytes may include a zero byte.
    std::string text;
    bool ok;
    std::string bytes;
  };
  // Edge cases: an unknown escape just loses its backslash, and a backslash before a line end
  // joins the lines. Octal 777 is 511, of which the low eight bits, 255, remain. A lone hex digit
  // is completed with a zero, so <4> is 0x40. In "(\)" the closing parenthesis is escaped, so the
  // string has no end.
  const Case cases[] = {
      {"(\\101)", true, "A"},
      {"(\\0)", true, std::string(1, '\0')},
      {"(\\x)", true, "x"},
      {"(\\)", false, ""},
      {"(a\\\nb)", true, "ab"},
      {"(a\nb)", true, "a\nb"},
      {"(\\n\\r\\t\\b\\f\\(\\)\\\\)", true, "\n\r\t\b\f()\\"},
      {"(a(b)c)", true, "a(b)c"},
      {"(\\777)", true, "\xff"},
      {"<48656C6C6F>", true, "Hello"},
      {"<48 65 6c>", true, "Hel"},
      {"<>", true, ""},
      {"<4>", true, "\x40"},
      {"x", false, ""},
  };
  for (const Case& c : cases) {
    TestLog log;
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(c.text.data());
    EXPECT_EQ(decodeStringBytes(p, p + c.text.size(), out, log), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
    }
  }
}

// Object numbers are unsigned 32-bit: 4294967295 is the largest accepted, and one more returns
// null instead of wrapping to 0. A comment between the two numbers counts as whitespace.
// pdfParseInteger refuses fractions and values beyond 64 bits.
TEST(PdfTokenizer, NumbersAreChecked) {
  uint32_t a = 0, b = 0;
  const std::string big = "4294967296 0";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(big.data());
  EXPECT_EQ(parseTwoNumbers(p, p + big.size(), a, b), nullptr);
  const std::string ok = "4294967295 %c\n 7";
  p = reinterpret_cast<const unsigned char*>(ok.data());
  ASSERT_NE(parseTwoNumbers(p, p + ok.size(), a, b), nullptr);
  EXPECT_EQ(a, 4294967295u);
  EXPECT_EQ(b, 7u);
  int64_t v = 0;
  EXPECT_TRUE(pdfParseInteger("-17", 3, v));
  EXPECT_EQ(v, -17);
  EXPECT_FALSE(pdfParseInteger("1.5", 3, v));
  EXPECT_FALSE(pdfParseInteger("99999999999999999999", 20, v));
}

TEST(PdfStreams, DataStartsAfterOneEndOfLine) {
  struct Case {
    std::string head;  // between the dictionary and the data
    std::string data;
    int length;
    bool ok;
  };
  // Exactly one line end is dropped after the keyword: with "\r\n" and then "\r\nhi", the second
  // pair belongs to the data, as does a leading space. A wrong length is noticed because endstream
  // must follow the data: length 7 on "hello" swallows the line end and the "e", while length 4
  // leaves an "o" in front.
  const Case cases[] = {
      {"stream\r\n", "hello", 5, true},  {"stream\n", "hello", 5, true},
      {"stream\r", "hello", 5, true},    {"stream\n", " hello", 6, true},
      {"stream\r\n", "\r\nhi", 4, true}, {"stream\n", "", 0, true},
      {"stream\n", "hello", 7, false},   {"stream\n", "hello", 4, false},
  };
  for (const Case& c : cases) {
    std::string body =
        "<< /Length " + std::to_string(c.length) + " >>" + c.head + c.data + "\nendstream";
    Loaded l(makePdf({kCatalog, body}));
    ASSERT_TRUE(l.ok) << logText(l.log);
    bool ok = false;
    std::string got = l.stream(2, &ok);
    EXPECT_EQ(ok, c.ok) << body;
    if (c.ok) {
      EXPECT_EQ(got, c.data) << body;
    }
  }
}

// The length may stand in another object, here object 3. When it refers to the stream itself,
// fetching object 2 would need object 2 first, and the reader must stop with a message instead of
// recursing.
TEST(PdfStreams, LengthByReferenceAndItsLoops) {
  Loaded l(makePdf({kCatalog, "<< /Length 3 0 R >>\nstream\nhello\nendstream", "5"}));
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.stream(2), "hello");
  Loaded self(makePdf({kCatalog, "<< /Length 2 0 R >>\nstream\nhello\nendstream"}));
  // Starts as true, so that the false expected below must have been written by the call.
  bool ok = true;
  self.stream(2, &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(logText(self.log).find("needed by its own fetch"), std::string::npos);
}

TEST(PdfStreams, FlateAndPredictor) {
  // Two rows of five samples under the PNG "Up" predictor; a shorter tail is ignored.
  std::string rows = std::string("\x02\x01\x02\x03\x04\x05\x02\x01\x01\x01\x01\x01", 12);
  struct Case {
    std::string raw;
    std::string parms;
    bool ok;
    std::string want;
  };
  // A row is one tag byte and five columns. Tag 2 adds the row above, with zeros above the first:
  // 1 2 3 4 5, then 1 added to each gives 2 3 4 5 6. So 12 bytes become 10. The extra 07 is less
  // than a row of six and is dropped, while a row with tag 3 makes the decoding fail.
  const Case cases[] = {
      {rows, "/DecodeParms << /Predictor 12 /Columns 5 >>", true,
       "\x01\x02\x03\x04\x05\x02\x03\x04\x05\x06"},
      {rows + "\x07", "/DecodeParms << /Predictor 12 /Columns 5 >>", true,
       "\x01\x02\x03\x04\x05\x02\x03\x04\x05\x06"},
      {std::string("\x03\x01\x02\x03\x04\x05", 6), "/DecodeParms << /Predictor 12 /Columns 5 >>",
       false, ""},
      {"plain text", "", true, "plain text"},
  };
  for (const Case& c : cases) {
    std::string z = deflate(c.raw);
    std::string body = "<< /Filter /FlateDecode " + c.parms + " /Length " +
                       std::to_string(z.size()) + " >>\nstream\n" + z + "\nendstream";
    Loaded l(makePdf({kCatalog, body}));
    ASSERT_TRUE(l.ok);
    bool ok = false;
    std::string got = l.stream(2, &ok);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(got, c.want);
    }
  }
  // A one-element filter array, and a one-element parameter array beside it, read as the
  // name and the dictionary.
  const Case arrays[] = {
      {"abc", "/Filter [/FlateDecode]", true, "abc"},
      {"abc", "/Filter [ /FlateDecode ] /DecodeParms [null]", true, "abc"},
      {rows, "/Filter [/FlateDecode] /DecodeParms [<< /Predictor 12 /Columns 5 >>]", true,
       "\x01\x02\x03\x04\x05\x02\x03\x04\x05\x06"},
  };
  for (const Case& c : arrays) {
    std::string z = deflate(c.raw);
    Loaded l(makePdf({kCatalog, "<< " + c.parms + " /Length " + std::to_string(z.size()) +
                                    " >>\nstream\n" + z + "\nendstream"}));
    EXPECT_EQ(l.stream(2), c.want) << c.parms;
  }
  // Other predictors and arrays of several filters are handed back as stored.
  for (const char* f : {"/Filter /FlateDecode /DecodeParms << /Predictor 2 >>",
                        "/Filter [/FlateDecode /FlateDecode]",
                        "/Filter /FlateDecode /DecodeParms << /Columns 0 >>"}) {
    std::string z = deflate("abc");
    Loaded l(makePdf({kCatalog, std::string("<< ") + f + " /Length " + std::to_string(z.size()) +
                                    " >>\nstream\n" + z + "\nendstream"}));
    // A failed decode would return an empty string, so equality with the compressed bytes also
    // shows that the call succeeded.
    EXPECT_EQ(l.stream(2), z) << f;
  }
}

TEST(PdfStreams, ObjectStreamsAndTheirChecks) {
  // Builds a file whose object 3 lives inside object stream 2. The caller chooses the stream's
  // data and dictionary and the stream number and index that the cross-reference gives for object
  // 3, so each of them can be made wrong by itself.
  auto objstmFile = [](const std::string& data, const std::string& dictExtra, int index,
                       uint32_t stmNum) {
    // Objects: 1 catalog, 2 the object stream, 3 compressed (index); a cross-reference stream.
    std::string out = "%PDF-1.5\n";
    size_t o1 = out.size();
    out += "1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    size_t o2 = out.size();
    out += "2 0 obj\n<< /Type /ObjStm " + dictExtra + " /Length " + std::to_string(data.size()) +
           " >>\nstream\n" + data + "\nendstream\nendobj\n";
    size_t xs = out.size();
    // One row in the layout /W [1 2 1]: type, a two-byte field with the high byte first, and a
    // last byte. Offset 300 is stored as 01 2c, so the file must stay below 65536 bytes.
    auto row = [](int t, uint32_t a, int g) {
      return std::string{static_cast<char>(t), static_cast<char>(a >> 8), static_cast<char>(a),
                         static_cast<char>(g)};
    };
    // Rows stand for objects 0 to 4 in order. The last is the cross-reference stream itself, and
    // the free entry has 255 because its last field is one byte wide.
    std::string raw =
        row(0, 0, 255) + row(1, o1, 0) + row(1, o2, 0) + row(2, stmNum, index) + row(1, xs, 0);
    out += "4 0 obj\n<< /Type /XRef /Size 5 /W [1 2 1] /Root 1 0 R /Length " +
           std::to_string(raw.size()) + " >>\nstream\n" + raw + "\nendstream\nendobj\nstartxref\n" +
           std::to_string(xs) + "\n%%EOF\n";
    return out;
  };
  {
    // The header "3 0 " says that object 3 starts at offset 0, counted from /First. The header is
    // four bytes long, hence /First 4.
    Loaded l(objstmFile("3 0 (in the stream)", "/N 1 /First 4", 0, 2));
    ASSERT_TRUE(l.ok) << logText(l.log);
    PdfObjPtr o = l.get(3);
    ASSERT_TRUE(o);
    std::string s;
    EXPECT_TRUE(o->getStringValue(l.pdf, s, l.log));
    EXPECT_EQ(s, "in the stream");
    EXPECT_FALSE(l.pdf.fetchPdfObject(3, 1, l.log));  // a compressed object has generation 0
    EXPECT_TRUE(hasCode(l.log, 8867));
  }
  struct Case {
    std::string data, dict;
    int index;
    uint32_t stm;
    int code;
  };
  // In order: a count of zero, a count that is too large, an offset of 90 beyond the data, a
  // different object number, index 1 where there is one object, and object 3 named as its own
  // container.
  const Case cases[] = {
      {"3 0 (x)", "/N 0 /First 4", 0, 2, 5820},
      {"3 0 (x)", "/N 70000 /First 4", 0, 2, 5820},
      {"3 90 (x)", "/N 1 /First 5", 0, 2, 3746},
      {"9 0 (x)", "/N 1 /First 4", 0, 2, 8847},  // the header names another object
      {"3 0 (x)", "/N 1 /First 4", 1, 2, 3783},
      {"3 0 (x)", "/N 1 /First 4", 0, 3, 8848},  // the stream is itself compressed
  };
  for (const Case& c : cases) {
    Loaded l(objstmFile(c.data, c.dict, c.index, c.stm));
    // The load succeeds despite the bad object stream; the error shows when object 3 is fetched.
    ASSERT_TRUE(l.ok);
    EXPECT_FALSE(l.get(3)) << c.dict;
    EXPECT_TRUE(hasCode(l.log, c.code)) << c.code << logText(l.log);
  }
}

TEST(PdfXref, TablesAndTrailers) {
  std::string base = makePdf({kCatalog, "(two)"});
  // The unchanged file must load, so that the failures below can be put down to the one edit made
  // in each case.
  Loaded ok(base);
  ASSERT_TRUE(ok.ok);
  // An entry with a letter other than f or n, an in-use offset past the end, a generation
  // above 65535, a count larger than the bytes that follow.
  struct Case {
    std::string from, to;
    int code;
  };
  // The edits lie at or after the xref keyword, so startxref still leads to the table even where
  // the text grows. The number 0000000015 is the offset of object 1 as makePdf lays it out.
  const Case cases[] = {
      {"00000 n \n", "00000 x \n", 205},
      {"0000000015 00000 n", "0009999999 00000 n", 207},
      {"0000000015 00000 n", "0000000015 70000 n", 207},
      {"xref\n0 3", "xref\n0 300000", 204},
      {"xref\n0 3", "xref\n2147483647 3", 204},
  };
  for (const Case& c : cases) {
    std::string f = base;
    // The first match is replaced, which for "00000 n" is the entry of object 1, since the free
    // entry before it ends in f.
    size_t at = f.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    f.replace(at, c.from.size(), c.to);
    Loaded l(f);
    EXPECT_FALSE(l.ok) << c.to;
    EXPECT_TRUE(hasCode(l.log, c.code)) << c.code << logText(l.log);
  }
  // /ID as two hex strings and as two literal strings gives the same bytes; a reference fails.
  Loaded hex(makePdf({kCatalog}, " /ID [<4142> <43>]"));
  Loaded lit(makePdf({kCatalog}, " /ID [(AB) (C)]"));
  ASSERT_TRUE(hex.ok && lit.ok);
  EXPECT_TRUE(hex.pdf.fileId1().equals(lit.pdf.fileId1()));
  Loaded ref(makePdf({kCatalog}, " /ID 1 0 R"));
  EXPECT_FALSE(ref.ok);
  EXPECT_NE(logText(ref.log).find("trailer /ID contains unexpected value."), std::string::npos);
}

// With the original table, 510 updates make 511 linked sections. The load must still succeed, and
// object 1 can be found without reaching the oldest table because newer sections list it too.
TEST(PdfXref, ClassicPrevChainLongerThan501Stops) {
  std::string f = makePdf({kCatalog});
  // Reads the base file's own table offset from the text; 10 is the length of "startxref" and its
  // line end.
  size_t prev = std::stoul(f.substr(f.rfind("startxref\n") + 10));
  size_t obj1 = f.find("1 0 obj");
  char entry[32];
  snprintf(entry, sizeof entry, "%010zu 00000 n \n", obj1);
  for (int k = 0; k < 510; ++k) {  // each update lists object 1 again
    size_t at = f.size();
    f += "xref\n0 2\n0000000000 65535 f \n" + std::string(entry) +
         "trailer\n<< /Size 2 /Root 1 0 R /Prev " + std::to_string(prev) + " >>\nstartxref\n" +
         std::to_string(at) + "\n%%EOF\n";
    prev = at;
  }
  Loaded l(f);
  EXPECT_TRUE(l.ok);
  EXPECT_TRUE(l.get(1));
}

TEST(PdfDict, Accessors) {
  Loaded l(makePdf(
      {"<< /W [1 2 1] /Five 5 /Ref 3 0 R /Bad [0 /x] /FT /S /T true /F false /L /Length /L 2 >>"}));
  ASSERT_TRUE(l.ok);
  PdfObjPtr o = l.get(1);
  ASSERT_TRUE(o && o->loadDict(l.pdf, l.log));
  std::vector<int64_t> v;
  EXPECT_TRUE(o->dict->getDictArrayIntValues(l.pdf, "/W", v, l.log));
  EXPECT_EQ(v, (std::vector<int64_t>{1, 2, 1}));
  // Each fails for its own reason: a number instead of an array, a reference to an object that
  // isn't there, a name after a valid 0, and a missing key. The output must stay empty, even for
  // /Bad, where the first element was fine.
  for (const char* k : {"/Five", "/Ref", "/Bad", "/Missing"}) {
    v.clear();
    EXPECT_FALSE(o->dict->getDictArrayIntValues(l.pdf, k, v, l.log)) << k;
    EXPECT_TRUE(v.empty());
  }
  EXPECT_FALSE(o->dict->valueEquals("/FT", "/Sig"));  // whole values are compared
  EXPECT_TRUE(o->dict->valueEquals("/FT", "/S"));
  EXPECT_TRUE(o->dict->valueEquals("/L", "/Length"));  // the first of a doubled key
  // b goes from false to true and back to false, so both calls are shown to write their result.
  bool b = false;
  EXPECT_TRUE(o->dict->getDictBool(l.pdf, "/T", b, l.log) && b);
  EXPECT_TRUE(o->dict->getDictBool(l.pdf, "/F", b, l.log) && !b);
}

TEST(PdfWriter, ObjectsAndDictionaries) {
  _vnPdf pdf;
  TestLog log;
  auto obj = std::make_shared<_vnPdfIndirectObj3>();
  obj->objNum = 5;
  obj->kind = kPdfBool;
  obj->boolValue = true;
  DataBuffer out;
  ASSERT_TRUE(obj->writeToDb3(pdf, out, log));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()),
            "5 0 obj\rtrue\rendobj\r");
  // Name lengths are passed explicitly. In the output a name value follows its key directly
  // because its slash separates them, whereas the number 3 needs a space.
  _vnPdfDict d;
  d.addEntry("/Type", 5, "/Page", 5, 0);
  d.addEntry("/Count", 6, "3", 1, 0);
  DataBuffer dout;
  ASSERT_TRUE(d.dictWriteToDb(pdf, dout, log));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dout.getData()), dout.getSize()),
            "<</Type/Page/Count 3>>");
}

TEST(XmpJpeg, SegmentSizeLimit) {
  // SOI, then an empty scan: a new packet goes right before SOS.
  const std::string ns = "http://ns.adobe.com/xap/1.0/";
  // The segment's two-byte length counts itself, the 28-byte namespace, a zero byte and the
  // packet: 2 + 28 + 1 + 65504 = 65535, the largest value it can hold. One more byte must be
  // refused, not wrapped.
  for (size_t n : {65504u, 65505u}) {
    DataBuffer src;
    src.append("\xff\xd8\xff\xda\x00\x02\xff\xd9", 8);
    XmpItems items;
    auto it = std::make_unique<_vnXmpItem>();
    it->packet = std::string(n, 'x');
    items.push_back(std::move(it));
    _vnJpeg jpeg;
    DataBuffer out;
    TestLog log;
    bool ok = jpeg.writeJpeg(src, out, items, log);
    EXPECT_EQ(ok, n == 65504u) << n;
    if (ok) {
      // The 8 source bytes, 4 for marker and length, then the contents. The length field is at
      // bytes 4 and 5, after the two-byte SOI and the two-byte marker.
      EXPECT_EQ(out.getSize(), 8u + 4 + ns.size() + 1 + n);
      EXPECT_EQ(out.getData()[4] * 256 + out.getData()[5], 65535);
    } else {
      EXPECT_NE(logText(log).find("XMP is too large for a JPG segment."), std::string::npos);
    }
  }
}

}  // namespace
