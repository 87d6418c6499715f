/*
 * Pins down how the byte buffer grows, edits, shares and releases its memory. Much of it concerns
 * who owns the block: a buffer may hold its own block, take one over from another object, or look
 * at memory lent by a caller, which it must copy before changing. Other tests fix the exact
 * capacities after growth, the refusal of sizes past 32 bits, and the wiping of secure blocks,
 * which is watched through a hook in the freeing function. Padding is tested in a lenient form,
 * which leaves malformed data and succeeds, and a strict form, which refuses it.
 */
#include "core/data_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "text/text_ops.h"

using namespace varnok;

namespace {

// A log that keeps the error lines, to check the texts.
class ErrorLog : public LogBase {
 public:
  // The bar after each text makes the number of messages part of the comparison: "size is 0|"
  // means exactly one.
  bool logError(const char* text) override {
    errors += text;
    errors += "|";
    return true;
  }
  std::string errors;
};

// Copies by size, so zero bytes are compared too.
std::string bytesOf(const DataBuffer& db) {
  return std::string(reinterpret_cast<const char*>(db.getData()), db.getSize());
}

}  // namespace

TEST(DataBuffer, SingleByteGrowthTiers) {
  struct Case {
    uint32_t before;
    // The extra room depends on the old size: 64 bytes for an empty buffer, 256 below 256, 1024
    // below 1024, and 10000 at 1024. So 255 grows to 511, but 256 to 1280.
    uint32_t capacityAfterOneMore;
  } cases[] = {{0, 64}, {64, 320}, {255, 511}, {256, 1280}, {1023, 2047}, {1024, 11024}};
  for (const Case& c : cases) {
    DataBuffer db;
    if (c.before) {
      // The block is reserved at the exact size and filled, so the next byte has to make it grow.
      db.ensureBuffer(c.before);
      db.appendCharN('a', c.before);
    }
    ASSERT_EQ(db.getCapacity(), c.before);
    db.appendChar('x');
    EXPECT_EQ(db.getCapacity(), c.capacityAfterOneMore) << c.before;
  }
  DataBuffer db;
  for (int i = 0; i < 64; ++i) db.appendChar('a');
  EXPECT_EQ(db.getCapacity(), 64u);
  db.appendTwoBytes('b', 'c');
  EXPECT_EQ(db.getCapacity(), 320u);
}

TEST(DataBuffer, BulkGrowthTiers) {
  std::vector<unsigned char> chunk(30000, 'z');
  DataBuffer a;
  a.append(chunk.data(), 10);
  // A small first append reserves 20000 bytes, while one of 30000 gets just what it needs.
  EXPECT_EQ(a.getCapacity(), 20000u);
  DataBuffer b;
  b.append(chunk.data(), 30000);
  EXPECT_EQ(b.getCapacity(), 30000u);
  b.append(chunk.data(), 1);
  // A full block of 30000 gains 20000 for a bulk append; the single-byte path below adds 10000.
  EXPECT_EQ(b.getCapacity(), 50000u);
  DataBuffer c;
  c.append(chunk.data(), 30000);
  c.appendChar('y');
  EXPECT_EQ(c.getCapacity(), 40000u);

  struct Case {
    // From 50000 bytes up the capacity doubles. In the last row doubling gives 24000000, too
    // little for 25000000 bytes, so the exact need wins.
    uint32_t size, n, capacity;
  } tiers[] = {{50000, 5, 100000},
               {100000, 5, 200000},
               {1000000, 5, 2000000},
               {12000000, 5, 24000000},
               {12000000, 13000000, 25000000}};
  for (const Case& t : tiers) {
    DataBuffer db;
    db.ensureBuffer(t.size);
    db.setSize(t.size);
    std::vector<unsigned char> more(t.n, 'm');
    ASSERT_TRUE(db.append(more.data(), t.n));
    EXPECT_EQ(db.getCapacity(), t.capacity) << t.size << "+" << t.n;
  }
}

