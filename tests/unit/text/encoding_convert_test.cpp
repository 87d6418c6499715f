// The conversion engine: its routes, byte-order marks, special code pages,
// and what each error action makes of input that cannot be converted.
#include "text/encoding_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "python_runner.h"
#include "text/code_page_tables.h"

using namespace varnok;
using varnok::testing::fromHex;
using varnok::testing::toHex;

namespace {

// The two flags are independent. An unmapped source byte gives ok true with hadErrors true, a
// character the target lacks gives false and true, and UTF-16 input of odd length gives false and
// false.
struct Result {
  std::string out;
  bool ok = false;
  bool hadErrors = false;
};

// The constructor is implicit and has defaults, so a table row can end in {2} or {1, "?"} and a
// row without settings gets action 0.
struct Settings {
  Settings(int a = 0, std::string r = {}, int cp = 0)
      : action(a), replacement(std::move(r)), alt(cp) {}
  // As the table shows, 0 drops what cannot be converted, 1 writes the replacement, 2 writes a hex
  // reference, 6 converts through the alternate page, 7 passes the source bytes through, and 8
  // turns a bad source byte into a unit of the same value.
  int action;
  std::string replacement;
  // Read by action 6. With 0 there is no alternate and the character is dropped: 61e4b8ad62 to
  // 1252 gives 6162, but with 65001 the three middle bytes come through as UTF-8.
  int alt;
};

// A new converter is made for each call, so neither settings nor error state can pass from one
// case to the next. The settings must be in place before EncConvert runs, and hadErrors is read
// after it.
Result run(int from, int to, const std::string& in, const Settings& s = {}) {
  EncodingConvert conv;
  conv.setErrorAction(s.action);
  conv.setAltToCodePage(s.alt);
  // The replacement travels with its length instead of ending at a NUL, because replacements for
  // wide targets contain zero bytes, such as 00 3F for a question mark in UTF-16BE.
  conv.setReplacementBytes(reinterpret_cast<const unsigned char*>(s.replacement.data()),
                           static_cast<int>(s.replacement.size()));
  LogNull log;
  DataBuffer out;
  Result r;
  r.ok = conv.EncConvert(from, to, reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<uint32_t>(in.size()), out, log);
  r.hadErrors = conv.hadErrors();
  r.out.assign(reinterpret_cast<const char*>(out.getData()), out.getSize());
  return r;
}

// The constructor gives the settings a default, which lets most rows stop after the two flags.
struct Case {
  Case(const char* w, int f, int t, const char* in, const char* out, bool o, bool e,
       Settings s = {})
      : what(w), from(f), to(t), inHex(in), outHex(out), ok(o), hadErrors(e), settings(s) {}
  const char* what;
  int from, to;
  // Input and expected output are hex text, so NUL bytes and malformed sequences can be written
  // and a mismatch prints readably. For example 41002d4e is A and U+4E2D in UTF-16LE; action 2 to
  // 28591 writes the unit's bytes in memory order, giving A&#x2D4E; as output.
  const char* inHex;
  const char* outHex;
  bool ok, hadErrors;
  Settings settings;
};

// Expected values follow the engine's rules for each route and action.
// clang-format off
const Case kCases[] = {
    {"empty input, even for refused pages", 20, 65001, "", "", true, false},
    {"seven bytes beginning %PDF-1 pass unchanged", 1252, 65001, "255044462d31e9", "255044462d31e9", true, false},
    {"%PDF-1 text into UTF-16 is converted", 65001, 1200, "255044462d312e34", "25005000440046002d0031002e003400", true, false},
    {"%PDF-1 text into UTF-32BE is converted", 1252, 12001, "255044462d312e34", "000000250000005000000044000000460000002d000000310000002e00000034", true, false},
    {"source 0 copies", 0, 65001, "e9", "e9", true, false},
    {"target 0 copies", 1252, 0, "e9", "e9", true, false},
    {"an encoding id is refused", 20, 65001, "41", "", false, false},
    {"37 is EBCDIC", 37, 65001, "c1", "41", true, false},
    {"a UTF-16 mark alone", 1200, 65001, "fffe", "", true, false},
    {"1200 beginning FE FF is big-endian", 1200, 65001, "feff0041", "41", true, false},
    {"1201 beginning FF FE is little-endian", 1201, 65001, "fffe4100", "41", true, false},
    {"UTF-8 to 1252", 65001, 1252, "41c3a9e282ac", "41e980", true, false},
    {"1252 to UTF-8", 1252, 65001, "41e980", "41c3a9e282ac", true, false},
    {"a UTF-8 mark is skipped", 65001, 1252, "efbbbf41", "41", true, false},
    {"action 0 drops", 1200, 28591, "2d4e", "", false, true},
    {"action 2: reference, memory order", 1200, 28591, "41002d4e", "41262378324434453b", false, true, {2}},
    {"action 1 writes the replacement", 1200, 28591, "2d4e", "3f", false, true, {1, "?"}},
    {"action 1 without replacement drops", 1200, 28591, "2d4e", "", false, true, {1}},
    {"action 7 passes the unit through", 1200, 28591, "2d4e", "2d4e", false, true, {7}},
    {"action 8 makes a byte its own unit", 1252, 1200, "4181", "41008100", true, true, {8}},
    {"action 8 is action 0 for a unit", 1200, 1252, "2d4e", "", false, true, {8}},
    {"US-ASCII to UTF-8 keeps NUL, removes high bytes", 20127, 65001, "616263e90064", "6162630064", true, false},
    {"US-ASCII to 1252 passes every byte", 20127, 1252, "41e980", "41e980", true, false},
    {"UTF-8 to UTF-16BE", 65001, 1201, "41", "0041", true, false},
    {"an unserved page to UTF-16BE", 20000, 1201, "41", "", false, true},
    {"UTF-8 to UTF-32BE", 65001, 12001, "41", "00000041", true, false},
    {"UTF-8 to UTF-32LE", 65001, 12000, "f09f9880", "00f60100", true, false},
    {"UTF-32BE with its mark", 12001, 65001, "0000feff0001f600", "f09f9880", true, false},
    {"UTF-32LE with a BE mark", 12000, 65001, "0000feff00000041", "41", true, false},
    {"Mac Arabic digits in visual order", 10004, 65001, "b1b2", "3231", true, false},
    {"Arabic-Indic digits to 1256", 1200, 1256, "6306", "33", true, false},
    {"UTF-16 NUL units are kept", 1200, 65001, "410000004200", "410042", true, false},
    {"a lone low surrogate has no UTF-8 form", 1200, 65001, "00dc", "", false, true},
    {"a lone surrogate meets the error action", 1200, 65001, "410000d8", "413f", false, true, {1, "?"}},
    {"UTF-32 above U+10FFFF is unconvertible", 12000, 65001, "4100000000001100", "41", false, true},
    {"a UTF-32 surrogate meets the error action", 12000, 65001, "00d80000", "3f", false, true, {1, "?"}},
    {"a high surrogate before A", 1200, 65001, "3dd84100", "41", false, true},
    {"odd UTF-16 length", 1200, 65001, "410042", "41", false, false},
    // error actions in a conversion through UTF-16 show the source's bytes
    {"pivot: action 2 shows UTF-8", 65001, 1252, "61e4b8ad62", "612623784534423841443b62", false, true, {2}},
    {"pivot: action 7 passes the UTF-8 bytes", 65001, 1252, "61e4b8ad62", "61e4b8ad62", false, true, {7}},
    {"pivot: one error per character", 65001, 1252, "f09f9880", "26237846303946393838303b", false, true, {2}},
    {"pivot: action 1", 65001, 1252, "61e4b8ad62", "613f62", false, true, {1, "?"}},
    {"pivot: action 6 to UTF-8", 65001, 1252, "61e4b8ad62", "61e4b8ad62", false, true, {6, "", 65001}},
    {"pivot: action 6 without an alternate drops", 65001, 1252, "61e4b8ad62", "6162", false, true, {6}},
    {"table to table: action 7 passes the source byte", 1251, 1252, "41c0", "41c0", false, true, {7}},
    {"table to table: action 2", 1251, 1252, "c0", "26237843303b", false, true, {2}},
    {"bad UTF-8 in a pivot", 65001, 1252, "61c34142", "613f4142", true, true, {1, "?"}},
    {"bad UTF-8 references", 65001, 1200, "c0af", "26237843303b26237841463b", true, true, {2}},
    {"an unmapped byte of a table page to UTF-8", 1252, 65001, "4181", "41", true, true},
    {"action 8 to UTF-8", 1252, 65001, "4181", "41c281", true, true, {8}},
    {"action 6 from a code page byte", 1251, 1252, "41c0", "41d090", false, true, {6, "", 65001}},
    // error output keeps its place when the result is post-processed
    {"UTF-16BE keeps replacement bytes as given", 1252, 1201, "4181", "0041003f", true, true, {1, std::string("\0?", 2)}},
    {"ISO-2022-JP with a replacement", 65001, 50220, "e697a5e282ace69cac", "1b2442467c1b28423f1b24424b5c1b2842", false, true, {1, "?"}},
    {"UTF-32 with a replacement", 65001, 12000, "41ff42", "410000003f00000042000000", false, true, {1, std::string("?\0\0\0", 4)}},
    {"Shift-JIS: an ASCII byte after a bad lead byte is kept", 932, 65001, "854142", "3f4142", true, true, {1, "?"}},
    {"Shift-JIS: a bad pair is one character", 932, 65001, "85a042", "3f42", true, true, {1, "?"}},
};
// clang-format on

TEST(EncodingConvert, RoutesAndErrorActions) {
  // EXPECT is used rather than ASSERT so that one failing row does not hide the rows after it; the
  // row's description names the case in the message.
  for (const Case& c : kCases) {
    Result r = run(c.from, c.to, fromHex(c.inHex), c.settings);
    EXPECT_EQ(toHex(r.out), c.outHex) << c.what;
    EXPECT_EQ(r.ok, c.ok) << c.what;
    EXPECT_EQ(r.hadErrors, c.hadErrors) << c.what;
  }
}

TEST(EncodingConvert, ByteOrderMarkEntryPoints) {
  EncodingConvert conv;
  LogNull log;
  DataBuffer out;
  const unsigned char a[] = {'A'};
  EXPECT_TRUE(conv.convertWithBom(65001, 65001, a, 1, out, log));
  EXPECT_EQ(toHex(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize())),
            "efbbbf41");
  DataBuffer out2;
  // The refused page makes the call fail, yet the three bytes of the UTF-8 mark are already in the
  // output. A caller has to look at the return value, since a non-empty buffer does not show
  // success.
  EXPECT_FALSE(conv.convertWithBom(20, 65001, a, 1, out2, log));
  EXPECT_EQ(out2.getSize(), 3u);
  DataBuffer out3;
  // The name is spelled with an underscore and must still resolve to UTF-16BE; the mark then comes
  // out in that byte order, FE FF.
  StringBuffer name("UTF_16BE");
  EXPECT_TRUE(conv.convertToCharsetWithBom(65001, name, a, 1, out3, log));
  EXPECT_EQ(toHex(std::string(reinterpret_cast<const char*>(out3.getData()), out3.getSize())),
            "feff0041");
}

