"""Ftp2 against scripted control channels: greetings, multi-line replies, one-time
passwords, refused AUTH and PROT, bytes smuggled after AUTH's reply, PASV replies that name
another host, active connections from the wrong address, and replies that stall or drip
(each reply of the control channel has one total time-out)."""
import hashlib
import socket
import struct
import subprocess
import threading
import time

import pytest
import varnok2

from ftp_peers import open_pasv, scripted, serve_login


def client(server, **settings):
    f = varnok2.Ftp2()
    f.Hostname = "127.0.0.1"
    f.Port = server.port
    f.IdleTimeoutMs = 3000
    f.ReadTimeout = 3
    f.ConnectTimeout = 3
    f.AutoFix = False
    f.KeepSessionLog = True
    for k, v in settings.items():
        setattr(f, k, v)
    return f


@pytest.mark.parametrize("greeting,ok,reason", [
    ("220 hello\r\n", True, 0),
    ("220-first\r\n220-second\r\n220 last\r\n", True, 0),
    ("421 too many\r\n", False, 200),
    ("220-start\r\n221 wrong code\r\n", False, 200),
    ("22\r\n", False, 200),
    ("hello\r\n", False, 200),
])
def test_greetings(greeting, ok, reason):
    with scripted(lambda c, s: serve_login(c, greeting=greeting)) as srv:
        f = client(srv)
        assert f.Connect() is ok, f.LastErrorText
        assert f.ConnectFailReason == reason
        if ok:
            assert f.LastReply.startswith("2")


def test_221_then_220_retries_once():
    def script(c, s):
        if s.connections == 1:
            c.send("221 go away\r\n")
            return
        serve_login(c)

    with scripted(script) as srv:
        f = client(srv)
        assert f.Connect(), f.LastErrorText
        assert srv.connections == 2
        assert "221 go away" not in f.SessionLog


def test_multiline_feat_and_last_reply():
    def extra(c, line, word):
        if word == "FEAT":
            c.send("211-Features:\r\n 200-not a status\r\n MDTM\r\n211 End of list\r\n")
            return True
        return False

    with scripted(lambda c, s: serve_login(c, extra)) as srv:
        f = client(srv)
        assert f.Connect(), f.LastErrorText
        text = f.Feat()
        assert "MDTM" in text
        assert f.LastReply == "211 End of list"


def rfc2289(alg, count, seed, secret):
    def fold(data):
        d = hashlib.new(alg, data).digest()
        if alg == "md5":
            return bytes(a ^ b for a, b in zip(d[:8], d[8:16]))
        w = struct.unpack(">5I", d)
        return struct.pack("<2I", w[0] ^ w[2] ^ w[4], w[1] ^ w[3])

    k = fold(seed.lower().encode() + secret.encode())
    for _ in range(count):
        k = fold(k)
    h = k.hex().upper()
    return "".join(h[i:i + 4] + " " for i in range(0, 16, 4))


@pytest.mark.parametrize("alg", ["md5", "sha1"])
def test_one_time_password(alg):
    got = {}

    def extra(c, line, word):
        if word == "USER":
            c.send("331 Response to otp-%s 499 ke1234 required for skey.\r\n" % alg)
            return True
        if word == "PASS":
            got["pass"] = line[5:]
            c.send("230 ok\r\n")
            return True
        return False

    with scripted(lambda c, s: serve_login(c, extra)) as srv:
        f = client(srv, Password="This is a test.")
        assert f.Connect(), f.LastErrorText
    assert got["pass"] == rfc2289(alg, 499, "ke1234", "This is a test.")
    assert got["pass"].strip() not in f.SessionLog
    assert got["pass"].strip() not in f.LastErrorText


def test_account_after_332():
    seen = []

    def extra(c, line, word):
        if word == "PASS":
            c.send("332 need account\r\n")
            return True
        if word == "ACCT":
            seen.append(line)
            c.send("230 ok\r\n")
            return True
        return False

    with scripted(lambda c, s: serve_login(c, extra)) as srv:
        f = client(srv, Account="acct-42")
        assert f.Connect(), f.LastErrorText
    assert seen == ["ACCT acct-42"]
    assert "acct-42" not in f.SessionLog


def test_wrong_password_is_301():
    def extra(c, line, word):
        if word == "PASS":
            c.send("530 Login incorrect\r\n")
            return True
        return False

    with scripted(lambda c, s: serve_login(c, extra)) as srv:
        f = client(srv)
        assert not f.Connect()
        assert f.ConnectFailReason == 301


@pytest.mark.parametrize("auth_reply", ["500 no AUTH here\r\n", "234 go ahead\r\n230 fake\r\n"])
def test_refused_or_smuggled_auth_sends_no_user(auth_reply):
    def extra(c, line, word):
        if word == "AUTH":
            c.send(auth_reply)
            return True
        return False

    with scripted(lambda c, s: serve_login(c, extra)) as srv:
        f = client(srv, AuthTls=True)
        assert not f.Connect()
        assert f.ConnectFailReason == 201
        assert not [ln for ln in srv.lines if ln.upper().startswith("USER")]


