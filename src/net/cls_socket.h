// The public class of the Python type Socket: a TCP client or server
// endpoint over one Socket2, with the many send and receive forms, the fail
// reasons, the session log, and a set of child sockets that can be waited
// on together and to which the members are forwarded by the selectors.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/relaxed.h"
#include "core/xstring.h"
#include "fileio/read_until_match.h"
#include "net/data_log.h"
#include "certs/shared_cert_chain.h"
#include "net/tcp_settings.h"

namespace varnok {

class ClsBinData;
class ClsCert;
class ClsStringBuilder;
class ClsTask;
class ProgressEvent;
class Socket2;
class SocketParams;
class SshTransport;

class ClsSocket : public _clsTls, public ReadUntilMatchSrc {
 public:
  static constexpr uint32_t kStamp = 0x99aa22bb;

  static ClsSocket* createNewCls();
  ClsSocket();
  ~ClsSocket() override;

  // ---- connect, listen, accept, close ----
  bool Connect(XString& hostname, int port, bool ssl, int maxWaitMs, ProgressEvent* pev);
  bool BindAndListen(int port, int backlog, ProgressEvent* pev);
  int BindAndListenPortRange(int startPort, int endPort, int backlog, ProgressEvent* pev);
  ClsSocket* AcceptNextConnection(int maxWaitMs, ProgressEvent* pev);
  bool Close(int maxWaitMs, ProgressEvent* pev);
  bool clsSocketConnect(XString& hostname, int port, bool ssl, int maxWaitMs, SocketParams& sp,
                        LogBase& log);

  // ---- receiving ----
  bool ReceiveBytes(DataBuffer& out, ProgressEvent* pev);
  bool ReceiveBd(ClsBinData* bd, ProgressEvent* pev);
  bool ReceiveBytesENC(XString& encoding, XString& out, ProgressEvent* pev);
  bool ReceiveBytesToFile(XString& path, ProgressEvent* pev);
  bool ReceiveBytesN(unsigned numBytes, DataBuffer& out, ProgressEvent* pev);
  bool ReceiveBdN(unsigned numBytes, ClsBinData* bd, ProgressEvent* pev);
  bool ReceiveNBytesENC(unsigned numBytes, XString& encoding, XString& out, ProgressEvent* pev);
  int ReceiveCount(ProgressEvent* pev);
  bool ReceiveByte(bool isUnsigned, ProgressEvent* pev);
  bool ReceiveInt16(bool bigEndian, bool isUnsigned, ProgressEvent* pev);
  bool ReceiveInt32(bool bigEndian, ProgressEvent* pev);
  bool ReceiveString(XString& out, ProgressEvent* pev);
  bool ReceiveSb(ClsStringBuilder* sb, ProgressEvent* pev);
  bool ReceiveStringMaxN(int maxBytes, XString& out, ProgressEvent* pev);
  bool ReceiveUntilByte(int byte, DataBuffer& out, ProgressEvent* pev);
  bool ReceiveUntilByteBd(int byte, ClsBinData* bd, ProgressEvent* pev);
  bool ReceiveStringUntilByte(int byte, XString& out, ProgressEvent* pev);
  bool ReceiveUntilMatch(XString& match, XString& out, ProgressEvent* pev);
  bool ReceiveToCRLF(XString& out, ProgressEvent* pev);

  // ---- sending ----
  bool SendBytes(DataBuffer& data, ProgressEvent* pev);
  bool SendBd(ClsBinData* bd, unsigned offset, unsigned numBytes, ProgressEvent* pev);
  bool SendBytesENC(XString& encoded, XString& encoding, ProgressEvent* pev);
  bool SendString(XString& text, ProgressEvent* pev);
  bool SendSb(ClsStringBuilder* sb, ProgressEvent* pev);
  bool SendByte(int value, ProgressEvent* pev);
  bool SendInt16(int value, bool bigEndian, ProgressEvent* pev);
  bool SendInt32(int value, bool bigEndian, ProgressEvent* pev);
  bool SendCount(int count, ProgressEvent* pev);

