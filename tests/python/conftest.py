"""Imports the module from the build tree: $VARNOK_BUILD_DIR/python, or
<repository>/build/python when the variable is not set.

The process ANSI code page follows the locale (LC_ALL, else LC_CTYPE, else LANG) and is read
once, so a test that depends on it is marked `@pytest.mark.locale("C")` (windows-1252) or
`@pytest.mark.locale("C.UTF-8")` (65001): it then runs alone in a child interpreter with LC_ALL
set so, and its result is the child's."""
import os
import subprocess
import sys

import pytest

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_BUILD = os.environ.get("VARNOK_BUILD_DIR") or os.path.join(_ROOT, "build")
sys.path.insert(0, os.path.join(_BUILD, "python"))
sys.path.append(os.path.dirname(os.path.abspath(__file__)))
# The loopback peers (net/peers.py) serve the interop helpers that tests here import too.
sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "net"))

import child_preload  # noqa: E402

child_preload.install()

_CHILD = "VARNOK_LOCALE_CHILD"


@pytest.fixture(autouse=True)
def _system_roots_setting_given_back():
    """TrustSystemCaRoots is the process's setting, not one object's: a test that turns it off
    gives it back, so a test that runs after it on the same worker (files are dealt to workers
    as they come free, so any order happens) starts from the default."""
    import varnok2
    before = varnok2.TrustedRoots().TrustSystemCaRoots
    yield
    varnok2.TrustedRoots().TrustSystemCaRoots = before


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "locale(name): run the test in a child interpreter whose LC_ALL is name")


def run_in_locale(locale, args, **kw):
    """Runs a child interpreter with LC_ALL=locale (so Python's own C-locale coercion stays
    off) and the module of this build on its path."""
    env = dict(os.environ, LC_ALL=locale, VARNOK_BUILD_DIR=_BUILD, **{_CHILD: locale})
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.join(_BUILD, "python")] + ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else []))
    return subprocess.run([sys.executable] + args, env=env, capture_output=True, text=True,
                          timeout=300, **kw)


@pytest.hookimpl(tryfirst=True)
def pytest_pyfunc_call(pyfuncitem):
    mark = pyfuncitem.get_closest_marker("locale")
    if mark is None:
        return None
    locale = mark.args[0]
    if os.environ.get(_CHILD) == locale:
        return None  # this is the child: run the test here
    r = run_in_locale(locale, ["-m", "pytest", "-q", "-p", "no:cacheprovider", pyfuncitem.nodeid],
                      cwd=str(pyfuncitem.config.rootpath))
    if r.returncode != 0:
        pytest.fail(f"under LC_ALL={locale}:\n{r.stdout[-6000:]}\n{r.stderr[-2000:]}", pytrace=False)
    return True
