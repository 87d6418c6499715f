// Reads arbitrary bytes as a search expression and evaluates it twice (the
// second run sees the balanced text) against a fixed e-mail.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "email/email2.h"
#include "email/expression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  static const char kMime[] =
      "From: Alice <alice@example.com>\r\nTo: bob@example.net\r\nSubject: Your invoice 12\r\n"
      "X-Priority: 1\r\nX-Count: 12 apples\r\n\r\nHello, body text.\r\n";
  varnok::LogNull log;
  static varnok::EmailCommonRef common;
  static std::unique_ptr<varnok::Email2> email([] {
    varnok::LogNull l;
    varnok::DataBuffer db;
    db.append(kMime, sizeof kMime - 1);
    return varnok::Email2::createFromMimeDb(db, common.get(), l);
  }());
  std::string text(reinterpret_cast<const char*>(data), size);
  varnok::_vnExpression expr(text.c_str());
  expr.evaluate(email.get(), log);
  expr.evaluate(email.get(), log);
  varnok::ExpressionTermSource none;
  expr.evaluate(&none, log);
  return 0;
}
