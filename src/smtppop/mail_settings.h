// The provider-specific rules of the mail code, each switched on by a
// comma-separated list in an environment variable (empty by default, which
// switches the rule off):
//   VARNOK2_MAIL_AUTOFIX_587_HOSTS   host fragments whose port 587 needs STARTTLS
//   VARNOK2_MAIL_STARTTLS_25_DOMAINS domains whose port 25 is switched to STARTTLS
//   VARNOK2_MAIL_LEGACY_HOSTS        "old=new" host pairs: a hint to use the new one
//   VARNOK2_MAIL_554_HINT            reply texts that show a send-as refusal
//   VARNOK2_MAIL_535_HINT            reply texts that show a password-login refusal
//   VARNOK2_MAIL_MFA_HINT_HOSTS      host fragments whose failed LOGIN gets the
//                                    multi-factor hint
//   VARNOK2_MAIL_CAPTCHA_HOSTS       POP3 host fragments whose failed login gets
//                                    the captcha hint
#pragma once

#include <string>

namespace varnok {

enum class MailRule {
  kAutoFix587Hosts,
  kStartTls25Domains,
  kLegacyHosts,
  kSendAsHint,
  kBadCredentialsHint,
  kMfaHintHosts,
  kCaptchaHosts
};

// True when the text contains (ignoring case) one of the rule's entries.
bool mailRuleMatches(MailRule rule, const char* text);
// The newer host that a legacy host entry names for this host; empty when none.
std::string mailLegacyHostAdvice(const char* host);

}  // namespace varnok
