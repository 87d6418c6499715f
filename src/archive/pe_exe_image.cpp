#include "archive/pe_exe_image.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fileio/beside_file.h"
#include "fileio/target_read.h"

namespace varnok {

namespace {

constexpr int kOpt = 24;  // the optional header within the NT headers
constexpr int kSectionAlignOff = kOpt + 32;
constexpr int kFileAlignOff = kOpt + 36;
constexpr int kSizeOfImageOff = kOpt + 56;
constexpr int kCheckSumOff = kOpt + 64;
constexpr int kResourceDirOff = kOpt + 96 + 2 * 8;
constexpr int kSecurityDirOff = kOpt + 96 + 4 * 8;
// Bounds on what a parsed resource tree may hold, whatever the file claims.
constexpr int kMaxDepth = 8;
constexpr uint32_t kMaxNodes = 200000;

uint16_t rd16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t rd32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void wr32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(std::vector<unsigned char>& v, uint32_t x) {
  v.push_back(static_cast<unsigned char>(x));
  v.push_back(static_cast<unsigned char>(x >> 8));
}
void put32(std::vector<unsigned char>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}
uint32_t roundUp(uint32_t v, uint32_t a) { return a ? (v + a - 1) / a * a : v; }

std::string utf16ToUtf8(const unsigned char* p, uint32_t units) {
  std::string out;
  for (uint32_t i = 0; i < units; ++i) {
    uint32_t c = rd16(p + 2 * i);
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < units) {
      uint32_t lo = rd16(p + 2 * (i + 1));
      if (lo >= 0xdc00 && lo < 0xe000) {
        c = 0x10000 + ((c - 0xd800) << 10) + (lo - 0xdc00);
        ++i;
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

std::vector<uint16_t> utf8ToUtf16(const std::string& s) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    uint32_t c = b;
    int extra = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : b >= 0xc0 ? 1 : 0;
    if (extra) c = b & (0x3f >> extra);
    ++i;
    for (int k = 0; k < extra && i < s.size(); ++k, ++i) c = (c << 6) | (s[i] & 0x3f);
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<uint16_t>(0xd800 + (c >> 10)));
      out.push_back(static_cast<uint16_t>(0xdc00 + (c & 0x3ff)));
    } else {
      out.push_back(static_cast<uint16_t>(c));
    }
  }
  return out;
}

template <class F>
void preorder(ExeResource& n, F&& f) {
  f(n);
  for (auto& c : n.named) preorder(*c, f);
  for (auto& c : n.ids) preorder(*c, f);
}

bool readWholeFile(const std::string& path, std::vector<unsigned char>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

// ---- ExeResource ----

ExeResource* ExeResource::idChild(uint32_t wanted) const {
  for (const auto& c : ids)
    if (c->id == wanted) return c.get();
  return nullptr;
}

ExeResource* ExeResource::firstData() {
  if (!isDirectory) return this;
  for (auto& c : ids)
    if (ExeResource* d = c->firstData()) return d;
  for (auto& c : named)
    if (ExeResource* d = c->firstData()) return d;
  return nullptr;
}

void ExeResource::sortTree() {
  std::stable_sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
    return strcasecmp(a->name.c_str(), b->name.c_str()) < 0;
  });
  for (auto& c : ids) c->sortTree();
  for (auto& c : named) c->sortTree();
}

// ---- ExeImage: loading ----

ExeImage::~ExeImage() = default;

std::string ExeImage::Section::name() const {
  size_t n = 0;
  while (n < 8 && raw[n]) ++n;
  return std::string(reinterpret_cast<const char*>(raw), n);
}
uint32_t ExeImage::Section::get(int off) const { return rd32(raw + off); }
void ExeImage::Section::set(int off, uint32_t v) { wr32(raw + off, v); }

uint32_t ExeImage::optU32(int off) const { return rd32(m_nt + off); }

