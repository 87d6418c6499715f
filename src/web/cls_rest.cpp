// The REST object: its connection (own, or a Socket's), the request state
// every request reads (header fields, query and path parameters, parts,
// Basic credentials and authorization objects) and the response-header
// accessors.
#include "web/cls_rest.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/cls_task.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "data/cls_bin_data.h"
#include "data/cls_secure_string.h"
#include "data/cls_string_builder.h"
#include "fileio/cls_stream.h"
#include "http/http_client.h"
#include "http/http_conn_pool.h"
#include "net/cls_socket.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "text/date_parser.h"
#include "text/url_coding.h"

namespace varnok {

namespace {

// Keeps the connection and the request settings that stay in place between calls. Connect opens a
// connection and UseConnection borrows one; checkEstablishConnection later reuses it, or
// reconnects from the remembered host or through the shared Socket. Header and multipart body
// setters go through getSelectedPart, which turns a selector such as "1.2" into a part and creates
// it on first use. The AWS checks run from Connect, UseConnection and SetAuthAws, so the host and
// the AWS object may be set in either order. The response header accessors read m_response and
// find nothing while it is null.
constexpr const char* kAwsDomain = "amazonaws.com";

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char holding a UTF-8 byte may have.
std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An empty string counts as blank too, since the search then finds nothing. AddHeader and
// addHeaderField turn a blank value into a removal.
bool isBlankText(const std::string& s) {
  return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

// A CR, LF or NUL would start a header line of the caller's choosing.
bool fieldTextOk(const std::string& name, const std::string& value) {
  // The first colon ends a field name on the wire, so a name such as "A:B" would reach the peer as
  // field A with a value starting with B.
  return httpFieldTextOk(name) && httpFieldTextOk(value) && name.find(':') == std::string::npos;
}

const char* kFieldRefused =
    "A CR, LF or NUL in a header name or value (or a colon in its name): refused.";

// The old entry is erased and the new one goes to the end, so a name occurs at most once but its
// position can change: a=1, b=2 followed by a=3 gives b=2, a=3. Names are compared byte for byte,
// so case matters.
void addParam(RestParams& set, const std::string& name, const std::string& value) {
  std::erase_if(set, [&](const auto& p) { return p.first == name; });
  set.emplace_back(name, value);
}

// The leading decimal number of a text; -1 when it has none.
int leadingNumber(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = i < s.size() && s[i] == '-';
  // One sign is stepped over, and a digit must follow directly. Text after the digits is ignored,
  // so " 12x" gives 12.
  if (neg || (i < s.size() && s[i] == '+')) ++i;
  if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return -1;
  long v = 0;
  // The bound is tested before each digit is added, so v ends at 999999 at most and cannot
  // overflow: 1234567 stops at 123456. That is still far above the index limit in getCreateIn,
  // which then refuses it.
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && v < 100000)
    v = v * 10 + (s[i++] - '0');
  return neg ? static_cast<int>(-v) : static_cast<int>(v);
}

// Returns the part at a zero-based index, growing the list and building the part on first use.
// Slots passed over on the way stay null, so code that walks the list must test each pointer:
// index 2 on an empty list gives three slots, of which the last holds a part. The list keeps
// ownership of the part.
RestRequestPart* getCreateIn(std::vector<std::unique_ptr<RestRequestPart>>& list, int index,
                             LogBase& log) {
  // The upper limit keeps a large selector number from allocating a huge list. Index 1000 is still
  // accepted, so a list has at most 1001 slots.
  if (index < 0 || index > 1000) return nullptr;
  if (log.verbose()) log.logDataInt("getCreatePart", index);
  if (list.size() <= static_cast<size_t>(index)) list.resize(static_cast<size_t>(index) + 1);
  // The reference is taken after the resize, which may move the slots. The parts themselves stay
  // where they are on the heap, so part pointers handed out earlier remain valid.
  auto& slot = list[static_cast<size_t>(index)];
  if (!slot) slot = std::make_unique<RestRequestPart>();
  return slot.get();
}

}  // namespace

// ---------------------------------------------------------------- parts

RestRequestPart::RestRequestPart() = default;

// Gives back the stream reference taken by setStream; nested parts are destroyed afterwards with
// the parts list.
RestRequestPart::~RestRequestPart() {
  setStream(nullptr);
}

// The part holds one counted reference to its stream, and null lets go of it. The new stream is
// retained before the old one is released, so destroying the old one cannot take the new one with
// it.
void RestRequestPart::setStream(ClsStream* s) {
  if (s == stream) return;
  if (s) s->incRefCount();
  if (stream) stream->decRefCount();
  stream = s;
}

RestRequestPart* RestRequestPart::getCreatePart(int index, LogBase& log) {
  return getCreateIn(parts, index, log);
}

// Goes down one level per dot by recursion, creating missing parts on the way. For "2.1" the 2
// becomes index 1 of this part, and the remaining "1" goes to that child as index 0. A level
// without a number yields -1, hence index -2, and the result is null.
RestRequestPart* RestRequestPart::getRelativeSelected(const std::string& path, LogBase& log) {
  if (log.verbose()) log.logData("getRelativeSelected", path.c_str());
  size_t dot = path.find('.');
  RestRequestPart* p = getCreatePart(leadingNumber(path.substr(0, dot)) - 1, log);
  if (!p || dot == std::string::npos) return p;
  return p->getRelativeSelected(path.substr(dot + 1), log);
}

// Judged from the start of the part's own Content-Type, ignoring case. A part without that field
// is not multipart, even when it has nested parts.
bool RestRequestPart::isMultipart() const {
  StringBuffer ct;
  return header.getFieldValue("Content-Type", ct) && ct.beginsWithNoCase("multipart");
}

// Tests this part first and then goes down into the nested ones, passing over the null slots that
// getCreateIn may leave.
bool RestRequestPart::hasStreamPart() const {
  if (bodySource == kStream) return true;
  for (const auto& p : parts)
    if (p && p->hasStreamPart()) return true;
  return false;
}

// A stream source with no stream set, or with a negative length, has no size known in advance. One
// such part at any depth makes the answer true, because the total length of the body then cannot
// be summed.
bool RestRequestPart::streamPartWithoutLength() const {
  if (bodySource == kStream && (!stream || stream->getStreamLength() < 0)) return true;
  for (const auto& p : parts)
    if (p && p->streamPartWithoutLength()) return true;
  return false;
}

// ---------------------------------------------------------------- object

ClsRest* ClsRest::createNewCls() { return new (std::nothrow) ClsRest(); }

ClsRest::ClsRest() {
  m_classId = kClassId;
  // The header class also serves MIME messages, so HTTP mode is switched on here, before a field
  // can be added.
  m_requestHeader.m_control.m_httpMode = true;
}

ClsRest::~ClsRest() {
  // The parts go first, which releases the streams they hold. No lock is taken here, so no other
  // thread may still be using the object.
  m_parts.clear();
  m_partSelector.reset();
  m_response.reset();
  dropConnection();
  if (m_sharedSocket) m_sharedSocket->decRefCount();
  m_sharedSocket = nullptr;
  clearAuthSettings();
  ClearResponseBodyStream();
  m_credentialKey.secureClear();
}

// A connection upgraded to another protocol whose socket another object
// holds too (a WebSocket) is that object's to close: closing it here would
// pull it from under that object's reads.
bool ClsRest::connectionHandedOver() const {
  // A count of one means no other object holds the socket, so the ordinary closing applies to it
  // even after an upgrade.
  return m_conn && m_conn->m_upgraded && m_conn->sock() && m_conn->sock()->getRefCount() > 1;
}

void ClsRest::dropConnection() {
  // release takes the socket out of m_conn and decRefCount gives back this object's share, so the
  // reset that follows no longer has a socket to close.
  if (connectionHandedOver()) m_conn->release()->decRefCount();
  m_conn.reset();
  m_held.clear();
  m_step = Step::kIdle;
}

// A response or request cut part-way leaves the connection out of step: the
// rest of it would come in or go out as part of the next exchange. The
// connection is closed, also when a Socket shares it, so no later reader on
// it takes the rest of the old response for a new one.
void ClsRest::abandonConnection(LogBase& log) {
  if (m_conn && m_conn->sock() && !connectionHandedOver()) m_conn->close(log);
  // Runs even when there was no connection, so m_held and m_step go back to their starting values
  // in either case.
  dropConnection();
}

std::string ClsRest::remoteHostName() {
  return m_connectHost;
}

int ClsRest::remotePort() {
  return m_connectPort;
}

// Asks the live socket, not m_connectTls, which is the setting used for the next connect. Without
// a connection the answer is false.
bool ClsRest::connectionTls() {
  return m_conn && m_conn->sock() && m_conn->sock()->isTls();
}

// ---------------------------------------------------------------- AWS checks

void ClsRest::checkAwsConsistency(const std::string& host, LogBase& log) {
  // Other hosts are left alone, so a name outside this domain does not change the region or
  // service of the AWS object.
  if (lowered(host).find(kAwsDomain) == std::string::npos) return;
  validateAwsRegionConsistency(host, log);
  validateAwsServiceConsistency(host, log);
}

void ClsRest::validateAwsRegionConsistency(const std::string& hostIn, LogBase& log) {
  if (!m_authAws) return;
  LogContextExitor ctx(log, "validateAwsRegionConsistency");
  std::string host = lowered(trimmed(hostIn));
  std::string region = lowered(trimmed(m_authAws->restAwsRegion()));
  // An AWS object without a region is compared as us-east-1, so a host naming that region needs no
  // correction.
  if (region.empty()) region = "us-east-1";
  if (host.find("dualstack") != std::string::npos) return;
  static const char* const kRegions[] = {
      "us-east-1",      "us-east-2",      "us-west-1",     "us-west-2",      "ap-northeast-1",
      "ap-northeast-2", "ap-northeast-3", "ap-south-1",    "ap-southeast-1", "ap-southeast-2",
      "ca-central-1",   "eu-central-1",   "eu-west-1",     "eu-west-2",      "eu-west-3",
      "eu-north-1",     "sa-east-1",      "us-gov-west-1", "cn-north-1",     "cn-northwest-1"};
  // The region may stand anywhere in the host name. With s3.eu-west-1.amazonaws.com and region
  // us-west-2, eu-west-1 is found, differs, and is written to the AWS object. A host that names no
  // listed region changes nothing.
  for (const char* r : kRegions) {
    if (host.find(r) == std::string::npos) continue;
    if (region == r) return;
    log.logError("Inconsistency between AwsAuth.Region and region in domain.");
    log.logData("AwsAuth.Region", region.c_str());
    log.logData("domain", host.c_str());
    log.logError("Auto-correcting AwsAuth.Region to match domain.");
    m_authAws->restSetAwsRegion(r);
    return;
  }
}

void ClsRest::validateAwsServiceConsistency(const std::string& hostIn, LogBase& log) {
  if (!m_authAws) return;
  LogContextExitor ctx(log, "validateAwsServiceConsistency");
  std::string host = lowered(trimmed(hostIn));
  // Here the host label and the service name differ: a host starting with "email." belongs to the
  // service named ses, so the general rule of taking the label as the name would not work.
  if (host.rfind("email.", 0) == 0) {
    m_authAws->restSetAwsServiceName("ses");
    return;
  }
  static const char* const kPrefixes[] = {"apigateway.",
                                          "autoscaling.",
                                          "appstream.",
                                          "appstream2.",
                                          "athena.",
                                          "awis.",
                                          "batch.",
                                          "acm.",
                                          "clouddirectory.",
                                          "cloudformation.",
                                          "cloudhsmv2.",
                                          "cloudhsm.",
                                          "cloudsearch.",
                                          "cloudtrail.",
                                          "monitoring.",
                                          "events.",
                                          "logs.",
                                          "codebuild.",
                                          "codecommit.",
                                          "codedeploy.",
                                          "codepipeline.",
                                          "codestar.",
                                          "cognito-identity.",
                                          "cognito-sync.",
                                          "cognito.",
                                          "config.",
                                          "datapipeline.",
                                          "dms.",
                                          "devicefarm.",
                                          "directconnect.",
                                          "ds.",
                                          "dynamodb.",
                                          "streams.",
                                          "ecr.",
                                          "ecs.",
                                          "ssm.",
                                          "elasticbeanstalk-health.",
                                          "elasticbeanstalk.",
                                          "ec2.",
                                          "elasticfilesystem.",
                                          "elasticloadbalancing.",
                                          "elasticcloudbalancing.",
                                          "elastictranscoder.",
                                          "elasticcache.",
                                          "es.",
                                          "elasticmaproduce.",
                                          "gamelift.",
                                          "glacier.",
                                          "glue.",
                                          "greengrass.",
                                          "health.",
                                          "iam.",
                                          "importexport.",
                                          "inspector.",
                                          "iot.",
                                          "kms.",
                                          "kinesisanalytics.",
                                          "firehose.",
                                          "kinesis.",
                                          "lambda.",
                                          "lightsail.",
                                          "machinelearning.",
                                          "mturk.",
                                          "mgh.",
                                          "mobilityanalytics.",
                                          "opsworks-cm.",
                                          "opsworks.",
                                          "pinpoint.",
                                          "polly.",
                                          "quicksight.",
                                          "redshift.",
                                          "rekognition.",
                                          "rds.",
                                          "route53.",
                                          "route53domains.",
                                          "sts.",
                                          "servicecatalog.",
                                          "sns.",
                                          "sqs.",
                                          "s3.",
                                          "swf.",
                                          "sdb.",
                                          "snowball.",
                                          "states.",
                                          "storagegateway.",
                                          "support.",
                                          "waf.",
                                          "workdocs.",
                                          "workspaces.",
                                          "xray."};
  std::string service = lowered(trimmed(m_authAws->restAwsServiceName()));
  // The prefix must match at the very start, dot included, so "appstream." does not claim a host
  // that begins with "appstream2.". A host that starts with some other label, such as a bucket
  // name, matches nothing and keeps the configured service.
  for (const char* p : kPrefixes) {
    if (host.rfind(p, 0) != 0) continue;
    // Copies the prefix without its final dot: "sqs." becomes sqs, the form in which the AWS
    // object holds the name.
    std::string named(p, std::strlen(p) - 1);
    if (named == service) return;
    log.logError("AwsAuth.ServiceName is inconsistent with the sub-domain of amazonaws.com.");
    log.logData("AwsAuth.ServiceName", service.c_str());
    log.logData("domain", host.c_str());
    log.logError("Auto-correcting AwsAuth.ServiceName to match domain.");
    m_authAws->restSetAwsServiceName(named);
    return;
  }
}

// ---------------------------------------------------------------- connection

bool ClsRest::connectOwn(bool reconnect, SocketParams& sp, LogBase& log) {
  // The old connection goes first, so a failed attempt leaves the object with no connection
  // instead of the previous one.
  dropConnection();
  put_TcpNoDelay(true);
  if (m_connectTls) httpCheckTlsSession(*this, m_keptTlsGeneration);
  HttpConnectSpec spec;
  spec.host = m_connectHost;
  spec.port = m_connectPort;
  spec.tls = m_connectTls;
  spec.idleMs = idleMs();
  m_conn = openHttpConnection(*this, spec, sp, log);
  if (!m_conn) {
    // Only the attempt made by Connect records its failure reason; a reconnect leaves the recorded
    // one as it was.
    if (!reconnect) m_connectFailReason = sp.m_connectFailReason;
    return false;
  }
  m_conn->sock()->setRateMonitoring(true);
  return true;
}

bool ClsRest::Connect(XString& hostX, int port, bool tls, bool autoReconnect, ProgressEvent* pev) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Connect");
  m_connectFailReason = 0;
  std::string host = hostX.getUtf8();
  checkAwsConsistency(host, m_log);
  if (host.rfind("https://", 0) == 0) host.erase(0, 8);
  if (host.rfind("http://", 0) == 0) host.erase(0, 7);
  // A Host field set for the previous server must not go to the new one. A caller that wants its
  // own Host therefore sets it after Connect.
  m_requestHeader.removeField("Host", true);
  // This comparison must come before m_connectHost is overwritten. A kept TLS session belongs to
  // the old host and is dropped when the host changes, but stays when just the port differs.
  if (host != m_connectHost) setTlsSession(nullptr);
  m_connectHost = host;
  m_connectPort = port;
  m_connectTls = tls;
  m_autoReconnect = autoReconnect;
  ProgressMonitorPtr pmp(pev, static_cast<uint32_t>(m_heartbeatMs),
                         static_cast<uint32_t>(m_percentDoneScale), 0);
  SocketParams sp(pmp.getPm());
  bool ok = connectOwn(false, sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

// The shared Socket's current connection, held by this object too.
bool ClsRest::sharedSocketConnection(LogBase& log) {
  (void)log;
  // Without a shared Socket, s is null; adoptSharedConnection then drops the current connection
  // and returns false.
  Socket2* s = m_sharedSocket ? m_sharedSocket->getSocket2() : nullptr;
  return adoptSharedConnection(s, m_sharedSocket && m_sharedSocket->hasHttpProxy());
}

// Takes the reference `s` (null: none) as this object's connection.
bool ClsRest::adoptSharedConnection(Socket2* s, bool viaHttpProxy) {
  // Dropping comes before the null test, so a failed adoption also leaves no earlier connection
  // behind.
  dropConnection();
  m_viaHttpProxy = viaHttpProxy;
  if (!s) return false;
  m_conn = std::make_unique<HttpConnection>(s);
  // Marks the socket as belonging to someone else, which makes disconnect let go of it without
  // closing it.
  m_conn->setBorrowed(true);
  s->setRateMonitoring(true);
  return true;
}

bool ClsRest::UseConnection(ClsSocket* socket, bool autoReconnect) {
  // What is needed of the socket, read under its lock alone before this object's.
  Socket2* s = nullptr;
  bool viaHttpProxy = false;
  XString lastHost;
  int lastPort = 0, remotePort = 0;
  bool lastTls = false;
  // This block ends before the object's own lock is taken, so the two locks are not held together
  // here and cannot deadlock with a thread that takes them in the other order.
  if (socket) {
    CritSecExitor socketLock(socket);
    s = socket->getSocket2();
    viaHttpProxy = socket->hasHttpProxy();
    socket->lastConnect(lastHost, lastPort, lastTls);
    remotePort = socket->get_RemotePort();
  }
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UseConnection");
  if (m_sharedSocket) m_sharedSocket->decRefCount();
  m_sharedSocket = socket;
  if (socket) socket->incRefCount();
  bool ok = adoptSharedConnection(s, viaHttpProxy);
  // The earlier connection and the earlier Socket have been let go by now, so a failed call leaves
  // the object with neither. The remembered host, port and TLS flag stay as they were.
  if (!ok) {
    if (m_sharedSocket) m_sharedSocket->decRefCount();
    m_sharedSocket = nullptr;
    m_log.logError("The socket holds no usable connection.");
    logSuccessFailure(false);
    return false;
  }
  m_autoReconnect = autoReconnect;
  // Taken from the live socket, because its TLS state can differ from what its last connect asked
  // for.
  m_connectTls = m_conn->sock()->isTls();
  std::string host = lastHost.getUtf8();
  // Cuts a port off the name: "example.com:8080" becomes "example.com". Without a colon, find
  // returns npos and substr keeps the whole text.
  m_connectHost = host.substr(0, host.find(':'));
  m_connectPort = remotePort;
  m_log.logData("connectHostname", m_connectHost.c_str());
  m_log.logDataInt("connectPort", m_connectPort);
  m_log.logDataBool("connectTls", m_connectTls);
  // Connect is not involved on this path, so the AWS object is checked here against the host taken
  // from the socket.
  checkAwsConsistency(m_connectHost, m_log);
  logSuccessFailure(true);
  return true;
}

// Ends the hold on the connection in one of three ways. One handed over stays open to its other
// holder, a borrowed one is left to its Socket, and an own one is closed with a wait of maxWaitMs,
// where a negative value counts as 0. The first two return true, since nothing was closed that
// could lose data.
bool ClsRest::disconnect(int maxWaitMs, SocketParams& sp, LogBase& log) {
  (void)sp;
  LogContextExitor ctx(log, "disconnect");
  // False when the peer kept sending and had not taken all we sent (the log
  // names the bytes).
  bool delivered = true;
  if (m_conn) {
    if (connectionHandedOver())
      log.logInfo(
          "The connection speaks another protocol now and another object (a WebSocket) holds "
          "it: it is left open to that object, which closes it.");
    else if (m_conn->sock() && !m_conn->borrowed())
      delivered =
          m_conn->sock()->sockClose(maxWaitMs > 0 ? static_cast<uint32_t>(maxWaitMs) : 0, log);
    dropConnection();
  }
  // The field belonged to the server just left, so it must not go along to the next one.
  m_requestHeader.removeField("Host", true);
  return delivered;
}

bool ClsRest::Disconnect(int maxWaitMs) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Disconnect");
  // Without a connection there is nothing to close, so a repeated call succeeds.
  if (!m_conn) return true;
  SocketParams sp(nullptr);
  return disconnect(maxWaitMs, sp, m_log);
}

// Reuses a live connection or opens a new one if auto reconnect allows it. In debug mode it
// returns true without connecting, so a true result does not prove that m_conn is set.
bool ClsRest::checkEstablishConnection(SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "checkEstablishConnection");
  if (m_debugMode) {
    log.logInfo("In REST debug mode.  No need to actually connect to a server...");
    return true;
  }
  if (m_conn) {
    // A positive answer does not promise that the next write succeeds, as the peer may close at
    // any moment.
    if (m_conn->sock() && m_conn->sock()->isConnected(log)) {
      log.logInfo("The connection already exists, as far as we know..");
      return true;
    }
    // The dead connection is dropped before the auto reconnect setting is looked at, so a refusal
    // below also leaves m_conn empty.
    dropConnection();
  }
  if (!m_autoReconnect) {
    log.logError("Auto reconnect is not turned on.");
    return false;
  }
  // The Socket itself is reconnected, with the host, port and TLS flag of its last connect, and
  // its new connection is then adopted. Both objects thus go on using the same connection.
  if (m_sharedSocket) {
    XString host;
    int port = 0;
    bool tls = false;
    m_sharedSocket->lastConnect(host, port, tls);
    if (log.verbose()) log.logData("reconnectingTo", host.getUtf8());
    if (!m_sharedSocket->clsSocketConnect(host, port, tls, m_idleTimeoutMs, sp, log)) return false;
    return sharedSocketConnection(log);
  }
  if (log.verbose()) log.logData("reconnectingTo", m_connectHost.c_str());
  return connectOwn(true, sp, log);
}

