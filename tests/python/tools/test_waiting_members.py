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


def test_waiting_methods_are_found_and_confirmed():
    found = {(t, m): reasons for t, m, reasons in wm.waiting_methods(BUILD)}
    # One of each way of logging the reason: a helper over a constant, a helper that
    # takes the text, a constant in the body, a text in the body.
    for key in [("Http", "S3_CreateBucket"), ("Email", "AddRelatedFile"), ("Email", "AddEncryptCert"),
                ("Email", "CreateDsn")]:
        assert key in found, key
    # Methods that log such a reason on one path only, or not at all, are left out.
    for key in [("Socket", "ConvertToSsl"), ("Http", "QuickGetStr"), ("Zip", "OpenZip")]:
        assert key not in found, key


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
