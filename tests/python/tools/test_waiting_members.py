"""The README's "What it does not do" names every method that waits for a part of the
library not built yet (found in the code, confirmed by a call), and the rule that decides
whether a bullet names a method."""
import os
import subprocess
import sys

import pytest

from installed import BUILD, ROOT

TOOL = os.path.join(ROOT, "tools", "waiting_members.py")
sys.path.insert(0, os.path.join(ROOT, "tools"))

import waiting_members as wm  # noqa: E402


def test_every_waiting_method_is_listed_in_the_readme():
    r = subprocess.run([sys.executable, TOOL, "--build", BUILD], capture_output=True,
                       text=True, timeout=300)
    assert r.returncode == 0, ("methods that wait but are not under 'What it does not do':\n"
                               + r.stdout[-6000:] + r.stderr[-3000:])


# A small tree with each way of logging a waiting reason, and the ways that do not count.
SOURCE = r"""
namespace {
const char kWaitsForWidgets[] = "This method is not available in this build: it waits for "
                                "the widgets.";
}
bool ClsDemo::fail(const char* method) {
  m_log.logError(kWaitsForWidgets);
  return false;
}
bool ClsDemo::viaHelper(XString&) { return fail("viaHelper"); }
ClsDemo* ClsDemo::viaTwoHelpers() { failObject(); return nullptr; }
void ClsDemo::failObject() { fail("x"); }
#define DEMO_WAITS(Name, What) return waits(this, Name, What)
bool ClsDemo::viaMacro(int) { DEMO_WAITS("viaMacro", "Frobbing is not built yet."); }
bool ClsDemo::inBody() { m_log.logError("Gizmos are not available yet."); return false; }
bool ClsDemo::onOnePath(bool tls) {
  if (!tls) return plainWork();
  m_log.logError("TLS is not available in this build.");
  return false;
}
bool ClsDemo::plain(XString& s) { m_log.logError("Failed to wait for the peer."); return false; }
"""


class FakeObject:
    """An object whose methods log what the tree above says they log, or nothing."""

    logs = {"viaHelper": "it waits for the widgets.", "viaTwoHelpers": "it waits for the widgets.",
            "viaMacro": "Frobbing is not built yet.", "inBody": "Gizmos are not available yet.",
            "onOnePath": "Failed.", "plain": "Failed to wait for the peer."}

    def __init__(self):
        self.LastErrorText = ""

    def __getattr__(self, name):
        def call(*args):
            self.LastErrorText = "This method is not available in this build: " + \
                self.logs[name] if name != "onOnePath" else self.logs[name]
        return call


def test_waiting_methods_are_found_in_the_code_and_confirmed_by_a_call(tmp_path):
    (tmp_path / "src" / "demo").mkdir(parents=True)
    (tmp_path / "src" / "demo" / "cls_demo.cpp").write_text(SOURCE)
    code = wm.Code(str(tmp_path))
    module = type(sys)("fake")
    module.Demo = FakeObject
    params = {"viaHelper": "str", "viaTwoHelpers": "", "viaMacro": "int", "inBody": "",
              "onOnePath": "bool", "plain": "str"}
    descriptions = [["M", "Demo", name, f"&varnok::ClsDemo::{name}", str(len(p.split(",")) if p else 0),
                     p, "bool"] for name, p in params.items()]
    descriptions.append(["P", "Demo", "Name", "&varnok::ClsDemo::get_Name", "str", ""])
    found = {m: reasons for _, m, reasons in wm.confirmed(code, module, descriptions)}
    # A helper over a constant, two helpers deep, a macro carrying the text, the text itself.
    assert sorted(found) == ["inBody", "viaHelper", "viaMacro", "viaTwoHelpers"]
    assert found["viaHelper"] == [
        "This method is not available in this build: it waits for the widgets."]
    # onOnePath logs its reason on one path only: the call does not, so it does not wait.
    assert code.reasons("ClsDemo", "onOnePath")


BULLETS = [
    "- `Email` waits: `SetSigningCert`, the related items (`AddRelated*`, `DropRelatedItem(s)`).",
    "- SSH: `Socket.SshOpenChannel` with ssl set fails.",
    '- `Mime` does not sign: those members fail with "S/MIME is not available in this build".',
]


@pytest.mark.parametrize("type_name,member,reasons,expected", [
    ("Email", "SetSigningCert", [], True),
    ("Email", "AddRelatedFile2", [], True),
    ("Email", "DropRelatedItems", [], True),
    ("Email", "DropRelatedItemz", [], False),
    ("Email", "GetSigningCert", [], False),
    ("Socket", "SshOpenChannel", [], True),
    ("Ssh", "SshOpenChannel", [], False),          # another type's member of that name
    ("Mime", "AddEncryptCert", ["S/MIME is not available in this build"], True),
    ("Mime", "AddEncryptCert", ["TLS is not available in this build."], False),
    ("Xml", "SetSigningCert", [], False),          # the bullet does not name the type
])
def test_listing_rule(type_name, member, reasons, expected):
    assert wm.listed(BULLETS, type_name, member, reasons) == expected
