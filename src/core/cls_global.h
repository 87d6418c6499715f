// The public class of the Python type Global: process-wide settings that
// every Global object reads and writes, and that other subsystems read when
// they create objects or make connections.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/cls_base.h"

namespace varnok {

// The settings. A change affects what is created or started afterwards.
extern std::atomic<bool> g_enableDnsCaching;
extern std::atomic<int> g_dnsTimeToLive;  // milliseconds; 0 = cached entries never expire
extern std::atomic<bool> g_defaultUtf8;
extern std::atomic<bool> g_usePkcsConstructedEncoding;
extern std::atomic<bool> g_preferIpv6;
extern std::atomic<int> g_defaultNtlmVersion;

// DnsClearCache empties the network layer's DNS cache, which registers its
// clearer at module start (wireSeams); until then there is none to empty.
using DnsCacheClearer = bool (*)();
void setDnsCacheClearer(DnsCacheClearer clearer);

class ClsGlobal : public ClsBase {
 public:
  static ClsGlobal* createNewCls();
  ClsGlobal() = default;

  bool get_EnableDnsCaching();
  void put_EnableDnsCaching(bool b);
  int get_DnsTimeToLive();
  void put_DnsTimeToLive(int ms);
  int get_MaxThreads();
  void put_MaxThreads(int n);
  void get_ThreadPoolLogPath(XString& out);
  void put_ThreadPoolLogPath(XString& path);
  bool get_DefaultUtf8();
  void put_DefaultUtf8(bool b);
  bool get_VerboseTls();
  void put_VerboseTls(bool b);
  bool get_UsePkcsConstructedEncoding();
  void put_UsePkcsConstructedEncoding(bool b);
  bool get_PreferIpv6();
  void put_PreferIpv6(bool b);
  int get_AnsiCodePage();
  void put_AnsiCodePage(int cp);
  int get_DefaultNtlmVersion();
  void put_DefaultNtlmVersion(int v);

  bool DnsClearCache();
  bool FinalizeThreadPool();
  bool ThreadPoolLogLine(XString& text);
};

}  // namespace varnok