  // ---- sets, select, poll ----
  bool TakeConnection(ClsSocket* other);
  bool TakeSocket(ClsSocket* other);
  int SelectForReading(int timeoutMs, ProgressEvent* pev);
  int SelectForWriting(int timeoutMs, ProgressEvent* pev);
  bool PollDataAvailable(ProgressEvent* pev);
  int CheckWriteable(int maxWaitMs, ProgressEvent* pev);

  // ---- utilities ----
  ClsSocket* CloneSocket();
  bool DnsLookup(XString& hostname, int maxWaitMs, XString& out, ProgressEvent* pev);
  void DnsCacheClear();
  bool SendWakeOnLan(XString& mac, int port, XString& broadcast);
  bool SendWakeOnLan2(XString& mac, int port, XString& broadcast, XString& password);
  bool BuildHttpGetRequest(XString& url, XString& out);
  void StartTiming();
  void ResetPerf(bool rcvPerf);
  void ClearSessionLog();

  ClsSocket* LoadTaskCaller(ClsTask* task);
  ClsSocket* LoadTaskResult(ClsTask* task);

  // ---- members that need the TLS engine or an SSH transport ----
  bool ConvertToSsl(ProgressEvent* pev);
  bool ConvertFromSsl(ProgressEvent* pev);
  bool TlsRenegotiate(ProgressEvent* pev);
  bool AddSslAcceptableClientCaDn(XString& dn);
  bool GetSslAcceptableClientCaDn(int index, XString& out);
  bool SetSslClientCertPem(XString& pemDataOrPath, XString& password);
  bool SetSslClientCertPfx(XString& pfxPath, XString& password);
  void SetSslCertRequirement(XString& name, XString& value);
  // TLS members of cls_socket_tls.cpp.
  bool InitSslServer(ClsCert* cert);
  bool SetSslClientCert(ClsCert* cert);
  ClsCert* GetSslServerCert();
  ClsCert* GetMyCert();
  ClsCert* GetReceivedClientCert(int index);
  bool SshAuthenticatePw(XString& login, XString& password, ProgressEvent* pev);
  // key: an SshKey object (the SSH subsystem checks its type).
  bool SshAuthenticatePk(XString& login, ClsBase* key, ProgressEvent* pev);
  // Tunnels through the connection of an Ssh object (shared with it).
  bool UseSsh(ClsBase* ssh);
  bool SshCloseTunnel(ProgressEvent* pev);
  ClsSocket* SshOpenChannel(XString& host, int port, bool ssl, int maxWaitMs, ProgressEvent* pev);
  bool SshOpenTunnel(XString& sshHost, int sshPort, ProgressEvent* pev);

