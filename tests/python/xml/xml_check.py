"""Checks shared by the XML tests."""
import shutil
import subprocess


def xmllint_ok(text):
    """True when xmllint reads the text as well-formed XML."""
    tool = shutil.which("xmllint")
    assert tool, "xmllint is needed (libxml2-utils)"
    r = subprocess.run([tool, "--noout", "--huge", "-"], input=text.encode(), capture_output=True,
                       timeout=30)
    return r.returncode == 0