TEST(DataBuffer, RefusesToPassFourGiB) {
  // A borrowed view whose size is just under 4 GiB: appends that would pass
  // the limit fail before anything is allocated or written.
  unsigned char tiny[16] = {};
  DataBuffer db;
  // 0xFFFFFFF0 + 32 wraps to 16 in 32 bits, so a test on the wrapped sum would let these calls
  // through. The claimed size is far beyond the real array, so nothing here may read the view's
  // bytes.
  db.borrowData(tiny, 0xFFFFFFF0u);
  unsigned char more[32] = {};
  EXPECT_FALSE(db.append(more, 32));
  EXPECT_FALSE(db.appendCharN('x', 0x20));
  EXPECT_FALSE(db.prepend(more, 32));
  EXPECT_FALSE(db.insertAt(5, more, 32));
  EXPECT_EQ(db.getAppendPtr(32), nullptr);
  EXPECT_EQ(db.getSize(), 0xFFFFFFF0u);
  EXPECT_EQ(db.getData(), tiny);
  db.clear();
  // Clearing a borrowed view drops the pointer, while an owned block is kept for reuse.
  EXPECT_EQ(db.getData(), nullptr);
}

TEST(DataBuffer, BorrowedMemoryIsNeverWrittenOrFreed) {
  unsigned char lender[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  DataBuffer db;
  db.borrowData(lender, 8);
  EXPECT_TRUE(db.isBorrowed());
  // Borrowed memory does not count as allocated.
  EXPECT_EQ(db.getAllocatedSize(), 0u);
  db.shorten(4);
  db.append("XY", 2);  // within the lender's length, but still not written
  EXPECT_EQ(std::memcmp(lender, "abcdefgh", 8), 0);
  EXPECT_FALSE(db.isBorrowed());
  EXPECT_EQ(bytesOf(db), "abcdXY");

  DataBuffer v;
  v.borrowData(lender, 8);
  // The first change moves the view to a block of its own, and later edits work on that.
  v.replaceChar('a', 'A');
  v.reverseBytes();
  EXPECT_EQ(std::memcmp(lender, "abcdefgh", 8), 0);
  EXPECT_EQ(bytesOf(v), "hgfedcbA");

  DataBuffer head;
  head.borrowData(lender, 8);
  // Removing the head just moves the start of the view, so no copy is needed yet.
  head.removeHead(3);
  EXPECT_EQ(bytesOf(head), "defgh");
  EXPECT_TRUE(head.isBorrowed());
  // The caller will free what it receives, so a pointer into the lender must not be handed out.
  unsigned char* released = head.releaseData();  // the caller gets its own copy
  ASSERT_NE(released, lender + 3);
  EXPECT_EQ(std::memcmp(released, "defgh", 5), 0);
  freeBytes(released);

  DataBuffer secret;
  secret.borrowData(lender, 8);
  // Secure clearing wipes owned memory; the lender's bytes are not this buffer's to wipe.
  secret.secureClearWithDeallocate();
  EXPECT_EQ(std::memcmp(lender, "abcdefgh", 8), 0);
}

TEST(DataBuffer, EditingOperations) {
  DataBuffer db;
  db.appendStr("0123456789");
  // Just three bytes follow offset 7, so a request for ten removes those three.
  EXPECT_TRUE(db.removeChunk(7, 10));
  EXPECT_EQ(bytesOf(db), "0123456");  // cut at the offset
  EXPECT_FALSE(db.removeChunk(-1, 2));
  // A count of zero succeeds and changes nothing, while a negative offset is refused.
  EXPECT_TRUE(db.removeChunk(1, 0));
  EXPECT_TRUE(db.removeChunk(1, 2));
  EXPECT_EQ(bytesOf(db), "03456");
  db.keepTail(3);
  EXPECT_EQ(bytesOf(db), "456");
  EXPECT_TRUE(db.insertAt(1, "ab", 2));
  EXPECT_EQ(bytesOf(db), "4ab56");
  EXPECT_TRUE(db.insertAt(0, "<", 1));
  // An offset past the end appends.
  EXPECT_TRUE(db.insertAt(99, ">", 1));
  EXPECT_EQ(bytesOf(db), "<4ab56>");
  db.removeHead(2);
  EXPECT_EQ(bytesOf(db), "ab56>");
  // Asking for more than there is gives 0 instead of wrapping below zero.
  EXPECT_EQ(db.shorten(100), 0u);

  DataBuffer p;
  p.appendStr("tail");
  uint32_t cap = p.getCapacity();
  p.prepend("head-", 5);
  EXPECT_EQ(bytesOf(p), "head-tail");
  EXPECT_EQ(p.getCapacity(), cap);  // it fitted
  DataBuffer q;
  // The block is full with four bytes, so two more in front force a new one.
  q.ensureBuffer(4);
  q.appendStr("tail");
  q.prepend("12", 2);
  EXPECT_EQ(q.getCapacity(), 6u);  // exact, no growth extra

  DataBuffer z;
  z.appendStr("abc");
  EXPECT_TRUE(z.ensureOneNulTerminator());
  EXPECT_EQ(z.getSize(), 4u);
  // Four zeros now end the data and are reduced to one, so the call can be repeated without adding
  // bytes.
  z.appendCharN(0, 3);
  EXPECT_TRUE(z.ensureOneNulTerminator());
  EXPECT_EQ(z.getSize(), 4u);
  DataBuffer e;
  e.ensureOneNulTerminator();
  EXPECT_EQ(e.getSize(), 1u);

  DataBuffer r;
  r.appendStr("a--b--c");
  EXPECT_EQ(r.replaceAllBytes("--", 2, "+", 1), 2u);
  EXPECT_EQ(bytesOf(r), "a+b+c");
  EXPECT_EQ(r.replaceAllBytes("zz", 2, "+", 1), 0u);
  // A null replacement of length 0 deletes each match.
  EXPECT_EQ(r.replaceAllBytes("+", 1, nullptr, 0), 2u);
  EXPECT_EQ(bytesOf(r), "abc");
}

TEST(DataBuffer, OwnershipMoves) {
  DataBuffer a, b;
  a.appendStr("first");
  b.appendStr("second");
  const unsigned char* aBlock = a.getData();
  // This is not a plain swap: a gets the contents of b, while b gets the old block of a with size
  // 0.
  a.exchangeData(b);
  EXPECT_EQ(bytesOf(a), "second");
  EXPECT_EQ(b.getSize(), 0u);
  EXPECT_EQ(b.getData(), aBlock);  // the old block comes back emptied
  DataBuffer c;
  c.takeData(a);
  EXPECT_EQ(bytesOf(c), "second");
  EXPECT_EQ(a.getData(), nullptr);
  DataBuffer copy;
  EXPECT_TRUE(copy.copyFrom(c));
  EXPECT_EQ(bytesOf(copy), "second");
  EXPECT_NE(copy.getData(), c.getData());

  StringBuffer sb;
  sb.appendCharN('s', 100);
  uint32_t sbCap = sb.getAllocatedSize();
  DataBuffer fromSb;
  // The string's block itself moves, so its capacity comes along unchanged; the size leaves out
  // the terminator.
  EXPECT_TRUE(fromSb.takeString(sb));
  EXPECT_EQ(fromSb.getSize(), 100u);
  EXPECT_EQ(fromSb.getCapacity(), sbCap);
  EXPECT_EQ(sb.length(), 0u);

  // The buffer will release this block later, so it has to come from allocBytes.
  void* block = allocBytes(10);
  std::memcpy(block, "0123456789", 10);
  DataBuffer owned;
  // The size is 4 and the capacity 10, so the last six bytes are spare room and not data.
  owned.takeOwnershipSizeCap(block, 4, 10);
  EXPECT_EQ(bytesOf(owned), "0123");
  EXPECT_EQ(owned.getAllocatedSize(), 10u);
}

TEST(DataBuffer, ReadersAtAnIndex) {
  DataBuffer db;
  db.appendUint16Be(0x0102);
  db.appendUint32Le(0x0A0B0C0D);
  db.appendUint64Be(0x1122334455667788ULL);
  db.appendChar(0x7E);
  uint32_t i = 0;
  uint16_t v16;
  uint32_t v32, lo, hi;
  // Each successful read moves i past the value, so the order here must match the appends above.
  // The flag is true for little-endian.
  ASSERT_TRUE(db.parseUint16(i, false, v16));
  EXPECT_EQ(v16, 0x0102);
  ASSERT_TRUE(db.parseUint32(i, true, v32));
  EXPECT_EQ(v32, 0x0A0B0C0Du);
  ASSERT_TRUE(db.parseUint64(i, false, lo, hi));
  EXPECT_EQ(lo, 0x55667788u);
  EXPECT_EQ(hi, 0x11223344u);
  // A mismatch leaves i where it is, so the next line can test the same byte.
  EXPECT_FALSE(db.expectByte(i, 0x7F));
  EXPECT_TRUE(db.expectByte(i, 0x7E));
  unsigned char b;
  // i is now at the end, and the failed read does not move it.
  EXPECT_FALSE(db.readByte(i, b));
  EXPECT_EQ(i, db.getSize());
  i = db.getSize() - 2;
  EXPECT_FALSE(db.parseUint32(i, true, v32));
  EXPECT_EQ(i, db.getSize() - 2);  // not moved
  unsigned char dst[41];
  // The bytes are stored as 01 02; with false they come out in reverse.
  EXPECT_TRUE(db.readBytesAt(false, 0, 2, dst));
  EXPECT_EQ(dst[0], 2);
  EXPECT_FALSE(db.readBytesAt(true, 0, 41, dst));
  DataBuffer u;
  const uint16_t w[] = {'h', 'i', 0};
  u.appendUtf16z(w);
  // The terminator is stored as well: three units, six bytes. A null pointer adds a terminator
  // alone.
  EXPECT_EQ(u.getSize(), 6u);
  EXPECT_TRUE(u.looksLikeUtf16LeAscii());
  u.appendUtf16z(nullptr);
  EXPECT_EQ(u.getSize(), 8u);
}

TEST(DataBuffer, SearchAndTests) {
  DataBuffer db;
  db.appendStr("line one\r\nline two\n");
  // The first line ends in CR LF, so the lone LF at the end is the one found.
  EXPECT_TRUE(db.hasBareLineEnd());
  EXPECT_TRUE(db.containsSubstring("two", 0));
  // The number limits the search to the first 10 bytes and is not a start: "two" begins at 15.
  // Zero means no limit, and is7bit below works the same way.
  EXPECT_FALSE(db.containsSubstring("two", 10));
  bool found = false;
  EXPECT_EQ(db.indexOfBytes("one", 3, found), 5u);
  EXPECT_TRUE(found);
  // Starting at 1 passes over the first "line" and finds the one at 10.
  EXPECT_NE(db.findStrFrom("line", 1), nullptr);
  EXPECT_TRUE(db.endsWithStr("two\n"));
  EXPECT_TRUE(db.beginsWith("line", 4));
  EXPECT_TRUE(db.is7bit(0));
  db.appendChar(0x80);
  EXPECT_FALSE(db.is7bit(0));
  EXPECT_TRUE(db.is7bit(5));

  DataBuffer x, a, b;
  a.appendStr("abc");
  b.appendStr("abcd");
  // XOR needs equal lengths and fails for 3 against 4.
  EXPECT_FALSE(x.setXor(a, b));
  b.shorten(1);
  EXPECT_TRUE(x.setXor(a, b));
  EXPECT_EQ(bytesOf(x), std::string(3, '\0'));
  DataBuffer e1, e2;
  // Two empty inputs are equal in length, so this succeeds and clears the earlier result.
  EXPECT_TRUE(x.setXor(e1, e2));
  EXPECT_EQ(x.getSize(), 0u);

  DataBuffer s;
  s.appendStr("abcdefg");
  s.byteSwap32();
  // The last three bytes do not fill a group of four and are reversed among themselves.
  EXPECT_EQ(bytesOf(s), "dcbagfe");
  s.keepEvenBytes();
  // Counting from 0, the bytes at 0, 2, 4 and 6 stay.
  EXPECT_EQ(bytesOf(s), "dbge");
}

TEST(DataBuffer, Padding) {
  struct Case {
    int scheme, block;
    uint32_t size;
    int appended;
  } cases[] = {{0, 16, 16, 16}, {0, 16, 5, 11}, {0, 8, 8, 8},   {0, 7, 3, 13},
               {1, 16, 16, 16}, {1, 8, 3, 5},   {2, 16, 16, 0}, {2, 16, 10, 6},
               {3, 8, 5, 3},    {4, 16, 1, 15}, {9, 16, 5, 0}};
  for (const Case& c : cases) {
    DataBuffer db;
    db.appendCharN('d', c.size);
    EXPECT_EQ(db.appendPadding(c.scheme, c.block), c.appended)
        << c.scheme << "/" << c.block << "/" << c.size;
    EXPECT_EQ(db.getSize(), c.size + c.appended);
    if (c.appended && (c.scheme == 0 || c.scheme == 1)) {
      // In these two schemes the last byte holds the number of bytes added.
      EXPECT_EQ(db.lastByte(), c.appended);
      EXPECT_TRUE(db.removePadding(c.scheme, c.block, true));
      EXPECT_EQ(db.getSize(), c.size);
    }
    if (c.scheme == 3) {
      EXPECT_EQ(db.lastByte(), 0);
    }
    if (c.scheme == 4) {
      EXPECT_EQ(db.lastByte(), ' ');
    }
  }
  // Lenient removal leaves what is not padding and always succeeds.
  DataBuffer db;
  db.appendCharN('d', 15);
  // 17 is more than the block size, so it cannot be a count.
  db.appendChar(17);
  EXPECT_TRUE(db.removePadding(0, 16));
  EXPECT_EQ(db.getSize(), 16u);
  db.shorten(1);
  db.appendTwoBytes(3, 2);  // last byte 2, but the byte before it is 3
  EXPECT_TRUE(db.removePadding(0, 16));
  EXPECT_EQ(db.getSize(), 17u);
  // Strict removal refuses malformed padding and leaves the data alone.
  EXPECT_FALSE(db.removePadding(0, 16, true));
  EXPECT_EQ(db.getSize(), 17u);
  DataBuffer zero;
  zero.appendCharN(0, 16);
  // Zero is no valid count, because padding has at least one byte. For the same reason the empty
  // buffer below is refused.
  EXPECT_FALSE(zero.removePadding(0, 16, true));
  EXPECT_TRUE(zero.removePadding(0, 16));
  EXPECT_EQ(zero.getSize(), 16u);
  DataBuffer empty;
  EXPECT_FALSE(empty.removePadding(0, 16, true));
  EXPECT_TRUE(empty.removePadding(0, 16));
  DataBuffer one;
  one.appendChar(1);
  // The total length need not be a multiple of the block size; only the padding bytes are judged.
  EXPECT_TRUE(one.removePadding(0, 8, true));
  EXPECT_EQ(one.getSize(), 0u);
}

TEST(DataBuffer, TlsPaddingCheck) {
  struct Case {
    std::vector<unsigned char> bytes;
    bool ok;
    const char* error;
  } cases[] = {
      {{}, false, "size is 0|"},
      {{'a', 2, 2, 2}, true, ""},
      {{'a', 0}, true, ""},
      {{2, 2}, false, "data buffer not large enough for indicated padding.|"},
      {{'a', 1, 2, 2}, false, "incorrect padding byte value.|"},
  };
  for (const Case& c : cases) {
    DataBuffer db;
    db.append(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    ErrorLog log;
    EXPECT_EQ(db.checkTlsPadding(log), c.ok);
    EXPECT_EQ(log.errors, c.error);
    // The check reports and does not remove the padding.
    EXPECT_EQ(db.getSize(), c.bytes.size());
  }
}

TEST(DataBuffer, SecureDestructionWipesTheWholeBlock) {
  // The hook is a plain function pointer and a local class cannot use automatic variables, so the
  // state it shares with the test is static.
  static const void* watched;
  static uint32_t size;
  static bool allZero;
  struct Observer {
    static void observe(void* block) {
      // Other blocks may be freed while the hook is set, and these are ignored.
      if (block != watched) return;
      allZero = true;
      for (uint32_t i = 0; i < size; ++i) allZero &= static_cast<unsigned char*>(block)[i] == 0;
    }
  };
  // Starting at false means the test also fails if the block never reaches the hook.
  allZero = false;
  {
    DataBuffer key;
    key.setSecure(true);
    key.appendCharN('K', 100);
    key.clear();  // size 0, bytes still in the block
    watched = key.getData();
    // The capacity is used because the size is already 0, and the old key bytes lie beyond it.
    size = key.getCapacity();
    setFreeBytesObserver(&Observer::observe);
  }
  setFreeBytesObserver(nullptr);
  EXPECT_TRUE(allZero);
  // Growth releases the old block wiped too.
  allZero = false;
  DataBuffer key;
  key.setSecure(true);
  key.appendCharN('K', 100);
  watched = key.getData();
  size = key.getCapacity();
  setFreeBytesObserver(&Observer::observe);
  std::vector<unsigned char> more(30000, 'M');
  key.append(more.data(), static_cast<uint32_t>(more.size()));
  // The hook is removed before key is destroyed, so the result comes from growth alone.
  setFreeBytesObserver(nullptr);
  EXPECT_TRUE(allZero);
}

TEST(DataBuffer, WideReplaceFoldsCase) {
  DataBuffer db;
  // 0xC9 and 0xE9 are the upper and lower case of the same accented letter, so folding has to
  // reach beyond ASCII.
  const uint16_t text[] = {'x', 0xC9, 'T', 'E', '-', 0xE9, 't', 'e', 0};
  // The loop stops before the terminator, leaving text units alone in the buffer.
  for (const uint16_t* p = text; *p; ++p) db.appendUint16Le(*p);
  const uint16_t find[] = {0xE9, 't', 'E', 0};
  const uint16_t repl[] = {'!', 0};
  EXPECT_EQ(replaceAllWide(db, find, repl), 2u);
  DataBuffer want;
  for (uint16_t u : {'x', '!', '-', '!'}) want.appendUint16Le(u);
  EXPECT_TRUE(db.equals(want));
  EXPECT_EQ(replaceAllWide(db, find, repl), 0u);
}

TEST(DataBuffer, StrictPaddingLooksAtEveryPaddingByte) {
  for (uint32_t v = 1; v <= 16; ++v) {
    for (uint32_t bad = 0; bad <= v; ++bad) {  // bad == v: no byte changed
      DataBuffer db;
      db.appendCharN('d', 20);
      db.appendCharN(static_cast<unsigned char>(v), v);
      // bad counts back from the end, so 0 hits the count byte itself. Flipping 0x40 lifts any
      // value from 1 to 16 above 64, which can be neither a valid count nor a matching byte.
      if (bad < v) db.getData()[db.getSize() - 1 - bad] ^= 0x40;
      const bool valid = bad == v;
      EXPECT_EQ(db.removePadding(0, 16, true), valid) << v << "/" << bad;
      // Refused data keeps its full length, padding included.
      EXPECT_EQ(db.getSize(), valid ? 20u : 20u + v);
    }
  }
  DataBuffer longer;  // the value says more bytes than the buffer holds
  longer.appendCharN(4, 3);
  EXPECT_FALSE(longer.removePadding(0, 16, true));
  DataBuffer beyond;  // a value above the block size
  beyond.appendCharN(9, 9);
  EXPECT_FALSE(beyond.removePadding(0, 8, true));
  // The same nine bytes are valid once the block size allows a count of 9, and removing them
  // empties the buffer.
  EXPECT_TRUE(beyond.removePadding(0, 16, true));
  EXPECT_EQ(beyond.getSize(), 0u);
}

// Appends through reserveMore keep every byte and at least double the
// capacity, for owned, borrowed (the lender untouched) and secure buffers.
TEST(DataBuffer, ReserveMoreGrowsGeometricallyAndKeepsBytes) {
  unsigned char lender[4] = {'a', 'b', 'c', 'd'};
  // Kind 0 is a plain owned buffer, 1 starts as a borrowed view and 2 is secure.
  for (int kind = 0; kind < 3; ++kind) {
    DataBuffer db;
    std::string expected;
    if (kind == 1) {
      db.borrowData(lender, 4);
      expected = "abcd";
    }
    if (kind == 2) db.setSecure(true);
    uint32_t growths = 0, lastCap = db.getCapacity();
    for (int i = 0; i < 3000; ++i) {
      // Piece lengths run from 1 to 700 and start again, so growth happens at many different fill
      // levels.
      const std::string piece(1 + i % 700, char('A' + i % 26));
      ASSERT_TRUE(db.reserveMore(uint32_t(piece.size())));
      ASSERT_GE(db.getCapacity(), db.getSize() + piece.size());
      ASSERT_TRUE(db.append(piece.data(), uint32_t(piece.size())));
      expected += piece;
      if (db.getCapacity() != lastCap) {
        // The first growth is left out, because the capacity before it is that of an empty buffer
        // or a borrowed view.
        if (growths && lastCap) {
          EXPECT_GE(db.getCapacity(), 2 * lastCap);
        }
        ++growths;
        lastCap = db.getCapacity();
      }
    }
    EXPECT_TRUE(bytesOf(db) == expected) << kind;
    EXPECT_FALSE(db.isBorrowed());
    // The pieces add up to 1001500 bytes. Even from a block of 64, 14 doublings reach that,
    // whereas growth by a fixed 20000 would take about 50 steps.
    EXPECT_LT(growths, 16u) << kind;
  }
  EXPECT_EQ(std::memcmp(lender, "abcd", 4), 0);
  DataBuffer huge;
  huge.append("x", 1);
  // 1 + 0xFFFFFFFF wraps to 0, so the sum has to be checked before it is used; the byte already
  // stored stays.
  EXPECT_FALSE(huge.reserveMore(0xFFFFFFFFu));
  EXPECT_EQ(bytesOf(huge), "x");
}