// Hands out the socket of the current connection or, if there is none, whatever the shared Socket
// gives; null when there is neither. The count is raised under the lock, so the socket cannot go
// away between lookup and return.
Socket2* ClsRest::getConnection() {
  CritSecExitor lock(this);
  if (m_conn && m_conn->sock()) {
    // Bytes read ahead of the caller (a WebSocket's first frames) go back;
    // the connection keeps what it knows of itself (that it was upgraded).
    m_conn->putBackUnread();
    Socket2* s = m_conn->sock();
    // This reference is the caller's to release. While it is held the count is above one, which
    // connectionHandedOver takes, on an upgraded connection, as the sign that another object has
    // it.
    s->incRefCount();
    return s;
  }
  return m_sharedSocket ? m_sharedSocket->getSocket2() : nullptr;
}

// ---------------------------------------------------------------- header fields

MimeHeader& ClsRest::selectedHeader(LogBase& log) {
  // The lookup can create the selected part, so the parts list may grow even for a removal.
  // Without a selector, or with one that yields no part, the request's own header is used.
  RestRequestPart* p = getSelectedPart(log);
  return p ? p->header : m_requestHeader;
}

bool ClsRest::AddHeader(XString& nameX, XString& valueX) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddHeader");
  std::string name = nameX.getUtf8(), value = valueX.getUtf8();
  // Both strings must match exactly, case included. The time is taken at this call and not when
  // the request is sent, so a request sent much later carries the older time.
  if (name == "x-ms-date" && value == "NOW") {
    StringBuffer now;
    LogNull quiet;
    _vnDateParser::generateCurrentGmtDateRFC822(now, quiet);
    value = now.getString();
  }
  // Checked before selectedHeader is called, so a refused field does not create a part as a side
  // effect.
  if (!fieldTextOk(name, value)) {
    m_log.logError(kFieldRefused);
    logSuccessFailure(false);
    return false;
  }
  MimeHeader& h = selectedHeader(m_log);
  if (isBlankText(value))
    h.removeField(name.c_str(), true);
  else
    addHeaderField(name.c_str(), value.c_str(), false);
  logSuccessFailure(true);
  return true;
}

