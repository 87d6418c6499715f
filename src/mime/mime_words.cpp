/*
 * Stores a short header name or value as a reference to a constant when its bytes equal one in the
 * table, and as an ordinary text otherwise. The table is built at compile time, and storeMimeText
 * walks it from the front, comparing lengths before bytes.
 */
#include "mime/mime_words.h"

#include <cstring>

namespace varnok {

namespace {

using Word = CompactLiteral<28>;

// The rest of the array stays zero: the text's NUL.
template <size_t N>
constexpr Word word(const char (&s)[N]) {
  // N counts the closing NUL, so that has to fit as well.
  static_assert(N <= sizeof(Word::text));
  Word w{N - 1, {}};
  for (size_t i = 0; i + 1 < N; ++i) w.text[i] = s[i];
  return w;
}

// Matching is case-sensitive so that a text keeps its spelling: Content-ID and Content-Id are
// separate entries.
constexpr Word kWords[] = {
    word("Content-Type"),
    word("Content-Transfer-Encoding"),
    word("Content-Disposition"),
    word("Content-ID"),
    word("Content-Id"),
    word("Content-Location"),
    word("Content-Description"),
    word("MIME-Version"),
    word("Mime-Version"),
    word("Date"),
    word("From"),
    word("To"),
    word("Cc"),
    word("Subject"),
    word("Message-ID"),
    word("Received"),
    word("1.0"),
    word("text/plain"),
    word("text/html"),
    word("text/xml"),
    word("application/octet-stream"),
    word("application/pdf"),
    word("application/xml"),
    word("application/json"),
    word("image/jpeg"),
    word("image/png"),
    word("image/gif"),
    word("message/rfc822"),
    word("multipart/mixed"),
    word("multipart/alternative"),
    word("multipart/related"),
    word("multipart/signed"),
    word("multipart/report"),
    word("attachment"),
    word("inline"),
    word("7bit"),
    word("8bit"),
    word("binary"),
    word("base64"),
    word("quoted-printable"),
};

}  // namespace

bool storeMimeText(CompactText& dst, const char* p, uint32_t n) {
  // A longer text cannot equal an entry, and a null pointer must not reach memcmp.
  if (p && n < sizeof(Word::text))
    for (const Word& w : kWords)
      if (w.length == n && std::memcmp(w.text, p, n) == 0) {
        dst.setLiteral(w);
        return true;
      }
  return dst.set(p, n);
}

}  // namespace varnok
