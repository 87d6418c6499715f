"""Listing fixtures (tests/fixtures/ftp/listings/<format>.txt) served by a scripted server as
the reply to LIST, MLSD or NLST; the JSON beside each file says what every entry holds (name,
size, type, time, owner, group, permissions), written from the listing lines themselves, and
why the file looks as it does ("about"). Every accessor must equal it and the log must name the
detected format. ftplib's own MLSD sample and its `nlst` are oracles for the names."""
import datetime
import email.utils
import ftplib
import glob
import json
import os

import pytest
import varnok2

from ftp_peers import pasv_listing, scripted, serve_login

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures", "ftp", "listings")
TABLES = sorted(glob.glob(os.path.join(FIXTURES, "*.json")))


def listing_server(data, command):
    """A scripted server serving `data` as the listing; it offers MLST when the table's
    command is MLSD."""
    listing = pasv_listing(data)

    def extra(c, line, word):
        if word == "FEAT" and command == "MLSD":
            c.send("211-Features:\r\n SIZE\r\n MLST type*;size*;modify*;\r\n211 End\r\n")
            return True
        return listing(c, line, word)

    return scripted(lambda c, server: serve_login(c, extra))


def connect(srv, **settings):
    f = varnok2.Ftp2()
    f.Hostname, f.Port = "127.0.0.1", srv.port
    f.AutoFix, f.ReadTimeout, f.IdleTimeoutMs = False, 3, 3000
    for k, v in settings.items():
        setattr(f, k, v)
    assert f.Connect(), f.LastErrorText
    return f


def fields(rfc822, utc):
    t = email.utils.parsedate_to_datetime(rfc822)
    t = t.astimezone(datetime.timezone.utc) if utc else t.astimezone()
    return t


def check_time(got, want, utc, clock):
    """`want` is a list of six local (or UTC) fields, where a year of "current" is the test's
    current year and None (a field the line does not give) reads as 0; "today" is today at
    midnight; "now" is the test's clock."""
    t = fields(got, utc)
    if want == "now":
        assert clock[0] - datetime.timedelta(seconds=2) <= t <= clock[1] + datetime.timedelta(
            seconds=2), (got, clock)
        return
    if want == "today":
        want = [clock[0].year, clock[0].month, clock[0].day, 0, 0, 0]
    want = [0 if v is None else v for v in want]
    years = {clock[0].year, clock[1].year}
    fields6 = [t.year, t.month, t.day, t.hour, t.minute, t.second]
    if want[0] == "current":
        assert fields6[0] in years, got
        fields6[0] = "current"
    assert fields6 == want, got


@pytest.mark.parametrize("table", TABLES, ids=lambda p: os.path.basename(p)[:-5])
def test_listing_fixture(table):
    with open(table, encoding="utf-8") as fh:
        want = json.load(fh)
    with open(table[:-5] + ".txt", "rb") as fh:
        data = fh.read()
    command = want["command"]
    utc = want.get("zone") == "utc"
    with listing_server(data, command) as srv:
        f = connect(srv, DirListingCharset="utf-8", PreferNlst=command == "NLST")
        before = datetime.datetime.now().astimezone()
        entries = want["entries"]
        assert f.GetDirCount() == len(entries), f.LastErrorText
        clock = (before, datetime.datetime.now().astimezone())
        if want["format"]:
            assert want["format"] in f.LastErrorText
        for i, e in enumerate(entries):
            assert f.GetFilename(i) == e["name"]
            assert f.GetSize64(i) == e["size"], e["name"]
            for key, getter in (("owner", f.GetOwner), ("group", f.GetGroup),
                                ("permissions", f.GetPermissions)):
                if key in e:
                    assert getter(i) == e[key], (e["name"], key)
            if e["time"] is not None:
                check_time(f.GetLastModifiedTimeStr(i), e["time"], utc, clock)
        # The type accessors last: an unknown type is probed by CWD (refused here), which
        # makes the entry a file and the cache stale.
        for i, e in enumerate(entries):
            assert f.GetIsSymbolicLink(i) is (e["type"] == "link"), e["name"]
            assert f.GetIsDirectory(i) is (e["type"] == "dir"), e["name"]
        f.Disconnect()


def ftplib_client(port):
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=5)
    ftp.login()
    return ftp


def test_mlsd_sample_of_ftplib_named_as_ftplib_names_it():
    """ftplib's test-suite MLSD sample (no size or modify facts: each reads 0 instead of
    dropping the entry) gives the names ftplib's mlsd gives, less the cdir/pdir entries and
    the device types that are neither file, directory nor link."""
    sample = pytest.importorskip("test.test_ftplib").MLSD_DATA.encode("utf-8")
    with listing_server(sample, "MLSD") as srv:
        ftp = ftplib_client(srv.port)
        oracle = list(ftp.mlsd())
        ftp.quit()
        kept = [(name, facts["type"]) for name, facts in oracle
                if facts["type"] in ("file", "dir") or facts["type"].startswith("OS.unix=slink:")]
        assert len(kept) < len(oracle)
        f = connect(srv, DirListingCharset="utf-8")
        assert f.GetDirCount() == len(kept), f.LastErrorText
        for i, (name, kind) in enumerate(kept):
            assert f.GetFilename(i) == name
            assert f.GetSize64(i) == 0
            assert f.GetIsDirectory(i) is (kind == "dir"), name
            assert f.GetIsSymbolicLink(i) is kind.startswith("OS.unix=slink:"), name
        f.Disconnect()


def test_nlst_fixture_names_as_ftplib_nlst():
    with open(os.path.join(FIXTURES, "nlst.txt"), "rb") as fh:
        data = fh.read()
    with listing_server(data, "NLST") as srv:
        ftp = ftplib_client(srv.port)
        oracle = ftp.nlst()
        ftp.quit()
        f = connect(srv, DirListingCharset="utf-8", PreferNlst=True)
        assert [f.GetFilename(i) for i in range(f.GetDirCount())] == oracle
        f.Disconnect()