  // ---- properties ----
  int get_AcceptFailReason();
  int get_ReceiveFailReason();
  int get_SendFailReason();
  bool get_BigEndian();
  void put_BigEndian(bool b);
  int get_ElapsedSeconds();
  bool get_IsConnected();
  bool get_KeepAlive();
  void put_KeepAlive(bool b);
  bool get_KeepSessionLog();
  void put_KeepSessionLog(bool b);
  bool get_LastMethodFailed();
  int get_ListenPort() { return m_listenPort; }
  void get_LocalIpAddress(XString& out);
  int get_LocalPort();
  int get_MaxReadIdleMs();
  void put_MaxReadIdleMs(int v);
  int get_MaxSendIdleMs();
  void put_MaxSendIdleMs(int v);
  void get_MyIpAddress(XString& out);
  int get_NumReceivedClientCerts();
  int get_NumSocketsInSet();
  int get_NumSslAcceptableClientCAs() { return static_cast<int>(m_serverCaDns.size()); }
  int get_ObjectId();
  int get_RcvBytesPerSec();
  int get_SendBytesPerSec();
  int get_ReceivedCount();
  void put_ReceivedCount(int v);
  int get_ReceivedInt();
  void put_ReceivedInt(int v);
  int get_ReceivePacketSize();
  void put_ReceivePacketSize(int v);
  int get_SendPacketSize();
  void put_SendPacketSize(int v);
  void get_RemoteIpAddress(XString& out);
  int get_RemotePort();
  int get_SelectorIndex() { return m_selectorIndex; }
  void put_SelectorIndex(int v);
  int get_SelectorReadIndex() { return m_selectorReadIndex; }
  void put_SelectorReadIndex(int v);
  int get_SelectorWriteIndex() { return m_selectorWriteIndex; }
  void put_SelectorWriteIndex(int v);
  void get_SessionLog(XString& out);
  void get_SessionLogEncoding(XString& out);
  void put_SessionLogEncoding(XString& v);
  bool get_SoReuseAddr();
  void put_SoReuseAddr(bool b);
  bool get_Ssl();
  void put_Ssl(bool b);
  void get_StringCharset(XString& out);
  void put_StringCharset(XString& v);
  void get_UserData(XString& out);
  void put_UserData(XString& v);
  int get_SocketBandwidthThrottleUp();
  int get_SocketBandwidthThrottleDown();
  // Forwarded common members.
  void get_SocketLastErrorText(XString& out);
  void get_SocketLastErrorXml(XString& out);
  void get_SocketLastErrorHtml(XString& out);
  bool SocketSaveLastError(XString& path);
  bool get_VerboseLogging() override;
  void put_VerboseLogging(bool b) override;
  void get_DebugLogFilePath(XString& out) override;
  void put_DebugLogFilePath(XString& path) override;
  bool get_SocketTcpNoDelay();
  void put_SoSndBuf(int v) override;
  void put_SoRcvBuf(int v) override;
  void put_TcpNoDelay(bool b) override;
  void put_BandwidthThrottleUp(int v) override;
  void put_BandwidthThrottleDown(int v) override;

  // ---- for other engine users ----
  Socket2* getSocket2();
  // The SSH tunnel this socket's connection runs through, a reference the
  // caller releases (null when none). Takes this socket's lock alone: an
  // object that adopts the tunnel calls it before it takes its own.
  SshTransport* sshTunnelRef();
  // The host, port and TLS setting of the last Connect (a REST client
  // reconnects through them).
  void lastConnect(XString& host, int& port, bool& tls) {
    CritSecExitor lock(this);
    host.setFromUtf8(m_lastConnectHost.c_str());
    port = m_lastConnectPort;
    tls = m_lastConnectTls;
  }
  ClsSocket* getSelectedSocket();

  // ReadUntilMatchSrc
  DataBufferView* rumGetBuffered() override;
  bool rumReceiveBytes(DataBuffer& out, uint32_t maxChunk, uint32_t timeoutMs, bool& eof,
                       _vnIoParams& io, LogBase& log) override;
  bool rumIsConnected(LogBase& log) override;

 private:
  class Frame;
  class InnerUse;
  explicit ClsSocket(Socket2* accepted);
  ClsSocket(ClsSocket& source, int);

  // Releases the inner connection and makes a new one; with keepSshTunnel an
  // SSH tunnel only has its channel closed and is kept.
  bool checkRecreate(LogBase& log, bool keepSshTunnel = false);
  bool ensureSocket(LogBase& log);
  void releaseInner();
  void releaseIfDisconnected(SocketParams& sp, LogBase& log);
  bool innerValid();
  void setReceiveFailReason(SocketParams& sp);
  void setSendFailReason(SocketParams& sp);
  void setAcceptFailReason(SocketParams& sp);
  int mappedReason(SocketParams& sp);
  bool checkConnectedForReceive(LogBase& log);
  bool checkConnectedForSend(LogBase& log);
  void record(const char* label, const unsigned char* p, uint32_t n);
  uint32_t readIdle() const;
  uint32_t sendIdle() const;

