// The Python types Imap, Mailboxes and MessageSet.
#include "certs/cls_cert.h"
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_json_object.h"
#include "data/cls_secure_string.h"
#include "data/cls_string_array.h"
#include "data/cls_string_builder.h"
#include "email/cls_email.h"
#include "email/cls_email_bundle.h"
#include "imap/cls_imap.h"
#include "imap/cls_mailboxes.h"
#include "imap/cls_message_set.h"
#include "net/cls_socket.h"
#include "pkcs/vault_xml_cert_vault.h"
#include "pubkey/cls_private_key.h"
#include "ssh/cls_ssh.h"
#include "ssh/cls_ssh_key.h"

namespace varnok::py {

PyTypeObject* pyTypeImap() {
  using C = ClsImap;
  static Type<C> type =
      Type<C>("Imap", &C::createNewCls)
          .logMembers()
          .method<&C::LoadTaskCaller>("LoadTaskCaller")
          // methods
          .method<&C::AddPfxSourceData>("AddPfxSourceData")
          .method<&C::AddPfxSourceFile>("AddPfxSourceFile")
          .method<&C::AppendMail>("AppendMail")
          .method<&C::AppendMime>("AppendMime")
          .method<&C::AppendMimeWithDateStr>("AppendMimeWithDateStr")
          .method<&C::AppendMimeWithFlags>("AppendMimeWithFlags")
          .method<&C::AppendMimeWithFlagsSb>("AppendMimeWithFlagsSb")
          .method<&C::Capability, TextResult>("Capability")
          .method<&C::CheckConnection, BoolTest>("CheckConnection")
          .method<&C::CheckForNewEmail>("CheckForNewEmail")
          .method<&C::ClearSessionLog>("ClearSessionLog")
          .method<&C::CloseMailbox>("CloseMailbox")
          .method<&C::Connect>("Connect")
          .method<&C::Copy>("Copy")
          .method<&C::CopyMultiple>("CopyMultiple")
          .method<&C::CopySequence>("CopySequence")
          .method<&C::CreateMailbox>("CreateMailbox")
          .method<&C::DeleteMailbox>("DeleteMailbox")
          .method<&C::Disconnect>("Disconnect")
          .method<&C::ExamineMailbox>("ExamineMailbox")
          .method<&C::Expunge>("Expunge")
          .method<&C::ExpungeAndClose>("ExpungeAndClose")
          .method<&C::FetchAttachment>("FetchAttachment")
          .method<&C::FetchAttachmentBd>("FetchAttachmentBd")
          .method<&C::FetchAttachmentBytes, BytesResult>("FetchAttachmentBytes")
          .method<&C::FetchAttachmentSb>("FetchAttachmentSb")
          .method<&C::FetchAttachmentString, TextResult>("FetchAttachmentString")
          .method<&C::FetchBundle, ObjectStatus>("FetchBundle")
          .method<&C::FetchBundleAsMime, ObjectStatus>("FetchBundleAsMime")
          .method<&C::FetchChunk, ObjectStatus>("FetchChunk")
          .method<&C::FetchFlags, TextResult>("FetchFlags")
          .method<&C::FetchHeaders, ObjectStatus>("FetchHeaders")
          .method<&C::FetchSequence, ObjectStatus>("FetchSequence")
          .method<&C::FetchSequenceAsMime, ObjectStatus>("FetchSequenceAsMime")
          .method<&C::FetchSequenceHeaders>("FetchSequenceHeaders")
          .method<&C::FetchSingle>("FetchSingle")
          .method<&C::FetchSingleAsMime, TextResult>("FetchSingleAsMime")
          .method<&C::FetchSingleAsMimeSb>("FetchSingleAsMimeSb")
          .method<&C::FetchSingleBd>("FetchSingleBd")
          .method<&C::FetchSingleHeader>("FetchSingleHeader")
          .method<&C::FetchSingleHeaderAsMime, TextResult>("FetchSingleHeaderAsMime")
          .method<&C::GetAllUids>("GetAllUids")
          .method<&C::GetMailAttachFilename, TextResult>("GetMailAttachFilename")
          .method<&C::GetMailAttachSize>("GetMailAttachSize")
          .method<&C::GetMailboxStatus, TextResult>("GetMailboxStatus")
          .method<&C::GetMailFlag>("GetMailFlag")
          .method<&C::GetMailNumAttach>("GetMailNumAttach")
          .method<&C::GetMailSize>("GetMailSize")
          .method<&C::GetQuota, TextResult>("GetQuota")
          .method<&C::GetQuotaRoot, TextResult>("GetQuotaRoot")
          .method<&C::GetSslServerCert>("GetSslServerCert")
          .method<&C::HasCapability, BoolTest>("HasCapability")
          .method<&C::IdleCheck, TextResult>("IdleCheck")
          .method<&C::IdleDone>("IdleDone")
          .method<&C::IdleStart>("IdleStart")
          .method<&C::IsConnected, BoolTest>("IsConnected")
          .method<&C::IsLoggedIn, BoolTest>("IsLoggedIn")
          .method<&C::ListMailboxes>("ListMailboxes")
          .method<&C::ListSubscribed>("ListSubscribed")
          .method<&C::Login>("Login")
          .method<&C::LoginSecure>("LoginSecure")
          .method<&C::Logout>("Logout")
          .method<&C::MoveMessages>("MoveMessages")
          .method<&C::Noop>("Noop")
          .method<&C::RefetchMailFlags>("RefetchMailFlags")
          .method<&C::RenameMailbox>("RenameMailbox")
          .method<&C::Search>("Search")
          .method<&C::SelectMailbox>("SelectMailbox")
          .method<&C::SendRawCommand, TextResult>("SendRawCommand")
          .method<&C::SendRawCommandB, BytesResult>("SendRawCommandB")
          .method<&C::SendRawCommandC, BytesResult>("SendRawCommandC")
          .method<&C::SetDecryptCert>("SetDecryptCert")
          .method<&C::SetDecryptCert2>("SetDecryptCert2")
          .method<&C::SetFlag>("SetFlag")
          .method<&C::SetFlags>("SetFlags")
          .method<&C::SetMailFlag>("SetMailFlag")
          .method<&C::SetQuota, BoolTest>("SetQuota")
          .method<&C::SetSslClientCert>("SetSslClientCert")
          .method<&C::SetSslClientCertPem>("SetSslClientCertPem")
          .method<&C::SetSslClientCertPfx>("SetSslClientCertPfx")
          .method<&C::Sort>("Sort")
          .method<&C::SshAuthenticatePk<ClsSshKey>>("SshAuthenticatePk")
          .method<&C::SshAuthenticatePw>("SshAuthenticatePw")
          .method<&C::SshCloseTunnel>("SshCloseTunnel")
          .method<&C::SshOpenTunnel>("SshOpenTunnel")
          .method<&C::StoreFlags>("StoreFlags")
          .method<&C::Subscribe>("Subscribe")
          .method<&C::ThreadCmd>("ThreadCmd")
          .method<&C::Unsubscribe>("Unsubscribe")
          .method<&C::UseCertVault>("UseCertVault")
          .method<&C::UseSsh<ClsSsh>>("UseSsh")
          .method<&C::UseSshTunnel>("UseSshTunnel")
          // properties
          .atomicProperty<&ClsBase::get_AbortCurrent, &ClsBase::put_AbortCurrent>("AbortCurrent")
          .atomicProperty<&C::get_AppendSeen, &C::put_AppendSeen>("AppendSeen")
          .atomicProperty<&C::get_AppendUid>("AppendUid")
          .property<&C::get_AuthMethod, &C::put_AuthMethod>("AuthMethod")
          .property<&C::get_AuthzId, &C::put_AuthzId>("AuthzId")
          .atomicProperty<&C::get_AutoDownloadAttachments, &C::put_AutoDownloadAttachments>(
              "AutoDownloadAttachments")
          .atomicProperty<&C::get_AutoFix, &C::put_AutoFix>("AutoFix")
          .property<&C::get_ClientIpAddress, &C::put_ClientIpAddress>("ClientIpAddress")
          .property<&C::get_ConnectedToHost>("ConnectedToHost")
          .atomicProperty<&C::get_ConnectTimeout, &C::put_ConnectTimeout>("ConnectTimeout")
          .property<&C::get_Domain, &C::put_Domain>("Domain")
          .atomicProperty<&ClsBase::get_HeartbeatMs, &ClsBase::put_HeartbeatMs>("HeartbeatMs")
          .property<&C::get_HttpProxyAuthMethod, &C::put_HttpProxyAuthMethod>("HttpProxyAuthMethod")
          .property<&C::get_HttpProxyDomain, &C::put_HttpProxyDomain>("HttpProxyDomain")
          .property<&C::get_HttpProxyHostname, &C::put_HttpProxyHostname>("HttpProxyHostname")
          .property<&C::get_HttpProxyPassword, &C::put_HttpProxyPassword>("HttpProxyPassword")
          .atomicProperty<&C::get_HttpProxyPort, &C::put_HttpProxyPort>("HttpProxyPort")
          .property<&C::get_HttpProxyUsername, &C::put_HttpProxyUsername>("HttpProxyUsername")
          .atomicProperty<&C::get_KeepSessionLog, &C::put_KeepSessionLog>("KeepSessionLog")
          .property<&C::get_LastAppendedMime>("LastAppendedMime")
          .property<&C::get_LastCommand>("LastCommand")
          .property<&C::get_LastIntermediateResponse>("LastIntermediateResponse")
          .property<&C::get_LastResponse>("LastResponse")
          .property<&C::get_LastResponseCode>("LastResponseCode")
          .property<&C::get_LoggedInUser>("LoggedInUser")
          .atomicProperty<&C::get_NumMessages>("NumMessages")
          .atomicProperty<&C::get_PeekMode, &C::put_PeekMode>("PeekMode")
          .atomicProperty<&ClsBase::get_PercentDoneScale, &ClsBase::put_PercentDoneScale>(
              "PercentDoneScale")
          .atomicProperty<&C::get_Port, &C::put_Port>("Port")
          .atomicProperty<&C::get_PreferIpv6, &C::put_PreferIpv6>("PreferIpv6")
          .property<&C::get_ReadTimeout, &C::put_ReadTimeout>("ReadTimeout")
          .atomicProperty<&C::get_RequireSslCertVerify, &C::put_RequireSslCertVerify>(
              "RequireSslCertVerify")
          .property<&C::get_SearchCharset, &C::put_SearchCharset>("SearchCharset")
          .property<&C::get_SelectedMailbox>("SelectedMailbox")
          .atomicProperty<&C::get_SendBufferSize, &C::put_SendBufferSize>("SendBufferSize")
          .property<&C::get_SeparatorChar, &C::put_SeparatorChar>("SeparatorChar")
          .property<&C::get_SessionLog>("SessionLog")
          .property<&C::get_SocksHostname, &C::put_SocksHostname>("SocksHostname")
          .property<&C::get_SocksPassword, &C::put_SocksPassword>("SocksPassword")
          .atomicProperty<&C::get_SocksPort, &C::put_SocksPort>("SocksPort")
          .property<&C::get_SocksUsername, &C::put_SocksUsername>("SocksUsername")
          .atomicProperty<&C::get_SocksVersion, &C::put_SocksVersion>("SocksVersion")
          .atomicProperty<&C::get_SoRcvBuf, &C::put_SoRcvBuf, LockedSet>("SoRcvBuf")
          .atomicProperty<&C::get_SoSndBuf, &C::put_SoSndBuf, LockedSet>("SoSndBuf")
          .atomicProperty<&C::get_Ssl, &C::put_Ssl>("Ssl")
          .property<&C::get_SslAllowedCiphers, &C::put_SslAllowedCiphers>("SslAllowedCiphers")
          .property<&C::get_SslProtocol, &C::put_SslProtocol>("SslProtocol")
          .property<&C::get_SslServerCertVerified>("SslServerCertVerified")
          .atomicProperty<&C::get_StartTls, &C::put_StartTls>("StartTls")
          .property<&C::get_TlsCipherSuite>("TlsCipherSuite")
          .property<&C::get_TlsPinSet, &C::put_TlsPinSet>("TlsPinSet")
          .property<&C::get_TlsVersion>("TlsVersion")
          .atomicProperty<&C::get_UidNext>("UidNext")
          .atomicProperty<&C::get_UidValidity>("UidValidity")
          .property<&ClsBase::get_UncommonOptions, &ClsBase::put_UncommonOptions>(
              "UncommonOptions");
  return type.object();
}

PyTypeObject* pyTypeMailboxes() {
  using C = ClsMailboxes;
  static Type<C> type = Type<C>("Mailboxes", &C::createNewCls)
                            .property<&C::get_Count>("Count")
                            .method<&C::GetFlags, TextResult>("GetFlags")
                            .method<&C::GetMailboxIndex>("GetMailboxIndex")
                            .method<&C::GetName, TextResult>("GetName")
                            .method<&C::GetNthFlag, TextResult>("GetNthFlag")
                            .method<&C::GetNumFlags>("GetNumFlags")
                            .method<&C::HasFlag, BoolTest>("HasFlag")
                            .method<&C::HasInferiors, BoolTest>("HasInferiors")
                            .method<&C::IsMarked, BoolTest>("IsMarked")
                            .method<&C::IsSelectable, BoolTest>("IsSelectable")
                            .method<&C::LoadTaskResult>("LoadTaskResult");
  return type.object();
}

PyTypeObject* pyTypeMessageSet() {
  using C = ClsMessageSet;
  static Type<C> type = Type<C>("MessageSet", &C::createNewCls)
                            .property<&C::get_Count>("Count")
                            .atomicProperty<&C::get_HasUids, &C::put_HasUids>("HasUids")
                            .method<&C::ContainsId, BoolTest>("ContainsId")
                            .method<&C::FromCompactString, BoolTest>("FromCompactString")
                            .method<&C::GetId>("GetId")
                            .method<&C::InsertId>("InsertId")
                            .method<&C::LoadTaskResult>("LoadTaskResult")
                            .method<&C::RemoveId>("RemoveId")
                            .method<&C::ToCommaSeparatedStr, TextResult>("ToCommaSeparatedStr")
                            .method<&C::ToCompactString, TextResult>("ToCompactString");
  return type.object();
}

}  // namespace varnok::py
