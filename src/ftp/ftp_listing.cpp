#include "ftp/ftp_listing.h"

#include <cstring>
#include <ctime>

#include "core/log_base.h"
#include "ftp/ftp_text.h"
#include "platform/system_time.h"

namespace varnok::ftp {

const char* listFormatName(int code, bool gxsServices) {
  switch (code) {
    case kFmtUnix:
      return "Unix/Linux directory listing";
    case kFmtType1:
      return "Type 1 directory listing";
    case kFmtNetware:
      return "Netware directory listing";
    case kFmtOpenVms:
      return "OpenVMS directory listing";
    case kFmtConnectEnterprise:
      return "Connect:Enterprise EDI directory listing";
    case kFmtEdi:
      return "EDI directory listing";
    case kFmtAs400:
      return "AS/400 directory listing";
    case kFmtGxs:
      return "GXS directory listing";
    case kFmtMvs:
      return "MVS directory listing";
    case kFmtEntGateway:
      return "Enterprise Gateway listing";
    case kFmtU1:
      return "U1 directory listing";
    case kFmtMvsZos:
      return "MVS z/OS directory listing";
    case kFmtCway:
      return "CWAY directory listing";
    case kFmtTandem:
      return gxsServices ? "Global eXchange Services listing" : "NonStop Tandem directory listing";
    case kFmtSimplePaths:
      return "Simple One FilePath per Line";
    case kFmtSimpleTypeName:
      return "Simple Type/Name per Line";
    default:
      return "Unrecognized directory listing";
  }
}

void DirListing::add(FtpEntry&& e) {
  size_t idx = entries.size();
  index[e.name] = idx;
  std::string low = lowered(e.name);
  if (low != e.name && !index.count(low)) index[low] = idx;
  entries.push_back(std::move(e));
}

int DirListing::find(const std::string& name) const {
  auto it = index.find(name);
  if (it != index.end()) return static_cast<int>(it->second);
  std::string low = lowered(name);
  if (low == name) return -1;
  it = index.find(low);
  return it == index.end() ? -1 : static_cast<int>(it->second);
}

int DirListing::findFile(const std::string& name, bool caseSensitive) const {
  for (size_t i = 0; i < entries.size(); ++i) {
    const FtpEntry& e = entries[i];
    if (e.isDirectory) continue;
    if (caseSensitive ? e.name == name : lowered(e.name) == lowered(name))
      return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

int monthNameToNumber(const std::string& m) {
  char a = m.size() > 0 ? m[0] : 0, b = m.size() > 1 ? m[1] : 0, c = m.size() > 2 ? m[2] : 0;
  switch (a) {
    case 'a':
      return b == 'u' ? 8 : 4;
    case 'd':
      return 12;
    case 'f':
      return 2;
    case 'j':
      if (b == 'u') return c == 'n' ? 6 : 7;
      return 1;
    case 'm':
      if (b == 'a') return (c == 'y' || c == 'i') ? 5 : 3;
      return 1;
    case 'n':
      return 11;
    case 'o':
      return 10;
    case 's':
      return 9;
    default:
      return 1;
  }
}

int64_t localToUnix(int y, int mo, int d, int h, int mi, int s) {
  return platform::localFieldsToUnix(y, mo, d, h, mi, s);
}

namespace {

int countChar(const std::string& s, char c);

// The local fields of the context's current time, converted on first use.
const int* nowFields(const ParseContext& ctx) {
  if (!ctx.nowKnown) {
    time_t t = ctx.now ? static_cast<time_t>(ctx.now) : time(nullptr);
    struct tm tm {};
    localtime_r(&t, &tm);
    int* f = ctx.nowFields;
    f[0] = tm.tm_year + 1900, f[1] = tm.tm_mon + 1, f[2] = tm.tm_mday;
    f[3] = tm.tm_hour, f[4] = tm.tm_min, f[5] = tm.tm_sec;
    ctx.nowKnown = true;
  }
  return ctx.nowFields;
}

// A listing date being built: starts as the current local time.
struct LDate {
  int y = 1970, mo = 1, d = 1, h = 0, mi = 0, s = 0;
  bool p1 = true, p2 = true;
  explicit LDate(const ParseContext& ctx) {
    const int* f = nowFields(ctx);
    y = f[0], mo = f[1], d = f[2], h = f[3], mi = f[4], s = f[5];
  }
  // A time of day read from a field by a three-number pattern (with exactly
  // two `sep` in it when given); a field that does not read clears it.
  void readClock(const std::string& field, const char* pattern, char sep = 0) {
    int v[3];
    if ((!sep || countChar(field, sep) == 2) && scanText(field, pattern, v) == 3) {
      h = v[0];
      mi = v[1];
      s = v[2];
      return;
    }
    clearClock();
  }
  // Hours and minutes only: the seconds are not known.
  void readHourMinute(const std::string& field, const char* pattern) {
    int v[2];
    if (scanText(field, pattern, v) == 2) {
      h = v[0];
      mi = v[1];
    } else {
      h = mi = 0;
      p1 = false;
    }
    s = 0;
    p2 = false;
  }
  void clearClock() {
    h = mi = s = 0;
    p1 = p2 = false;
  }
  void store(FtpEntry& e) const {
    int dd = d < 1 ? 1 : (d > 31 ? 31 : d);
    int mm = mo < 1 ? 1 : (mo > 12 ? 12 : mo);
    int64_t t = localToUnix(y, mm, dd, h, mi, s);
    e.lastModTime = e.createTime = e.lastAccessTime = t;
    e.hasTime = p1;
    e.hasSeconds = p2;
    e.hasDate = true;
  }
};

// Recent-date rule: a time of day instead of a year.
void applyYearOrTime(LDate& dt, const std::string& tok, const ParseContext& ctx) {
  if (tok.find(':') != std::string::npos) {
    LDate cur(ctx);
    int year = cur.y;
    if (dt.mo > cur.mo || (dt.mo == cur.mo && dt.d > cur.d)) --year;
    dt.y = year;
    dt.readHourMinute(tok, "%d:%d");
  } else {
    int y = 0;
    readInt32(tok, y);
    dt.y = y;
    dt.clearClock();
  }
}

std::string stripLeadingZeros(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == '0') ++i;
  std::string r = s.substr(i);
  return r.empty() ? "0" : r;
}

// Counts fields: blank runs separate, quotes group, backslash escapes.
size_t countUnixFields(const std::string& s) {
  size_t n = 0;
  bool inField = false, quote = false, esc = false;
  for (char c : s) {
    if (esc) {
      esc = false;
      if (!inField) ++n, inField = true;
      continue;
    }
    if (c == '\\') {
      esc = true;
      if (!inField) ++n, inField = true;
      continue;
    }
    if (c == '"') {
      quote = !quote;
      if (!inField) ++n, inField = true;
      continue;
    }
    if (!quote && isBlank(c)) {
      inField = false;
      continue;
    }
    if (!inField) ++n, inField = true;
  }
  return n;
}

// A cursor over one line: tokens up to a stop set, blanks skipped.
struct Cursor {
  const std::string& s;
  size_t i = 0;
  explicit Cursor(const std::string& line) : s(line) {}
  bool atEnd() const { return i >= s.size(); }
  // A token up to one of the stop characters; false when it reaches the end.
  bool token(const char* stops, std::string& out) {
    size_t b = i;
    while (i < s.size() && !in(stops, s[i])) ++i;
    out.assign(s, b, i - b);
    return i < s.size();
  }
  bool skip(const char* set) {
    while (i < s.size() && in(set, s[i])) ++i;
    return i < s.size();
  }
  // Membership in a short set (one or two characters here) without a call per byte; NUL
  // counts as a member, as strchr finds the terminator.
  static bool in(const char* set, char c) {
    if (!c) return true;
    for (; *set; ++set)
      if (*set == c) return true;
    return false;
  }
  std::string rest() const { return i < s.size() ? s.substr(i) : std::string(); }
};

void populateFromUnix(std::vector<std::string>& lines, const ParseContext& ctx, DirListing& out) {
  bool noGroup = false;
  const std::string& pat = ctx.listPattern;
  bool narrow = !(pat.empty() || pat == "*" || pat == "*.*");
  for (std::string& raw : lines) {
    std::string line = trimmed(raw);
    if (line.size() < 12) continue;
    size_t fields = countUnixFields(line);
    std::string perms = (line[0] == 'd' || line[0] == '-') ? line.substr(0, 10) : "";
    Cursor c(line);
    std::string tok, links, owner, group, sizeTok, month, day, yt;
    if (!c.token(" ", tok) || !c.skip(" ")) continue;
    if (!c.token(" ", links)) continue;
    bool folder = links == "folder";
    if (!c.skip(" \t")) continue;
    if (!noGroup && !folder && fields >= 8) {
      if (!c.token(" \t", owner) || !c.skip(" \t")) continue;
      if (!c.token(" \t", group) || !c.skip(" \t")) continue;
    }
    if (!c.token(" ", sizeTok)) continue;
    bool shifted = false;
    for (char ch : sizeTok)
      if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) shifted = true;
    if (shifted) {
      month = sizeTok;
      sizeTok = group;
      group.clear();
    }
    if (!c.skip(" ")) continue;
    if (!shifted) {
      if (!c.token(" ", month) || !c.skip(" ")) continue;
    }
    if (!c.token(" ", day) || !c.skip(" ")) continue;
    if (!c.token(" \t", yt) || !c.skip(" \t")) continue;
    std::string name = trimmed(c.rest());
    if ((name == "." || name == "..") && fields == 7) noGroup = true;
    if (narrow) {
      if (name == "." || name == "..") continue;
      if (ctx.listLocalFilter && !wildMatch(pat, name, false)) continue;
    }
    FtpEntry e;
    e.isDirectory = line[0] == 'd';
    if (line[0] == 'l') {
      e.isSymlink = true;
      size_t arrow = name.find("->");
      if (arrow != std::string::npos) name = trimmed(name.substr(0, arrow));
    }
    LDate dt(ctx);
    readInt32(day, dt.d);
    dt.mo = monthNameToNumber(lowered(month));
    applyYearOrTime(dt, yt, ctx);
    dt.store(e);
    e.permType = "unix";
    e.permissions = perms;
    e.owner = owner;
    e.group = group;
    e.size = int64OrZero(sizeTok);
    e.name = name;
    e.isFile = !e.isDirectory;
    out.add(std::move(e));
  }
}

void populateFromType1(std::vector<std::string>& lines, const ParseContext& ctx, DirListing& out) {
  for (const std::string& line : lines) {
    if (line.size() <= 11) continue;
    int mo = 0;
    if (scanText(line.substr(0, 2), "%2d", &mo) != 1 || mo < 1 || mo > 12) continue;
    size_t i = 3;
    std::string dayDigits;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') dayDigits.push_back(line[i++]);
    ++i;  // the separator
    int year = 0;
    if (i + 3 < line.size() && line[i] == '2' && line[i + 1] == '0' && line[i + 2] >= '0' &&
        line[i + 2] <= '9') {
      if (!readInt32(line.substr(i, 4), year) || !allDigits(line.substr(i, 4))) continue;
      i += 4;
    } else {
      int y2 = 0;
      if (i >= line.size() || scanText(line.substr(i, 2), "%2d", &y2) != 1) continue;
      year = y2 + (y2 > 74 ? 1900 : 2000);
      i += 2;
    }
    ++i;
    if (i > line.size()) continue;
    Cursor c(line);
    c.i = i;
    std::string tm, tok;
    c.skip(" \t");
    c.token(" \t", tm);
    bool am = false, pm = false;
    if (endsWith(tm, "AM") || endsWith(tm, "am")) am = true, tm.resize(tm.size() - 2);
    if (endsWith(tm, "PM") || endsWith(tm, "pm")) pm = true, tm.resize(tm.size() - 2);
    LDate dt(ctx);
    dt.y = year;
    dt.mo = mo;
    readInt32(dayDigits, dt.d);
    int hm[2];
    if (scanText(tm, "%d:%d", hm) == 2) {
      dt.h = hm[0];
      dt.mi = hm[1];
      if (pm && dt.h < 12) dt.h += 12;
      if (am && dt.h == 12) dt.h = 0;
    } else {
      dt.h = dt.mi = 0;
      dt.p1 = false;
    }
    dt.s = 0;
    dt.p2 = false;
    c.skip(" \t");
    c.token(" \t", tok);
    c.skip(" \t");
    FtpEntry e;
    e.name = trimmed(c.rest());
    dt.store(e);
    if (tok.find('<') != std::string::npos) {
      e.isDirectory = true;
    } else {
      e.size = int64OrZero(tok);
      e.isFile = true;
    }
    out.add(std::move(e));
  }
}

bool vmsFieldsOk(const std::vector<std::string>& f) {
  return f.size() == 6 && f[0].find('.') != std::string::npos &&
         f[0].find(';') != std::string::npos && startsWith(f[4], "[") && endsWith(f[4], "]") &&
         startsWith(f[5], "(") && endsWith(f[5], ")");
}

void populateFromOpenVms(std::vector<std::string>& lines, const ParseContext& ctx,
                         DirListing& out) {
  std::vector<std::string> records;
  std::string pending;
  for (const std::string& raw : lines) {
    std::string line = collapsed(raw);
    if (startsWith(line, "Directory ") || startsWith(line, "Total of ")) continue;
    size_t n = line.empty() ? 0 : splitSpaces(line).size();
    if (n >= 6) {
      records.push_back(line);
      pending.clear();
    } else if (n > 0) {
      if (pending.empty()) {
        pending = line + " ";
      } else {
        pending += line;
        std::string t = collapsed(pending);
        if (splitSpaces(t).size() >= 6) {
          records.push_back(t);
          pending.clear();
        } else {
          pending = t + " ";
        }
      }
    }
  }
  std::string text;
  for (const std::string& r : records) text += r + "\n";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t close = text.find(')', pos);
    if (close == std::string::npos) break;
    size_t lf = text.find('\n', pos);
    if (lf != std::string::npos && lf < close) {
      std::string piece = text.substr(pos, lf - pos);
      size_t lf2 = text.find('\n', lf + 1);
      if (containsNoCase(piece, "No privilege") || (lf2 != std::string::npos && lf2 < close)) {
        pos = lf + 1;
        continue;
      }
    }
    std::string entry = text.substr(pos, close + 1 - pos);
    pos = close + 1;
    std::vector<std::string> f = splitSpaces(collapsed(entry));
    if (!vmsFieldsOk(f)) continue;
    std::vector<std::string> dparts;
    {
      size_t s = 0;
      for (;;) {
        size_t dash = f[2].find('-', s);
        dparts.push_back(f[2].substr(s, dash == std::string::npos ? std::string::npos : dash - s));
        if (dash == std::string::npos) break;
        s = dash + 1;
      }
    }
    std::string tm = f[3];
    LDate dt(ctx);
    size_t colons = 0;
    for (char ch : tm) colons += ch == ':';
    if (colons == 1) {
      tm += ":00";
      dt.p2 = false;
    }
    std::vector<std::string> tparts;
    {
      size_t s = 0;
      for (;;) {
        size_t col = tm.find(':', s);
        tparts.push_back(tm.substr(s, col == std::string::npos ? std::string::npos : col - s));
        if (col == std::string::npos) break;
        s = col + 1;
      }
    }
    if (dparts.size() != 3 || tparts.size() != 3) continue;
    readInt32(dparts[0], dt.d);
    dt.mo = monthNameToNumber(lowered(dparts[1]));
    readInt32(dparts[2], dt.y);
    readInt32(tparts[0], dt.h);
    readInt32(tparts[1], dt.mi);
    int sec = 0;
    readInt32(tparts[2], sec);
    dt.s = sec;
    dt.p1 = true;
    FtpEntry e;
    e.name = f[0];
    e.owner = f[4];
    e.permType = "openvms";
    e.permissions = f[5];
    dt.store(e);
    size_t slash = f[1].find('/');
    int64_t blocks = int64OrZero(slash == std::string::npos ? f[1] : f[1].substr(slash + 1));
    e.size = (blocks > 0 && blocks < INT64_MAX / 512) ? blocks * 512 : 0;
    if (endsWith(e.name, ".DIR") || e.name.find(".DIR;") != std::string::npos)
      e.isDirectory = true;
    else
      e.isFile = true;
    out.add(std::move(e));
  }
}

void populateFromNetware(std::vector<std::string>& lines, const ParseContext& ctx,
                         DirListing& out) {
  for (const std::string& line : lines) {
    if (line.size() < 12 || line[1] != ' ' || line[2] != '[') continue;
    size_t close = line.find(']', 3);
    if (close == std::string::npos) continue;
    FtpEntry e;
    e.isDirectory = line[0] == 'd';
    std::string rights = line.substr(3, close - 3);
    Cursor c(line);
    c.i = close + 1;
    std::string owner, size, month, day, yt;
    if (!c.skip(" ") || !c.token(" \t", owner) || !c.skip(" \t")) continue;
    if (!c.token(" ", size) || !c.skip(" ")) continue;
    if (!c.token(" ", month) || !c.skip(" ")) continue;
    if (!c.token(" ", day) || !c.skip(" ")) continue;
    if (!c.token(" \t", yt) || !c.skip(" \t")) continue;
    LDate dt(ctx);
    dt.mo = monthNameToNumber(lowered(month));
    readInt32(day, dt.d);
    applyYearOrTime(dt, yt, ctx);
    dt.store(e);
    e.permType = "netware";
    e.permissions = rights;
    e.owner = owner;
    e.size = int64OrZero(size);
    e.name = trimmed(c.rest());
    e.isFile = true;
    out.add(std::move(e));
  }
}

void batchStatus(const std::string& f0, FtpEntry& e) {
  if (f0.size() > 9) {
    e.permType = "batchStatusFlags";
    e.permissions = f0.substr(0, 10);
  }
}

int countChar(const std::string& s, char c) {
  int n = 0;
  for (char x : s) n += x == c;
  return n;
}

// The U1 column header, "size date time name" however spaced.
bool isU1Header(const std::string& line) {
  std::string l = line;
  replaceAll(l, " ", "");
  return trimmed(l) == "sizedatetimename";
}

// The raw split (EDI, MVS, MVS z/OS) of a line without its line end: the CR before the LF
// the listing was split at would otherwise end the last field, the name.
std::vector<std::string> splitRawLine(const std::string& line) {
  size_t n = line.size();
  while (n && (line[n - 1] == '\r' || line[n - 1] == '\n')) --n;
  return splitRawQuoted(std::string_view(line).substr(0, n));
}

void populateColumns(int code, std::vector<std::string>& lines, const ParseContext& ctx,
                     DirListing& out) {
  // EDI's line 0 is its column header.
  size_t from = code == kFmtEdi ? 1 : 0;
  if (code == kFmtGxs) {
    from = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      if (l.find("Filename") != std::string::npos && l.find("Sender") != std::string::npos &&
          l.find("Class") != std::string::npos && l.find("Size") != std::string::npos) {
        from = i + 1;
        break;
      }
    }
  }
  if (code == kFmtTandem) {
    from = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string t = trimmed(lines[i]);
      if (startsWith(t, "File") && endsWith(t, "RWEP")) {
        from = i + 1;
        break;
      }
    }
  }
  for (size_t li = from; li < lines.size(); ++li) {
    const std::string& line = lines[li];
    std::vector<std::string> f =
        code == kFmtEdi ? splitRawLine(line) : splitSpaces(collapsed(line));
    if (collapsed(line).empty() && code != kFmtEdi) continue;
    FtpEntry e;
    LDate dt(ctx);
    e.isFile = true;
    switch (code) {
      case kFmtEdi: {
        if (f.size() < 7) continue;
        e.name = f[6] + "." + f[0];
        e.size = int64OrZero(f[4]);
        e.owner = f[3];
        int v[4];
        if (scanText(f[5], "%2d%2d/%2d%2d", v) == 4) {
          dt.mo = v[0];
          dt.d = v[1];
          dt.h = v[2];
          dt.mi = v[3];
          dt.s = 0;
          dt.p2 = false;
        }
        break;
      }
      case kFmtGxs: {
        if (startsWith(line, "250") || f.size() != 7) continue;
        e.name = f[0];
        e.size = int64OrZero(stripLeadingZeros(f[4]));
        e.owner = f[1];
        e.group = f[2];
        int v[3];
        if (scanText(f[5], "%2d%2d%2d", v) == 3) {
          dt.y = v[0] + (v[0] < 50 ? 2000 : 1900);
          dt.mo = v[1];
          dt.d = v[2];
        }
        dt.readClock(f[6], "%2d%2d%2d");
        break;
      }
      case kFmtU1: {
        size_t want = line.find("<DIR>") != std::string::npos ? 5 : 4;
        // The header that named the format is no entry (it would list a file "name").
        if (f.size() != want || isU1Header(line)) continue;
        e.name = f[3];
        if (e.name == "." || e.name == ".." || out.hasKey(e.name)) continue;
        e.size = int64OrZero(stripLeadingZeros(f[0]));
        int v[3];
        std::string mon[1];
        if (countChar(f[1], '-') == 2 && scanText(f[1], "%3s-%2d-%4d", v + 1, mon) == 3) {
          dt.mo = monthNameToNumber(lowered(mon[0]));
          dt.d = v[1];
          dt.y = v[2];
        }
        dt.readClock(f[2], "%2d:%2d:%2d", ':');
        break;
      }
      case kFmtEntGateway: {
        if (f.size() != 9) continue;
        e.name = f[8];
        e.size = int64OrZero(f[3].empty() ? "0" : f[3]);
        e.owner = f[2];
        batchStatus(f[0], e);
        dt.mo = monthNameToNumber(lowered(f[5]));
        readInt32(f[6], dt.d);
        dt.readHourMinute(f[7], "%2d:%2d");
        break;
      }
      case kFmtCway: {
        if (f.size() != 7) continue;
        e.name = f[6];
        e.size = int64OrZero(stripLeadingZeros(f[2]));
        e.owner = f[0];
        int v[3];
        if (scanText(f[3], "%2d.%2d", v) == 2) {
          dt.d = v[0];
          dt.mo = v[1];
        }
        readInt32(f[4], dt.y);
        dt.readClock(f[5], "%2d.%2d.%2d");
        break;
      }
      case kFmtTandem: {
        if (f.size() <= 4) continue;
        e.name = f[0];
        if (e.name == "." || e.name == ".." || out.hasKey(e.name)) continue;
        std::string mon[1];
        int dy[2];
        if (countChar(f[3], '-') == 2 && scanText(f[3], "%2d-%3s-%2d", dy, mon) == 3) {
          dt.d = dy[0];
          dt.mo = monthNameToNumber(lowered(mon[0]));
          dt.y = dy[1] + (dy[1] < 51 ? 2000 : 1900);
        }
        dt.readClock(f[4], "%2d:%2d:%2d", ':');
        break;
      }
      case kFmtConnectEnterprise: {
        if (f.size() <= 8) continue;
        std::string name;
        for (size_t k = 8; k < f.size(); ++k) {
          std::string part = collapsed(f[k]);
          if (part.empty()) continue;
          if (!name.empty()) name += " ";
          name += part;
        }
        if (!f[3].empty()) name += "." + f[3];
        e.name = name;
        e.size = int64OrZero(f[4]);
        e.owner = f[3];
        batchStatus(f[0], e);
        dt.mo = monthNameToNumber(lowered(f[5]));
        readInt32(f[6], dt.d);
        applyYearOrTime(dt, f[7], ctx);
        break;
      }
      default:
        continue;
    }
    dt.store(e);
    out.add(std::move(e));
  }
}