std::unique_ptr<ExeImage> ExeImage::loadExeFile(const char* path, LogBase& log) {
  std::unique_ptr<ExeImage> img(new (std::nothrow) ExeImage());
  if (!img) return nullptr;
  if (!readWholeFile(path, img->m_file)) {
    log.logError("Failed to open EXE file.");
    log.logData("filename", path);
    return nullptr;
  }
  if (!img->parse(log)) {
    log.logData("filename", path);
    return nullptr;
  }
  return img;
}

std::unique_ptr<ExeImage> ExeImage::loadExeTarget(const char* path, LogBase& log) {
  DataBuffer bytes;
  if (!readTargetFile(path, bytes, &log)) {
    log.logError("Failed to open EXE file.");
    return nullptr;
  }
  std::unique_ptr<ExeImage> img = loadExeBytes(bytes.getData(), bytes.getSize(), log);
  if (!img) log.logData("filename", path);
  return img;
}

std::unique_ptr<ExeImage> ExeImage::loadExeBytes(const unsigned char* data, size_t n,
                                                  LogBase& log) {
  std::unique_ptr<ExeImage> img(new (std::nothrow) ExeImage());
  if (!img) return nullptr;
  img->m_file.assign(data, data + n);
  if (!img->parse(log)) return nullptr;
  return img;
}

std::unique_ptr<ExeImage> ExeImage::loadMyExe(LogBase& log) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return nullptr;
  buf[n] = 0;
  return loadExeFile(buf, log);
}

bool ExeImage::parse(LogBase& log) {
  const size_t size = m_file.size();
  if (size < 64 || m_file[0] != 'M' || m_file[1] != 'Z') {
    log.logError("Failed to find DOS signature");
    return false;
  }
  memcpy(m_dos, m_file.data(), 64);
  m_ntOffset = rd32(m_dos + 60);
  if (m_ntOffset < 64 || static_cast<uint64_t>(m_ntOffset) + sizeof m_nt > size) {
    log.logError("Failed to find NT header");
    return false;
  }
  memcpy(m_nt, m_file.data() + m_ntOffset, sizeof m_nt);
  m_optSize = rd16(m_nt + 20);
  uint32_t count = rd16(m_nt + 6);
  uint64_t table = static_cast<uint64_t>(m_ntOffset) + kOpt + m_optSize;
  if (m_optSize != 224 || rd16(m_nt + kOpt) != 0x10b) {
    log.logError("Not a PE32 image.");
    return false;
  }
  if (table + 40ULL * count > size) {
    log.logError("Section table lies outside the file.");
    return false;
  }
  m_sections.resize(count);
  for (uint32_t i = 0; i < count; ++i) memcpy(m_sections[i].raw, m_file.data() + table + 40 * i, 40);
  m_overlayOff = static_cast<uint32_t>(size);
  if (count) {
    uint64_t end = static_cast<uint64_t>(m_sections.back().get(20)) + m_sections.back().get(16);
    if (end < size) m_overlayOff = static_cast<uint32_t>(end);
  }
  m_overlayLen = static_cast<uint32_t>(size - m_overlayOff);
  if (!buildTree(log)) {
    log.logError("Failed to build resource tree..");
    return false;
  }
  return true;
}

const ExeImage::Section* ExeImage::sectionForRva(uint32_t rva) const {
  for (const Section& s : m_sections) {
    uint32_t va = s.get(12);
    uint32_t vs = s.get(8) ? s.get(8) : s.get(16);
    if (rva >= va && static_cast<uint64_t>(rva) < static_cast<uint64_t>(va) + vs) return &s;
  }
  return nullptr;
}

bool ExeImage::buildTree(LogBase& log) {
  uint32_t rva = optU32(kResourceDirOff);
  if (rva == 0) {
    log.logError("rva is NULL");
    return false;
  }
  const Section* s = sectionForRva(rva);
  if (!s) {
    log.logError("prd is NULL");
    return false;
  }
  uint64_t base = static_cast<uint64_t>(s->get(20)) + (rva - s->get(12));
  if (base >= m_file.size()) return false;
  m_rsrcBase = static_cast<uint32_t>(base);
  m_root = std::make_unique<ExeResource>();
  m_root->isDirectory = true;
  m_nodes = 0;
  if (!parseDirectory(*m_root, 0, 0, log)) return false;
  if (m_root->validity != ExeResource::kValid) {
    log.logError("Invalid internal resource object.");
    return false;
  }
  return true;
}

