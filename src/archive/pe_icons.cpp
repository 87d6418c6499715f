#include "archive/pe_icons.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "archive/pe_exe_image.h"
#include "core/log_base.h"

namespace varnok {

namespace {
uint16_t rd16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t rd32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void put16(std::vector<unsigned char>& v, uint32_t x) {
  v.push_back(static_cast<unsigned char>(x));
  v.push_back(static_cast<unsigned char>(x >> 8));
}
}  // namespace

uint32_t IconGroupInExe::getCount() const { return bytes.size() >= 6 ? rd16(bytes.data() + 4) : 0; }

uint32_t IconGroupInExe::getIconId(uint32_t j) const {
  size_t at = 6 + 14 * static_cast<size_t>(j) + 12;
  if (j >= getCount() || at + 2 > bytes.size()) return 0;
  return rd16(bytes.data() + at);
}

void IconGroupInExe::setIconId(uint32_t j, uint32_t id) {
  size_t at = 6 + 14 * static_cast<size_t>(j) + 12;
  if (j >= getCount() || at + 2 > bytes.size()) return;
  bytes[at] = static_cast<unsigned char>(id);
  bytes[at + 1] = static_cast<unsigned char>(id >> 8);
}

bool IconFile::loadFile(const std::string& path, LogBase& log) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    log.logData("iconFile", path.c_str());
    return false;
  }
  m_data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return m_data.size() >= 6;
}

uint32_t IconFile::count() const { return m_data.size() >= 6 ? rd16(m_data.data() + 4) : 0; }

bool IconFile::getEntryInfo(uint32_t i, EntryInfo& info) const {
  if (i >= count() || m_data.size() < 16ULL * i + 22) return false;
  const unsigned char* e = m_data.data() + 6 + 16 * i;
  info.width = e[0];
  info.height = e[1];
  info.colorCount = e[2];
  info.planes = rd16(e + 4);
  info.bitCount = rd16(e + 6);
  info.bytesInRes = rd32(e + 8);
  info.offset = rd32(e + 12);
  return true;
}

bool IconFile::getImageData(uint32_t i, std::vector<unsigned char>& out) const {
  EntryInfo info;
  if (!getEntryInfo(i, info)) return false;
  // The image must lie wholly inside the file.
  if (static_cast<uint64_t>(info.offset) + info.bytesInRes > m_data.size()) return false;
  out.assign(m_data.begin() + info.offset, m_data.begin() + info.offset + info.bytesInRes);
  return true;
}

bool IconFile::buildGroup(IconGroupInExe& group, std::vector<IconInExe>& icons) const {
  uint32_t n = count();
  group.bytes.clear();
  put16(group.bytes, 0);
  put16(group.bytes, 1);
  put16(group.bytes, n);
  for (uint32_t i = 0; i < n; ++i) {
    EntryInfo info;
    IconInExe icon;
    if (!getEntryInfo(i, info) || !getImageData(i, icon.bytes)) return false;
    group.bytes.insert(group.bytes.end(), {info.width, info.height, info.colorCount, 0});
    put16(group.bytes, info.planes);
    put16(group.bytes, info.bitCount);
    for (int k = 0; k < 4; ++k) group.bytes.push_back(static_cast<unsigned char>(info.bytesInRes >> (8 * k)));
    put16(group.bytes, i + 1);
    icon.id = i;
    icons.push_back(std::move(icon));
  }
  return true;
}

namespace {

std::unique_ptr<ExeResource> dataNode(int level, uint16_t id, std::vector<unsigned char> bytes) {
  auto n = std::make_unique<ExeResource>();
  n->level = level;
  n->id = id;
  n->owned = std::move(bytes);
  n->size = static_cast<uint32_t>(n->owned.size());
  return n;
}

std::unique_ptr<ExeResource> dirNode(int level, uint16_t id) {
  auto n = std::make_unique<ExeResource>();
  n->level = level;
  n->id = id;
  n->isDirectory = true;
  return n;
}

std::vector<unsigned char> copyOf(ExeResource* data) {
  if (!data) return {};
  const unsigned char* p = data->dataPtr();
  return std::vector<unsigned char>(p, p + data->size);
}

}  // namespace

bool ExeImage::replaceIconGroup(const std::string& iconFile, int index, LogBase& log) {
  if (!m_root || m_root->validity != ExeResource::kValid) {
    log.logError("m_pResources is invalid. (1)");
    return false;
  }
  ExeResource* groupType = m_root->idChild(kRtGroupIcon);
  if (!groupType || index < 0 ||
      (static_cast<size_t>(index) >= groupType->ids.size() &&
       static_cast<size_t>(index) >= groupType->named.size())) {
    log.logError("Failed to find icon group");
    log.logDataInt("index", index);
    return false;
  }
  IconFile ico;
  IconGroupInExe fresh;
  std::vector<IconInExe> icons;
  if (!ico.loadFile(iconFile, log) || !ico.buildGroup(fresh, icons)) {
    log.logError("Failed to load icon file");
    return false;
  }
  const size_t n = icons.size();
  std::vector<IconGroupInExe> groups;
  for (auto* list : {&groupType->ids, &groupType->named})
    for (auto& g : *list) groups.push_back({copyOf(g->firstData())});
  if (ExeResource* iconType = m_root->idChild(kRtIcon)) {
    for (auto& c : iconType->ids) icons.push_back({c->id, copyOf(c->firstData())});
  }
  size_t at = static_cast<size_t>(index);
  if (at < groups.size()) {
    groups[at] = fresh;
  } else {
    groups.push_back(fresh);
    at = groups.size() - 1;
  }
  std::set<uint32_t> used;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (g == at) continue;
    for (uint32_t j = 0; j < groups[g].getCount(); ++j) used.insert(groups[g].getIconId(j));
  }
  std::vector<IconInExe> kept(std::make_move_iterator(icons.begin()),
                              std::make_move_iterator(icons.begin() + static_cast<std::ptrdiff_t>(n)));
  for (size_t i = n; i < icons.size(); ++i)
    if (used.count(icons[i].id)) kept.push_back(std::move(icons[i]));
  for (size_t i = 0; i < n; ++i) {
    uint32_t id = 1;
    while (used.count(id)) ++id;
    used.insert(id);
    kept[i].id = id;
    groups[at].setIconId(static_cast<uint32_t>(i), id);
  }
  auto& rootIds = m_root->ids;
  rootIds.erase(std::remove_if(rootIds.begin(), rootIds.end(),
                               [](const auto& c) { return c->id == kRtGroupIcon || c->id == kRtIcon; }),
                rootIds.end());
  auto groupNode = dirNode(1, kRtGroupIcon);
  for (size_t g = 0; g < groups.size(); ++g) {
    auto name = dirNode(2, static_cast<uint16_t>(201 + g));
    name->ids.push_back(dataNode(3, 1033, groups[g].bytes));
    groupNode->ids.push_back(std::move(name));
  }
  auto iconNode = dirNode(1, kRtIcon);
  for (IconInExe& icon : kept) {
    auto name = dirNode(2, static_cast<uint16_t>(icon.id));
    name->ids.push_back(dataNode(3, 1033, std::move(icon.bytes)));
    iconNode->ids.push_back(std::move(name));
  }
  rootIds.push_back(std::move(groupNode));
  rootIds.push_back(std::move(iconNode));
  m_root->sortTree();
  if (m_root->validity != ExeResource::kValid) {
    log.logError("m_pResources is invalid. (2)");
    return false;
  }
  return true;
}

}  // namespace varnok