// Records what the engine logs.
class RecordingLog : public LogBase {
 public:
  // Entries become prefixed lines in one string, E for errors and D for data, so a test can search
  // for a whole entry without depending on what else is logged.
  bool logError(const char* t) override {
    text += std::string("E:") + t + "\n";
    return true;
  }
  bool logData(const char* n, const char* v) override {
    text += std::string("D:") + n + "=" + v + "\n";
    return true;
  }
  std::string text;
};

TEST(EncodingConvert, UnknownSourceCharsetIsTakenAsUtf8) {
  EncodingConvert conv;
  RecordingLog log;
  DataBuffer out;
  // The blanks and capitals are deliberate: the log entry checked below holds the name trimmed and
  // in lower case.
  StringBuffer name(" No-Such-Charset ");
  const unsigned char e[] = {0xC3, 0xA9};
  EXPECT_TRUE(conv.convertFromCharset(name, 1252, e, 2, out, log));
  // C3 A9 collapses to the single byte E9 only if it was read as UTF-8; read as a single-byte page
  // it would have given two characters.
  EXPECT_EQ(out.getSize(), 1u);
  EXPECT_EQ(out.byteAt(0), 0xE9);
  EXPECT_NE(log.text.find("E:Unrecognized fromCharset"), std::string::npos);
  EXPECT_NE(log.text.find("D:charsetName=no-such-charset"), std::string::npos);
}

