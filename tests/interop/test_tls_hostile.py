"""Our TLS client against the scripted hostile server (tls_hostile_server.py), one row per
misbehaviour: each row checks the alert the server read back from us, our memory and CPU for
the handshake (a child process's rusage), and that the same row against a Python ssl client
gets OpenSSL's verdict."""
import json
import os
import socket
import ssl
import subprocess
import sys
import warnings

import pytest

from tls_server import SLOWDOWN, UNDER_SANITIZER, hostile_tls_server

HERE = os.path.dirname(os.path.abspath(__file__))

UNEXPECTED, HANDSHAKE_FAILURE, RECORD_OVERFLOW, ILLEGAL, UNKNOWN_CA, DECRYPT, UNSUPPORTED_EXT = \
    10, 40, 22, 47, 48, 51, 110
ACCEPTED = "accepted"  # the client went on: a ClientKeyExchange or the application data

# id: (server row, our settings, the alert we send or ACCEPTED, Python ssl's verdict)
# A verdict is ACCEPTED, an alert number, or "refused" where OpenSSL's alert is its own.
ROWS = {
    "certificate_request_flood": ("crflood", {}, UNEXPECTED, UNEXPECTED),
    "dh_prime_8192": ("dh8192", {}, ACCEPTED, ACCEPTED),
    # OpenSSL takes DH primes up to 10,000 bits; we stop at 8192, as SSH's group exchange does.
    "dh_prime_8193": ("dh8193", {}, HANDSHAKE_FAILURE, ACCEPTED),
    "dh_prime_60000": ("dh60000", {}, HANDSHAKE_FAILURE, "refused"),
    "issuers_16384_long_exponents": ("issuers_long_e", {"verify": True}, UNKNOWN_CA, "refused"),
    "issuers_16384_64bit_exponents": ("issuers_64_e", {"verify": True}, UNKNOWN_CA, "refused"),
    "leaf_32768": ("leaf32768", {}, DECRYPT, DECRYPT),
    "plaintext_record_16812": ("plain16812", {}, RECORD_OVERFLOW, RECORD_OVERFLOW),
    "tls12_record_length": ("tls12_len", {}, RECORD_OVERFLOW, RECORD_OVERFLOW),
    "tls12_record_plaintext": ("tls12_plain", {}, RECORD_OVERFLOW, RECORD_OVERFLOW),
    "tls13_record_length": ("tls13_len", {}, RECORD_OVERFLOW, RECORD_OVERFLOW),
    "server_hello_status_request": ("sh_status", {}, UNSUPPORTED_EXT, UNSUPPORTED_EXT),
    "server_hello_pre_shared_key_tls12": ("sh_psk12", {}, UNSUPPORTED_EXT, UNSUPPORTED_EXT),
    "server_hello_pre_shared_key_tls13": ("sh_psk13", {}, UNSUPPORTED_EXT, UNSUPPORTED_EXT),
    "server_hello_alpn_not_offered": ("sh_alpn", {}, UNSUPPORTED_EXT, UNSUPPORTED_EXT),
    # OpenSSL 3.0 refuses a protocol it did not offer with decode_error ("bad extension").
    "server_hello_alpn_other": ("sh_alpn", {"alpn": "http/1.1"}, ILLEGAL, "refused"),
    "encrypted_extensions_alpn_not_offered": ("ee_alpn", {}, UNSUPPORTED_EXT, UNSUPPORTED_EXT),
    "encrypted_extensions_alpn_other": ("ee_alpn", {"alpn": "http/1.1"}, ILLEGAL, "refused"),
    "warning_alert_flood": ("warnflood", {}, UNEXPECTED, UNEXPECTED),
    "empty_record_flood": ("emptyflood", {}, UNEXPECTED, UNEXPECTED),
    # We offer no session_ticket, so a ticket is unexpected; OpenSSL offers one and takes one.
    "session_ticket_flood": ("ticketflood", {}, UNEXPECTED, UNEXPECTED),
    "downgrade_marker_tls12": ("downgrade12", {}, ILLEGAL, ILLEGAL),
    "downgrade_marker_tls11": ("downgrade11", {"protocol": "TLS 1.1 or higher"}, ILLEGAL, ILLEGAL),
    "control_tls12": ("good12", {}, ACCEPTED, ACCEPTED),
    "control_tls13": ("good13", {}, ACCEPTED, ACCEPTED),
}