bool ClsRest::addHeaderField(const char* name, const char* value, bool allowDuplicates) {
  // AddHeader calls this with the lock already held, so the lock must let the same thread enter
  // again.
  CritSecExitor lock(this);
  LogNull quiet;
  MimeHeader& h = selectedHeader(quiet);
  // An empty name counts as success and leaves the fields untouched.
  if (!name || !*name) return true;
  if (!fieldTextOk(name, value ? value : "")) return false;
  // With duplicates allowed a blank value is appended like any other, while without them it
  // removes the field.
  if (allowDuplicates) {
    h.appendNewField(name, value ? value : "", quiet);
    return true;
  }
  if (!value || isBlankText(value)) {
    h.removeField(name, true);
    return true;
  }
  // The first field of the name takes the value; later ones stay.
  for (int i = 0; i < h.getNumFields(); ++i) {
    MimeField* f = h.getFieldAt(i);
    if (f && f->nameEquals(name)) {
      f->mfSetContents(name, value, h.m_control, quiet);
      return true;
    }
  }
  // Reached when no field of this name exists yet; the new one goes after the fields already
  // present.
  h.appendNewField(name, value, quiet);
  return true;
}

// Writes to the request's own header whatever the part selector says, replacing an existing field.
// Refused text is dropped without a report, and the earlier value stays.
void ClsRest::addHeader(const std::string& name, const std::string& value) {
  CritSecExitor lock(this);
  if (!fieldTextOk(name, value)) return;
  LogNull quiet;
  m_requestHeader.replaceField(name.c_str(), value.c_str(), quiet);
}