// UTF-8 is decoded strictly; every bad sequence is one error, as in the
// Unicode recommendation (Python's "replace" error handler gives the same).
TEST(EncodingConvert, StrictUtf8LikePython) {
  if (!varnok::testing::havePython()) GTEST_SKIP();
  // Overlong forms, encoded surrogates, values above U+10FFFF, stray continuation bytes and
  // sequences cut short, some of them followed by valid text to show where decoding resumes.
  const char* inputs[] = {"c0af",           "c341",   "eda080",       "f4908080", "e282",
                          "e28241",         "f09f98", "ff",           "80",       "41c3",
                          "61f88880808062", "efbb",   "edbfbf",       "e0808041", "f08f8f8f",
                          "c2c2a9",         "e1bf",   "f1808080f180", "cdb4e2"};
  // One line is printed for each argument, in argument order; the loop below relies on that to
  // pair results with inputs.
  std::string script =
      "import sys\nfor h in sys.argv[1:]:\n"
      "    print(bytes.fromhex(h).decode('utf-8','replace').encode('utf-16-le')"
      ".hex())\n";
  std::string args;
  for (const char* h : inputs) args += std::string(" ") + h;
  // This must be a writable array, because mkstemp replaces the X characters with the name it
  // chose.
  char path[] = "/tmp/varnok_utf8_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
  close(fd);
  std::string expected = varnok::testing::runPythonFile(path, args);
  // The file can go only after Python has finished with it; the results are already in the string.
  unlink(path);
  std::istringstream lines(expected);
  for (const char* h : inputs) {
    std::string want;
    lines >> want;
    // FD FF is U+FFFD in UTF-16LE, the character Python's replace handler inserts, so the number
    // of errors is compared as well as the text. For c0af both sides must give fdfffdff, two
    // errors and not one.
    Result r = run(65001, 1200, fromHex(h), {1, "\xFD\xFF"});
    EXPECT_EQ(toHex(r.out), want) << "input " << h;
    // Malformed source bytes that were replaced do not make the conversion fail.
    EXPECT_TRUE(r.ok);
  }
}

