// NTLM authentication: builds and reads the three NTLMSSP messages
// (negotiate, challenge, authenticate) and computes the LM, NTLM v1 (plain
// and with extended session security), LMv2 and NTLMv2 responses. The public
// class of the Python type Ntlm and the NTLM engine of every protocol.
#pragma once

#include <cstdint>

#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "core/secure_data.h"
#include "core/xstring.h"
#include "text/cls_encode.h"

namespace varnok {

// The decoded fields of one message.
struct NtlmType1Info {
  uint32_t flags = 0;
  XString domain;
  XString workstation;
};
struct NtlmType2Info {
  uint32_t flags = 0;
  XString targetName;
  XString nbComputer, nbDomain, dnsComputer, dnsDomain;
  DataBuffer serverChallenge;
  DataBuffer targetInfo;
};
struct NtlmType3Info {
  uint32_t flags = 0;
  DataBuffer lmResponse, ntResponse;
  XString domain, userName, workstation;
};

class ClsNtlm : public ClsBase, public _clsEncode {
 public:
  static ClsNtlm* createNewCls();
  ClsNtlm();
  ~ClsNtlm() override;

  // ---- properties ----
  void get_ClientChallenge(XString& out);
  void put_ClientChallenge(XString& text);
  void get_ServerChallenge(XString& out);
  void put_ServerChallenge(XString& text);
  void get_DnsComputerName(XString& out);
  void put_DnsComputerName(XString& v);
  void get_DnsDomainName(XString& out);
  void put_DnsDomainName(XString& v);
  void get_Domain(XString& out);
  void put_Domain(XString& v);
  void get_EncodingMode(XString& out);
  void put_EncodingMode(XString& v);
  void get_Flags(XString& out);
  void put_Flags(XString& v);
  void get_NetBiosComputerName(XString& out);
  void put_NetBiosComputerName(XString& v);
  void get_NetBiosDomainName(XString& out);
  void put_NetBiosDomainName(XString& v);
  int get_NtlmVersion();
  void put_NtlmVersion(int v);
  int get_OemCodePage();
  void put_OemCodePage(int v);
  void get_Password(XString& out);
  void put_Password(XString& v);
  void get_TargetName(XString& out);
  void put_TargetName(XString& v);
  void get_UserName(XString& out);
  void put_UserName(XString& v);
  void get_Workstation(XString& out);
  void put_Workstation(XString& v);

  // ---- public methods ----
  bool GenType1(XString& out);
  bool GenType2(XString& type1, XString& out);
  bool GenType3(XString& type2, XString& out);
  bool LoadType3(XString& type3);
  bool CompareType3(XString& first, XString& second);
  bool ParseType1(XString& msg, XString& out);
  bool ParseType2(XString& msg, XString& out);
  bool ParseType3(XString& msg, XString& out);
  bool SetFlag(XString& letter, bool on);

  // ---- engine ----
  bool genType1(XString& out, LogBase& log);
  bool genType2(XString& type1, XString& out, LogBase& log);
  bool genType3(XString& type2, XString& out, LogBase& log);
  // Binary forms, for callers that frame the messages themselves.
  bool genType1Bytes(DataBuffer& out, LogBase& log);
  bool genType3Bytes(const DataBuffer& type2, DataBuffer& out, LogBase& log);
  bool decodeType1(XString& msg, NtlmType1Info& info, LogBase& log);
  bool decodeType2(XString& msg, NtlmType2Info& info, LogBase& log);
  bool decodeType3(XString& msg, NtlmType3Info& info, LogBase& log);
  bool decodeType1Bytes(const DataBuffer& msg, NtlmType1Info& info, LogBase& log);
  bool decodeType2Bytes(const DataBuffer& msg, NtlmType2Info& info, LogBase& log);
  bool decodeType3Bytes(const DataBuffer& msg, NtlmType3Info& info, LogBase& log);

  uint32_t flagsValue() const { return m_flags; }
  void setFlagsValue(uint32_t f) { m_flags = f; }
  void setPasswordUtf8(const char* pw);

  static void flagsToLetters(uint32_t flags, StringBuffer& out);
  static uint32_t lettersToFlags(const char* text);
  static bool ntHash(XString& password, unsigned char out[16]);
  bool lmHash(XString& password, unsigned char out[16]);
  static void desEncrypt7(const unsigned char key7[7], const unsigned char block[8],
                          unsigned char out[8]);
  static bool deslResponse(const DataBuffer& hash, const unsigned char* challenge, uint32_t n,
                           DataBuffer& out);
  bool computeNtlmV1Response(uint32_t t2Flags, XString& password, const DataBuffer& serverChallenge,
                             const DataBuffer& clientChallenge, DataBuffer& nt, DataBuffer& lm,
                             LogBase& log);
  static bool NTOWFv2(XString& password, XString& user, XString& domain, unsigned char key[16]);
  static bool computeNtlmV2Response(const unsigned char key[16], const DataBuffer& serverChallenge,
                                    const DataBuffer& clientChallenge, uint64_t timestamp,
                                    const DataBuffer& targetInfo, DataBuffer& nt, DataBuffer& lm);

 private:
  void setChallenge(XString& text, DataBuffer& dst);
  void getChallenge(const DataBuffer& src, XString& out);
  bool appendOem(XString& s, DataBuffer& out);
  bool appendName(XString& s, bool unicode, DataBuffer& out);
  bool encodeMessage(const DataBuffer& msg, XString& out, LogBase& log);
  bool decodeMessage(XString& text, DataBuffer& out, LogBase& log);
  bool extractType3Hashes(XString& msg, DataBuffer& lm, DataBuffer& nt, const char* ctx);

  DataBuffer m_passwordKey;
  int m_ntlmVersion = 1;
  int m_oemCodePage;
  uint32_t m_flags = 0x00088207;
  XString m_domain, m_workstation, m_targetName;
  XString m_nbComputer, m_nbDomain, m_dnsComputer, m_dnsDomain;
  DataBuffer m_serverChallenge;
  XString m_userName;
  vnSecureString m_password;
  DataBuffer m_clientChallenge;
};

}  // namespace varnok