# Our client in a process of its own, so its memory and CPU are its own.
CHILD = r"""
import json, sys, varnok2
port, host, verify, alpn, protocol = int(sys.argv[1]), sys.argv[2], sys.argv[3] == "1", sys.argv[4], sys.argv[5]
s = varnok2.Socket()
if protocol:
    s.SslProtocol = protocol
s.RequireSslCertVerify = verify
s.SniHostname = host
s.AlpnProtocol = alpn
ok = s.Connect("127.0.0.1", port, True, 5000)
data = s.ReceiveStringUntilByte(10) if ok else ""
s.Close(100)
# VmHWM is this process image's own peak; ru_maxrss would count the forked parent's pages.
hwm = int([l.split()[1] for l in open("/proc/self/status") if l.startswith("VmHWM")][0])
print(json.dumps({"ok": ok, "data": data, "reason": s.ConnectFailReason, "rssKiB": hwm}))
"""


@pytest.fixture(scope="module")
def hostile():
    with hostile_tls_server() as peer:
        yield peer


def run_ours(port, host, opts):
    """Our client's result, with the peak memory and CPU of its process alone (the rusage of
    its own wait)."""
    build = os.environ.get("VARNOK_BUILD_DIR") or os.path.join(HERE, "..", "..", "build")
    env = dict(os.environ, PYTHONPATH=os.path.join(os.path.abspath(build), "python"))
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(port), host, "1" if opts.get("verify") else "0",
                              opts.get("alpn", ""), opts.get("protocol", "")], stdout=subprocess.PIPE, text=True,
                             env=env)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    assert child.returncode == 0, out
    return json.loads(out), usage


def verdict(result):
    """The alert the client sent, or ACCEPTED when it went on (a ClientKeyExchange, or a
    completed handshake however the client then closed)."""
    if result["alert"] and result["alert"][1] != 0:
        return result["alert"][1]
    if result["completed"] or result["other"] == "cke":
        return ACCEPTED
    return result["other"]


def run_python(port, host, opts):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    if opts.get("verify"):
        ctx.load_default_certs()
    else:
        ctx.verify_mode = ssl.CERT_NONE
    if opts.get("alpn"):
        ctx.set_alpn_protocols([opts["alpn"]])
    if opts.get("protocol"):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            ctx.minimum_version = ssl.TLSVersion.TLSv1_1
        ctx.set_ciphers("DEFAULT@SECLEVEL=0")
    if host.startswith("dh"):
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
        ctx.set_ciphers("DHE-RSA-AES128-GCM-SHA256")
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=20) as raw:
            with ctx.wrap_socket(raw, server_hostname=host) as tls:
                tls.recv(10)
    except (OSError, ssl.SSLError):
        pass


@pytest.mark.parametrize("name", list(ROWS))
def test_hostile_server(hostile, name):
    port, outcome = hostile
    row, opts, ours_want, python_want = ROWS[name]
    host = row + ".hostile.test"
    ours, usage = run_ours(port, host, opts)
    seen = outcome()
    assert seen["row"] == row
    assert verdict(seen) == ours_want, (seen, ours)
    if ours_want == ACCEPTED and row.startswith("good"):
        assert ours["ok"] and ours["data"] == "hello", ours
    elif ours_want != ACCEPTED:
        assert not ours["ok"] or not ours["data"], ours
    cpu = usage.ru_utime + usage.ru_stime
    if not UNDER_SANITIZER:  # shadow memory and quarantine make the sanitizer's RSS no measure
        assert ours["rssKiB"] < 200 * 1024, "peak RSS %d KiB" % ours["rssKiB"]
    assert cpu < 1.0 * SLOWDOWN, "CPU %.2f s" % cpu

    run_python(port, host, opts)
    theirs = verdict(outcome())
    if python_want == "refused":
        assert theirs != ACCEPTED
    else:
        assert theirs == python_want