std::string python(const std::string& code) {
  return varnok::testing::runPython("import sys\n" + code);
}

// UTF-16 and UTF-32 in both byte orders, UTF-7, ISO-2022-JP and ISO-2022-KR
// against Python's codecs, both ways.
TEST(EncodingConvert, UnicodeFormsAndIso2022LikePython) {
  if (!varnok::testing::havePython()) GTEST_SKIP();
  // The script derives JIS codes from cp932 codes by arithmetic and keeps a character only where
  // Python's two codecs agree with it, so vendor differences do not enter the comparison. For 88
  // 9F the row is 2 * (88 - 70) = 30 and the cell 9F - 7E = 21, all in hex. Each printed line
  // holds the page number, the text as UTF-8 and the same text in the tested encoding.
  std::string out = python(R"PY(
import codecs
text = "Grüße, Привет, 日本語, 한국어, €, 😀 and A+B-C~\\ \t\r\n"
jis = []
for lead in list(range(0x81, 0xA0)) + list(range(0xE0, 0xF0)):
    for trail in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD)):
        code = bytes([lead, trail])
        try:
            ch = code.decode('cp932')
            iso = ch.encode('iso2022_jp')
        except UnicodeError:
            continue
        j1 = 2 * (lead - (0x70 if lead <= 0x9F else 0xB0)) - (1 if trail < 0x9F else 0)
        j2 = trail - 0x7E if trail >= 0x9F else trail - 0x20 if trail >= 0x80 else trail - 0x1F
        if iso == b'\x1b$B' + bytes([j1, j2]) + b'\x1b(B' and ch.encode('cp932') == code:
            jis.append(ch)
