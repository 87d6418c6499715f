"""A large directory (files, directories, symbolic links; names with inner blanks, " -> ",
"&<" and UTF-8) and the check of an Ftp2 listing of it against `ls -la --time-style=full-iso`
(the oracle) and of its XML documents against ftplib's `nlst`."""
import codecs
import os
import re
import subprocess
import time
import xml.etree.ElementTree as ET

ENTRIES = int(os.environ.get("VARNOK_FTP_LISTING_ENTRIES", "10000"))

# Where a listing cannot give back the name on disk, with the reason. These are the only
# differences the check allows; each is applied to the oracle's name before comparing.
EXCEPTIONS = [
    ("LIST", "outer blanks", "the name is the rest of the line, trimmed"),
    ("LIST", "link named with ' -> '", "a link's name is cut at its first '->' and trimmed"),
    ("NLST", "outer blanks", "each NLST line is trimmed"),
]

_KINDS = ["file", "file", "file", "file", "file", "file", "dir", "link", "link", "file"]
_NAMES = ["f %05d.txt", "a -> b %05d", "amp&<%05d.bin", "gr\u00fc\u00dfe \u00e9\u6f22 %05d",
          "plain%05d"]


def build_tree(d, n=ENTRIES, now=None):
    """Makes n entries under d; half of them recent (LIST shows minutes), half older than a
    year (LIST shows the day). Returns nothing: the oracle reads the disk."""
    now = int(now or time.time())
    os.makedirs(d)
    os.chmod(d, 0o755)
    made = []
    for i in range(n):
        kind = _KINDS[i % len(_KINDS)]
        name = _NAMES[(i // len(_KINDS)) % len(_NAMES)] % i
        if i % 997 == 3:
            name = "  lead %05d" % i
        elif i % 997 == 5:
            name = "trail %05d  " % i
        elif kind == "link" and "->" in name:
            # A listed link name ends at its first "->": keep the part before it unique.
            name = "ln %05d -> x" % i
        made.append(name)
        p = os.path.join(d, name)
        if kind == "dir":
            os.mkdir(p)
            os.chmod(p, 0o755)
        elif kind == "link":
            # Entries i - 7 are files made before.
            os.symlink(made[i - 7], p)
        else:
            # Sparse: the size without data blocks, quick to make and remove on any disk.
            with open(p, "wb") as fh:
                fh.truncate((i * 37) % 5000)
            os.chmod(p, 0o644)
        t = now - 86400 - i * 53 if i % 2 == 0 else 1500000000 + i * 3607
        os.utime(p, (t, t), follow_symlinks=False)


_LS = re.compile(rb'^(\S)\S*\s+(\d+)\s+\S+\s+\S+\s+(\d+)\s+(\d{4}-\d\d-\d\d) '
                 rb'(\d\d:\d\d:\d\d)\.\d+ ([+-]\d{4}) "((?:[^"\\]|\\.)*)"')


def ls_entries(d):
    """name -> (type letter, link count, size, epoch seconds, "Y-m-d H:M:S" local) from
    `ls -la --time-style=full-iso`, names C-quoted so blanks and arrows stay unambiguous."""
    out = subprocess.run(["ls", "-la", "--time-style=full-iso", "--quoting-style=c", d],
                         capture_output=True, check=True, timeout=60,
                         env=dict(os.environ, LC_ALL="C")).stdout
    entries = {}
    for line in out.split(b"\n"):
        m = _LS.match(line)
        if not m:
            continue
        name = codecs.escape_decode(m.group(7))[0].decode("utf-8")
        if name in (".", ".."):
            continue
        when = "%s %s" % (m.group(4).decode(), m.group(5).decode())
        epoch = int(time.mktime(time.strptime(when, "%Y-%m-%d %H:%M:%S")))
        entries[name] = (m.group(1).decode(), int(m.group(2)), int(m.group(3)), epoch, when)
    return entries


def listed_name(name, kind, command):
    if command == "MLSD":
        return name
    name = name.strip()
    if kind == "l" and "->" in name:
        name = name[:name.index("->")].strip()
    return name


def check_listing(f, d, command, now):
    """Compares f's cached listing of d (fetched with `command`, MLSD or LIST) with the disk:
    count, names, types, links, sizes and times (LIST: to the minute within six months, else
    to the day; MLSD: to the second), then the XML listing and NlstXml."""
    disk = ls_entries(d)
    n = f.GetDirCount()
    assert n >= 0, f.LastErrorText
    got = {}
    for i in range(n):
        got[f.GetFilename(i)] = i
    expect = {listed_name(k, v[0], command): v for k, v in disk.items()}
    assert len(expect) == len(disk) == ENTRIES
    assert n == ENTRIES
    assert set(got) == set(expect)
    for name, (kind, nlink, size, epoch, when) in expect.items():
        i = got[name]
        assert f.GetIsDirectory(i) == (kind == "d"), name
        assert f.GetIsSymbolicLink(i) == (kind == "l"), name
        if kind != "d":
            assert f.GetSize64(i) == size, name
        listed = f.GetLastModDt(i).GetAsUnixTime64(False)
        if command == "MLSD":
            assert listed == epoch, name
        elif abs(now - epoch) < 150 * 86400:
            assert time.strftime("%Y-%m-%d %H:%M", time.localtime(listed)) == when[:16], name
        else:
            assert time.strftime("%Y-%m-%d %H:%M", time.localtime(listed)) == \
                when[:10] + " 00:00", name
    # The XML listing: parses (stdlib and ours) and agrees with the accessors.
    text = f.GetXmlDirListing("*")
    assert f.LastMethodSuccess, f.LastErrorText
    assert varnok2_loads(text)
    root = ET.fromstring(text.encode("utf-8"))
    files = {e.findtext("name"): e for e in root.iter("file")}
    dirs = {e.text: e for e in root.iter("dir")}
    assert set(dirs) == {k for k, v in expect.items() if v[0] == "d"}
    assert set(files) == {k for k, v in expect.items() if v[0] != "d"}
    for name, e in files.items():
        i = got[name]
        assert int(e.findtext("size")) == f.GetSize64(i), name
        stamp = time.strftime("%Y%m%d-%H%M%S",
                              time.localtime(f.GetLastModDt(i).GetAsUnixTime64(False)))
        assert e.find("lastModTime").get("full") == stamp, name
    for name, e in dirs.items():
        stamp = time.strftime("%Y%m%d-%H%M%S",
                              time.localtime(f.GetLastModDt(got[name]).GetAsUnixTime64(False)))
        assert e.get("lastModTime") == stamp, name
    return disk


def check_nlst(f, o, d):
    """NlstXml beside ftplib's nlst of the current directory (each line trimmed)."""
    text = f.NlstXml("")
    assert f.LastMethodSuccess, f.LastErrorText
    names = [e.text for e in ET.fromstring(text.encode("utf-8")).iter("e")]
    theirs = [x.strip() for x in o.nlst() if x.strip()]
    assert sorted(names) == sorted(theirs)
    assert len(names) == ENTRIES
    assert set(names) == {x.strip() for x in os.listdir(d)}


def varnok2_loads(text):
    import varnok2
    return varnok2.Xml().LoadXml(text)

