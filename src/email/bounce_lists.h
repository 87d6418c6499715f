// The phrase and pattern lists of the bounce classifier, and the table of
// values that name particular mail providers. The provider table is empty:
// rules that test one of its values are off (an empty value matches
// nothing), and list entries made from one are left out.
#pragma once

#include <string>
#include <vector>

namespace varnok {

enum class BounceList {
  Subject,          // bounce-subject patterns
  Sender,           // bounce-sender patterns
  RecipientLeadIn,  // lead-ins to the bounced recipient
  AutoReplyBody,    // case-sensitive
  AutoReplySubject,
  Virus,
  SenderBlocked,
  MailboxFull,
  TemporaryFailure,
  ConnectionFailure,
  Delay,
  Challenge,
  GeneralBounce,
  UnsubscribeBody,
  UnsubscribeSubject,
  AbuseReport,
  NoSuchUser,
  Count
};

struct BounceProviders {
  std::string webmailMailerDaemon;      // mailer-daemon address of a large webmail provider
  std::string webmailMailDomain;        // and its mail domain
  std::string challengeServiceLabel;    // domain label of a challenge-response service
  std::string challengeServiceNoReply;  // its no-reply address
  std::string challengeServiceHost;     // host name searched in bodies
  std::string autoResponder1;           // fixed auto-responder addresses of two providers
  std::string autoResponder2;
  std::string thirdWebmailLabel;   // first domain label of a third provider
  std::string hostedServiceHost;   // host name of a hosted mail service
  std::string challengeVerifyUrl;  // verification pages of two challenge services
  std::string challengeVerifyUrlPrefix;
};

const BounceProviders& bounceProviders();

// The entries of a list in order, provider entries expanded or left out.
const std::vector<std::string>& bounceList(BounceList which);

}  // namespace varnok