bool ExeImage::parseDirectory(ExeResource& node, uint32_t offset, int depth, LogBase& log) {
  const size_t size = m_file.size();
  uint64_t at = static_cast<uint64_t>(m_rsrcBase) + offset;
  if (depth > kMaxDepth || at + 16 > size) return false;
  const unsigned char* d = m_file.data() + at;
  node.characteristics = rd32(d);
  node.timeDateStamp = rd32(d + 4);
  node.majorVersion = rd16(d + 8);
  node.minorVersion = rd16(d + 10);
  uint32_t nNamed = rd16(d + 12), nIds = rd16(d + 14);
  if (at + 16 + 8ULL * (nNamed + nIds) > size) return false;
  for (uint32_t i = 0; i < nNamed + nIds; ++i) {
    if (++m_nodes > kMaxNodes) return false;
    const unsigned char* e = d + 16 + 8 * i;
    uint32_t nameField = rd32(e), target = rd32(e + 4);
    auto child = std::make_unique<ExeResource>();
    child->level = node.level + 1;
    if (nameField & 0x80000000u) {
      uint64_t np = static_cast<uint64_t>(m_rsrcBase) + (nameField & 0x7fffffffu);
      if (np + 2 > size) return false;
      uint32_t units = rd16(m_file.data() + np);
      if (np + 2 + 2ULL * units > size) return false;
      child->isNamed = true;
      child->name = utf16ToUtf8(m_file.data() + np + 2, units);
      if (child->name.size() > 499) child->name.resize(499);
    } else {
      child->id = static_cast<uint16_t>(nameField);
    }
    if (target & 0x80000000u) {
      child->isDirectory = true;
      if (!parseDirectory(*child, target & 0x7fffffffu, depth + 1, log)) return false;
    } else {
      uint64_t ep = static_cast<uint64_t>(m_rsrcBase) + target;
      if (ep + 16 > size) return false;
      const unsigned char* de = m_file.data() + ep;
      uint32_t dataRva = rd32(de);
      child->size = rd32(de + 4);
      child->codePage = rd32(de + 8);
      child->reserved = rd32(de + 12);
      const Section* s = sectionForRva(dataRva);
      if (!s) {
        for (const Section& c : m_sections)
          if (c.name() == ".rsrc") s = &c;
      }
      if (!s || dataRva < s->get(12)) return false;
      uint64_t fp = static_cast<uint64_t>(s->get(20)) + (dataRva - s->get(12));
      if (fp + child->size > size) return false;
      child->data = m_file.data() + fp;
    }
    (child->isNamed ? node.named : node.ids).push_back(std::move(child));
  }
  return true;
}

// ---- Tree changes ----

namespace {
ExeResource* findNamed(ExeResource& node, const std::string& name) {
  for (auto& c : node.named)
    if (c->name == name && !c->ids.empty()) return c.get();
  for (auto& c : node.ids)
    if (ExeResource* r = findNamed(*c, name)) return r;
  return nullptr;
}

void removeNamed(ExeResource& node, const std::string& name) {
  node.named.erase(std::remove_if(node.named.begin(), node.named.end(),
                                  [&](const auto& c) { return c->name == name; }),
                   node.named.end());
  for (auto& c : node.named) removeNamed(*c, name);
  for (auto& c : node.ids) removeNamed(*c, name);
}
}  // namespace

bool ExeImage::findNamedResource(const std::string& name, const unsigned char*& data,
                                 uint32_t& size, LogBase* log) {
  ExeResource* hit = m_root ? findNamed(*m_root, name) : nullptr;
  ExeResource* lang = hit ? hit->ids.front().get() : nullptr;
  if (lang && lang->isDirectory && !lang->ids.empty()) lang = lang->ids.front().get();
  if (!lang || lang->isDirectory) {
    if (log) {
      log->logError("Failed to find named resource");
      log->logData("resourceName", name.c_str());
    }
    return false;
  }
  data = lang->dataPtr();
  size = lang->size;
  return true;
}