jtext = "ASCII " + "".join(jis[::7]) + "\r\nend " + "".join(jis[3::11]) + "."
ktext = "Korean 한국어 텍스트\r\nline two 가나다 end"
for name, cp, t in (("utf-16-le", 1200, text), ("utf-16-be", 1201, text),
                    ("utf-32-le", 12000, text), ("utf-32-be", 12001, text),
                    ("iso2022_jp", 50220, jtext), ("iso2022_kr", 50225, ktext)):
    print(cp, t.encode('utf-8').hex(), t.encode(name).hex())
print(65000, text.encode('utf-8').hex(), text.encode('utf-7').hex())
)PY");
  std::istringstream in(out);
  int cp;
  std::string utf8Hex, encHex;
  int seen = 0;
  while (in >> cp >> utf8Hex >> encHex) {
    ++seen;
    std::string utf8 = fromHex(utf8Hex), enc = fromHex(encHex);
    // Python's bytes are decoded for each page, and the UTF-8 text is then encoded separately, so
    // an error made alike in both directions cannot cancel itself out.
    Result back = run(cp, 65001, enc);
    EXPECT_EQ(toHex(back.out), utf8Hex) << "decoding " << cp;
    EXPECT_TRUE(back.ok) << cp;
    Result fwd = run(65001, cp, utf8);
    EXPECT_TRUE(fwd.ok) << cp;
    if (cp == 65000) {
      // UTF-7 may write characters directly or encoded: compare by decoding
      std::string check = varnok::testing::runPython("print(bytes.fromhex('" + toHex(fwd.out) +
                                                     "').decode('utf-7').encode('utf-8').hex())");
      // print ends its output with a newline, which is cut off before comparing.
      EXPECT_EQ(check.substr(0, check.find('\n')), utf8Hex) << "UTF-7 written: " << fwd.out;
    } else if (cp == 50225) {
      // the designator may stand at the start of the text or of its line
      std::string check =
          varnok::testing::runPython("print(bytes.fromhex('" + toHex(fwd.out) +
                                     "').decode('iso2022_kr').encode('utf-8').hex())");
      EXPECT_EQ(check.substr(0, check.find('\n')), utf8Hex) << "ISO-2022-KR written";
    } else {
      EXPECT_EQ(toHex(fwd.out), encHex) << "encoding " << cp;
    }
  }
  // Six lines come from the script's loop and one from UTF-7. If Python failed and printed
  // nothing, the loop above would check nothing, and this count is what would fail.
  EXPECT_EQ(seen, 7);
}

TEST(EncodingConvert, Utf7Examples) {
  // A plus sign opens an encoded run, so a literal one is written as +-. The pound sign, 00A3,
  // gives the base64 digits AKM; the hyphen after them is needed because the digit 1 could itself
  // belong to the run. The UTF-8 literal is split so that the 1 is not taken into the hex escape.
  struct {
    const char* utf8;
    const char* utf7;
  } cases[] = {{"A+B", "A+-B"},
               {"\xC2\xA3"
                "1",
                "+AKM-1"},
               {"Hi Mom -", "Hi Mom -"}};
  for (const auto& c : cases) {
    EXPECT_EQ(run(65001, 65000, c.utf8).out, c.utf7);
    EXPECT_EQ(run(65000, 65001, c.utf7).out, c.utf8);
  }
}

