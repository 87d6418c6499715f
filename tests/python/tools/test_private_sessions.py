"""tools/private_sessions.sh, which the tests' and examples' SSH servers run under: no shell
their sessions start reads a startup file of this machine. The machine's files are stood in
for by markers in an outer mount namespace (each logs its own name when a shell reads it), so
the real ones stay untouched; the same shells started without the helper read them."""
import os
import pwd
import shlex
import shutil
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
SCRIPT = os.path.join(ROOT, "tools", "private_sessions.sh")

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("bash"),
                                reason="the marker files are mounted in a namespace, which needs root and unshare")

HOME_FILES = [".bashrc", ".profile", ".bash_profile", ".bash_login", ".bash_logout", ".zshenv"]
ETC_FILES = ["/etc/profile", "/etc/bash.bashrc"]

# How sshd starts a session's shell: a command (bash reads its rc files when it sees it was
# started by sshd), a shell without a terminal (a login shell), a shell on a terminal
# (interactive), and the same for the POSIX shell.
SHELLS = [
    ("command", ["bash", "-c", "true"], {"SSH_CLIENT": "127.0.0.1 40000 22"}),
    ("login", ["bash", "-c", "exec -a -bash bash </dev/null"], {}),
    ("interactive", ["bash", "-i", "-c", "true"], {}),
    ("sh-login", ["sh", "-l", "-c", "true"], {}),
]


def run_on_marked_machine(tmp_path, argv, extra_env):
    """Runs argv where the user's home holds a marker for each rc file and each machine-wide
    startup file is one; returns the names of the markers that ran."""
    log = tmp_path / "ran.log"
    log.write_text("")
    home = pwd.getpwuid(os.geteuid()).pw_dir
    marked_home = tmp_path / "machine-home"
    marked_home.mkdir(exist_ok=True)
    binds = ["mount --bind %s %s" % (shlex.quote(str(marked_home)), shlex.quote(home))]
    for name in HOME_FILES:
        (marked_home / name).write_text("echo %s >> %s\n" % (name, shlex.quote(str(log))))
    for i, path in enumerate(p for p in ETC_FILES if os.path.isfile(p)):
        marker = tmp_path / ("etc-%d" % i)
        marker.write_text("echo %s >> %s\n" % (path, shlex.quote(str(log))))
        binds.append("mount --bind %s %s" % (shlex.quote(str(marker)), path))
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": home, **extra_env}
    r = subprocess.run(["unshare", "--mount", "--propagation", "private", "--", "sh", "-ec",
                        "; ".join(binds) + '; exec "$@"', "marked", *argv],
                       env=env, capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL)
    assert r.returncode == 0, r.stderr
    return log.read_text().split()


@pytest.mark.parametrize("how, argv, env", SHELLS, ids=[s[0] for s in SHELLS])
def test_sessions_under_the_helper_read_no_startup_file_of_the_machine(tmp_path, how, argv, env):
    assert run_on_marked_machine(tmp_path, argv, env), "the shell reads the markers without the helper"
    assert run_on_marked_machine(tmp_path, ["sh", SCRIPT, *argv], env) == []
    private = tmp_path / "private-home"
    private.mkdir()
    assert run_on_marked_machine(tmp_path, ["sh", SCRIPT, "--home", str(private), *argv], env) == []


def test_the_command_keeps_the_process_and_its_arguments(tmp_path):
    # The caller stops the server it started by that process's id.
    p = subprocess.Popen(["sh", SCRIPT, "--home", str(tmp_path), "sh", "-c", 'echo "$$ $*"', "sh", "a b", "c"],
                         stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    out = p.communicate(timeout=30)[0]
    assert (p.returncode, out) == (0, "%d a b c\n" % p.pid)


def test_check_says_whether_a_namespace_can_be_made():
    r = subprocess.run(["sh", SCRIPT, "--check"], capture_output=True, text=True, timeout=30)
    assert (r.returncode, r.stderr) == (0, "")


def test_the_rest_of_the_home_stays_in_view(tmp_path):
    # A checkout or temporary folder inside the user's home is still there for the server.
    (tmp_path / "machine-home").mkdir()
    (tmp_path / "machine-home" / "notes.txt").write_text("kept")
    log = shlex.quote(str(tmp_path / "ran.log"))
    argv = ["sh", SCRIPT, "sh", "-c", 'cat "$HOME/notes.txt" >> %s' % log]
    assert run_on_marked_machine(tmp_path, argv, {}) == ["kept"]