def test_autofix_turns_implicit_tls_on_port_21_into_auth_tls():
    def extra(c, line, word):
        if word == "AUTH":
            c.send("500 no\r\n")
            return True
        return False

    with scripted(lambda c, s: serve_login(c, extra)) as srv:
        f = client(srv, Ssl=True, AutoFix=True)
        f.Port = 21  # AutoFix looks at port 21: the rule runs, the connection then fails
        f.Connect()
        assert f.Ssl is False and f.AuthTls is True


class Listener:
    """Accepts connections on an address and counts them."""

    def __init__(self, host):
        self.count = 0
        self.s = socket.socket()
        self.s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.s.bind((host, 0))
        self.s.listen(4)
        self.s.settimeout(0.2)
        self.port = self.s.getsockname()[1]
        self.stop = False
        self.t = threading.Thread(target=self.run, daemon=True)
        self.t.start()

    def run(self):
        while not self.stop:
            try:
                c, _ = self.s.accept()
                self.count += 1
                c.close()
            except socket.timeout:
                continue
            except OSError:
                return

    def close(self):
        self.stop = True
        self.s.close()
        self.t.join(3)


@pytest.mark.parametrize("use_host_addr", [True, False])
def test_pasv_naming_another_host(use_host_addr):
    other = Listener("127.0.0.2")
    try:
        def extra(c, line, word):
            if word == "PASV":
                p = other.port
                c.send("227 Entering Passive Mode (127,0,0,2,%d,%d)\r\n" % (p // 256, p % 256))
                return True
            if word == "LIST":
                c.send("150 here\r\n")
                c.send("226 done\r\n")
                return True
            return False

        with scripted(lambda c, s: serve_login(c, extra)) as srv:
            f = client(srv, PassiveUseHostAddr=use_host_addr)
            assert f.Connect(), f.LastErrorText
            f.GetTextDirListing("*")
            import time
            time.sleep(0.3)
        assert (other.count > 0) is (not use_host_addr)
    finally:
        other.close()


@pytest.mark.parametrize("prot_reply", ["534 not allowed\r\n", "200 Fallback to clear\r\n"])
def test_refused_prot_p_opens_no_data_connection(prot_reply):
    import ssl

    def extra(c, line, word):
        if word == "PROT":
            c.send(prot_reply)
            return True
        if word == "PBSZ":
            c.send("200 ok\r\n")
            return True
        return False

    with scripted(lambda c, s: serve_login(c, extra)) as srv:
        f = client(srv, DataProtection="private")
        assert f.Connect(), f.LastErrorText
        assert f.GetTextDirListing("*") == ""
        assert f.LastMethodSuccess is False
        assert not [ln for ln in srv.lines if ln.upper() in ("PASV", "EPSV")]
    del ssl


HOSTILE = {
    "good.txt": b"good",
    "../up.txt": b"escape",
    "/abs.txt": b"absolute",
    "a/b.txt": b"slash",
    "..": {},
    "sub": {"inner.txt": b"inner", "../../x.txt": b"escape2"},
    "outside": {"f.txt": b"should not be entered"},
}


def tree_client(srv, **settings):
    f = client(srv, AutoFeat=False, **settings)
    assert f.Connect(), f.LastErrorText
    return f


def test_hostile_listing_names_are_not_downloaded(tmp_path):
    from ftp_peers import FakeTree
    root = tmp_path / "root"
    canary = tmp_path / "canary"
    canary.mkdir()
    (root / "sub").mkdir(parents=True)
    # A planted link where the tree will make a directory.
    import os
    os.symlink(str(canary), str(root / "outside"))
    fake = FakeTree(HOSTILE)
    with scripted(fake) as srv:
        f = tree_client(srv)
        f.DownloadTree(str(root))
        log = f.LastErrorText
    assert (root / "good.txt").read_bytes() == b"good"
    assert (root / "sub" / "inner.txt").read_bytes() == b"inner"
    assert list(canary.iterdir()) == []
    assert not (tmp_path / "up.txt").exists() and not (tmp_path / "x.txt").exists()
    assert "would leave its directory" in log


# RestartNext before a tree download restarts its first file: the part at its name is
# appended to from the run's held root after a REST of its size, and the flag is consumed, so
# the next file comes whole. A link at that name is never followed: the file it names stays.
# The root moved away and a link to another folder with an a.txt put at its path at the
# listing change nothing: the part in the moved root is the one resumed.
@pytest.mark.parametrize("how", ["DownloadTree", "MGetFiles", "DownloadTree, a link at a.txt",
                                 "DownloadTree, the root swapped at the listing"])
def test_restart_next_resumes_the_first_file_of_a_tree(tmp_path, how):
    import os
    from ftp_peers import FakeTree
    whole = bytes(range(256)) * 40
    root, outside = tmp_path / "root", tmp_path / "outside"
    other, moved = tmp_path / "other", tmp_path / "moved"
    root.mkdir()
    other.mkdir()
    outside.write_bytes(whole[:4000])
    (other / "a.txt").write_bytes(whole[:4000])
    if how.endswith("a link at a.txt"):
        os.symlink(str(outside), root / "a.txt")
    else:
        (root / "a.txt").write_bytes(whole[:4000])
    swap = how.endswith("at the listing")

    class Swaps(FakeTree):
        def __call__(self, c, server):
            line = c.line

            def watched():
                got = line()
                if swap and got and got.upper().startswith("LIST") and not moved.exists():
                    os.rename(root, moved)
                    os.symlink(other, root)
                return got
            c.line = watched
            return super().__call__(c, server)

    tree = Swaps({"a.txt": whole, "b.txt": b"bb"})
    with scripted(tree) as srv:
        f = tree_client(srv)
        f.RestartNext = True
        ok = (f.MGetFiles("*", str(root)) == 2 if how == "MGetFiles" else
              f.DownloadTree(str(root)))
        log = f.LastErrorText
    assert not f.RestartNext
    assert outside.read_bytes() == whole[:4000] or not how.endswith("link at a.txt"), log
    if how.endswith("a link at a.txt"):
        assert tree.rests == [], log
        assert os.readlink(root / "a.txt") == str(outside)
        return
    assert (other / "a.txt").read_bytes() == whole[:4000], log
    assert sorted(os.listdir(other)) == ["a.txt"], log
    if swap:
        assert moved.exists(), "the swap never ran"
        root = moved
    assert ok, log
    assert tree.rests == [4000], log
    assert (root / "a.txt").read_bytes() == whole
    assert (root / "b.txt").read_bytes() == b"bb"
    assert sorted(os.listdir(root)) == ["a.txt", "b.txt"]


def test_planted_file_link_fails_the_tree_and_the_rest_downloads(tmp_path):
    import os
    from ftp_peers import FakeTree
    root = tmp_path / "root"
    root.mkdir()
    target = tmp_path / "elsewhere.txt"
    target.write_bytes(b"untouched")
    os.symlink(str(target), str(root / "a.txt"))
    fake = FakeTree({"a.txt": b"from server", "b.txt": b"bee", "sub": {"c.txt": b"sea"}})
    with scripted(fake) as srv:
        f = tree_client(srv)
        assert f.DownloadTree(str(root)) is False
    assert target.read_bytes() == b"untouched" and os.path.islink(root / "a.txt")
    assert (root / "b.txt").read_bytes() == b"bee"
    assert (root / "sub" / "c.txt").read_bytes() == b"sea"
    assert "not a regular file" in f.LastErrorText


# A server may send the listing's 226 with its 150, before the data connection's end: the
# client then reads that end after the reply is already in hand. That end is the listing's,
# not the next file's: with AutoGetSizeForProgress the size comes from the listing, and a
# tree download still fetches the file instead of failing with no reason given.
@pytest.mark.parametrize("call", [lambda f, r: f.DownloadTree(r),
                                  lambda f, r: f.SyncLocalTree(r, 1),
                                  lambda f, r: f.SyncLocalDir(r, 1),
                                  lambda f, r: f.MGetFiles("*", r) == 1],
                         ids=["DownloadTree", "SyncLocalTree", "SyncLocalDir", "MGetFiles"])
def test_a_listing_whose_226_came_first_leaves_the_next_file_clean(tmp_path, call):
    from ftp_peers import send_listing, serve_files
    body = b"tree file\n" * 300

    def retr(c, name, offset, data):
        data.sendall(body[offset:])
        data.close()
        c.send("226 done\r\n")
    files = serve_files(retr, lambda name: len(body))

    def extra(c, line, word):
        if word in ("LIST", "NLST", "MLSD") and getattr(c, "pasv", None):
            send_listing(c, b"-rw-r--r--    1 ftp      ftp      %8d Jan 01  2020 a.txt\r\n"
                         % len(body), replies_first=True)
            return True
        return files(c, line, word)
    with scripted(lambda c, server: serve_login(c, extra)) as srv:
        f = tree_client(srv, AutoGetSizeForProgress=True, Passive=True)
        assert call(f, str(tmp_path)), f.LastErrorText
    assert (tmp_path / "a.txt").read_bytes() == body


# The tree's root is held from the call's start: a root moved away and a link to another folder
# put at its path during the download change nothing of where the files go (an open folder
# follows its folder, as open(2)'s descriptor does), and nothing reaches the other folder.
# MGetFiles holds its folder so too. What stands at a name is looked at in the held root, never
# in the other folder: its b.txt of the listed size would have a sync skip b.txt, its link at
# b.txt would have the download refuse it.
@pytest.mark.parametrize("moment", ["before the second file", "before the file below",
                                    "MGetFiles, before the second file",
                                    "SyncLocalTree (missing or resized), before the second file",
                                    "before the second file, a link at its name in the other",
                                    "a root the call makes, before the first file",
                                    "SyncLocalTree (missing or resized), a root the call makes, "
                                    "before the first file"])
def test_a_root_swapped_for_a_link_during_the_tree_is_not_followed(tmp_path, moment):
    import os
    from ftp_peers import FakeTree
    root, moved, other = tmp_path / "root", tmp_path / "moved", tmp_path / "other"
    # (a root the call makes is held from the moment it is made)
    if "a root the call makes" not in moment:
        root.mkdir()
    (other / "sub").mkdir(parents=True)
    os.utime(other / "sub", (1000, 1000))
    sync, link = moment.startswith("SyncLocalTree"), moment.endswith("in the other")
    if sync:
        (other / "b.txt").write_bytes(b"zz")
    if link:
        os.symlink("sub", other / "b.txt")
    # b.txt is looked at before its RETR: the swap comes before, at a.txt's
    # (a root the call makes: before the first file, so no file's open has reached it yet)
    trigger = ("c.txt" if moment == "before the file below" else
               "a.txt" if sync or link or "a root the call makes" in moment else "b.txt")

    class SwapsTheRoot(FakeTree):
        def __call__(self, c, server):
            line = c.line

            def watched():
                got = line()
                if got and got.upper() == "RETR " + trigger.upper() and not moved.exists():
                    os.rename(root, moved)
                    os.symlink(other, root)
                return got
            c.line = watched
            return super().__call__(c, server)

    fake = SwapsTheRoot({"a.txt": b"aa", "b.txt": b"bb", "sub": {"c.txt": b"cc"}})
    with scripted(fake) as srv:
        f = tree_client(srv)
        if moment.startswith("MGetFiles"):
            ok = f.MGetFiles("*", str(root)) == 2
        elif sync:
            ok = f.SyncLocalTree(str(root), 5)
        else:
            ok = f.DownloadTree(str(root))
        log = f.LastErrorText
    assert moved.exists(), "the swap never ran"
    assert sorted(os.listdir(other)) == (["b.txt", "sub"] if sync or link else ["sub"]), log
    assert os.listdir(other / "sub") == [], log
    if sync:
        assert (other / "b.txt").read_bytes() == b"zz"
    if link:
        assert os.readlink(other / "b.txt") == "sub"
    assert os.stat(other / "sub").st_mtime == 1000, "the other folder's sub got a time"
    assert ok, log
    assert (moved / "a.txt").read_bytes() == b"aa"
    assert (moved / "b.txt").read_bytes() == b"bb"
    if not moment.startswith("MGetFiles"):
        assert (moved / "sub" / "c.txt").read_bytes() == b"cc"


# A root the call makes is held as made only when it is the folder its text names: after a
# ".." part that folder is the one above, where the files go, as open(2) takes the path.
@pytest.mark.parametrize("how", ["DownloadTree", "SyncLocalTree"])
@pytest.mark.parametrize("text,lands", [("new/..", ""), ("new/./", "new"), ("new/sub/..", "new"),
                                        ("new/sub/.", "new/sub")])
def test_a_root_made_through_dot_parts_is_where_its_text_leads(tmp_path, how, text, lands):
    import os
    from ftp_peers import FakeTree
    base = tmp_path / "base"
    base.mkdir()
    fake = FakeTree({"a.txt": b"aa", "sub2": {"c.txt": b"cc"}})
    with scripted(fake) as srv:
        f = tree_client(srv)
        root = str(base) + "/" + text
        ok = f.SyncLocalTree(root, 0) if how == "SyncLocalTree" else f.DownloadTree(root)
        log = f.LastErrorText
    assert ok, log
    where = base / lands if lands else base
    assert (where / "a.txt").read_bytes() == b"aa", log
    assert (where / "sub2" / "c.txt").read_bytes() == b"cc", log


def test_reconnect_lists_its_own_directory():
    """A new connection starts in the login directory: the listing an earlier connection read
    in another directory is not served for it."""
    from ftp_peers import FakeTree
    fake = FakeTree({"top.txt": b"t", "sub": {"x.txt": b"x", "y.txt": b"y"}})
    with scripted(fake) as srv:
        f = tree_client(srv)
        assert f.ChangeRemoteDir("sub")
        assert [f.GetFilename(i) for i in range(f.GetDirCount())] == ["x.txt", "y.txt"]
        assert f.Disconnect()
        assert f.Connect(), f.LastErrorText
        assert [f.GetFilename(i) for i in range(f.GetDirCount())] == ["top.txt", "sub"]


def test_delete_tree_stays_inside_when_pwd_lies():
    from ftp_peers import FakeTree
    tree = {"top": {"keep": {"deep.txt": b"x"}, "f.txt": b"y", "../evil": b"z"}}
    # After CWD keep the server claims to be in /etc: the walk must not go on there.
    fake = FakeTree(tree, pwd_override={"/top/keep": "/etc"})
    with scripted(fake) as srv:
        f = tree_client(srv)
        assert f.ChangeRemoteDir("top")
        f.DeleteTree()
        assert "not below its parent" in f.LastErrorText
    assert fake.deleted == ["/top/f.txt"]
    assert fake.removed == []


def test_deep_remote_tree_stops_at_the_bound():
    from ftp_peers import FakeTree
    tree = {}
    node = tree
    for _ in range(1100):
        node["d"] = {}
        node = node["d"]
    fake = FakeTree(tree)
    with scripted(fake) as srv:
        f = tree_client(srv)
        f.IdleTimeoutMs = 10000
        assert f.DirTreeXml() == ""
        assert "deeper than 1000 levels" in f.LastErrorText


def test_active_connection_from_another_host_is_refused():
    got = {}

    def extra(c, line, word):
        if word == "PORT":
            n = [int(x) for x in line[5:].split(",")]
            got["port"] = n[4] * 256 + n[5]
            c.send("200 ok\r\n")
            return True
        if word == "LIST":
            intruder = socket.socket()
            intruder.bind(("127.0.0.2", 0))
            intruder.connect(("127.0.0.1", got["port"]))
            intruder.sendall(b"-rw-r--r-- 1 a a 1 Jan 01 2020 injected.txt\r\n")
            import time
            time.sleep(0.3)
            d = socket.create_connection(("127.0.0.1", got["port"]), 3)
            c.send("150 here\r\n")
            d.sendall(b"-rw-r--r-- 1 a a 5 Jan 01 2020 real.txt\r\n")
            d.close()
            intruder.close()
            c.send("226 done\r\n")
            return True
        return False

    with scripted(lambda c, s: serve_login(c, extra)) as srv:
        f = client(srv, Passive=False)
        assert f.Connect(), f.LastErrorText
        assert f.GetDirCount() == 1, f.LastErrorText
        assert "another address" in f.LastErrorText
        assert f.GetFilename(0) == "real.txt"


def short_retr(after):
    """An `extra` for serve_login: PASV, and RETR announcing 100000 bytes, sending 1000 and then
    calling `after(c)`, which returns the final reply."""
    def extra(c, line, word):
        if word == "PASV":
            extra.ls = open_pasv(c)
            return True
        if word == "RETR":
            d, _ = extra.ls.accept()
            c.send("150 Opening BINARY mode data connection (100000 bytes)\r\n")
            d.sendall(b"x" * 1000)
            final = after(c)
            d.close()
            c.send(final)
            return True
        return False

    return extra


@pytest.mark.parametrize("how", ["stall", "cut"])
def test_stalled_or_cut_download_keeps_the_old_file(tmp_path, how):
    import threading
    import time

    # The stall lasts until the test ends it (at most 15 s): a client that missed its 1 s read
    # time-out would wait it out, well past the bound below.
    stall_over = threading.Event()

    def after(c):
        if how == "stall":
            stall_over.wait(15)
        return "226 done\r\n"

    extra = short_retr(after)

    local = tmp_path / "keep.bin"
    local.write_bytes(b"old")
    with scripted(lambda c, s: serve_login(c, extra)) as srv:
        f = client(srv, ReadTimeout=1)
        assert f.Connect(), f.LastErrorText
        t0 = time.monotonic()
        assert not f.GetFile("big.bin", str(local))
        took = time.monotonic() - t0
        stall_over.set()
        assert took < 1 + 2 + 1
        assert f.PartialTransfer
    assert local.read_bytes() == b"old"
    assert [p.name for p in tmp_path.iterdir()] == ["keep.bin"]


@pytest.mark.parametrize("charset,want", [
    ("utf-8", ["\u00c5ngstr\u00f6m", "caf\u00e9.txt", "q\u0301.txt"]),
    ("iso-8859-1", None),
])
def test_decomposed_utf8_names_are_composed(charset, want):
    from ftp_peers import FakeTree
    names = ["A\u030angstro\u0308m", "cafe\u0301.txt", "q\u0301.txt"]  # q has no composed form
    fake = FakeTree({names[0]: {}, names[1]: b"x", names[2]: b"y"})
    with scripted(fake) as srv:
        f = tree_client(srv, DirListingCharset=charset)
        assert f.GetDirCount() == 3, f.LastErrorText
        got = [f.GetFilename(i) for i in range(3)]
    if want is None:  # another charset converts the bytes as they came: nothing composed
        assert got[1].startswith("cafe\u00cc") and "\u00e9" not in got[1]
    else:
        assert got == want


@pytest.mark.parametrize("how", ["stall", "cut"])
def test_failed_download_keeps_what_arrived_when_no_file_was_there(tmp_path, how):
    """A GetFile stopped part way with no file at the target leaves the bytes that arrived
    under its name (for a resume), and no temporary file."""
    def after(c):
        if how == "stall":
            c.line()  # nothing more until the client gives up
        return "426 cut\r\n"

    extra = short_retr(after)

    local = tmp_path / "new.bin"
    with scripted(lambda c, s: serve_login(c, extra)) as srv:
        f = client(srv, ReadTimeout=1)
        assert f.Connect(), f.LastErrorText
        assert not f.GetFile("big.bin", str(local))
        assert f.PartialTransfer
    assert local.read_bytes() == b"x" * 1000
    assert [p.name for p in tmp_path.iterdir()] == ["new.bin"]


# Control replies: one total per reply, IdleTimeoutMs (ReadTimeout bounds data-channel reads
# only, so it is set far above it here).
REPLY_MS = 2000
# How long the scripted stalls go on: a call that missed its reply total ends only then (or at
# its 30 s read time-out).
SCRIPTED_STALL_S = 20.0


def drip(c, s, first, unit, every=0.4, limit=SCRIPTED_STALL_S):
    """Sends `first`, then `unit` every `every` seconds, never ending the reply, until the
    client goes, the server stops or `limit` passes."""
    end = time.time() + limit
    try:
        c.send(first)
        while not s._stop and time.time() < end:
            time.sleep(every)
            c.send(unit)
    except OSError:
        pass


def hang(c, s, limit=SCRIPTED_STALL_S):
    """Holds the connection open, reading nothing and sending nothing."""
    end = time.time() + limit
    while not s._stop and time.time() < end:
        time.sleep(0.05)


def login_then(word, answer):
    """serve_login, with the reply to `word` left to answer(c, s)."""
    def script(c, s):
        def extra(c, line, w):
            if w != word:
                return False
            answer(c, s)
            return True
        serve_login(c, extra)
    return script


def slow_list_final(c, s):
    """PASV and LIST answered at once; the final reply after the data drips."""
    state = {}

    def extra(c, line, word):
        if word == "PASV":
            state["ls"] = open_pasv(c)
        elif word == "LIST":
            d, _ = state.pop("ls").accept()
            c.send("150 listing\r\n")
            d.sendall(b"-rw-r--r-- 1 a a 5 Jan 01 2020 a.txt\r\n")
            d.close()
            drip(c, s, "226 ", "x")
        else:
            return False
        return True

    serve_login(c, extra)


def proxy_user_drip(c, s):
    c.send("220 proxy ready\r\n")
    while True:
        line = c.line()
        if line is None:
            return
        if line.upper().startswith("USER"):
            return drip(c, s, "331 ", "x")
        c.send("500 no\r\n")


def connect(f):
    return f.Connect()


def connect_and(call):
    def run(f):
        assert f.Connect(), f.LastErrorText
        return call(f)
    return run


PROXIED = dict(Hostname="ftp.example.org", ProxyHostname="127.0.0.1", ProxyMethod=2)

# (script, settings, call, LastMethodSuccess, ConnectFailReason or None, texts the log must
# hold). A FEAT reply cut by its total closes the connection, so Connect fails after the login.
STALLS = {
    "greeting drip": (lambda c, s: drip(c, s, "220 ", "x"), {}, connect, False, 200,
                      ["took longer than IdleTimeoutMs in total"]),
    "silent greeting": (hang, {}, connect, False, 200,
                        ["Failed to read FTP control channel reply."]),
    "FEAT lines drip": (login_then("FEAT", lambda c, s: drip(c, s, "211-Features:\r\n",
                                                             " MDTM\r\n")),
                        {}, connect, False, 0,
                        ["took longer than IdleTimeoutMs in total", "FEAT command failed",
                         "the control connection is closed"]),
    "PWD drip": (login_then("PWD", lambda c, s: drip(c, s, '257 "/', "d")), {},
                 connect_and(lambda f: f.GetCurrentRemoteDir()), False, None,
                 ["took longer than IdleTimeoutMs in total"]),
    "CWD silent": (login_then("CWD", hang), {},
                   connect_and(lambda f: f.ChangeRemoteDir("sub")), False, None,
                   ["Failed to read FTP control channel reply."]),
    "USER drip": (login_then("USER", lambda c, s: drip(c, s, "331 ", "x")), {}, connect,
                  False, 301, ["took longer than IdleTimeoutMs in total"]),
    "proxy USER drip": (proxy_user_drip, PROXIED, connect, False, 301,
                        ["took longer than IdleTimeoutMs in total"]),
    "final reply after LIST drips": (slow_list_final, {},
                                     connect_and(lambda f: f.GetTextDirListing("*")), False, None,
                                     ["took longer than IdleTimeoutMs in total",
                                      "Failed to read control channel final reply."]),
}


@pytest.mark.parametrize("name", list(STALLS))
def test_stalled_control_reply_ends_within_its_time_out(name):
    script, settings, call, want, reason, texts = STALLS[name]
    with scripted(script) as srv:
        if "ProxyMethod" in settings:
            settings = dict(settings, ProxyPort=srv.port)
        f = client(srv, IdleTimeoutMs=REPLY_MS, ReadTimeout=30, **settings)
        t0 = time.time()
        call(f)
        took = time.time() - t0
        ok, log = f.LastMethodSuccess, f.LastErrorText
    # A call that missed its total lasts the whole stall; a busy machine makes the 2 s
    # total longer, never half the stall.
    assert took < SCRIPTED_STALL_S / 2, (took, log[-3000:])
    assert ok is want, log[-3000:]
    if reason is not None:
        assert f.ConnectFailReason == reason
    for text in texts:
        assert text in log, log[-3000:]


def test_each_reply_has_its_own_total():
    """Greeting and FEAT each take 1.2 s of a 2 s total: both are read, the connect takes more
    than one total and succeeds."""
    def slow(c, s, lines):
        for ln in lines:
            c.send(ln)
            time.sleep(0.4)

    def script(c, s):
        def extra(c, line, word):
            if word == "FEAT":
                slow(c, s, ["211-Features:\r\n", " MDTM\r\n", " SIZE\r\n", "211 End\r\n"])
                return True
            return False
        slow(c, s, ["220-slow\r\n", "220-still\r\n", "220-nearly\r\n"])
        serve_login(c, extra, greeting="220 ready\r\n")

    with scripted(script) as srv:
        f = client(srv, IdleTimeoutMs=REPLY_MS, ReadTimeout=30)
        t0 = time.time()
        assert f.Connect(), f.LastErrorText
        assert time.time() - t0 > REPLY_MS / 1000
        assert "MDTM" in f.Feat()
        assert "220 ready" in f.SessionLog



# A reply cut by its time-out (or an abort) leaves the rest of it on the wire: the next command
# must not take that rest for its own reply. Each row cuts the first reply to `word` with a
# stall past the client's total and then sends the rest, written so that, read as the reply to
# a PWD, it would pass for a success naming STALE. Later PWDs get "/fresh".
CUT_MS = 1000
STALL_S = 1.6
# The abort row's total: an abort that is not heeded leaves the call to it.
ABORT_TOTAL_MS = 10 * CUT_MS
STALE = "/stale-rest-of-the-first-reply"


def cut_first(word, first, rest, transfer=False):
    """serve_login, where the first `word` is answered by `first`, a stall of STALL_S and then
    `rest`. With `transfer`, PASV is answered and `word` (RETR or LIST) gets 150, four bytes on
    the data connection and its end before `first`."""
    def script(c, s):
        state = {"seen": False}

        def extra(c, line, w):
            if w == "PWD" and state["seen"]:
                c.send('257 "/fresh"\r\n')
                return True
            if transfer and w == "PASV":
                state["ls"] = open_pasv(c)
                return True
            if w != word or state["seen"]:
                return False
            state["seen"] = True
            if transfer:
                d, _ = state.pop("ls").accept()
                c.send("150 here (4 bytes)\r\n")
                d.sendall(b"-rw-r--r-- 1 a a 4 Jan 01 2020 a.txt\r\n" if w == "LIST" else b"data")
                d.close()
            c.send(first)
            time.sleep(STALL_S)
            try:
                c.send(rest)
            except OSError:
                pass
            return True

        serve_login(c, extra)
    return script


def abort_after(f, seconds):
    t = threading.Timer(seconds, lambda: setattr(f, "AbortCurrent", True))
    t.start()
    return t


CUTS = {
    "inside a multi-line reply": (
        cut_first("PWD", "257-wait for it\r\n", '257 "%s"\r\n' % STALE),
        lambda f: f.GetCurrentRemoteDir()),
    "inside a single-line reply": (
        cut_first("PWD", '257 "/stale-rest-of', '-the-first-reply"\r\n257 "%s"\r\n' % STALE),
        lambda f: f.GetCurrentRemoteDir()),
    "before a single-line reply": (
        cut_first("PWD", "", '257 "%s"\r\n' % STALE), lambda f: f.GetCurrentRemoteDir()),
    "DELE inside a multi-line reply": (
        cut_first("DELE", "250-deleting\r\n", '250 "%s" deleted\r\n' % STALE),
        lambda f: f.DeleteRemoteFile("a.txt")),
    "before the final reply after LIST": (
        cut_first("LIST", "", '226 "%s"\r\n' % STALE, transfer=True),
        lambda f: f.GetTextDirListing("*")),
    "inside the final reply after LIST": (
        cut_first("LIST", "226-almost\r\n", '226 "%s"\r\n' % STALE, transfer=True),
        lambda f: f.GetTextDirListing("*")),
    "inside the final reply after RETR": (
        cut_first("RETR", "226-almost\r\n", '226 "%s"\r\n' % STALE, transfer=True),
        lambda f: f.GetRemoteFileTextData("a.txt")),
    "abort inside a multi-line reply": (
        cut_first("PWD", "257-wait for it\r\n", '257 "%s"\r\n' % STALE),
        "abort"),
}


@pytest.mark.parametrize("name", list(CUTS))
def test_cut_reply_is_never_read_by_the_next_command(name):
    script, call = CUTS[name]
    with scripted(script) as srv:
        aborting = call == "abort"
        f = client(srv, IdleTimeoutMs=ABORT_TOTAL_MS if aborting else CUT_MS, ReadTimeout=30,
                   AutoFeat=False, AutoSyst=False)
        assert f.Connect(), f.LastErrorText
        t0 = time.time()
        if aborting:
            timer = abort_after(f, 0.3)
            f.GetCurrentRemoteDir()
            timer.join()
        else:
            call(f)
        took = time.time() - t0
        first_ok, log = f.LastMethodSuccess, f.LastErrorText
        connected = f.IsConnected
        second = f.GetCurrentRemoteDir()
        second_log = f.LastErrorText
    assert not first_ok, log[-3000:]
    # A call that waited on past its cut reads the rest, a whole reply, and succeeds; one that
    # then still waits lasts the abort row's total or the read time-out. A busy machine makes
    # the 1 s total longer, never half of the 10 s.
    assert took < ABORT_TOTAL_MS / 2000, (took, log[-3000:])
    assert second != STALE, second_log[-3000:]
    # Closed, or resumed so well that the next reply is the next command's own.
    assert not connected or second == "/fresh", (connected, second, second_log[-3000:])
    if not connected:
        assert "Not connected" in second_log


def yes_flood(c, s):
    """After the PWD reply, lines nobody asked for for 8 s, written by `yes` so that the flood
    outpaces the client."""
    text = "200 unrequested line of a flood " + "x" * 60 + "\r"

    def answer(c, s):
        c.send('257 "/"\r\n')
        c.s.settimeout(None)  # `yes` writes to a blocking socket
        flood = subprocess.Popen(["timeout", "8", "yes", text], stdout=c.s.fileno(),
                                 stderr=subprocess.DEVNULL)
        flood.wait(10)
        c.s.settimeout(10)

    login_then("PWD", answer)(c, s)


def trickle(lines):
    """Once `Connect` is done (its last command, TYPE I, answered), "200 unrequested N" every
    30 ms (`lines` of them, None: until the client goes); DELE is answered 250. A trickle begun
    at the login would meet `Connect` itself on a slow machine, not the call under test."""
    def script(c, s):
        lock = threading.Lock()

        def send(text):
            with lock:
                c.send(text)

        def run():
            n = 0
            while not s._stop and (lines is None or n < lines):
                n += 1
                try:
                    send("200 unrequested %d\r\n" % n)
                except OSError:
                    return
                time.sleep(0.03)

        def extra(c, line, word):
            if word == "TYPE":
                send("200 ok\r\n")
                threading.Thread(target=run, daemon=True).start()
                return True
            if word == "DELE":
                send("250 deleted\r\n")
                return True
            return False

        serve_login(c, extra)
    return script


def after_pwd(call):
    def run(f):
        assert f.GetCurrentRemoteDir() == "/", f.LastErrorText
        time.sleep(0.3)  # the flood is under way before the next command
        return call(f)
    return run


# Input nobody asked for on the control channel: the discard before the next command ends
# within that command's reply total, with the connection closed and the log telling how much
# was discarded instead of holding it; a command goes out only with time left to read its
# reply, so the server never receives one the client cannot wait for.
# name: (script, call, whether it succeeds, how many DELE the server receives)
FLOODS = {
    "yes flood": (yes_flood, after_pwd(lambda f: f.GetCurrentRemoteDir()), False, 0),
    "30 ms trickle": (trickle(None), lambda f: f.DeleteRemoteFile("a.txt"), False, 0),
    "30 ms trickle that stops": (trickle(8), lambda f: f.DeleteRemoteFile("a.txt"), True, 1),
}


@pytest.mark.parametrize("name", list(FLOODS))
def test_unrequested_input_ends_within_the_reply_time_out(name):
    script, call, want, deles = FLOODS[name]
    with scripted(script) as srv:
        f = client(srv, IdleTimeoutMs=REPLY_MS, ReadTimeout=30, AutoFeat=False, AutoSyst=False)
        assert f.Connect(), f.LastErrorText
        time.sleep(0.1)
        t0 = time.time()
        ok = call(f)
        took = time.time() - t0
        log, connected = f.LastErrorText, f.IsConnected
        time.sleep(0.2)  # anything the client sent has reached the server
        received = list(srv.lines)
    print("%s: call %.2f s, LastErrorText %d bytes" % (name, took, len(log)))
    assert took < 1.5 * REPLY_MS / 1000 + 1, (took, len(log))
    assert len(log) < 1 << 20, len(log)
    assert "discardedBytes" in log and "200 unrequested" in log, log[-3000:]
    assert bool(ok) is want and f.LastMethodSuccess is want, log[-3000:]
    if not want:
        assert not connected
        assert "did not stop within IdleTimeoutMs" in log, log[-3000:]
    assert sum(ln.upper().startswith("DELE") for ln in received) == deles, received