TEST(EncodingConvert, Gsm) {
  // Characters of the extension table take two bytes, the escape 1b and a code: the brace gives
  // 1b28 and the euro sign 1b65. Letters without a code may fall back to a base letter, as c3aa
  // does to 65, a plain e, while the multiplication sign and the backquote give nothing. The at
  // sign is code 00, so a zero byte is ordinary output here.
  struct {
    const char* utf8Hex;
    const char* gsmHex;
  } toGsm[] = {{"7b", "1b28"}, {"c3a9", "05"}, {"c3aa", "65"},       {"c390", "44"},
               {"c397", ""},   {"c39e", ""},   {"40245f", "000211"}, {"e282ac", "1b65"},
               {"60", ""},     {"ce94", "10"}};
  for (const auto& c : toGsm) EXPECT_EQ(toHex(run(65001, 55000, fromHex(c.utf8Hex)).out), c.gsmHex);
  // An escape followed by an unknown code gives nothing and takes that code with it, a lone escape
  // at the end is dropped, and so is a byte above 7F, while its neighbours are kept.
  struct {
    const char* gsmHex;
    const char* utf8Hex;
  } fromGsm[] = {{"1b0a", "0c"}, {"1b41", ""}, {"24", "c2a4"}, {"1b", ""}, {"41ff42", "4142"}};
  for (const auto& c : fromGsm)
    EXPECT_EQ(toHex(run(55000, 65001, fromHex(c.gsmHex)).out), c.utf8Hex);
  // through another code page
  EXPECT_EQ(toHex(run(1252, 55000, fromHex("e9")).out), "05");
  // The 1252 checks use a page other than UTF-8 on the far side, in both directions.
  EXPECT_EQ(toHex(run(55000, 1252, fromHex("05")).out), "e9");
}

TEST(EncodingConvert, Iso2022Examples) {
  // ESC $ B switches to the two-byte set and ESC ( B returns to ASCII. Between them 30 21 is one
  // character, which Shift-JIS writes as 88 9F.
  EXPECT_EQ(toHex(run(50220, 932, fromHex("1b244230211b2842")).out), "889f");
  // The return to ASCII has to come before the 41, or the reader would take that byte as half of a
  // two-byte character.
  EXPECT_EQ(toHex(run(932, 50220, fromHex("889f41")).out), "1b244230211b284241");
  // Two half-width bytes, katakana KA and the voiced sound mark, are joined into the single
  // full-width character 25 2C.
  EXPECT_EQ(toHex(run(932, 50220, fromHex("b6de")).out), "1b2442252c1b2842");
  // The header 1b242943 designates the Korean set, 0e shifts into it and 0f shifts out. Inside,
  // the codes are those of page 949 without the high bits: 30 21 is B0 A1.
  EXPECT_EQ(toHex(run(50225, 949,
                      fromHex("1b2429430e3021"
                              "0f41"))
                      .out),
            "b0a141");
  EXPECT_EQ(toHex(run(949, 50225, fromHex("b0a141")).out), "1b2429430e30210f41");
  // the IBM extension rows travel as JIS rows 0x79 to 0x7C and come back
  EXPECT_EQ(toHex(run(932, 50220, fromHex("fa5c")).out), "1b244279211b2842");
  EXPECT_EQ(toHex(run(932, 50220, fromHex("fb40")).out), "1b24427a631b2842");
  EXPECT_EQ(toHex(run(932, 50220, fromHex("fc4b")).out), "1b24427c6e1b2842");
  // The round trip is compared as UTF-8 text and not as Shift-JIS bytes, so it asks that the
  // character survives, whichever code carries it.
  for (const char* code : {"fa5c", "fb40", "fc4b", "fa40", "fa55"}) {
    Result jis = run(50220, 65001, run(932, 50220, fromHex(code)).out);
    EXPECT_TRUE(jis.ok) << code;
    EXPECT_EQ(jis.out, run(932, 65001, fromHex(code)).out) << code;
  }
  // a second call starts in ASCII mode
  EXPECT_EQ(toHex(run(50220, 932, fromHex("3021")).out), "3021");
}

// Eight threads ask for the same page, so that calls may overlap while its tables are being built;
// each must see complete tables and get the right bytes.
TEST(CodePageTables, BuiltOnceUnderRace) {
  std::vector<std::thread> threads;
  // The elements are int because vector<bool> packs its flags into shared words, and threads
  // writing neighbouring flags would then race. Here each thread writes an object of its own.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value since the loop variable changes while threads run; the vector
    // is captured by reference and outlives them because they are joined below.
    threads.emplace_back([t, &ok] {
      Result r = run(65001, 51949, "\xED\x95\x9C\xEA\xB5\xAD");  // two Hangul syllables
      ok[t] = r.ok && r.out == "\xC7\xD1\xB1\xB9";
    });
  }
  // The joins must come before the results are read: they make the threads' writes visible here.
  for (auto& th : threads) th.join();
  for (int v : ok) EXPECT_TRUE(v);
  const HashConvert* table = getHashFromUnicode(51949);
  ASSERT_NE(table, nullptr);
  // A repeated lookup returns the same address, so the table is kept and not built anew.
  EXPECT_EQ(getHashFromUnicode(51949), table);
}