  bool receiveBytesCore(DataBuffer& out, SocketParams& sp, LogBase& log);
  bool receiveWhatever(DataBuffer& out, LogBase& log);
  template <class Receive>
  bool receiveToBd(const char* name, ClsBinData* bd, Receive receive);
  bool receiveBytesN(uint32_t n, DataBuffer& out, LogBase& log);
  bool receiveN(uint32_t n, DataBuffer& out, SocketParams& sp, LogBase& log);
  bool receiveMaxN(uint32_t maxBytes, DataBuffer& out, LogBase& log);
  void keepCutUnit(DataBuffer& out, uint32_t start, const SocketParams& sp, LogBase& log);
  bool receiveUntilByteCore(int byte, DataBuffer& out, LogBase& log);
  bool receiveInt(int size, bool bigEndian, bool isUnsigned, LogBase& log);
  bool receiveStringCore(XString& out, LogBase& log);
  bool receiveUntilMatchX(XString& match, XString& out, LogBase& log);
  bool bytesToText(const DataBuffer& bytes, XString& out, bool withErrors, LogBase& log);

  bool sendBytesCore(const unsigned char* p, uint32_t n, LogBase& log);
  bool sendStringCore(XString& text, LogBase& log);
  bool sendSmall(const char* label, const unsigned char* p, uint32_t n, LogBase& log);

  bool takeConnection(ClsSocket* other, LogBase& log);
  bool anyBusy() const;
  int selectSet(bool forWrite, int timeoutMs, LogBase& log);
  ClsSocket* findChildByObjectId(int id);
  bool sendWakeOnLanCore(XString& mac, int port, XString& broadcast, XString& password,
                         LogBase& log);
  bool missingFeature(const char* what, bool setFailed);
  bool sshAuthenticate(const char* method, XString& login, ProgressEvent* pev,
                       const std::function<bool(SshTransport&, int&, SocketParams&)>& auth);
  ClsCert* certResult(const char* context, bool server);

  uint32_t m_stamp = kStamp;
  int m_innerUse = 0;
  Socket2* m_inner = nullptr;
  std::vector<std::string> m_caDns;
  // Set by InitSslServer: the chain and CA names of the TLS server.
  SharedCertChainPtr m_serverChain;
  std::vector<std::string> m_serverCaDns;
  bool m_serverReady = false;
  std::vector<ClsSocket*> m_children;
  std::vector<int> m_readReady;   // ObjectIds of the last SelectForReading, in order
  std::vector<int> m_writeReady;  // and of the last SelectForWriting
  int m_selectorIndex = -1;
  int m_selectorReadIndex = -1;
  int m_selectorWriteIndex = -1;
  bool m_bigEndian = true;
  bool m_soReuseAddr = true;
  bool m_keepAlive = true;
  // Texts kept as UTF-8: an XString holds a few hundred bytes even when
  // empty, and every accepted connection is a ClsSocket.
  std::string m_lastConnectedHost;
  int m_objectId;
  int m_receivedInt = 0;
  bool m_ssl = false;
  bool m_lastMethodFailed = false;
  bool m_busyLookup = false, m_busyReading = false, m_busyWriting = false;
  bool m_busyAccepting = false, m_busyConnecting = false, m_busyClosing = false;
  // Claimed without the object lock by the members that refuse to run beside
  // another such call (Close, AcceptNextConnection...): one atomic exchange.
  std::atomic<bool> m_baseBusy{false};
  uint32_t m_timingStart = 0;
  std::string m_userData;
  int m_maxReadIdleMs = 0;
  int m_maxSendIdleMs = 0;
  XString m_stringCharset;
  int m_sendPacketSize = 65535;
  int m_receivePacketSize = 4096;
  bool m_keepSessionLog = false;
  DataLog m_sessionLog;
  std::string m_sessionLogEncoding = "esc";
  Relaxed<int> m_listenPort{0};
  int m_listenBacklog = 0;
  int m_acceptFailReason = 0;
  int m_receiveFailReason = 0;
  int m_sendFailReason = 0;
  std::string m_lastConnectHost;
  int m_lastConnectPort = 0;
  bool m_lastConnectTls = false;
};

}  // namespace varnok