bool ClsRest::RemoveHeader(XString& name) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "RemoveHeader");
  selectedHeader(m_log).removeField(name.getUtf8(), true);
  logSuccessFailure(true);
  return true;
}

bool ClsRest::ClearAllHeaders() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ClearAllHeaders");
  // With a selector set this empties the header of that part and leaves the request's own header
  // as it is.
  selectedHeader(m_log).clear();
  logSuccessFailure(true);
  return true;
}

std::string ClsRest::requestHeaderValue(const char* name) {
  CritSecExitor lock(this);
  return headerValue(name);
}

// Takes no lock, so callers must hold it. A missing field gives an empty string, the same as a
// field that is present but empty.
std::string ClsRest::headerValue(const char* name) {
  StringBuffer v;
  m_requestHeader.getFieldValue(name, v);
  return std::string(v.getString(), v.getSize());
}

void ClsRest::get_Host(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(headerValue("Host").c_str());
}

void ClsRest::put_Host(const std::string& v) {
  CritSecExitor lock(this);
  // Refused text leaves the earlier Host in place, with no sign to the caller. A value set before
  // Connect is lost, because Connect removes the field.
  if (!fieldTextOk("Host", v)) return;
  LogNull quiet;
  m_requestHeader.replaceField("Host", v.c_str(), quiet);
}