TEST(CodePageTables, SharedAndAliasedPages) {
  // 28591 carries the mappings of 1252
  EXPECT_EQ(toHex(run(28591, 65001, fromHex("80")).out), "e282ac");
  // 52936 shares the tables of 936
  LogNull log;
  // Both tables are ensured before their pointers are compared; two null pointers would also be
  // equal and would prove nothing.
  ASSERT_TRUE(ensureHashFromUnicode(52936, log));
  ASSERT_TRUE(ensureHashFromUnicode(936, log));
  EXPECT_EQ(getHashFromUnicode(52936), getHashFromUnicode(936));
  // 51936 has tables of its own with the same mappings
  ASSERT_TRUE(ensureHashFromUnicode(51936, log));
  // Separate tables show in the differing addresses, and the next line checks that a character
  // nevertheless encodes alike through both.
  EXPECT_NE(getHashFromUnicode(51936), getHashFromUnicode(936));
  EXPECT_EQ(run(65001, 51936, "\xE4\xB8\xAD").out, run(65001, 936, "\xE4\xB8\xAD").out);
  // IBM 924 is Latin-9 in the 1047 layout: the euro sign at 0x9F
  EXPECT_EQ(toHex(run(20924, 65001, fromHex("9fc1")).out), "e282ac41");
  // The same byte 9F is the general currency sign on page 1047, which tells the two layouts apart.
  EXPECT_EQ(toHex(run(1047, 65001, fromHex("9f")).out), "c2a4");
  // unserved pages fail on their side
  EXPECT_FALSE(run(65001, 20000, "A").ok);
  // The unserved page is tried as target and then as source, since each side is looked up in its
  // own direction.
  EXPECT_FALSE(run(20000, 65001, "A").ok);
}

}  // namespace

namespace {

// Arbitrary bytes through every kind of route and action: no crash, no read
// past the input, and conversions to UTF-16 succeed except from UTF-32,
// UTF-7 and ISO-2022-JP, where such bytes are not well formed.
TEST(EncodingConvert, ArbitraryInputIsHandled) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] {
    // The unsigned product wraps by definition. The byte is taken from bits 16 to 23 because the
    // low bits of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    return static_cast<unsigned char>(seed >> 16);
  };
  const int pages[] = {65001, 1200, 1201, 12000, 12001, 65000, 55000, 50220, 50225, 10004,
                       1252,  37,   932,  936,   949,   950,   1361,  51932, 10001, 20127};
  const int targets[] = {65001, 1200, 1201, 12001, 1252, 932, 50220, 50225, 65000, 55000};
  for (int from : pages) {
    std::string in;
    // 700 is a multiple of 4, so the input holds whole UTF-16 and UTF-32 units and the result does
    // not hinge on a cut-off tail. The generator is not restarted, so each source page gets
    // different bytes, which are then reused for its targets and actions.
    for (int i = 0; i < 700; ++i) in.push_back(static_cast<char>(next()));
    for (int to : targets) {
      for (int action : {0, 1, 2, 6, 7, 8}) {
        // The replacement and the alternate page are set for every action, although only some of
        // them use these. With 20 sources, 10 targets and 6 actions this makes 1200 conversions.
        Result r = run(from, to, in, {action, "?", 1252});
        const bool strict = from == 12000 || from == 12001 || from == 65000 || from == 50220;
        if (to == 1200) {
          // Only the route to UTF-16 has a predictable result for such bytes. For the other
          // targets success depends on which characters happen to appear, so there the test asks
          // only that the call returns.
          EXPECT_EQ(r.ok, !strict) << from;
        }
      }
    }
  }
}

}  // namespace