bool ExeImage::addNamedResource(const std::string& name, const std::string& filePath,
                                LogBase& log) {
  if (!m_root) {
    log.logError("Resources pointer is NULL (1)");
    return false;
  }
  ExeResource* type = m_root->idChild(kRtRcdata);
  if (!type) {
    auto t = std::make_unique<ExeResource>();
    t->level = 1;
    t->isDirectory = true;
    t->id = kRtRcdata;
    type = t.get();
    m_root->ids.push_back(std::move(t));
  }
  auto named = std::make_unique<ExeResource>();
  named->level = 2;
  named->isDirectory = true;
  named->isNamed = true;
  named->name = name;
  auto lang = std::make_unique<ExeResource>();
  lang->level = 3;
  lang->id = 1;
  lang->fromFile = true;
  lang->dataFile = filePath;
  named->ids.push_back(std::move(lang));
  type->named.push_back(std::move(named));
  return true;
}

void ExeImage::removeNamedResource(const std::string& name) {
  if (m_root) removeNamed(*m_root, name);
}

// ---- Writing ----

bool ExeImage::writeResourceSection(uint32_t rva, uint32_t sectionAlign,
                                    std::vector<unsigned char>& out, LogBase& log) {
  ExeResource& root = *m_root;
  // File-backed data is read now, so its size is known for the layout.
  bool ok = true;
  preorder(root, [&](ExeResource& n) {
    if (!n.isDirectory && n.fromFile) {
      if (!readWholeFile(n.dataFile, n.owned)) {
        log.logError("Failed to read resource data file.");
        log.logData("path", n.dataFile.c_str());
        ok = false;
      }
      n.size = static_cast<uint32_t>(n.owned.size());
      n.fromFile = false;
      n.data = nullptr;
    }
  });
  if (!ok) return false;
  uint32_t off = 0;
  preorder(root, [&](ExeResource& n) {
    if (!n.isDirectory) return;
    n.tableOff = off;
    off += 16 + 8 * static_cast<uint32_t>(n.named.size() + n.ids.size());
  });
  preorder(root, [&](ExeResource& n) {
    if (n.isDirectory) return;
    n.entryOff = off;
    off += 16;
  });
  preorder(root, [&](ExeResource& n) {
    if (!n.isNamed) return;
    n.nameOff = off;
    off += 2 + 2 * static_cast<uint32_t>(utf8ToUtf16(n.name).size());
  });
  preorder(root, [&](ExeResource& n) {
    if (n.isDirectory) return;
    n.dataOff = off;
    off += n.size;
    n.padAfter = (8 - off % 8) % 8;
    off += n.padAfter;
  });
  out.clear();
  out.reserve(off + sectionAlign);
  preorder(root, [&](ExeResource& n) {
    if (!n.isDirectory) return;
    put32(out, n.characteristics);
    put32(out, n.timeDateStamp);
    put16(out, n.majorVersion);
    put16(out, n.minorVersion);
    put16(out, static_cast<uint32_t>(n.named.size()));
    put16(out, static_cast<uint32_t>(n.ids.size()));
    auto entry = [&](const ExeResource& c) {
      put32(out, c.isNamed ? (c.nameOff | 0x80000000u) : c.id);
      put32(out, c.isDirectory ? (c.tableOff | 0x80000000u) : c.entryOff);
    };
    for (auto& c : n.named) entry(*c);
    for (auto& c : n.ids) entry(*c);
  });
  preorder(root, [&](ExeResource& n) {
    if (n.isDirectory) return;
    put32(out, rva + n.dataOff);
    put32(out, n.size);
    put32(out, n.codePage);
    put32(out, n.reserved);
  });
  preorder(root, [&](ExeResource& n) {
    if (!n.isNamed) return;
    std::vector<uint16_t> units = utf8ToUtf16(n.name);
    put16(out, static_cast<uint32_t>(units.size()));
    for (uint16_t u : units) put16(out, u);
  });
  preorder(root, [&](ExeResource& n) {
    if (n.isDirectory) return;
    const unsigned char* p = n.dataPtr();
    if (n.size) out.insert(out.end(), p, p + n.size);
    out.insert(out.end(), n.padAfter, 0);
  });
  if (out.size() != off) return false;
  return true;
}

