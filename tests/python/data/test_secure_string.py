"""SecureString: appends, the kept hash, read-only and comparison."""
import hashlib

import pytest

import varnok2


def test_append_access_and_hash():
    s = varnok2.SecureString()
    assert s.Access() == "" and s.LastMethodSuccess
    assert s.Append("abc") and s.Access() == "abc"
    s.MaintainHash = "sha256"
    assert s.HashVal("hex").lower() == hashlib.sha256(b"abc").hexdigest()
    assert s.Append("dé")
    assert s.HashVal("hex").lower() == hashlib.sha256("abcdé".encode()).hexdigest()
    assert s.VerifyHash(hashlib.sha256("abcdé".encode()).hexdigest(), "hex")
    assert not s.VerifyHash(hashlib.sha256(b"x").hexdigest(), "hex")
    s.MaintainHash = "  "
    assert s.HashVal("hex") == "" and not s.VerifyHash("00", "hex")


@pytest.mark.parametrize("name", ["no such algorithm", "whirlpool", "blake2b", "sha512/256",
                                  "SHA-512/224"])
def test_unknown_hash_names_fail_instead_of_giving_sha1(name):
    s = varnok2.SecureString()
    s.Append("abc")
    s.MaintainHash = "sha256"
    s.MaintainHash = name
    assert s.HashVal("hex") == "" and not s.LastMethodSuccess
    for algorithm in ("sha1", "sha256", "sha512"):
        assert not s.VerifyHash(hashlib.new(algorithm, b"abc").hexdigest(), "hex")


def test_read_only_and_load_file(tmp_path):
    s = varnok2.SecureString()
    s.Append("pw")
    s.ReadOnly = True
    assert s.Append("")
    assert not s.Append("x") and s.Access() == "pw"
    path = tmp_path / "secret.txt"
    path.write_bytes("sécret".encode("utf-8"))
    s.MaintainHash = "sha256"
    assert s.LoadFile(str(path), "utf-8") and s.Access() == "sécret"
    assert s.HashVal("hex").lower() == hashlib.sha256("sécret".encode()).hexdigest()


def test_equals_and_append_secure():
    a, b, empty = varnok2.SecureString(), varnok2.SecureString(), varnok2.SecureString()
    a.Append("same")
    b.Append("same")
    assert a.SecStrEquals(b) and empty.SecStrEquals(varnok2.SecureString())
    b.Append("!")
    assert not a.SecStrEquals(b)
    assert a.AppendSecure(empty) and a.LastMethodSuccess
    assert a.AppendSecure(b) and a.Access() == "samesame!"
    sb = varnok2.StringBuilder()
    sb.Append("+sb")
    assert a.AppendSb(sb) and a.Access() == "samesame!+sb"
