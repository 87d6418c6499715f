"""A child interpreter for the DKIM interop tests: started with
VARNOK2_DNS_SERVERS naming the test's dnsmasq (read at the first lookup of
the process), it runs one JSON job per input line and answers one JSON line.
  {"op": "verify"|"dkverify", "obj": name, "index": i, "msg": base64}
  {"op": "preload", "obj": name, "selector": s, "domain": d, "key": text}
  {"op": "preloadfile", "obj": name, "selector": s, "domain": d, "path": p}
  {"op": "prefetch", "obj": name, "selector": s, "domain": d}
Answer: {"ok": bool, "info": VerifyInfo, "log": LastErrorText}."""
import base64
import json
import sys

import varnok2

objs = {}
for line in sys.stdin:
    job = json.loads(line)
    d = objs.setdefault(job.get("obj", ""), varnok2.Dkim())
    op = job["op"]
    if op in ("verify", "dkverify"):
        msg = memoryview(base64.b64decode(job["msg"]))
        f = d.VerifyDkimSignature if op == "verify" else d.VerifyDomainKeySignature
        ok = f(job.get("index", 0), msg)
    elif op == "preload":
        ok = d.LoadPublicKey(job["selector"], job["domain"], job["key"])
    elif op == "preloadfile":
        ok = d.LoadPublicKeyFile(job["selector"], job["domain"], job["path"])
    elif op == "prefetch":
        ok = d.PrefetchPublicKey(job["selector"], job["domain"])
    else:
        ok = False
    sys.stdout.write(json.dumps({"ok": bool(ok), "info": d.VerifyInfo, "log": d.LastErrorText})
                     + "\n")
    sys.stdout.flush()
