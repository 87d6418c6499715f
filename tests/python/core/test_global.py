"""The Global type: process-wide settings shared by every Global object."""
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


def test_ansi_code_page_is_read_only_in_effect(g):
    cp = g.AnsiCodePage
    assert cp == 1252
    g.AnsiCodePage = 65001
    assert g.AnsiCodePage == cp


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
