@pytest.mark.parametrize("name", sorted(ENCODINGS))
def test_encodings_match_python(name):
    bd = bd_of(DATA)
    text = bd.GetEncoded(name)
    assert text.replace("\r\n", "") == ENCODINGS[name](DATA)
    back = varnok2.BinData()
    assert back.LoadEncoded(text, name)
    assert bytes(back.GetBinary()) == DATA


def test_encoded_chunks_and_unknown_names():
    bd = bd_of(DATA)
    assert bd.GetEncoded("no-such-encoding") == base64.b64encode(DATA).decode()
    assert bd.GetEncodedChunk(3, 10, "hex") == binascii.hexlify(DATA[3:13]).decode().upper()
    assert bd.GetEncodedChunk(3, 10, "no-such-encoding") == ""
    assert not bd.LastMethodSuccess
    assert bd.GetEncodedChunk(len(DATA), 1, "hex") == "" and not bd.LastMethodSuccess
    sb = varnok2.StringBuilder()
    sb.Append("x=")
    assert bd.GetEncodedSb("base64", sb)
    assert sb.GetAsString() == "x=" + base64.b64encode(DATA).decode()
    other = varnok2.BinData()
    sb.SetString(base64.b64encode(b"abc").decode())
    assert other.AppendEncodedSb(sb, "base64")
    assert bytes(other.GetBinary()) == b"abc"