void ClsRest::put_Host(XString& v) {
  put_Host(std::string(v.getUtf8()));
}

void ClsRest::get_Authorization(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(headerValue("Authorization").c_str());
}

void ClsRest::put_Authorization(XString& v) {
  CritSecExitor lock(this);
  if (!fieldTextOk("Authorization", v.getUtf8())) return;
  LogNull quiet;
  // This is a plain header field kept beside the authorization objects; clearAuthSettings removes
  // it together with them.
  m_requestHeader.replaceField("Authorization", v.getUtf8(), quiet);
}

// ---------------------------------------------------------------- parameters

bool ClsRest::AddQueryParam(XString& name, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddQueryParam");
  bool ok = !name.isEmpty();
  // An existing parameter of the same name is replaced, not repeated.
  if (ok) addParam(m_queryParams, name.getUtf8(), value.getUtf8());
  logSuccessFailure(ok);
  return ok;
}

// The text is copied out before AddQueryParam takes this object's lock, so the copying does not
// happen under it.
bool ClsRest::AddQueryParamSb(XString& name, ClsStringBuilder* sb) {
  XString value;
  copyTextOf(sb, value);
  return AddQueryParam(name, value);
}

// Follows the rule of AddQueryParam but has no result and no log entry: an empty name is ignored.
void ClsRest::addQueryParam(const std::string& name, const std::string& value) {
  CritSecExitor lock(this);
  if (!name.empty()) addParam(m_queryParams, name, value);
}