void populateFromGlobalExchangeSvcs(std::vector<std::string>& lines, const ParseContext& ctx,
                                    DirListing& out) {
  size_t header = lines.size(), col = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (startsWith(lines[i], "Sender") && lines[i].find("ILOG") != std::string::npos) {
      header = i;
      col = lines[i].find("ILOG");
      break;
    }
  }
  if (header == lines.size() || col == 0) return;
  for (size_t i = header + 1; i < lines.size(); ++i) {
    std::string line = trimmed(lines[i]);
    if (line.size() < col + 1) continue;
    std::string sender = trimmed(line.substr(0, col - 1));
    std::vector<std::string> f = splitSpaces(collapsed(line.substr(col)));
    if (f.size() != 4) continue;
    FtpEntry e;
    e.isFile = true;
    e.name = f[3];
    e.owner = sender;
    LDate dt(ctx);
    if (f[2].size() > 12) {
      int d = 0, y = 0;
      readInt32(f[2].substr(0, 2), d);
      dt.d = d;
      dt.mo = monthNameToNumber(lowered(f[2].substr(2, 3)));
      readInt32(f[2].substr(5, 2), y);
      if (y < 50) y += 2000;
      if (y < 100) y += 1900;
      dt.y = y;
      int hm[2];
      if (scanText(f[2].substr(8), "%2d:%2d", hm) == 2) {
        dt.h = hm[0];
        dt.mi = hm[1];
      } else {
        dt.h = dt.mi = 0;
        dt.p1 = dt.p2 = false;
      }
      dt.s = 0;
    }
    dt.store(e);
    out.add(std::move(e));
  }
}

