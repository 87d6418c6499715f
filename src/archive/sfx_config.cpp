#include "archive/sfx_config.h"

#include <cstdlib>
#include <string>

#include "core/string_buffer.h"
#include "core/xstring.h"
#include "xml/cls_xml.h"

namespace varnok {

SfxConfig::SfxConfig() : m_xml(ClsXml::createNewCls()) {
  if (!m_xml) return;
  m_xml->incRefCount();
  m_xml->setTag("SfxConfig");
  m_xml->setEncoding("utf-8");
  static const char* const kDefaults[][2] = {
      {"AutoTemp", "0"},   {"DeleteAfterSetup", "0"}, {"ShowFin", "0"},    {"ShowMain", "1"},
      {"ShowProgress", "1"}, {"WaitForSetup", "1"},   {"Encryption", "0"}, {"KeyLength", "128"},
  };
  for (const auto& d : kDefaults) m_xml->updateChildContent(d[0], d[1]);
}

SfxConfig::~SfxConfig() {
  if (m_xml) m_xml->decRefCount();
}

void SfxConfig::setParam(const char* name, const char* value) {
  if (m_xml && name) m_xml->updateChildContent(name, value ? value : "");
}

bool SfxConfig::getParam(const char* name, std::string& out) {
  out.clear();
  if (!m_xml || !name) return false;
  StringBuffer sb;
  if (!m_xml->getChildContentSb(name, sb, false)) return false;
  out = sb.getString();
  return true;
}

void SfxConfig::getXml(std::string& out) {
  out.clear();
  if (!m_xml) return;
  XString x;
  m_xml->GetXml(x);
  out = x.getUtf8();
}

bool SfxConfig::loadXml(const char* text) {
  if (!m_xml) return false;
  XString x(text ? text : "");
  return m_xml->LoadXml2(x, true);
}

bool SfxConfig::getBool(const char* name) {
  std::string v;
  if (!getParam(name, v)) return false;
  if (v == "true") return true;
  if (v == "false") return false;
  return atoi(v.c_str()) != 0;
}

void SfxConfig::setInt(const char* name, int v) { setParam(name, std::to_string(v).c_str()); }

}  // namespace varnok
