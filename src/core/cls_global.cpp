#include "core/cls_global.h"

#include <new>

#include "core/os_helpers.h"
#include "core/thread_pool.h"
#include "platform/code_pages.h"

namespace varnok {

std::atomic<bool> g_enableDnsCaching{false};
std::atomic<int> g_dnsTimeToLive{0};
std::atomic<bool> g_defaultUtf8{false};
std::atomic<bool> g_usePkcsConstructedEncoding{false};
std::atomic<bool> g_preferIpv6{false};
std::atomic<int> g_defaultNtlmVersion{2};

namespace {

std::atomic<DnsCacheClearer> g_dnsCacheClearer{nullptr};

}  // namespace

void setDnsCacheClearer(DnsCacheClearer clearer) {
  g_dnsCacheClearer.store(clearer, std::memory_order_release);
}

ClsGlobal* ClsGlobal::createNewCls() {
  return new (std::nothrow) ClsGlobal();
}

bool ClsGlobal::get_EnableDnsCaching() {
  return g_enableDnsCaching;
}
void ClsGlobal::put_EnableDnsCaching(bool b) {
  g_enableDnsCaching = b;
}
int ClsGlobal::get_DnsTimeToLive() {
  return g_dnsTimeToLive;
}
void ClsGlobal::put_DnsTimeToLive(int ms) {
  g_dnsTimeToLive = ms;
}
int ClsGlobal::get_MaxThreads() {
  return getThreadPoolMaxThreads();
}
void ClsGlobal::put_MaxThreads(int n) {
  setThreadPoolMaxThreads(n);
}
void ClsGlobal::get_ThreadPoolLogPath(XString& out) {
  getThreadPoolLogPath(out);
}
void ClsGlobal::put_ThreadPoolLogPath(XString& path) {
  setThreadPoolLogPath(path);
}
bool ClsGlobal::get_DefaultUtf8() {
  return g_defaultUtf8;
}
void ClsGlobal::put_DefaultUtf8(bool b) {
  g_defaultUtf8 = b;
}
// Every log made afterwards copies it (core/log_base.h).
bool ClsGlobal::get_VerboseTls() {
  return processVerboseTls();
}
void ClsGlobal::put_VerboseTls(bool b) {
  setProcessVerboseTls(b);
}
bool ClsGlobal::get_UsePkcsConstructedEncoding() {
  return g_usePkcsConstructedEncoding;
}
void ClsGlobal::put_UsePkcsConstructedEncoding(bool b) {
  g_usePkcsConstructedEncoding = b;
}
bool ClsGlobal::get_PreferIpv6() {
  return g_preferIpv6;
}
void ClsGlobal::put_PreferIpv6(bool b) {
  g_preferIpv6 = b;
}
int ClsGlobal::get_AnsiCodePage() {
  return static_cast<int>(platform::ansiCodePage());
}
void ClsGlobal::put_AnsiCodePage(int) {}
int ClsGlobal::get_DefaultNtlmVersion() {
  return g_defaultNtlmVersion;
}
void ClsGlobal::put_DefaultNtlmVersion(int v) {
  g_defaultNtlmVersion = v;
}

bool ClsGlobal::DnsClearCache() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "DnsClearCache");
  if (DnsCacheClearer clear = g_dnsCacheClearer.load(std::memory_order_acquire)) clear();
  logSuccessFailure(true);
  return true;
}

bool ClsGlobal::FinalizeThreadPool() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "FinalizeThreadPool");
  finalizeThreadPool();
  sleepMs(100);
  logSuccessFailure(true);
  return true;
}

bool ClsGlobal::ThreadPoolLogLine(XString& text) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ThreadPoolLogLine");
  bool ok = threadPoolLogEnabled();
  if (ok) {
    _vnThreadPoolLogFile poolLog(0);
    poolLog.logInfo(text.getUtf8());
  }
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