void populateFromAs400(std::vector<std::string>& lines, const ParseContext& ctx, DirListing& out) {
  bool skipped250 = false;
  for (const std::string& raw : lines) {
    std::string line = collapsed(raw);
    if (!skipped250 && startsWith(line, "250 ")) {
      skipped250 = true;
      continue;
    }
    if (line.empty()) continue;
    std::vector<std::string> f = splitSpacesMax(line, 6);
    std::string owner, size, date, time, type, name;
    bool haveDate = true;
    int64_t sz = 0;
    if (f.size() == 6) {
      owner = f[0], size = f[1], date = f[2], time = f[3], type = f[4], name = f[5];
      if (size.empty() || date.empty() || time.empty() || name.empty()) continue;
      sz = int64OrZero(size);
    } else if (f.size() == 5) {
      owner = f[0], date = f[1], time = f[2], type = f[3], name = f[4];
      sz = int64OrZero(f[0]);
    } else if (f.size() == 3) {
      owner = f[0], type = f[1], name = f[2];
      haveDate = false;
    } else {
      continue;
    }
    LDate dt(ctx);
    if (haveDate) {
      int v[3];
      bool ok;
      if (date.find('/') != std::string::npos) {
        ok = scanText(date, "%d/%d/%d", v) == 3;
        if (ok) dt.mo = v[0], dt.d = v[1], dt.y = v[2];
      } else {
        ok = scanText(date, "%d.%d.%d", v) == 3;
        if (ok) dt.d = v[0], dt.mo = v[1], dt.y = v[2];
      }
      if (ok) {
        if (dt.y < 50) dt.y += 2000;
        if (dt.y < 100) dt.y += 1900;
      }
      dt.readClock(time, "%d:%d:%d");
    } else {
      dt.clearClock();
    }
    FtpEntry e;
    e.isDirectory = type.find("DIR") != std::string::npos || endsWith(name, "/");
    if (e.isDirectory && endsWith(name, "/")) name.pop_back();
    e.owner = owner;
    e.size = sz;
    e.name = name;
    e.isFile = true;
    dt.store(e);
    out.add(std::move(e));
  }
}

