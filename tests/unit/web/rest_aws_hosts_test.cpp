// Connect's AWS host checks: they run on the host Connect is given before it
// connects, so the connection here goes to an HTTP proxy on a refused
// 127.0.0.1 port and the AWS name is never resolved.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/xstring.h"
#include "web/cls_rest.h"
#include "web/rest_auth.h"

using namespace varnok;

namespace {

// In-memory settings for the signer: Connect reads and rewrites region and service through the
// overrides, and the test reads the public fields afterwards. The hold and drop calls count
// nothing, as the object lives on the test's stack and not by reference count.
class FakeAws : public RestAwsSource {
 public:
  FakeAws(std::string r, std::string s) : region(std::move(r)), service(std::move(s)) {}
  void restHold() override {}
  void restDrop() override {}
  void restAws(RestAwsSettings& out) override {
    out.region = region;
    out.service = service;
  }
  std::string restAwsRegion() override { return region; }
  void restSetAwsRegion(const std::string& r) override { region = r; }
  std::string restAwsServiceName() override { return service; }
  void restSetAwsServiceName(const std::string& s) override { service = s; }
  std::string region, service;
};

// A 127.0.0.1 port nothing listens on.
int refusedPort() {
  // sin_port stays 0, so bind lets the kernel pick a free port, which getsockname then reads back.
  // There is no listen call, and the socket is closed before the number is used.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

TEST(RestAwsHosts, ConnectChecksTheGivenHost) {
  struct Case {
    const char* host;
    const char* region;
    const char* service;
    // The values expected after Connect: an amazonaws.com host overrides the settings, and the
    // "email" host label is stored as "ses". The dualstack host changes the service but not the
    // region, and a host outside amazonaws.com changes neither.
    const char* regionAfter;
    const char* serviceAfter;
  } cases[] = {
      {"sqs.eu-west-2.amazonaws.com", "us-east-1", "s3", "eu-west-2", "sqs"},
      {"EMAIL.eu-west-1.amazonaws.com", "", "email", "eu-west-1", "ses"},
      {"s3.dualstack.eu-west-1.amazonaws.com", "us-east-1", "sqs", "us-east-1", "s3"},
      {"http://s3.eu-west-1.amazonaws.com", "us-east-1", "s3", "eu-west-1", "s3"},
      {"sqs.eu-west-2.example.test", "us-east-1", "s3", "us-east-1", "s3"},
  };
  int port = refusedPort();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    ClsRest* rest = ClsRest::createNewCls();
    XString proxy;
    proxy.appendUtf8("127.0.0.1");
    rest->put_HttpProxyHostname(proxy);
    rest->put_HttpProxyPort(port);
    FakeAws aws(c.region, c.service);
    rest->SetAuthAws(&aws);
    XString host;
    host.appendUtf8(c.host);
    EXPECT_FALSE(rest->Connect(host, 443, true, false, nullptr));
    XString log;
    rest->get_LastErrorText(log);
    // This message shows that Connect got as far as the proxy, so the failure is the refused port
    // and not an earlier rejection of the host.
    EXPECT_NE(std::string(log.getUtf8()).find("Failed to connect to HTTP proxy server."),
              std::string::npos);
    EXPECT_EQ(aws.region, c.regionAfter);
    EXPECT_EQ(aws.service, c.serviceAfter);
    // Detach before aws goes out of scope at the end of the iteration, so rest never keeps a
    // pointer to a dead object.
    rest->SetAuthAws(nullptr);
    rest->decRefCount();
  }
}
