#include "certs/name_constraints.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/log_base.h"
#include "core/string_buffer.h"

namespace varnok {

namespace {

constexpr uint8_t kRfc822 = 0x81, kDns = 0x82, kDirectory = 0xA4, kIp = 0x87;
constexpr const char* kNameConstraintsOid = "2.5.29.30";
constexpr const char* kSubjectAltNameOid = "2.5.29.17";

// A name of the certificate: its GeneralName tag and content.
struct CertName {
  uint8_t tag;
  std::string value;  // text, address bytes or the DER of a Name's RDN sequence content
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equalNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool endsWithNoCase(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && equalNoCase(s.substr(s.size() - tail.size()), tail);
}

// A host inside a DNS subtree: the subtree itself or a name below it; a
// subtree written with a leading dot takes only names below it.
bool dnsWithin(const std::string& host, const std::string& base) {
  if (base.empty()) return true;
  if (base[0] == '.') return endsWithNoCase(host, base);
  return equalNoCase(host, base) || endsWithNoCase(host, "." + base);
}

// A mailbox inside an e-mail subtree: one mailbox, every mailbox of one host
// ("example.com") or of the hosts below a domain (".example.com").
bool mailWithin(const std::string& mail, const std::string& base) {
  if (base.empty()) return true;
  size_t at = mail.rfind('@');
  std::string host = at == std::string::npos ? mail : mail.substr(at + 1);
  if (base.find('@') != std::string::npos) {
    size_t bat = base.rfind('@');
    return at != std::string::npos && mail.substr(0, at) == base.substr(0, bat) &&
           equalNoCase(host, base.substr(bat + 1));
  }
  if (base[0] == '.') return endsWithNoCase(host, base);
  return equalNoCase(host, base);
}

// An address inside an address and mask of its own length.
bool ipWithin(const std::string& ip, const std::string& base) {
  if (base.size() != 2 * ip.size()) return false;
  for (size_t i = 0; i < ip.size(); ++i) {
    auto m = static_cast<uint8_t>(base[ip.size() + i]);
    if ((static_cast<uint8_t>(ip[i]) & m) != (static_cast<uint8_t>(base[i]) & m)) return false;
  }
  return true;
}

// The RDNs of a Name, each as its DER.
std::vector<std::string> rdnsOf(const std::string& content) {
  std::vector<std::string> out;
  DerReader r(reinterpret_cast<const uint8_t*>(content.data()), static_cast<uint32_t>(content.size()));
  DerTlv rdn;
  while (r.next(rdn)) out.emplace_back(reinterpret_cast<const char*>(rdn.tlv), rdn.tlvLen);
  return out;
}

// A directory name inside a subtree: the subtree's RDNs begin it.
bool dirWithin(const std::string& name, const std::string& base) {
  std::vector<std::string> n = rdnsOf(name), b = rdnsOf(base);
  if (b.size() > n.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (n[i] != b[i]) return false;
  return true;
}

bool within(const CertName& name, const std::string& base) {
  switch (name.tag) {
    case kDns: return dnsWithin(name.value, base);
    case kRfc822: return mailWithin(name.value, base);
    case kIp: return ipWithin(name.value, base);
    case kDirectory: return dirWithin(name.value, base);
    default: return false;
  }
}

bool looksLikeHost(const std::string& s) {
  if (s.empty() || s.find('.') == std::string::npos) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '*'))
      return false;
  return true;
}

std::vector<CertName> namesOf(const VarnokX509& cert) {
  std::vector<CertName> out;
  bool anyDns = false;
  DerTlv v, seq, item;
  if (cert.findExtension(kSubjectAltNameOid, v) && derParseWhole(v.p, v.len, seq)) {
    DerReader r(seq);
    while (r.next(item)) {
      if (item.tag == kDirectory) {
        DerTlv inner;
        if (derParseWhole(item.p, item.len, inner))
          out.push_back({kDirectory, std::string(reinterpret_cast<const char*>(inner.p), inner.len)});
        continue;
      }
      out.push_back({item.tag, std::string(reinterpret_cast<const char*>(item.p), item.len)});
      anyDns = anyDns || item.tag == kDns;
    }
  }
  DerTlv subject = cert.name(true);
  if (subject.len) out.push_back({kDirectory, std::string(reinterpret_cast<const char*>(subject.p), subject.len)});
  StringBuffer mail;
  if (cert.getNamePart(true, "1.2.840.113549.1.9.1", mail) && mail.length())
    out.push_back({kRfc822, mail.getString()});
  StringBuffer cn;
  if (!anyDns && cert.getNamePart(true, "2.5.4.3", cn) && looksLikeHost(cn.getString()))
    out.push_back({kDns, cn.getString()});
  return out;
}

struct Subtree {
  uint8_t tag;
  std::string base;
};

bool readSubtrees(const DerTlv& list, std::vector<Subtree>& out) {
  DerReader r(list);
  DerTlv sub, base;
  while (r.next(sub)) {
    if (sub.tag != kDerSequence) return false;
    DerReader s(sub);
    if (!s.next(base)) return false;
    if (base.tag == kDirectory) {
      DerTlv inner;
      if (!derParseWhole(base.p, base.len, inner)) return false;
      out.push_back({kDirectory, std::string(reinterpret_cast<const char*>(inner.p), inner.len)});
    } else {
      out.push_back({base.tag, std::string(reinterpret_cast<const char*>(base.p), base.len)});
    }
  }
  return true;
}

bool checked(uint8_t tag) { return tag == kDns || tag == kRfc822 || tag == kIp || tag == kDirectory; }

std::string printable(const CertName& n) {
  if (n.tag == kIp) {
    std::string s;
    char b[8];
    for (size_t i = 0; i < n.value.size(); ++i) {
      std::snprintf(b, sizeof b, n.value.size() == 4 ? (i ? ".%u" : "%u") : (i ? ":%02x" : "%02x"),
                    static_cast<unsigned>(static_cast<uint8_t>(n.value[i])));
      s += b;
    }
    return s;
  }
  if (n.tag == kDirectory) return "(directory name)";
  return n.value;
}

bool fail(LogBase& log, const char* why, const VarnokX509& ca, const CertName* name) {
  log.logError(why);
  log.logData("constrainingCaDN", ca.dnWithNames(true).c_str());
  if (name) log.logData("name", printable(*name).c_str());
  return false;
}

// Extensions whose rules chain verification applies, or that carry no rule
// for it (key identifiers, where to find the issuer and revocation lists).
constexpr const char* kProcessed[] = {
    "2.5.29.14",  // subject key identifier
    "2.5.29.15",  // key usage
    "2.5.29.17",  // subject alternative name
    "2.5.29.19",  // basic constraints
    "2.5.29.30",  // name constraints
    "2.5.29.31",  // CRL distribution points
    // Certificate policies: with no explicit policy asked for, a path's
    // policies cannot fail it (RFC 5280 6.1.5 (g)).
    "2.5.29.32",
    "2.5.29.35",          // authority key identifier
    "2.5.29.37",          // extended key usage
    "1.3.6.1.5.5.7.1.1",  // authority information access
};

}  // namespace

bool namesWithinConstraints(const VarnokX509& ca, const VarnokX509& cert, LogBase& log) {
  DerTlv v, nc, part;
  if (!ca.findExtension(kNameConstraintsOid, v)) return true;
  std::vector<Subtree> permitted, excluded;
  if (!derParseWhole(v.p, v.len, nc) || nc.tag != kDerSequence)
    return fail(log, "Chain rule failed: the name constraints cannot be read.", ca, nullptr);
  DerReader r(nc);
  while (r.next(part)) {
    bool ok = part.tag == 0xA0 ? readSubtrees(part, permitted)
              : part.tag == 0xA1 ? readSubtrees(part, excluded) : false;
    if (!ok) return fail(log, "Chain rule failed: the name constraints cannot be read.", ca, nullptr);
  }
  for (const CertName& name : namesOf(cert)) {
    bool kindPermitted = false, inPermitted = false;
    for (const Subtree& s : permitted) {
      if (s.tag != name.tag) continue;
      kindPermitted = true;
      inPermitted = inPermitted || within(name, s.base);
    }
    bool unchecked = !checked(name.tag) && (kindPermitted || [&] {
      for (const Subtree& s : excluded)
        if (s.tag == name.tag) return true;
      return false;
    }());
    if (unchecked)
      return fail(log, "Chain rule failed: a name of a constrained kind that is not checked.", ca, nullptr);
    if (kindPermitted && !inPermitted)
      return fail(log, "Chain rule failed: a name is outside the permitted subtrees.", ca, &name);
    for (const Subtree& s : excluded)
      if (s.tag == name.tag && within(name, s.base))
        return fail(log, "Chain rule failed: a name is inside an excluded subtree.", ca, &name);
  }
  return true;
}

bool criticalExtensionsProcessed(const VarnokX509& cert, LogBase& log) {
  bool ok = true;
  cert.forEachExtension([&](const DerTlv& oid, bool critical, const DerTlv&) {
    if (!ok || !critical) return;
    for (const char* known : kProcessed)
      if (derOidEquals(oid, known)) return;
    ok = false;
    log.logError("Chain rule failed: a critical extension is not processed.");
    log.logData("extensionOid", derOidText(oid).c_str());
    log.logData("subjectDN", cert.dnWithNames(true).c_str());
  });
  return ok;
}

}  // namespace varnok