void populateFromMvs(std::vector<std::string>& lines, const ParseContext& ctx, DirListing& out) {
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (startsWith(line, "Volume Unit")) break;
    std::vector<std::string> f = splitRawLine(line);
    std::string date, size, name;
    if (f.size() >= 10) {
      date = f[2], size = f[7], name = f[9];
    } else if (f.size() == 9) {
      date = f[2], size = f[6], name = f[8];
    } else if (f.size() == 5 && line.find("Error determining attributes") != std::string::npos) {
      name = f[4];
    } else if (f.size() == 4) {
      name = f[3];
    } else if (f.size() == 2) {
      name = f[1];
    } else {
      continue;
    }
    LDate dt(ctx);
    dt.clearClock();
    if (!date.empty()) {
      int v[3];
      if (scanText(date, "%4d/%2d/%2d", v) == 3) dt.y = v[0], dt.mo = v[1], dt.d = v[2];
    }
    FtpEntry e;
    e.isFile = true;
    e.name = name;
    e.size = int64OrZero(size);
    dt.store(e);
    out.add(std::move(e));
  }
}

void populateFromMvsZos(std::vector<std::string>& lines, const ParseContext& ctx, DirListing& out) {
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.find("BID=") == std::string::npos || line.find("CT=") == std::string::npos) continue;
    if (startsWith(line, "226 List complete")) break;
    std::vector<std::string> f = splitRawLine(line);
    if (f.size() < 4) continue;
    std::string name = f[3];
    size_t b = name.find("BID=");
    if (b != std::string::npos) name.erase(b, 4);
    LDate dt(ctx);
    if (name.size() > 12) {
      size_t dot = name.rfind('.');
      int v[6];
      if (dot != std::string::npos &&
          scanText(name.substr(dot + 1), "%2d%2d%2d%2d%2d%2d", v) == 6) {
        dt.y = v[0] + 2000, dt.mo = v[1], dt.d = v[2], dt.h = v[3], dt.mi = v[4], dt.s = v[5];
      }
    }
    FtpEntry e;
    e.isFile = true;
    e.name = name;
    dt.store(e);
    out.add(std::move(e));
  }
}