void ClsRest::clearQueryParams() {
  CritSecExitor lock(this);
  m_queryParams.clear();
}

// Adds to the parameters already set, one piece at a time, so the last use of a name wins:
// "a=1&b&a=2" leaves b with an empty value, followed by a=2.
bool ClsRest::AddQueryParams(XString& queryString) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddQueryParams");
  m_log.logDataX("queryString", queryString);
  StringBuffer text;
  text.append(queryString.getUtf8());
  ExtPtrArraySb pieces;
  pieces.setOwnsItems(true);
  text.split(pieces, '&', true, true);
  for (int i = 0; i < pieces.getSize(); ++i) {
    StringBuffer sb;
    if (!pieces.getStringSb(i, sb)) continue;
    std::string piece(sb.getString(), sb.getSize());
    // Just the first equals sign splits the piece, so "t=x=y" gives name t and value "x=y".
    // Without one, eq is npos and the whole piece becomes the name.
    size_t eq = piece.find('=');
    std::string name = piece.substr(0, eq), value;
    if (eq != std::string::npos) {
      std::string raw = piece.substr(eq + 1);
      DataBuffer decoded;
      urlDecode(raw.c_str(), decoded);
      // Assigned by length, so a decoded zero byte does not cut the value short.
      value.assign(reinterpret_cast<const char*>(decoded.getData()), decoded.getSize());
      m_log.logData("name", name.c_str());
      m_log.logData("value", raw.c_str());
    } else {
      m_log.logData("name", name.c_str());
      m_log.logData("value", "<empty>");
    }
    // A piece such as "=5" has no name and is passed over, and the call as a whole still succeeds.
    if (!name.empty()) addParam(m_queryParams, name, value);
  }
  logSuccessFailure(true);
  return true;
}

bool ClsRest::RemoveQueryParam(XString& name) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "RemoveQueryParam");
  std::string n = name.getUtf8();
  // Removing a name that is not there is no error. The comparison is exact, as in addParam.
  std::erase_if(m_queryParams, [&](const auto& p) { return p.first == n; });
  logSuccessFailure(true);
  return true;
}

bool ClsRest::ClearAllQueryParams() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ClearAllQueryParams");
  m_queryParams.clear();
  logSuccessFailure(true);
  return true;
}

bool ClsRest::AddPathParam(XString& name, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddPathParam");
  bool ok = !name.isEmpty();
  // Path parameters have a list of their own, so the same name may also be used as a query
  // parameter without either replacing the other.
  if (ok) addParam(m_pathParams, name.getUtf8(), value.getUtf8());
  logSuccessFailure(ok);
  return ok;
}

bool ClsRest::ClearAllPathParams() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ClearAllPathParams");
  m_pathParams.clear();
  logSuccessFailure(true);
  return true;
}

// ---------------------------------------------------------------- part selection

bool ClsRest::ClearAllParts() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ClearAllParts");
  // Destroying the parts releases their streams and makes earlier part pointers invalid. The
  // selector has to go as well, or the next header call would create the part it names once more.
  m_parts.clear();
  m_haveParts = false;
  m_partSelector.reset();
  return true;
}

void ClsRest::get_PartSelector(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_partSelector ? m_partSelector->c_str() : "");
}

// A null pointer stands for no selection, so empty text resets it. The selector is neither parsed
// nor checked here; that happens when getSelectedPart is called.
void ClsRest::put_PartSelector(XString& v) {
  CritSecExitor lock(this);
  if (v.isEmpty())
    m_partSelector.reset();
  else
    m_partSelector = std::make_unique<std::string>(v.getUtf8());
}

RestRequestPart* ClsRest::getCreatePart(int index, LogBase& log) {
  // Repeats the range test of getCreateIn so that a bad index returns before m_haveParts is set,
  // and does not mark the request as having parts.
  if (index < 0 || index > 1000) return nullptr;
  m_haveParts = true;
  return getCreateIn(m_parts, index, log);
}

