#!/usr/bin/env python3
"""Runs every benchmark and prints one table.

    /usr/bin/python3 bench/run_all.py [build-dir] [--quick] [--only WORD]

Rows measured in this process go through the module, against the call a
Python user would make instead; the two sides alternate, and each figure is
the median of several pairs. The other scripts of bench/ give their rows the
same way (run_all imports them). The C++ programs under build-dir/bench (built
with -DVARNOK_BUILD_BENCH=ON) measure the engine against OpenSSL, zlib, libbz2,
libdeflate, liblzma and the file system; their rows are read from their
output. Every ratio is ours / anchor as a speed: above 1 is faster.
`--only WORD` runs the groups (or scripts and programs) whose name holds WORD.
"""
import base64
import binascii
import csv
import io
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import threading
import timeit
import traceback

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)

QUICK = benchlib.QUICK
ONLY = sys.argv[sys.argv.index("--only") + 1] if "--only" in sys.argv[:-1] else None
BUILD = benchlib.BUILD
PAIRS = 3 if QUICK else 7
BIG = 64 << 20
SMALL = 100
ROWS = []


def row(group, name, size, ours, anchor, unit="s"):
    """One table row from the two sides' medians (seconds per call or per run)."""
    ROWS.append(benchlib.format_row(group, name, size, ours, anchor, unit))


def external(group, name, size, ratio, note):
    """A row read from a program's output: its figures as text and its ratio."""
    ROWS.append("%-10s %-62s %9s %25s %7.2f" % (group, name, benchlib.size_text(size), note, ratio))


def pairs(ours, anchor, n=None):
    return benchlib.pairs(ours, anchor, n or PAIRS)


def per_call(ours_stmt, anchor_stmt, env, number):
    """Seconds per call of two statements, alternating timeit runs."""
    a = timeit.Timer(ours_stmt, globals=env)
    b = timeit.Timer(anchor_stmt, globals=env)
    o, t = pairs(lambda: a.timeit(number), lambda: b.timeit(number))
    return o / number, t / number


def wanted(*names):
    return ONLY is None or any(ONLY.lower() in n.lower() for n in names)


# ---- the frame's cost per call ----

def bench_frame():
    if not wanted("frame"):
        return
    sb = varnok2.StringBuilder()
    bd = varnok2.BinData()
    task = varnok2.Task()
    log = varnok2.Log()
    env = {"sb": sb, "bd": bd, "x": 12345, "lst": [1, 2, 3], "task": task, "log": log}
    n = 200_000 if QUICK else 1_000_000
    for name, ours, anchor in (
            ("StringBuilder.Clear() vs int.bit_length()", "sb.Clear()", "x.bit_length()"),
            ("BinData.NumBytes vs len(list)", "bd.NumBytes", "len(lst)"),
            ("Task.Wait(1) vs int.bit_length()", "task.Wait(1)", "x.bit_length()"),
            ("Task.StatusInt vs len(list)", "task.StatusInt", "len(lst)"),
            ("Log.LastErrorText vs str(int)", "log.LastErrorText", "str(x)")):
        o, a = per_call(ours, anchor, env, n)
        row("frame", name, 0, o, a)
    # The floor of the first row: a C method that only releases and retakes
    # the interpreter lock (bench/release_floor.c), which every method of the
    # module must do.
    try:
        sys.path.insert(0, os.path.join(BUILD, "bench"))
        import release_floor
    except ImportError:
        NOTES.append("skipped frame floor: release_floor not built (-DVARNOK_BUILD_BENCH=ON)")
    else:
        env["fl"] = release_floor.Floor()
        for name, ours, anchor in (
                ("C method releasing the lock vs int.bit_length()", "fl.release()",
                 "x.bit_length()"),
                ("StringBuilder.Clear() vs that C method", "sb.Clear()", "fl.release()")):
            o, a = per_call(ours, anchor, env, n)
            row("frame", name, 0, o, a)
    # LogInfo accumulates entries: clear every 5000 calls so that the context
    # stays below its cap.
    o, a = per_call('log.Clear("b")\nfor _ in range(5000): log.LogInfo("x")',
                    'for _ in range(5000): x.bit_length()', env, 20)
    row("frame", 'Log.LogInfo("x") vs int.bit_length()', 0, o / 5000, a / 5000)