void populateFromSimplePaths(std::vector<std::string>& lines, const ParseContext& ctx,
                             DirListing& out) {
  for (const std::string& raw : lines) {
    std::string line = trimmed(raw);
    if (line.empty()) continue;
    FtpEntry e;
    e.name = line;
    LDate(ctx).store(e);
    out.add(std::move(e));
  }
}

void populateFromSimpleTypeName(std::vector<std::string>& lines, const ParseContext& ctx,
                                DirListing& out) {
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string line = trimmed(lines[i]);
    if (line.size() <= 4) continue;
    size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    size_t b = sp;
    while (b < line.size() && line[b] == ' ') ++b;
    if (b >= line.size()) continue;
    FtpEntry e;
    e.name = line.substr(b);
    e.isDirectory = startsWith(line, "dir");
    e.isFile = true;
    LDate(ctx).store(e);
    out.add(std::move(e));
  }
}

// ---- detection ----

bool isUnix(std::vector<std::string>& lines) {
  static const char* kinds = "-dbclps";
  static const char* perms = "-rwxsTARS";
  for (std::string& raw : lines) {
    if (raw.size() < 12) continue;
    std::string l = trimmed(raw);
    if (l.size() < 11) continue;
    if (l[10] != ' ' && l[10] != '+') continue;
    if (!std::strchr(kinds, l[0]) || l[0] == 0) continue;
    bool ok = true;
    for (int k = 1; k <= 8 && ok; ++k) ok = l[k] && std::strchr(perms, l[k]);
    if (ok) return true;
  }
  return false;
}