bool ExeImage::calcLoadAddresses(std::vector<Section>& out, uint32_t& sizeOfImage,
                                 uint32_t& rsrcSize, LogBase& log) {
  if (!m_root) {
    log.logError("No resources pointer.");
    log.logError("Failed to calculate load addrs");
    return false;
  }
  if (m_root->validity != ExeResource::kValid) {
    log.logError("Internal resource object is invalid..");
    log.logError("Failed to calculate load addrs");
    return false;
  }
  out = m_sections;
  size_t rsrcIndex = out.size();
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i].name() == ".rsrc") rsrcIndex = i;
  if (out.size() < 3 || rsrcIndex < 2 || rsrcIndex == out.size()) {
    log.logError("The resource section must be the third section or a later one.");
    log.logError("Failed to calculate load addrs");
    return false;
  }
  const uint32_t fa = optU32(kFileAlignOff), sa = optU32(kSectionAlignOff);
  // Alignments the format allows, and section data inside the file, keep
  // the rebuilt image's layout (and size) tied to what the file holds.
  auto powerOfTwo = [](uint32_t v) { return v && (v & (v - 1)) == 0; };
  if (!powerOfTwo(fa) || fa > 0x10000 || !powerOfTwo(sa) || sa < fa || sa > 0x1000000) {
    log.logError("The image's file or section alignment is not valid.");
    log.logError("Failed to calculate load addrs");
    return false;
  }
  for (const Section& s : m_sections) {
    if (static_cast<uint64_t>(s.get(20)) + s.get(16) > m_file.size() ||
        static_cast<uint64_t>(s.get(12)) + s.get(8) > 0x80000000ULL) {
      log.logError("Section data lies outside the file.");
      log.logData("section_name", s.name().c_str());
      log.logError("Failed to calculate load addrs");
      return false;
    }
  }
  uint32_t rawEnd = roundUp(out[1].get(20) + out[1].get(16), fa);
  uint32_t virtEnd = roundUp(out[1].get(12) + out[1].get(8), sa);
  for (size_t i = 2; i < out.size(); ++i) {
    Section& s = out[i];
    if (i == rsrcIndex) {
      s.set(8, roundUp(rsrcSize, 8));
      s.set(16, roundUp(rsrcSize, sa));
    }
    // A section without raw data (uninitialised data) keeps its empty pointer.
    s.set(20, s.get(16) ? rawEnd : m_sections[i].get(20));
    s.set(12, virtEnd);
    virtEnd += roundUp(s.get(8), sa);
    rawEnd += roundUp(s.get(16), fa);
    // Other sections may not move: nothing that refers to them would follow.
    if (i != rsrcIndex && (s.get(20) != m_sections[i].get(20) || s.get(12) != m_sections[i].get(12))) {
      log.logError("Refusing to rebuild the resources: sections after the resource section would move.");
      log.logData("section_name", s.name().c_str());
      return false;
    }
  }
  if (rsrcIndex + 1 == out.size() && rawEnd != m_overlayOff && m_overlayLen) {
    log.logError("Refusing to rebuild the resources: data appended to the EXE would move.");
    return false;
  }
  sizeOfImage = virtEnd;
  return true;
}

uint32_t ExeImage::peChecksum(const unsigned char* p, size_t n, size_t fieldOffset) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; i += 2) {
    if (i == fieldOffset || i == fieldOffset + 2) continue;
    uint32_t w = p[i] | (i + 1 < n ? p[i + 1] << 8 : 0);
    sum += w;
    sum = (sum & 0xffff) + (sum >> 16);
  }
  sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint32_t>(sum + n);
}

