"""Ftp2 settings without a server: defaults, the normalisation of each setter, and the
member results of a new object."""
import pytest
import varnok2


def test_defaults():
    f = varnok2.Ftp2()
    assert (f.Port, f.Username, f.Password, f.Passive, f.PassiveUseHostAddr) == (
        21, "anonymous", "wqzt", True, True)
    assert (f.IdleTimeoutMs, f.ReadTimeout, f.CommandCharset, f.DirListingCharset) == (
        60000, 60, "ansi", "ansi")
    assert (f.DataProtection, f.ListPattern, f.ProxyPort, f.ConnectTimeout) == (
        "control", "*", 21, 30)
    for name in ["AutoFix", "AutoFeat", "AutoSyst", "AutoOptsUtf8", "AllowMlsd",
                 "SyncCreateAllLocalDirs", "RequireSslCertVerify"]:
        assert getattr(f, name) is True, name
    for name in ["Ssl", "AuthTls", "AuthSsl", "UseEpsv", "AutoSetUseEpsv", "AutoXcrc",
                 "RestartNext", "KeepSessionLog", "LargeFileMeasures", "PreferNlst",
                 "AutoGetSizeForProgress", "IsConnected", "ConnectVerified", "LoginVerified",
                 "PartialTransfer", "HasModeZ"]:
        assert getattr(f, name) is False, name
    for name in ["ActivePortRangeStart", "ActivePortRangeEnd", "AllocateSize", "CrlfMode",
                 "ProxyMethod", "ProgressMonSize", "ProgressMonSize64", "UploadTransferRate",
                 "DownloadTransferRate", "AsyncBytesSent", "AsyncBytesReceived64"]:
        assert getattr(f, name) == 0, name
    assert f.NumFilesAndDirs == -1
    assert f.CheckConnection() is False


@pytest.mark.parametrize("prop,value,expected", [
    ("Port", 0, 21),
    ("CrlfMode", 7, 0),
    ("CrlfMode", 2, 2),
    ("ProxyMethod", -1, 0),
    ("Hostname", " FTP://Ftp.MyServer/ ", "ftp.myserver"),
    ("Hostname", "ftp://host/dir", "hostdir"),
    ("Hostname", "H\u00f6st", "H\u00f6st"),
    ("ProxyHostname", "HTTP://MyProxy/", "myproxy"),
    ("DataProtection", " Private ", "private"),
    ("DataProtection", "secure", "control"),
    ("CommandCharset", "UTF8", "utf-8"),
    ("ForcePortIpAddress", "bind-10.0.0.1", "10.0.0.1"),
    ("ReadTimeout", 30, 30),
])
def test_setter_normalisation(prop, value, expected):
    f = varnok2.Ftp2()
    setattr(f, prop, value)
    assert getattr(f, prop) == expected


def test_progress_mon_size_limits():
    f = varnok2.Ftp2()
    f.ProgressMonSize64 = 3000000000
    assert f.ProgressMonSize == -1
    f.ProgressMonSize = -5
    assert f.ProgressMonSize64 == -5 and f.ProgressMonSize == -1


def test_options_passwords_and_methods_without_connection():
    f = varnok2.Ftp2()
    assert f.SetOption("microsoft-tls-1.2-workaround")
    assert not f.SetOption("anything")
    f.Password = "p\u00e4ss"
    assert f.Password == "p\u00e4ss"
    s = varnok2.SecureString()
    assert s.Append("other")
    assert f.SetPassword(s)
    assert f.Password == "other"
    assert f.ClearDirCache() is None
    with pytest.raises(TypeError):
        f.Port = "x"
    assert f.Port == 21
    assert f.PutFileSb(varnok2.StringBuilder(), "utf-8", True, "x") is False
    assert f.PutFileSb(varnok2.StringBuilder(), "utf-8", 1, "x") is False
    got = f.GetRemoteFileBinaryData("x")
    assert isinstance(got, memoryview) and f.LastMethodSuccess is False
    assert "Not connected" in f.LastErrorText
    assert f.Disconnect() is True
    assert f.LoadTaskCaller(varnok2.Task()) is None
    assert f.GetDirCount() == -1
