"""The Global type: process-wide settings shared by every Global object."""
import os
import subprocess
import sys

import pytest

import varnok2


@pytest.fixture
def g():
    obj = varnok2.Global()
    yield obj
    obj.MaxThreads = 100
    obj.EnableDnsCaching = False
    obj.ThreadPoolLogPath = ""


@pytest.mark.parametrize("value,read", [(0, 1), (1000, 500), (-5, 1), (500, 500), (1, 1),
                                        (250, 250)])
def test_max_threads_clamps(g, value, read):
    g.MaxThreads = value
    assert g.MaxThreads == read


def test_defaults():
    g = varnok2.Global()
    assert g.DefaultNtlmVersion == 2
    assert g.DnsTimeToLive == 0
    assert g.MaxThreads == 100
    assert g.ThreadPoolLogPath == ""
    for name in ["DefaultUtf8", "EnableDnsCaching", "PreferIpv6", "UsePkcsConstructedEncoding",
                 "VerboseTls"]:
        assert getattr(g, name) is False, name


@pytest.mark.parametrize("name,value", [
    ("EnableDnsCaching", True), ("DnsTimeToLive", 5000), ("DefaultUtf8", True),
    ("VerboseTls", True), ("UsePkcsConstructedEncoding", True), ("PreferIpv6", True),
    ("DefaultNtlmVersion", 1), ("MaxThreads", 7),
])
def test_settings_are_shared_between_objects(name, value):
    a, b = varnok2.Global(), varnok2.Global()
    old = getattr(a, name)
    try:
        setattr(a, name, value)
        assert getattr(b, name) == value
        del a
        assert getattr(varnok2.Global(), name) == value  # the values outlive the objects
    finally:
        setattr(b, name, old)


def _child(env, code):
    """Runs code in a child interpreter with only the given locale variables set; Python's
    C-locale coercion is off, so the child sees the variables as they stand."""
    base = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE", "LANG")}
    base.update(env, PYTHONCOERCECLOCALE="0", PYTHONPATH=os.path.dirname(varnok2.__file__))
    r = subprocess.run([sys.executable, "-c", code], env=base, capture_output=True, text=True,
                       timeout=60)
    assert r.returncode == 0, r.stderr
    return r.stdout.strip()


@pytest.mark.parametrize("env, cp", [
    ({}, 1252),
    ({"LC_ALL": "C"}, 1252),
    ({"LC_ALL": "POSIX", "LANG": "de_DE.UTF-8"}, 1252),
    ({"LC_ALL": "C.UTF-8"}, 65001),
    ({"LANG": "de_DE.utf8"}, 65001),
    ({"LC_CTYPE": "en_US.UTF-8", "LANG": "C"}, 65001),
    ({"LC_ALL": "", "LC_CTYPE": "ru_RU.KOI8-R", "LANG": "en_US.UTF-8"}, 20866),
    ({"LANG": "de_DE.ISO-8859-15@euro"}, 28605),
    ({"LANG": "ja_JP.eucJP"}, 51932),
    ({"LANG": "xx_XX.no-such-charset"}, 1252),
])
def test_ansi_code_page_follows_the_locale(env, cp):
    code = ("import varnok2; g = varnok2.Global(); cp = g.AnsiCodePage; g.AnsiCodePage = 437; "
            "print(cp, g.AnsiCodePage)")
    assert _child(env, code) == f"{cp} {cp}"


@pytest.mark.parametrize("locale, text", [("C", "KÃ¶ln"), ("C.UTF-8", "Köln")])
def test_csv_file_reads_in_the_ansi_code_page(tmp_path, locale, text):
    path = tmp_path / "c.csv"
    path.write_bytes("city\nKöln\n".encode("utf-8"))
    code = ("import varnok2; c = varnok2.Csv(); c.HasColumnNames = True; "
            f"assert c.LoadFile({str(path)!r}); print(ascii(c.GetCell(0, 0)))")
    assert _child({"LC_ALL": locale}, code) == ascii(text)


def test_thread_pool_log_path_and_line(g, tmp_path):
    assert g.ThreadPoolLogLine("x") is False
    g.ThreadPoolLogPath = "  "
    assert g.ThreadPoolLogPath == ""
    path = tmp_path / "pool.log"
    g.ThreadPoolLogPath = f" {path}\t"
    assert g.ThreadPoolLogPath == str(path)
    assert g.ThreadPoolLogLine("x") is True
    line = path.read_text()
    assert line.endswith(" ThreadPool: Info: x\n")
    stamp = line.split(" ")[0]
    assert len(stamp) == 23 and stamp[10] == "T" and stamp[19] == "."
    g.ThreadPoolLogPath = ""
    assert g.ThreadPoolLogLine("y") is False


def test_dns_clear_cache_is_always_true(g):
    assert g.EnableDnsCaching is False
    assert g.DnsClearCache() is True
    assert g.LastMethodSuccess is True


def test_wrong_value_changes_nothing(g):
    g.MaxThreads = 9
    with pytest.raises(TypeError):
        g.MaxThreads = "10"
    assert g.MaxThreads == 9