bool ExeImage::writeExeFile(const char* path, ProgressMonitor* /*pm*/, LogBase& log,
                            const TargetStart* start) {
  std::vector<unsigned char> img;
  if (!buildExe(img, log)) {
    log.logData("filename", path);
    return false;
  }
  if (!writeWholeFileBeside(path, nullptr, 0, img.data(), img.size(), BesideTarget::Mode::kReplace,
                            &log, nullptr, 0, start)) {
    log.logError("Failed to write the EXE file.");
    log.logData("filename", path);
    return false;
  }
  return true;
}

bool ExeImage::buildExe(std::vector<unsigned char>& img, LogBase& log) {
  img.clear();
  if (!m_root || m_root->validity != ExeResource::kValid) {
    log.logError("m_pResources is invalid.");
    return false;
  }
  if (optU32(kSecurityDirOff) != 0) {
    log.logError("Refusing to rebuild the resources of a signed EXE: its signature data would be left stale.");
    return false;
  }
  // The size of the rebuilt section decides the layout; its RVA then fills it.
  std::vector<unsigned char> rsrc;
  if (!writeResourceSection(0, 1, rsrc, log)) return false;
  uint32_t rsrcSize = static_cast<uint32_t>(rsrc.size());
  std::vector<Section> secs;
  uint32_t sizeOfImage = 0;
  if (!calcLoadAddresses(secs, sizeOfImage, rsrcSize, log)) return false;
  size_t rsrcIndex = 0;
  for (size_t i = 0; i < secs.size(); ++i)
    if (secs[i].name() == ".rsrc") rsrcIndex = i;
  const uint32_t sa = optU32(kSectionAlignOff);
  if (!writeResourceSection(secs[rsrcIndex].get(12), sa, rsrc, log)) return false;
  rsrc.resize(roundUp(static_cast<uint32_t>(rsrc.size()), sa), 'X');

  img.insert(img.end(), m_dos, m_dos + 64);
  img.insert(img.end(), m_file.begin() + 64, m_file.begin() + m_ntOffset);
  unsigned char nt[sizeof m_nt];
  memcpy(nt, m_nt, sizeof nt);
  wr32(nt + kSizeOfImageOff, sizeOfImage);
  // The resource directory entry describes the rebuilt section.
  wr32(nt + kResourceDirOff, secs[rsrcIndex].get(12));
  wr32(nt + kResourceDirOff + 4, rsrcSize);
  img.insert(img.end(), nt, nt + kOpt + m_optSize);
  for (const Section& s : secs) img.insert(img.end(), s.raw, s.raw + 40);
  size_t headersEnd = m_ntOffset + kOpt + m_optSize + 40 * m_sections.size();
  uint32_t firstRaw = secs.empty() ? 0 : secs[0].get(20);
  if (firstRaw > headersEnd && firstRaw <= m_file.size())
    img.insert(img.end(), m_file.begin() + headersEnd, m_file.begin() + firstRaw);
  for (size_t i = 0; i < secs.size(); ++i) {
    const Section& s = secs[i];
    if (i != rsrcIndex && s.get(20) == 0) continue;
    if (img.size() > s.get(20)) {
      log.logError("Sections overlap in the file.");
      return false;
    }
    img.resize(s.get(20), 0);
    if (i == rsrcIndex) {
      img.insert(img.end(), rsrc.begin(), rsrc.end());
      continue;
    }
    uint64_t from = m_sections[i].get(20), n = s.get(16);
    if (from + n > m_file.size()) {
      log.logError("Failed to write section data");
      log.logData("section_name", s.name().c_str());
      return false;
    }
    img.insert(img.end(), m_file.begin() + from, m_file.begin() + from + n);
  }
  img.insert(img.end(), m_file.begin() + m_overlayOff, m_file.end());
  size_t sumField = m_ntOffset + kCheckSumOff;
  wr32(img.data() + sumField, 0);
  wr32(img.data() + sumField, peChecksum(img.data(), img.size(), sumField));
  return true;
}

}  // namespace varnok