bool isType1(const std::vector<std::string>& lines) {
  auto dig = [](char c) { return c >= '0' && c <= '9'; };
  for (const std::string& l : lines) {
    if (l.size() < 12) continue;
    if (!(dig(l[0]) && dig(l[1]) && dig(l[3]) && dig(l[4]) && l[2] == '-' && l[5] == '-'))
      return false;
  }
  return true;
}

bool isOpenVms(const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string l = collapsed(lines[i]);
    std::vector<std::string> f = splitSpaces(l);
    if (f.size() == 1 && f[0].find('.') != std::string::npos &&
        f[0].find(';') != std::string::npos && i + 1 < lines.size()) {
      f = splitSpaces(collapsed(l + " " + lines[i + 1]));
    }
    if (vmsFieldsOk(f)) return true;
  }
  return false;
}

bool isNetware(std::vector<std::string>& lines) {
  for (std::string& raw : lines) {
    std::string l = trimmed(raw);
    if (l.size() > 11 && (startsWith(l, "d [") || startsWith(l, "- [")) && l[11] == ']')
      return true;
  }
  return false;
}

bool firstLinesContain(const std::vector<std::string>& lines, size_t n,
                       std::initializer_list<const char*> words) {
  for (size_t i = 0; i < lines.size() && i < n; ++i)
    for (const char* w : words)
      if (lines[i].find(w) != std::string::npos) return true;
  return false;
}

