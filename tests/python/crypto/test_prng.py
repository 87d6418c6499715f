"""The Prng type: the common members and nothing else."""
import varnok2

COMMON = {"DebugLogFilePath", "LastErrorHtml", "LastErrorText", "LastErrorXml",
          "LastMethodSuccess", "SaveLastError", "VerboseLogging", "Version"}


def test_prng_has_exactly_the_common_members():
    p = varnok2.Prng()
    members = {name for name in dir(p) if not name.startswith("__")}
    assert members == COMMON
    assert type(p).__name__ == "Prng"
    assert type(p).__doc__ == "CLASS_DOCUMENTATION"


def test_prng_common_members_work():
    p = varnok2.Prng()
    assert p.LastMethodSuccess is True
    p.VerboseLogging = True
    assert p.VerboseLogging is True
    assert isinstance(p.Version, str) and p.Version
    assert isinstance(p.LastErrorText, str)
