// The event cutter of Rest's server-sent event reading, fed at every piece
// size: the three terminators, LF-only events given CR LF line ends, events
// that hold a CR kept as they came, and the 1 MiB limit of an unfinished event.
#include "web/rest_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace varnok;

namespace {

std::vector<std::string> cut(const std::string& in, size_t piece, std::string* rest = nullptr) {
  RestEventCutter c;
  std::vector<std::string> out;
  std::string ev;
  for (size_t i = 0; i < in.size(); i += piece) {
    c.append(reinterpret_cast<const unsigned char*>(in.data()) + i, std::min(piece, in.size() - i));
    while (c.next(ev)) out.push_back(ev);
  }
  if (rest) *rest = std::to_string(c.pending());
  return out;
}

}  // namespace

TEST(RestEvents, TerminatorsAndLineEnds) {
  struct Case {
    std::string in;
    std::vector<std::string> events;
    size_t left;
  } cases[] = {
      {"data: a\n\ndata: b\n\n", {"data: a\r\n\r\n", "data: b\r\n\r\n"}, 0},
      {"id: 1\r\ndata: a\r\n\r\nrest", {"id: 1\r\ndata: a\r\n\r\n"}, 4},
      {"data: a\r\rdata: b\r\r", {"data: a\r\r", "data: b\r\r"}, 0},
      // A CR elsewhere: the LF LF end stays as it came.
      {"d\r: 1\n\nx", {"d\r: 1\n\n"}, 1},
      {"a\nb\n\n", {"a\r\nb\r\n\r\n"}, 0},
      {"no end yet\n", {}, 11},
  };
  for (const Case& c : cases)
    for (size_t piece : {1, 2, 3, 64}) {
      std::string left;
      EXPECT_EQ(cut(c.in, piece, &left), c.events) << c.in << " piece " << piece;
      EXPECT_EQ(left, std::to_string(c.left)) << c.in;
    }
}

TEST(RestEvents, AnUnfinishedEventPastOneMebibyteIsOverTheLimit) {
  RestEventCutter c;
  std::string big(RestEventCutter::kMaxEvent, 'x');
  c.append(reinterpret_cast<const unsigned char*>(big.data()), big.size());
  EXPECT_FALSE(c.overLimit());
  c.append(reinterpret_cast<const unsigned char*>("y"), 1);
  EXPECT_TRUE(c.overLimit());
  std::string ev;
  EXPECT_FALSE(c.next(ev));
}