// Turns the selector into a part, creating what is missing. For "1.2", leadingNumber gives 1, so
// m_parts[0] is taken or created, and getRelativeSelected("2") then takes index 1 of its nested
// parts. Numbers start at 1: a "0" becomes index -1 and gives null, as does a level without
// digits.
RestRequestPart* ClsRest::getSelectedPart(LogBase& log) {
  if (!m_partSelector) return nullptr;
  if (m_partSelector->empty()) {
    m_partSelector.reset();
    return nullptr;
  }
  LogContextExitor ctx(log, "getSelectedPart", log.verbose());
  if (log.verbose()) log.logData("partSelector", m_partSelector->c_str());
  const std::string& sel = *m_partSelector;
  size_t dot = sel.find('.');
  RestRequestPart* p = getCreatePart(leadingNumber(sel.substr(0, dot)) - 1, log);
  if (!p || dot == std::string::npos) return p;
  return p->getRelativeSelected(sel.substr(dot + 1), log);
}

namespace {

const char* kNoSelector =
    "Must first set the PartSelector property to a value such as \"1\", \"1.2\", etc.";

}  // namespace

bool ClsRest::SetMultipartBodyBinary(DataBuffer& bytes) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetMultipartBodyBinary");
  RestRequestPart* p = getSelectedPart(m_log);
  bool ok = true;
  if (!p) {
    m_log.logError(kNoSelector);
  } else {
    // Emptied first, as appendDb would otherwise add the new bytes to those of an earlier call.
    p->binBody.clear();
    ok = p->binBody.appendDb(bytes);
    // bodySource names the field that holds the current body. Text or a stream set earlier is not
    // cleared, so this mark must change together with the content.
    p->bodySource = RestRequestPart::kBytes;
  }
  logSuccessFailure(true);
  return ok;
}

// The bytes are copied before the lock of this object is taken, so later changes to bd do not
// reach the request.
bool ClsRest::SetMultipartBodyBd(ClsBinData* bd) {
  DataBuffer bytes;
  copyBytesOf(bd, bytes);
  return SetMultipartBodyBinary(bytes);
}

bool ClsRest::SetMultipartBodyString(XString& text) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetMultipartBodyString");
  RestRequestPart* p = getSelectedPart(m_log);
  if (!p) {
    m_log.logError(kNoSelector);
  } else {
    // The part keeps a copy of the text, so the caller may change or free its own afterwards.
    p->textBody.copyFromX(text);
    p->bodySource = RestRequestPart::kText;
  }
  logSuccessFailure(true);
  return true;
}

bool ClsRest::SetMultipartBodySb(ClsStringBuilder* sb) {
  XString text;
  copyTextOf(sb, text);
  return SetMultipartBodyString(text);
}

bool ClsRest::SetMultipartBodyStream(ClsStream* stream) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetMultipartBodyStream");
  RestRequestPart* p = getSelectedPart(m_log);
  if (!p) {
    m_log.logError(kNoSelector);
  } else {
    // The stream is not read here. The part takes its own reference, so the stream stays alive
    // until the part is destroyed or given another one.
    p->setStream(stream);
    p->bodySource = RestRequestPart::kStream;
  }
  logSuccessFailure(true);
  return true;
}

// ---------------------------------------------------------------- authorization

bool ClsRest::SetAuthAws(RestAwsSource* aws) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetAuthAws");
  // Must be worked out before the reset, after which the two pointers would compare equal. Setting
  // the same object again skips the AWS check.
  bool fresh = aws != m_authAws.get();
  m_authAws.reset(aws);
  // The validators read m_authAws, so it has to be in place by now. Before a first connect the
  // host is empty and the check does nothing.
  if (fresh && aws) checkAwsConsistency(m_connectHost, m_log);
  logSuccessFailure(true);
  return true;
}

// Generates the setters that just store an object and report success; #Method turns the method
// name into the text for the log context. SetAuthAws and SetAuthOAuth1 are written out because
// they do more.
#define VARNOK_REST_SET_AUTH(Method, Type, field) \
  bool ClsRest::Method(Type* obj) {               \
    CritSecExitor lock(this);                     \
    LogContextExitor ctx(this, #Method);          \
    field.reset(obj);                             \
    logSuccessFailure(true);                      \
    return true;                                  \
  }
// Each kind of authorization has its own field, so setting one leaves the others in place.
// ClearAuth removes them together.
VARNOK_REST_SET_AUTH(SetAuthAzureAD, RestBearerSource, m_authAzureAD)
VARNOK_REST_SET_AUTH(SetAuthAzureSas, RestSasSource, m_authAzureSas)
VARNOK_REST_SET_AUTH(SetAuthAzureStorage, RestAzureStorageSource, m_authAzureStorage)
VARNOK_REST_SET_AUTH(SetAuthGoogle, RestBearerSource, m_authGoogle)
VARNOK_REST_SET_AUTH(SetAuthOAuth2, RestBearerSource, m_oauth2)
#undef VARNOK_REST_SET_AUTH

bool ClsRest::SetAuthOAuth1(RestOAuth1Signer* oauth1, bool useQueryParams) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetAuthOAuth1");
  m_oauth1InQuery = useQueryParams;
  m_oauth1.reset(oauth1);
  logSuccessFailure(true);
  return true;
}

// Stores the login in the same way as the public overload, but with a silent log and no result, so
// nothing shows up in the object's log.
void ClsRest::SetAuthBasic(const std::string& username, const std::string& password) {
  CritSecExitor lock(this);
  LogNull quiet;
  m_basicLogin.setSecStringUtf8(m_credentialKey, username.c_str(), quiet);
  m_basicPassword.setSecStringUtf8(m_credentialKey, password.c_str(), quiet);
}

bool ClsRest::SetAuthBasic(XString& username, XString& password) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetAuthBasic");
  m_basicLogin.setSecStringUtf8(m_credentialKey, username.getUtf8(), m_log);
  m_basicPassword.setSecStringUtf8(m_credentialKey, password.getUtf8(), m_log);
  logSuccessFailure(true);
  return true;
}

