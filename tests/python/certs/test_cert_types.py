"""The member tables of Cert, CertChain, TrustedRoots and Csr, and the
members that wait for other parts of the library failing with a reason."""
import varnok2

CERT_MEMBERS = """CheckRevoked ExportCertDer ExportCertDerBd ExportCertDerFile ExportCertPem ExportCertPemFile
ExportCertXml ExportPrivateKey ExportPublicKey ExportToPfxBd ExportToPfxData ExportToPfxFile FindIssuer
GetCertChain GetEncoded GetExtensionAsXml GetPrivateKeyPem GetSpkiFingerprint GetValidFromDt GetValidToDt HashOf
HasPrivateKey LoadByCommonName LoadByEmailAddress LoadByIssuerAndSerialNumber LoadByThumbprint LoadFromBase64
LoadFromBd LoadFromBinary LoadFromFile LoadFromSmartcard LoadPem LoadPfxBd LoadPfxData LoadPfxFile LoadTaskResult
PemFileToDerFile SaveLastError SaveToFile SetFromEncoded SetPrivateKey SetPrivateKeyPem VerifySignature
X509PKIPathv1 AuthorityKeyId AvoidWindowsPkAccess CertVersion DebugLogFilePath Expired ForClientAuthentication
ForCodeSigning ForSecureEmail ForServerAuthentication ForTimeStamping IntendedKeyUsage IsRoot IssuerC IssuerCN
IssuerDN IssuerE IssuerL IssuerO IssuerOU IssuerS LastErrorHtml LastErrorText LastErrorXml LastMethodSuccess
OcspUrl PrivateKeyExportable Revoked Rfc822Name SelfSigned SerialDecimal SerialNumber Sha1Thumbprint
SignatureVerified SmartCardNoDialog SmartCardPin SubjectC SubjectCN SubjectDN SubjectE SubjectKeyId SubjectL
SubjectO SubjectOU SubjectS TrustedRoot ValidFromStr ValidToStr VerboseLogging Version""".split()


def members(obj):
    return {n for n in dir(obj) if not n.startswith("__")}


def test_member_tables():
    assert set(CERT_MEMBERS) <= members(varnok2.Cert())
    assert {"GetCert", "IsRootTrusted", "LoadX5C", "VerifyCertSignatures", "NumCerts", "NumExpiredCerts",
            "ReachesRoot"} <= members(varnok2.CertChain())
    assert {"Activate", "AddCert", "Deactivate", "GetCert", "LoadCaCertsPem", "NumCerts", "RejectSelfSignedCerts",
            "TrustSystemCaRoots"} <= members(varnok2.TrustedRoots())
    assert {"AddSan", "GenCsrBd", "GenCsrPem", "GetPublicKey", "GetSubjectField", "LoadCsrPem", "SetSubjectField",
            "VerifyCsr", "CommonName", "Company", "CompanyDivision", "Country", "EmailAddress", "Locality", "State",
            "HashAlgorithm", "MgfHashAlg", "PssPadding"} <= members(varnok2.Csr())


def test_empty_cert_members_fail_with_no_certificate():
    c = varnok2.Cert()
    assert c.SubjectDN == ""
    assert "No certificate" in c.LastErrorText
    assert len(c.ExportCertDer()) == 0
    assert c.LastMethodSuccess is False
    assert not c.VerifySignature() and not c.TrustedRoot
    assert c.FindIssuer() is None and c.GetCertChain() is None
    assert "No certificate, returning current date/time." in (c.ValidFromStr and c.LastErrorText)


def test_members_that_wait_fail_with_a_reason(tmp_path):
    c = varnok2.Cert()
    assert not c.LoadPfxData(memoryview(b"\x30\x00"), "pw")
    assert "Failed to decode PFX" in c.LastErrorText
    assert len(c.ExportToPfxData("pw", 0)) == 0 and not c.LastMethodSuccess
    assert not c.LoadFromSmartcard("")
    assert "PKCS#11 module" in c.LastErrorText
    assert c.LoadTaskResult(varnok2.Task()) is None


def test_csr_defaults():
    csr = varnok2.Csr()
    assert csr.HashAlgorithm == "SHA256" and csr.MgfHashAlg == "SHA256" and csr.PssPadding is False
    assert csr.CommonName == ""