bool isGxs(const std::vector<std::string>& lines, LogBase* log) {
  if (firstLinesContain(lines, 20, {"*MEM", "*FILE", "*STMF"})) {
    if (log) log->logInfo("Looks like an AS/400 directory listing...");
    return false;
  }
  for (size_t i = 0; i < lines.size() && i < 5; ++i) {
    const std::string& l = lines[i];
    if (l.find("Filename") != std::string::npos && l.find("Sender") != std::string::npos &&
        l.find("Class") != std::string::npos && l.find("Size") != std::string::npos)
      return true;
  }
  return false;
}

bool isAs400(const std::vector<std::string>& lines) {
  size_t inspected = 0;
  for (size_t i = 0; i < lines.size() && inspected < 5; ++i) {
    std::string l = collapsed(lines[i]);
    ++inspected;
    if (l.empty() || startsWith(l, "250")) continue;
    std::vector<std::string> f = splitSpaces(l);
    if (f.size() >= 6) {
      if (l.find("*STMF") != std::string::npos) return true;
      bool ok = (f[2].find('/') != std::string::npos || f[2].find('.') != std::string::npos) &&
                f[3].find(':') != std::string::npos;
      if (!ok) return false;
    } else if (f.size() == 5) {
      if (l.find("*DOC") != std::string::npos) return true;
    } else if (f.size() == 3) {
      if (f[1] != "*MEM") return false;
    } else {
      return false;
    }
  }
  return true;
}

bool isU1(const std::vector<std::string>& lines) {
  size_t n = lines.size() < 5 ? lines.size() : 4;
  for (size_t i = 0; i < n; ++i)
    if (isU1Header(lines[i])) return true;
  return false;
}

bool isEntGateway(const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size() && i < 5; ++i) {
    std::string l = collapsed(lines[i]);
    if (l.empty() || startsWith(l, "226 Transfer")) return true;
    std::vector<std::string> f = splitSpaces(l);
    if (f.size() != 9 || allDigits(f[0]) || !allDigits(f[1]) || !allDigits(f[3]) ||
        !allDigits(f[4]) || !allDigits(f[6]))
      return false;
  }
  return true;
}

bool isCway(const std::vector<std::string>& lines, LogBase* log) {
  for (size_t i = 0; i < lines.size() && i < 10; ++i) {
    const std::string& l = lines[i];
    for (const char* w : {"*DOC", "*MEM", "*FILE", "*STMF"}) {
      if (l.find(w) != std::string::npos) {
        if (log) log->logInfo("Looks like an AS/400 directory listing...");
        return false;
      }
    }
    if (l.find("MSGKEY") != std::string::npos && l.find("Sender") != std::string::npos) {
      if (log) log->logInfo("Looks like a GXS directory listing...");
      return false;
    }
  }
  bool any = false;
  for (size_t i = 0; i < lines.size() && i < 5; ++i) {
    std::vector<std::string> f = splitSpaces(collapsed(lines[i]));
    if (f.size() != 7) continue;
    if (f[3].find('.') == std::string::npos || countChar(f[5], '.') != 2) return false;
    any = true;
  }
  return any;
}

bool isTandem(const std::vector<std::string>& lines) {
  size_t n = lines.size() < 5 ? lines.size() : 4;
  for (size_t i = 0; i < n; ++i) {
    std::string t = trimmed(lines[i]);
    if (startsWith(t, "File") && endsWith(t, "RWEP")) return true;
  }
  return false;
}

bool isSimpleOnePath(const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size() && i < 20; ++i)
    if (splitSpaces(collapsed(lines[i])).size() > 1) return false;
  return true;
}

}  // namespace

void parseAsFormat(int code, bool gxsServices, std::vector<std::string>& lines,
                   const ParseContext& ctx, DirListing& out) {
  using Populate = void (*)(std::vector<std::string>&, const ParseContext&, DirListing&);
  struct Parser {
    int code;
    Populate populate;
  };
  // The formats with a parser of their own; the others are read by columns.
  static constexpr Parser kParsers[] = {{kFmtUnix, populateFromUnix},
                                        {kFmtType1, populateFromType1},
                                        {kFmtNetware, populateFromNetware},
                                        {kFmtOpenVms, populateFromOpenVms},
                                        {kFmtAs400, populateFromAs400},
                                        {kFmtMvs, populateFromMvs},
                                        {kFmtMvsZos, populateFromMvsZos},
                                        {kFmtSimplePaths, populateFromSimplePaths},
                                        {kFmtSimpleTypeName, populateFromSimpleTypeName}};
  if (code == kFmtTandem && gxsServices) return populateFromGlobalExchangeSvcs(lines, ctx, out);
  for (const Parser& p : kParsers)
    if (p.code == code) return p.populate(lines, ctx, out);
  populateColumns(code, lines, ctx, out);
}

