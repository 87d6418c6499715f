"""Runs each whole-file writer of the module into one directory and prints, as JSON, what it
returned and what the directory holds afterwards. Run by test_file_rule.py, as
`beside_writers.py <dir> <scenario>`: "full" (dir is a 5 MiB tmpfs, the content does not fit),
"plain" (room enough) or "cut" (the download's server closes at half its Content-Length)."""
import atexit
import base64
import http.server
import json
import os
import shutil
import socketserver
import sys
import tempfile
import threading

import varnok2

TARGET_DIR = sys.argv[1]
SCENARIO = sys.argv[2]
SIZE = 6 << 20  # more than the 5 MiB tmpfs holds
OLD = os.urandom(100 << 10)
PAYLOAD = os.urandom(SIZE)
SRC = tempfile.mkdtemp(prefix="vn_beside_src_")  # outside the small tmpfs
atexit.register(shutil.rmtree, SRC, True)
with open(os.path.join(SRC, "big.bin"), "wb") as f:
    f.write(PAYLOAD)


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(SIZE))
        self.end_headers()
        if SCENARIO == "cut":
            self.wfile.write(PAYLOAD[:SIZE // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(PAYLOAD)

    def log_message(self, *a):
        pass


server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
URL = "http://127.0.0.1:%d/big.bin" % server.server_address[1]


def w_file_access(path):
    o = varnok2.FileAccess()
    return o.WriteEntireFile(path, memoryview(PAYLOAD)), o


def w_zip(path):
    o = varnok2.Zip()
    o.NewZip(path)
    o.AppendData("big.bin", memoryview(PAYLOAD))
    return o.WriteZipAndClose(), o


def w_email(path):
    o = varnok2.Email()
    o.Subject = "big"
    o.Body = base64.b64encode(PAYLOAD).decode()
    return o.SaveEml(path), o


def w_mime(path):
    o = varnok2.Mime()
    o.SetBody(base64.b64encode(PAYLOAD).decode())
    return o.SaveMime(path), o


def w_tar(path):
    o = varnok2.Tar()
    o.AddFile(os.path.join(SRC, "big.bin"))
    return o.WriteTar(path), o


def w_gzip(path):
    o = varnok2.Gzip()
    return o.CompressFile(os.path.join(SRC, "big.bin"), path), o


def w_bz2(path):
    o = varnok2.Bz2()
    return o.CompressFile(os.path.join(SRC, "big.bin"), path), o


def w_crypt2(path):
    o = varnok2.Crypt2()
    o.CryptAlgorithm = "aes"
    o.KeyLength = 128
    o.SetEncodedKey("000102030405060708090a0b0c0d0e0f", "hex")
    return o.VnEncryptFile(os.path.join(SRC, "big.bin"), path), o


def w_xml(path):
    o = varnok2.Xml()
    o.Tag = "root"
    o.Content = base64.b64encode(PAYLOAD).decode()
    return o.SaveXml(path), o


def w_http(path):
    o = varnok2.Http()
    o.ReadTimeout = 10
    return o.Download(URL, path), o


def w_unzip(path):
    zpath = os.path.join(SRC, "one.zip")
    if not os.path.exists(zpath):
        z = varnok2.Zip()
        z.NewZip(zpath)
        z.AppendData(os.path.basename(path), memoryview(PAYLOAD))
        assert z.WriteZipAndClose(), z.LastErrorText
    o = varnok2.Zip()
    assert o.OpenZip(zpath), o.LastErrorText
    return o.Unzip(os.path.dirname(path)) == 1, o


WRITERS = {
    "FileAccess.WriteEntireFile": w_file_access, "Zip.WriteZipAndClose": w_zip,
    "Email.SaveEml": w_email, "Mime.SaveMime": w_mime, "Tar.WriteTar": w_tar,
    "Gzip.CompressFile": w_gzip, "Bz2.CompressFile": w_bz2, "Crypt2.VnEncryptFile": w_crypt2,
    "Xml.SaveXml": w_xml, "Http.Download": w_http, "Zip.Unzip": w_unzip,
}
if SCENARIO == "cut":
    WRITERS = {"Http.Download": w_http}

results = []
for name, writer in WRITERS.items():
    for existing in (False, True):
        for entry in os.listdir(TARGET_DIR):
            os.remove(os.path.join(TARGET_DIR, entry))
        path = os.path.join(TARGET_DIR, "big.bin" if name == "Zip.Unzip" else "target.out")
        before = None
        if existing:
            with open(path, "wb") as f:
                f.write(OLD)
            os.chmod(path, 0o640)
            before = os.stat(path)
        ok, obj = writer(path)
        after = os.stat(path) if os.path.exists(path) else None
        content = open(path, "rb").read() if after else None
        results.append({
            "writer": name, "existing": existing, "ok": bool(ok),
            "names": sorted(os.listdir(TARGET_DIR)),
            "old_kept": after is not None and content == OLD,
            "mode": (after.st_mode & 0o7777) if after else None,
            "new_inode": bool(before and after and after.st_ino != before.st_ino),
            "size": after.st_size if after else None,
            "enospc": "ENOSPC" in obj.LastErrorText,
            "log": obj.LastErrorText[-3000:] if not ok else "",
        })
print(json.dumps(results))