# ---- encodings and charsets ----

def codec_pair(group, name, size, ours, anchor, check=None):
    if check:
        check()
    number = max(1, (2_000_000 // max(size, 1)) if size < BIG else 1)
    if size < BIG:
        o, a = per_call(ours, anchor, ENV, number)
    else:
        o, a = pairs(lambda: eval(ours, ENV), lambda: eval(anchor, ENV), max(3, PAIRS // 2 + 1))
    row(group, name, size, o, a)


ENV = {"binascii": binascii, "base64": base64}


def bench_bindata():
    if not wanted("bindata"):
        return
    rng = random.Random(5)
    for size in (BIG, SMALL):
        raw = rng.randbytes(size)
        bd = varnok2.BinData()
        bd.LoadBinary(memoryview(raw))
        hex_text = raw.hex().upper()
        b64_text = base64.b64encode(raw).decode()
        dec = varnok2.BinData()
        ENV.update(bd=bd, dec=dec, raw=raw, hex_text=hex_text, b64_text=b64_text)
        assert bd.GetEncoded("hex") == hex_text
        assert bd.GetEncoded("base64") == b64_text
        assert dec.LoadEncoded(hex_text, "hex") and dec.NumBytes == size
        assert dec.LoadEncoded(b64_text, "base64") and dec.NumBytes == size
        codec_pair("BinData", "hex decode LoadEncoded vs binascii.unhexlify", len(hex_text),
                   'dec.LoadEncoded(hex_text, "hex")', "binascii.unhexlify(hex_text)")
        codec_pair("BinData", "hex encode GetEncoded vs binascii.hexlify", size,
                   'bd.GetEncoded("hex")', "binascii.hexlify(raw)")
        codec_pair("BinData", "base64 decode LoadEncoded vs base64.b64decode", len(b64_text),
                   'dec.LoadEncoded(b64_text, "base64")', "base64.b64decode(b64_text)")
        codec_pair("BinData", "base64 encode GetEncoded vs base64.b64encode", size,
                   'bd.GetEncoded("base64")', "base64.b64encode(raw)")
        ENV.pop("bd")
        ENV.pop("dec")


LATIN = ("Le cœur déçu mais l'âme plutôt naïve, Louÿs rêva de crapaüter en canoë au delà "
         "des îles, près du mälström où brûlent les novæ. Über den Flüssen grüßt der Bär "
         "die Äbtissin; € 12,50 für „Glühwein“ – so viel kostet’s. ¿Dónde está el niño? ")
JAPANESE = ("吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗い"
            "じめじめした所でニャーニャー泣いていた事だけは記憶している。吾輩はここで始めて"
            "人間というものを見た。（１９０５年）ＡＢＣ abc 123 ")


def text_of(unit, codec, size):
    """A text whose encoded form in the codec is about `size` bytes."""
    enc = unit.encode(codec)
    reps = size // len(enc) + 1
    text = unit * reps
    data = text.encode(codec)[:size]
    return data.decode(codec, "ignore")


def bench_charset():
    if not wanted("charset"):
        return
    for size in (BIG, SMALL):
        for label, codec, unit in (("windows-1252", "cp1252", LATIN),
                                   ("shift_jis", "shift_jis", JAPANESE)):
            text = text_of(unit, codec, size)
            data = text.encode(codec)
            cs = varnok2.Charset()
            cs.FromCharset = label
            cs.ToCharset = label
            ENV.update(cs=cs, text=text, data=data, view=memoryview(data), codec=codec)
            assert cs.ConvertToUnicode(memoryview(data)) == text
            assert bytes(cs.ConvertFromUnicode(text)) == data
            codec_pair("Charset", "ConvertToUnicode %s vs bytes.decode" % label, len(data),
                       "cs.ConvertToUnicode(view)", "data.decode(codec)")
            codec_pair("Charset", "ConvertFromUnicode %s vs str.encode" % label, len(data),
                       "cs.ConvertFromUnicode(text)", "text.encode(codec)")
    for k in ("cs", "text", "data", "view", "codec"):
        ENV.pop(k, None)


# ---- JSON and CSV ----

def make_json(size):
    rng = random.Random(7)
    records = []
    total = 0
    while total < size:
        records.append({
            "id": len(records),
            "name": "user%06d \u00e9\u20ac" % rng.randrange(10**6),
            "email": "u%d@example.com" % rng.randrange(10**6),
            "score": rng.random() * 1000,
            "active": rng.random() < 0.5,
            "tags": ["t%d" % rng.randrange(50) for _ in range(rng.randrange(1, 6))],
            "address": {"street": "%d Main St" % rng.randrange(9999),
                        "zip": "%05d" % rng.randrange(99999),
                        "geo": [rng.uniform(-90, 90), rng.uniform(-180, 180)]},
            "note": None if rng.random() < 0.3 else "line\nwith \"quotes\" and \\ slashes",
        })
        total += 260
    return json.dumps({"records": records}, separators=(",", ":"))


def bench_json():
    if not wanted("json"):
        return
    size = 10_000_000 if QUICK else 50_000_000
    text = make_json(size)

    def ours_load():
        o = varnok2.JsonObject()
        assert o.Load(text)

    def anchor_load():
        json.loads(text)

    o, a = pairs(ours_load, anchor_load, max(3, PAIRS // 2 + 1))
    row("JSON", "JsonObject.Load vs json.loads", len(text), o, a)
    doc = varnok2.JsonObject()
    doc.Load(text)
    obj = json.loads(text)
    assert json.loads(doc.Emit()) == obj
    o, a = pairs(lambda: doc.Emit(), lambda: json.dumps(obj, separators=(",", ":")),
                 max(3, PAIRS // 2 + 1))
    row("JSON", "Emit compact vs json.dumps", len(text), o, a)

    def ours_indent():
        doc.EmitCompact = False
        doc.Emit()
        doc.EmitCompact = True

    o, a = pairs(ours_indent, lambda: json.dumps(obj, indent=2), max(3, PAIRS // 2 + 1))
    row("JSON", "Emit indented vs json.dumps(indent=2)", len(text), o, a)
    del doc, obj

    def round_ours():
        d = varnok2.JsonObject()
        d.Load(text)
        d.Emit()

    def round_anchor():
        json.dumps(json.loads(text), separators=(",", ":"))

    o, a = pairs(lambda: in_threads(round_ours), lambda: in_threads(round_anchor), 2)
    row("JSON", "Load+Emit, 8 threads", len(text), o, a)


def in_threads(fn, n=8):
    threads = [threading.Thread(target=fn) for _ in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def make_csv(rows, cols):
    rng = random.Random(11)
    buf = io.StringIO()
    w = csv.writer(buf)
    for r in range(rows):
        w.writerow(["cell%d_%d" % (r, c) if c % 5 else "quoted, \"x\" %d" % rng.randrange(1000)
                    for c in range(cols)])
    return buf.getvalue()


def bench_csv():
    if not wanted("csv"):
        return
    rows, cols = (20_000, 20) if QUICK else (100_000, 20)
    text = make_csv(rows, cols)
    check = varnok2.Csv()
    check.LoadFromString(text)
    table = list(csv.reader(io.StringIO(text, newline="")))
    assert all(check.GetCell(r, k) == table[r][k] for r in range(0, rows, 997) for k in range(cols))
    del check, table

    def ours_load():
        c = varnok2.Csv()
        c.LoadFromString(text)
        assert c.NumRows == rows

    def anchor_load():
        assert len(list(csv.reader(io.StringIO(text, newline="")))) == rows

    o, a = pairs(ours_load, anchor_load, max(3, PAIRS // 2 + 1))
    row("CSV", "Csv.LoadFromString vs list(csv.reader)", len(text), o, a)

    def ours_cells():
        c = varnok2.Csv()
        c.LoadFromString(text)
        get = c.GetCell
        for r in range(rows):
            for k in range(cols):
                get(r, k)

    def anchor_cells():
        table = list(csv.reader(io.StringIO(text, newline="")))
        for r in range(rows):
            line = table[r]
            for k in range(cols):
                line[k]

    o, a = pairs(ours_cells, anchor_cells, max(3, PAIRS // 2 + 1))
    row("CSV", "load + GetCell of every cell vs csv.reader", len(text), o, a)
    o, a = pairs(lambda: in_threads(ours_load), lambda: in_threads(anchor_load), 2)
    row("CSV", "load, 8 threads", len(text), o, a)


# ---- streams ----

def bench_streams():
    if not wanted("stream"):
        return
    total = (64 if QUICK else 512) << 20
    chunk = 64 << 10
    block = memoryview(os.urandom(chunk))

    def streams():
        a, b = varnok2.Stream(), varnok2.Stream()
        assert b.SetSourceStream(a)

        def produce():
            for _ in range(total // chunk):
                a.WriteBytes(block)
            a.WriteClose()

        got = 0
        t = threading.Thread(target=produce)
        t.start()
        while True:
            data = b.ReadBytes()
            got += len(data)
            if not b.LastMethodSuccess or (not data and b.EndOfStream):
                break
        t.join()
        assert got == total

    def pipe():
        r, w = os.pipe()

        def produce():
            for _ in range(total // chunk):
                view = block
                while view:
                    view = view[os.write(w, view):]
            os.close(w)

        t = threading.Thread(target=produce)
        t.start()
        got = 0
        while True:
            data = os.read(r, chunk)
            if not data:
                break
            got += len(data)
        t.join()
        os.close(r)
        assert got == total

    o, a = pairs(streams, pipe, 3)
    row("streams", "Stream pair, 64 KiB chunks, vs os.pipe", total, o, a)


# ---- the C++ programs ----

NOTES = []


def run_program(name, *args):
    exe = os.path.join(BUILD, "bench", name)
    if not os.path.exists(exe):
        NOTES.append("skipped %s: build with -DVARNOK_BUILD_BENCH=ON" % name)
        return ""
    try:
        out = subprocess.run([exe, *args], capture_output=True, text=True, timeout=1800)
    except subprocess.TimeoutExpired:
        NOTES.append("FAILED %s: no result within 30 minutes" % name)
        return ""
    NOTES.extend("%s: %s" % (name, line.strip()) for line in out.stdout.splitlines()
                 if any(w in line for w in ("ERROR", "differs", "warning")))
    print("  done:", name, file=sys.stderr, flush=True)
    return out.stdout


def quick_flag():
    return ["--quick"] if QUICK else []


def bench_hashes():
    if not wanted("hashes", "hash_bench"):
        return
    size = 0
    for line in run_program("hash_bench", *quick_flag()).splitlines():
        f = line.split()
        if "MiB;" in line:
            size = int(f[0]) << 20
        elif len(f) >= 9 and f[1] == "varnok":
            external("hashes", "%s vs %s" % (f[0], f[4]), size, float(f[2]) / float(f[5]),
                     "%s / %s MB/s" % (f[2], f[5]))


def bench_ciphers():
    if not wanted("ciphers", "cipher_bench"):
        return
    mib = "64" if QUICK else "256"
    for line in run_program("cipher_bench", mib).splitlines():
        f = line.split()
        m = re.match(r"(\S+)\s+([\d.]+)\s+([\d.]+)\s+[\d.]+", line)
        if m and not line.startswith("PBKDF2"):
            name, size = m.group(1), int(mib) << 20
            if name.endswith("/16KiB"):  # one call per 16 KiB record
                name, size = name[:-len("/16KiB")] + " in 16 KiB records", 16384
            external("ciphers", "%s vs OpenSSL" % name, size,
                     float(m.group(2)) / float(m.group(3)), "%s / %s MB/s" % (m.group(2), m.group(3)))
        elif line.startswith("PBKDF2"):
            ours = float(line.split("varnok")[1].split()[0])
            theirs = float(line.split("hashlib")[1].split()[0])
            external("ciphers", f[0] + " vs hashlib", 0, theirs / ours,
                     "%.1f / %.1f ms" % (ours, theirs))


def bench_gcm():
    """AES-128-GCM on the record-layer path (the GCM core, the key kept) and the
    cipher object's one-shot calls, both ways; gcm_bench gives the median of
    its alternating pairs' ratios (CPU time) and the ratio of the best times."""
    if not wanted("ciphers", "gcm_bench"):
        return
    for line in run_program("gcm_bench", *quick_flag()).splitlines():
        m = re.match(r"(.+?)\s+([\d.]+) MB/s\s+median ([\d.]+)\s+best ([\d.]+)", line)
        if m:
            name = m.group(1).strip()
            size = 16384 if "16 KiB" in name else (16 if QUICK else 64) << 20
            external("ciphers", "AES-128-GCM %s vs OpenSSL" % name, size, float(m.group(3)),
                     "%s MB/s, best-of %s" % (m.group(2), m.group(4)))


def bench_kernels():
    """The kernel programs: mont_bench (Montgomery kernels, exponentiation and
    RSA signing beside libcrypto's BN and EVP calls) and chacha_micro (the
    ChaCha20 core, Poly1305 and the AEAD records beside EVP), both per-thread
    CPU time of alternating rounds; mont_bench gives the best, chacha_micro
    the median ratio."""
    if wanted("pubkey", "mont_bench"):
        for line in run_program("mont_bench", *quick_flag()).splitlines():
            m = re.match(r"(.+?)\s+ours\s+([\d.]+) ns\s+libcrypto\s+([\d.]+) ns\s+ratio ([\d.]+)", line)
            if m:
                external("pubkey", "kernel %s vs libcrypto" % m.group(1).strip(), 0, float(m.group(4)),
                         "%.0f / %.0f ns" % (float(m.group(2)), float(m.group(3))))
    if wanted("ciphers", "chacha_micro"):
        for line in run_program("chacha_micro", *quick_flag()).splitlines():
            m = re.match(r"(.+?)\s+best\s+.*median\s+(\d+) /\s+(\d+) = ([\d.]+)", line)
            if m:
                external("ciphers", "kernel %s vs OpenSSL" % m.group(1).strip(), 16384,
                         float(m.group(4)), "%s / %s MB/s" % (m.group(2), m.group(3)))


def bench_codings():
    if not wanted("codings", "codings_bench"):
        return
    kind = ""
    mib = "16" if QUICK else "64"
    for line in run_program("codings_bench", mib).splitlines():
        if "MiB of" in line:
            kind = line.split(" of ")[1].split(" data")[0]
            continue
        m = re.match(r"\s*(\S+)\s+encode\s+(\d+) vs\s+(\d+).*decode\s+(\d+) vs\s+(\d+)", line)
        if m:
            for way, o, a in (("encode", m.group(2), m.group(3)),
                              ("decode", m.group(4), m.group(5))):
                external("codings", "engine %s %s, %s, vs binascii" % (m.group(1), way, kind),
                         int(mib) << 20, float(o) / float(a), "%s / %s MB/s" % (o, a))


def bench_file_copy():
    if not wanted("file copy", "file_copy"):
        return
    with tempfile.TemporaryDirectory() as tmp:
        mib = "128" if QUICK else "512"
        lines = run_program("file_copy", tmp, mib).splitlines()
    anchor = None
    for line in lines:
        if "shutil.copyfile" in line:
            anchor = float(line.split(":")[1].split()[0])
        elif line.strip().startswith("engine") and anchor:
            m = re.match(r"\s*(engine.*?)\s{2,}([0-9.]+) s", line)
            if m:
                ours = float(m.group(2))
                external("file copy", m.group(1) + " vs shutil.copyfile", int(mib) << 20,
                         anchor / ours, "%.3f / %.3f s" % (ours, anchor))


def bench_email_smime():
    """The e-mail sender's S/MIME builders beside the whole openssl cms process."""
    if not wanted("email", "email_smime_bench"):
        return
    line_re = re.compile(r"\s*(.*?)\s{2,}(\d+) MB\s+ours ([\d.]+) s\s+openssl cms ([\d.]+) s"
                         r"\s+openssl/ours ([\d.]+)")
    for line in run_program("email_smime_bench", *quick_flag()).splitlines():
        m = line_re.match(line)
        if m:
            external("email", "engine %s vs openssl cms (process)" % m.group(1),
                     int(m.group(2)) * 1000000, float(m.group(5)),
                     "%s / %s s" % (m.group(3), m.group(4)))


CORPUS = re.compile(r"== (\w+) corpus, (\d+) bytes")
MBS = re.compile(r"(.*?)\s+(?:vs\s+(.*?)\s+)?ours\s+([\d.]+) MB/s\s+.*?([\d.]+) MB/s\s+"
                 r"ours/\S+\s+([\d.]+)\s+size (\d+) vs (\d+)")


def engine_codec_rows(group, program, default_anchor):
    """Rows of a program that prints, per corpus, lines of MB/s of both sides,
    their ratio ours / anchor (of the median times) and the two output sizes."""
    corpus, size = "", 0
    for line in run_program(program, *quick_flag()).splitlines():
        m = CORPUS.match(line)
        if m:
            corpus, size = m.group(1), int(m.group(2))
            continue
        m = MBS.match(line)
        if m:
            what, anchor = m.group(1).strip(), m.group(2) or default_anchor
            share = ""
            if not any(w in what for w in ("decompress", "inflate")) and int(m.group(7)):
                share = ", out %d%%" % round(100 * int(m.group(6)) / int(m.group(7)))
            external(group, "engine %s %s vs %s%s" % (corpus, what, anchor, share), size,
                     float(m.group(5)), "%s / %s MB/s" % (m.group(3), m.group(4)))


RATE = re.compile(r"(.*?)\s+ours\s+([\d.]+)/s\s+libcrypto\s+([\d.]+)/s\s+ours/libcrypto\s+([\d.]+)")


def engine_rate_rows(group, program):
    """Rows of a program that prints operations per second of both sides."""
    for line in run_program(program, *quick_flag()).splitlines():
        m = RATE.match(line)
        if m:
            external(group, "engine %s vs libcrypto" % m.group(1).strip(), "-", float(m.group(4)),
                     "%.0f / %.0f op/s" % (float(m.group(2)), float(m.group(3))))


TIMES = re.compile(r"(.*?)\s+(\d+ mails)\s+ours\s+([\d.]+) ms\s+anchor\s+([\d.]+) ms\s+ratio\s+([\d.]+)")


def engine_time_rows(group, program, anchor):
    """Rows of a program that prints both sides' median times and their ratio."""
    if not wanted(group, program):
        return
    for line in run_program(program, *quick_flag()).splitlines():
        m = TIMES.match(line)
        if m:
            external(group, "engine %s vs %s" % (m.group(1).strip(), anchor), m.group(2),
                     float(m.group(5)), "%s / %s ms" % (m.group(3), m.group(4)))


# ---- the other scripts of bench/ ----

def script(group, module):
    """The rows of one of the other scripts of bench/, through its rows(). A
    script whose anchor is not installed, or whose check of the two sides'
    results fails, is named under the table and the run goes on."""
    if not wanted(group, module):
        return
    try:
        rows = __import__(module).rows
    except ImportError as e:
        NOTES.append("skipped %s: %s" % (module, e))
        return
    try:
        for r in rows():
            row(group, *r)
    except benchlib.Skip as e:
        NOTES.append("skipped %s: %s" % (module, e))
    except Exception as e:  # noqa: BLE001  (the table still prints the other rows)
        NOTES.append("FAILED %s: %s %s" % (module, type(e).__name__, e))
        traceback.print_exc()
    print("  done:", module, file=sys.stderr, flush=True)


def codec_program(group, program, anchor=""):
    if wanted(group, program):
        engine_codec_rows(group, program, anchor)


def rate_program(group, program):
    if wanted(group, program):
        engine_rate_rows(group, program)


# Each group's rows in the table's order: through the module first, then the engine's.
STEPS = (
    bench_frame, bench_bindata, bench_charset, bench_json, bench_csv, bench_streams,
    bench_hashes, bench_ciphers, bench_codings, bench_file_copy,
    bench_gcm, bench_kernels,
    lambda: script("compress", "compress_bench"),
    lambda: codec_program("compress", "compress_bench"),
    lambda: codec_program("compress", "lzma_bench", "liblzma"),
    lambda: script("archive", "tar_bench"),
    lambda: script("archive", "zip_bench"),
    lambda: script("archive", "tree_sync_bench"),
    lambda: script("fileio", "replace_writers_bench"),
    lambda: script("pubkey", "keys_bench"),
    lambda: rate_program("pubkey", "ecc_bench"),
    lambda: rate_program("pubkey", "pubkey_bench"),
    lambda: script("certs", "x509_bench"),
    lambda: script("certs", "certstore_bench"),
    lambda: script("cms", "cms_bench"),
    lambda: script("xmldsig", "xmldsig_bench"),
    lambda: script("pdf", "pdf_bench"),
    lambda: script("xml", "xml_bench"),
    lambda: script("net", "socket_bench"),
    lambda: script("tls", "tls_bench"),
    lambda: script("tls", "tls_memory_bench"),
    lambda: script("http", "http_bench"),
    lambda: script("rest", "rest_bench"),
    lambda: script("web", "web_bench"),
    lambda: script("ssh", "ssh_bench"),
    lambda: script("sftp", "sftp_bench"),
    lambda: script("mime", "mime_bench"),
    lambda: script("email", "email_bench"),
    lambda: script("email", "dkim_bench"),
    lambda: script("email", "bundle_bench"),
    lambda: script("smtp", "smtp_bench"),
    lambda: script("pop3", "pop3_bench"),
    lambda: engine_time_rows("email", "expr_bench", "header reads"),
    bench_email_smime,
    lambda: script("smime", "smime_bench"),
    lambda: script("collection", "collections_bench"),
    lambda: script("text", "text_loaders_bench"),
    lambda: script("crypt2", "crypt2_bench"),
    lambda: script("jose", "jose_bench"),
)


# The rows where TLS and SSH connections spend their time and memory, each
# with its aim (a ratio as in the table): (label, pattern of the row's group
# and name, the least ratio aimed at).
AIMS = (
    ("client RSS per idle TLS 1.3 connection", r"^tls\s+RSS per idle TLS 1.3 client", 1.0),
    ("server RSS per idle accepted TLS 1.2 connection", r"^tls\s+RSS per idle accepted", 1.0),
    ("TLS bulk receive", r"^tls\s+\S+ ReceiveBytesN vs recv_into", 1.1),
    ("Crypt2 SHA-512 (large input) vs hashlib", r"^crypt2\s+HashBytes SHA-512 / hashlib(, CPU time)?\s+\d+ MiB", 1.0),
    ("AES-128-CTR", r"^(ciphers\s+AES-128-CTR vs OpenSSL|ssh\s+exec download aes128-ctr.* vs ssh -c)",
     1.0),
    ("SSH chacha20-poly1305 exec download", r"^ssh\s+exec download chacha20-poly1305", 0.9),
)


def aim_lines():
    out = ["", "aims:"]
    for label, pattern, least in AIMS:
        hits = [r for r in ROWS if re.match(pattern, r)]
        if not hits:
            out.append("  %-50s aim >= %.1f: not measured in this run" % (label, least))
        for r in hits:
            ratio = float(r.split()[-1])
            out.append("  %-48s aim >= %.1f: %5.2f %-5s | %s" % (
                label, least, ratio, "met" if ratio >= least else "short", " ".join(r.split())))
    return out


def print_table():
    print()
    for line in machine_lines():
        print(line)
    print(benchlib.HEADER)
    for line in ROWS:
        print(line)
    print(benchlib.LEGEND)
    for line in aim_lines():
        print(line)
    for note in NOTES:
        print("note:", note)


def machine_lines():
    """The load and the CPU features the engine's fast paths depend on, for the table's head."""
    out = ["load average: %.2f %.2f %.2f on %d cores" % (os.getloadavg() + (os.cpu_count(),))]
    try:
        with open("/proc/cpuinfo") as f:
            info = f.read()
        model = re.search(r"^model name\s*:\s*(.*)$", info, re.M)
        flags = set(re.search(r"^flags\s*:\s*(.*)$", info, re.M).group(1).split())
        wanted_flags = ("aes", "pclmulqdq", "avx", "avx2", "bmi1", "bmi2", "adx", "sha_ni",
                        "vaes", "vpclmulqdq", "avx512f")
        out.append("cpu: %s; %s" % (model.group(1) if model else "?",
                                    " ".join(f for f in wanted_flags if f in flags)))
    except (OSError, AttributeError):
        out.append("cpu: features not readable")
    return out


def main():
    print("module:", varnok2.__file__)
    for line in machine_lines():
        print(line)
    for step in STEPS:
        step()
        if step.__name__ != "<lambda>":
            print("  done:", step.__name__, file=sys.stderr, flush=True)
    print_table()


if __name__ == "__main__":
    main()
