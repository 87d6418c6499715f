// SfxConfig: the settings of the self-extracting EXEs a Zip object writes,
// kept as a small XML document (root "SfxConfig") because that document is
// what travels inside each EXE.
#pragma once

#include <string>

namespace varnok {

class ClsXml;

class SfxConfig {
 public:
  SfxConfig();
  virtual ~SfxConfig();
  SfxConfig(const SfxConfig&) = delete;
  SfxConfig& operator=(const SfxConfig&) = delete;

  void setParam(const char* name, const char* value);
  bool getParam(const char* name, std::string& out);
  void getXml(std::string& out);
  bool loadXml(const char* text);
  // "true" is true, "false" false, any other text its integer value not 0;
  // a missing element is false.
  bool getBool(const char* name);
  void setBool(const char* name, bool v) { setParam(name, v ? "1" : "0"); }
  void setInt(const char* name, int v);

 private:
  ClsXml* m_xml = nullptr;
};

}  // namespace varnok