// Both secrets are copied before this object's lock is taken, then stored under m_credentialKey
// like those of SetAuthBasic.
bool ClsRest::SetAuthBasicSecure(ClsSecureString* username, ClsSecureString* password) {
  XString user, pass;
  copySecretOf(username, user);
  copySecretOf(password, pass);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetAuthBasicSecure");
  m_basicLogin.setSecStringUtf8(m_credentialKey, user.getUtf8(), m_log);
  m_basicPassword.setSecStringUtf8(m_credentialKey, pass.getUtf8(), m_log);
  // The local copies hold the login in plain form, so they are wiped as soon as it is stored.
  user.secureClear();
  pass.secureClear();
  logSuccessFailure(true);
  return true;
}

// Takes no lock: ClearAuth holds it, and the destructor runs without one. The sources are reset
// first, then the Basic credentials are wiped, while m_credentialKey is kept for a later login.
void ClsRest::clearAuthSettings() {
  m_authAws.reset(nullptr);
  m_authGoogle.reset(nullptr);
  m_authAzureStorage.reset(nullptr);
  m_authAzureSas.reset(nullptr);
  m_authAzureAD.reset(nullptr);
  m_oauth1.reset(nullptr);
  m_oauth2.reset(nullptr);
  // A value set by hand through put_Authorization is removed too, so no earlier authorization
  // stays in the request's own header.
  m_requestHeader.removeField("Authorization", true);
  m_basicLogin.secureClear();
  m_basicPassword.secureClear();
}

bool ClsRest::ClearAuth() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ClearAuth");
  clearAuthSettings();
  logSuccessFailure(true);
  return true;
}

// ---------------------------------------------------------------- response header

bool ClsRest::ResponseHdrName(int index, XString& out) {
  CritSecExitor lock(this);
  logMethodHeader("ResponseHdrName");
  out.clear();
  // Indexes run from 0 to one less than get_NumResponseHeaders. Negative ones are tested before
  // the cast to size_t, and out is already cleared, so a failed call leaves it empty.
  if (!m_response || index < 0 || static_cast<size_t>(index) >= m_response->m_fields.size())
    return false;
  out.setFromUtf8(m_response->m_fields[static_cast<size_t>(index)].name.c_str());
  return true;
}

bool ClsRest::ResponseHdrValue(int index, XString& out) {
  CritSecExitor lock(this);
  logMethodHeader("ResponseHdrValue");
  out.clear();
  if (!m_response || index < 0 || static_cast<size_t>(index) >= m_response->m_fields.size())
    return false;
  out.setFromUtf8(m_response->m_fields[static_cast<size_t>(index)].value.c_str());
  return true;
}

bool ClsRest::ResponseHdrByName(XString& name, XString& out) {
  CritSecExitor lock(this);
  logMethodHeader("ResponseHdrByName");
  out.clear();
  // The pointer leads into m_response, so it is valid just while the lock keeps the response in
  // place. A field with an empty value returns true, which tells it apart from a missing one.
  const std::string* v = m_response ? m_response->field(name.getUtf8()) : nullptr;
  if (!v) return false;
  out.setFromUtf8(v->c_str());
  return true;
}

bool ClsRest::getResponseHeaderField(const char* name, StringBuffer& out, LogBase& log) {
  (void)log;
  CritSecExitor lock(this);
  // Cleared first because append adds to what is there; a missing field thus leaves out empty.
  out.clear();
  const std::string* v = m_response ? m_response->field(name) : nullptr;
  if (!v) return false;
  out.append(v->c_str());
  return true;
}

int ClsRest::get_NumResponseHeaders() {
  CritSecExitor lock(this);
  return m_response ? static_cast<int>(m_response->m_fields.size()) : 0;
}

int ClsRest::get_ResponseStatusCode() {
  CritSecExitor lock(this);
  return m_statusCode;
}

void ClsRest::get_ResponseStatusText(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_statusText.c_str());
}

void ClsRest::get_ResponseHeader(XString& out) {
  CritSecExitor lock(this);
  std::string text;
  if (m_response)
    for (const HttpField& f : m_response->m_fields) {
      // The separator goes between fields, so there is no line break at the end: two fields give
      // "A: 1\r\nB: 2". Each field adds at least a colon and a blank, so the text is empty just
      // before the first one.
      if (!text.empty()) text += "\r\n";
      text += f.name + ": " + f.value;
    }
  out.setFromUtf8(text.c_str());
}

void ClsRest::get_LastRequestHeader(XString& out) {
  CritSecExitor lock(this);
  out.setFromSbUtf8(m_lastRequestHeader);
}

void ClsRest::get_LastRequestStartLine(XString& out) {
  CritSecExitor lock(this);
  out.setFromSbUtf8(m_lastStartLine);
}

// ---------------------------------------------------------------- other

bool ClsRest::GetLastDebugRequest(ClsBinData* bd) {
  // Locks both objects together, since the bytes are copied from one straight into the other.
  CritSecPairExitor lock(this, bd);
  LogContextExitor ctx(this, "GetLastDebugRequest");
  // The earlier content of bd is replaced, and is gone even if the copy fails.
  bd->data.clear();
  bool ok = bd->data.appendDb(m_debugRequest);
  logSuccessFailure(ok);
  return ok;
}

ClsRest* ClsRest::LoadTaskCaller(ClsTask* task) {
  // A null task gives null. The lookup runs before this object's lock is taken, so it does not
  // hold the lock while working with the task.
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  // A static_cast does no check at run time; it relies on GetCallerObject having been asked for
  // this class's own kClassId.
  return static_cast<ClsRest*>(caller);
}

}  // namespace varnok