int parseDirListing(std::vector<std::string>& lines, const ParseContext& ctx, DirListing& out,
                    bool& recognized, bool& gxsServices, LogBase* log) {
  recognized = true;
  gxsServices = false;
  int code = -1;
  auto tail5 = [&]() {
    for (size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); ++i)
      if (lines[i].find("Total number of batches listed") != std::string::npos) return true;
    return false;
  };
  const std::string first = lines.empty() ? std::string() : lines[0];
  if (isUnix(lines))
    code = kFmtUnix;
  else if (isType1(lines))
    code = kFmtType1;
  else if (isOpenVms(lines))
    code = kFmtOpenVms;
  else if (isNetware(lines))
    code = kFmtNetware;
  else if (tail5())
    code = kFmtConnectEnterprise;
  else if (first.find("Control #") != std::string::npos &&
           first.find("Sender ID") != std::string::npos)
    code = kFmtEdi;
  else if (startsWith(first, "Volume Unit") && first.find("Recfm") != std::string::npos &&
           first.find("Lrecl") != std::string::npos && first.find("BlkSz") != std::string::npos &&
           first.find("Dsorg") != std::string::npos && first.find("Dsname") != std::string::npos)
    code = kFmtMvs;
  else if (first.find(" CT=") != std::string::npos && first.find(" BID=") != std::string::npos)
    code = kFmtMvsZos;
  else if (isGxs(lines, log))
    code = kFmtGxs;
  else if (isAs400(lines))
    code = kFmtAs400;
  else if (isU1(lines))
    code = kFmtU1;
  else if (isEntGateway(lines))
    code = kFmtEntGateway;
  else if (isCway(lines, log))
    code = kFmtCway;
  else if (isTandem(lines))
    code = kFmtTandem;
  else if (startsWith(first, "Sender") && first.find("ILOG") != std::string::npos) {
    code = kFmtTandem;
    gxsServices = true;
  } else if (isSimpleOnePath(lines))
    code = kFmtSimplePaths;
  else if (trimmed(first) == "Type  Name")
    code = kFmtSimpleTypeName;
  if (code < 0) {
    recognized = false;
    if (log) log->logError("Unrecognized directory listing");
    return 0;
  }
  if (log) log->logInfo(listFormatName(code, gxsServices));
  parseAsFormat(code, gxsServices, lines, ctx, out);
  return code;
}

namespace {

// The value of a fact (name ends with "="), ignoring case; false when absent.
bool factValue(const std::string& facts, const std::string& lowFacts, const char* name,
               std::string& value, bool& terminated) {
  std::string key = lowered(std::string(";") + name);
  size_t at = lowFacts.find(key);
  size_t start;
  if (at != std::string::npos) {
    start = at + key.size();
  } else if (startsWith(lowFacts, key.substr(1))) {
    start = key.size() - 1;
  } else {
    return false;
  }
  size_t semi = facts.find(';', start);
  terminated = semi != std::string::npos;
  value = facts.substr(start, terminated ? semi - start : std::string::npos);
  return true;
}

}  // namespace

bool parseMlsdFacts(const std::string& facts, FtpEntry& e, std::string& error) {
  std::string low = lowered(facts);
  std::string v;
  bool term = false;
  if (low.find("type=dir;") != std::string::npos) {
    e.isDirectory = true;
  } else if (low.find("type=file;") != std::string::npos) {
    e.isFile = true;
  } else if (low.find("type=os.unix=slink") != std::string::npos ||
             low.find("type=os.unix=symlink") != std::string::npos) {
    // RFC 3659 7.7's example carries the target: "type=OS.unix=slink:/target;".
    e.isFile = true;
    e.isSymlink = true;
  } else {
    error = "Unrecognized MLSD entry type";
    return false;
  }
  if (factValue(facts, low, "perm=", v, term)) {
    if (!term) return error = "Failed to parse permissions in MLSD line", false;
    e.permType = "mlsd";
    e.permissions = v;
  }
  if (factValue(facts, low, "unix.group=", v, term)) {
    if (!term) return error = "Failed to parse permissions in MLSD line", false;
    e.group = v;
  }
  if (factValue(facts, low, "unix.owner=", v, term)) {
    if (!term) return error = "Failed to parse permissions in MLSD line", false;
    e.owner = v;
  }
  if (!e.isDirectory && factValue(facts, low, "size=", v, term)) {
    if (!term) return error = "Failed to parse size in MLSD line", false;
    e.size = int64OrZero(v);
  }
  if (factValue(facts, low, "modify=", v, term)) {
    int p[6];
    if (!parseMdtmStamp(v, p)) return error = "Failed to parse modify date in MLSD line", false;
    struct tm tm {};
    tm.tm_year = p[0] - 1900;
    tm.tm_mon = p[1] - 1;
    tm.tm_mday = p[2];
    tm.tm_hour = p[3];
    tm.tm_min = p[4];
    tm.tm_sec = p[5];
    e.lastModTime = e.createTime = e.lastAccessTime = static_cast<int64_t>(timegm(&tm));
    e.hasDate = true;
  }
  if (factValue(facts, low, "create=", v, term) && term) {
    int p[6];
    if (parseMdtmStamp(v, p)) {
      struct tm tm {};
      tm.tm_year = p[0] - 1900;
      tm.tm_mon = p[1] - 1;
      tm.tm_mday = p[2];
      tm.tm_hour = p[3];
      tm.tm_min = p[4];
      tm.tm_sec = p[5];
      e.createTime = static_cast<int64_t>(timegm(&tm));
    }
  }
  return true;
}

void parseMlsdEntries(const std::vector<std::string>& lines, DirListing& out, LogBase* log) {
  for (const std::string& raw : lines) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (log && log->verbose()) log->logData("Mlsd_line", line.c_str());
    size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    std::string facts = line.substr(0, sp);
    std::string low = lowered(facts);
    if (low.find("type=cdir;") != std::string::npos || low.find("type=pdir;") != std::string::npos)
      continue;
    FtpEntry e;
    std::string error;
    if (!parseMlsdFacts(facts, e, error)) {
      if (log) {
        log->logError(error.c_str());
        log->logData("mlsd_line", facts.c_str());
      }
      continue;
    }
    e.name = line.substr(sp + 1);
    out.add(std::move(e));
  }
}

void parseNlstEntries(const std::vector<std::string>& lines, DirListing& out) {
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    std::string line = lines[i];
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    FtpEntry e;
    e.name = line;
    out.add(std::move(e));
  }
}

}  // namespace varnok::ftp
