ENCODE_CASES = [
    ("base64", lambda b: base64.b64encode(b).decode()),
    ("hex", lambda b: binascii.hexlify(b).decode().upper()),
    ("base32", lambda b: base64.b32encode(b).decode()),
    ("base64url", lambda b: base64.urlsafe_b64encode(b).decode().rstrip("=")),
]


@pytest.mark.parametrize("name,ref", ENCODE_CASES)
@pytest.mark.parametrize("charset,codec", [("utf-8", "utf-8"), ("utf-16", "utf-16-le"),
                                           ("windows-1252", "cp1252")])
def test_encode_and_decode_match_python(name, ref, charset, codec):
    text = "Grüße €"
    sb = sb_of(text)
    expected = ref(text.encode(codec))
    assert sb.GetEncoded(name, charset) == expected
    assert sb.GetAsString() == text
    assert sb.Encode(name, charset) and sb.GetAsString() == expected
    assert sb.Decode(name, charset) and sb.GetAsString() == text
    assert bytes(sb_of(expected).GetDecoded(name)) == text.encode(codec)


def test_append_encoded_and_unknown_names():
    sb = sb_of("x:")
    assert sb.AppendEncoded(memoryview(b"\x00\xff"), "hex") and sb.GetAsString() == "x:00FF"
    assert not sb.AppendEncoded(memoryview(b"abc"), "no-such-encoding")
    assert sb.GetAsString() == "x:00FF"
    assert sb_of("abc").GetEncoded("nonsense", "utf-8") == "YWJj"


def test_obfuscation_round_trip_and_entities():
    for text in ["", "x", "secret text", "Grüße 日本"]:
        sb = sb_of(text)
        sb.Obfuscate()
        if text:
            assert sb.GetAsString() != base64.b64encode(text.encode()).decode() or len(text) < 2
        sb.Unobfuscate()
        assert sb.GetAsString() == text
    sb = sb_of("a &amp; b &lt;&#233;&#x20AC;&euro;&nbsp;")
    assert sb.EntityDecode() and sb.GetAsString() == "a & b <é€€ "
