"""Listing fixtures (tests/fixtures/ftp/listings/<format>.txt) served as LIST replies by a
scripted server; the JSON beside each file says what every entry holds (name, size, type,
local time, owner, group, permissions), written from the listing lines themselves. Every
accessor must equal it and the log must name the detected format."""
import email.utils
import glob
import json
import os

import pytest
import varnok2

from ftp_peers import pasv_listing, scripted, serve_login

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures", "ftp", "listings")
TABLES = sorted(glob.glob(os.path.join(FIXTURES, "*.json")))


def local_fields(rfc822):
    t = email.utils.parsedate_to_datetime(rfc822).astimezone()
    return [t.year, t.month, t.day, t.hour, t.minute, t.second]


@pytest.mark.parametrize("table", TABLES, ids=lambda p: os.path.basename(p)[:-5])
def test_listing_fixture(table):
    with open(table, encoding="utf-8") as fh:
        want = json.load(fh)
    with open(table[:-5] + ".txt", "rb") as fh:
        data = fh.read()
    with scripted(lambda c, server: serve_login(c, pasv_listing(data))) as srv:
        f = varnok2.Ftp2()
        f.Hostname, f.Port = "127.0.0.1", srv.port
        f.AutoFix, f.ReadTimeout, f.IdleTimeoutMs = False, 3, 3000
        assert f.Connect(), f.LastErrorText
        entries = want["entries"]
        assert f.GetDirCount() == len(entries), f.LastErrorText
        assert want["format"] in f.LastErrorText
        for i, e in enumerate(entries):
            assert f.GetFilename(i) == e["name"]
            assert f.GetSize64(i) == e["size"], e["name"]
            assert f.GetIsDirectory(i) is (e["type"] == "dir"), e["name"]
            assert f.GetIsSymbolicLink(i) is (e["type"] == "link"), e["name"]
            for key, getter in (("owner", f.GetOwner), ("group", f.GetGroup),
                                ("permissions", f.GetPermissions)):
                if key in e:
                    assert getter(i) == e[key], (e["name"], key)
            if e["time"]:
                # Fields the line does not give (no time of day, no seconds) read as 0.
                expect = [v if v is not None else 0 for v in e["time"]]
                assert local_fields(f.GetLastModifiedTimeStr(i)) == expect, e["name"]
