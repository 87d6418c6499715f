#!/usr/bin/env python3
"""Lists the definitions of src/ that may read or fill an object argument without its lock.

A definition is listed for each parameter of a module class (ClsX* or ClsX&) that its body
reaches through a member (p->data, p->text, p->m_..., a lower-case helper) while no lock
names it: no pair or set lock, frame or exitor over it (CritSecPairExitor l(this, p),
Frame f(..., p), CritSecExitor l(p)), and no copy or give helper (copyBytesOf, giveBytesTo,
copyTextOf, giveTextTo, copyEmailOf, withEmailTree, copyStringsOf). Members of the argument's class that take its lock themselves (a
definition that opens with a lock of `this`), public members (upper case, get_/put_) and
isValidObject are not counted as reaches. Also listed (--nested): definitions that wait for
the argument's lock alone while they already hold their own.

The listing is a guide, not a proof: a helper that its callers call under the argument's
lock is listed too, and a reach through a call that does not name the parameter is not.

    /usr/bin/python3 tools/argument_locks.py            # the unlocked reaches
    /usr/bin/python3 tools/argument_locks.py --nested   # own lock, then the argument's alone
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gen_stubs  # noqa: E402

DEFINITION = re.compile(r"\b(\w+)::(\w+)\s*\(")
PARAMETER = re.compile(r"(?:const\s+)?(Cls\w+)\s*[*&]\s*(\w+)")
NOT_REACHES = {"isValidObject", "incRefCount", "decRefCount"}
HELPERS = r"(?:copyBytesOf|giveBytesTo|copyTextOf|giveTextTo|copyEmailOf|withEmailTree|copyStringsOf)"
OWN_LOCK = re.compile(r"\b\w*(?:Exitor|Frame|Call)\s+\w+\s*[({]\s*(?:static_cast<\w+\s*\*>\()?"
                      r"\s*\*?this\b|\b[A-Z_]+FRAME\w*\(")


def _blanked(text):
    """The text with its comments blanked, lines kept."""
    return gen_stubs._COMMENT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def definitions(root):
    """(path, line, class, member, parameters text, body) of each member definition."""
    for folder, dirs, files in os.walk(os.path.join(root, "src")):
        dirs[:] = sorted(d for d in dirs if d != "python")
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = _blanked(f.read())
            for m in DEFINITION.finditer(text):
                close = gen_stubs._matching(text, m.end() - 1, "(", ")")
                tail = re.match(r"(?:\s|const\b|noexcept\b|override\b|final\b)*\{", text[close:])
                if not tail:
                    continue
                start = close + tail.end() - 1
                yield (os.path.relpath(path, root), text.count("\n", 0, m.start()) + 1,
                       m.group(1), m.group(2), text[m.end():close - 1],
                       text[start:gen_stubs._matching(text, start, "{", "}")])


def self_locking(defs):
    """(class, member) of the definitions that take their own object's lock first."""
    return {(d[2], d[3]) for d in defs if OWN_LOCK.search(d[5][:400])}


def findings(root, nested):
    defs = list(definitions(root))
    locking = self_locking(defs)
    for path, line, cls, member, params, body in defs:
        for cls_arg, p in PARAMETER.findall(params):
            if cls_arg == "ClsBase":
                continue
            name = r"\b%s\b" % re.escape(p)
            single = re.search(r"\bCritSecExitor\s+\w+\s*\(\s*(?:static_cast<\w+\s*\*>\()?\s*&?%s"
                               % name, body)
            if nested:
                own = OWN_LOCK.search(body)
                if single and own and own.start() < single.start():
                    yield "%s:%d %s::%s(%s %s)" % (path, line, cls, member, cls_arg, p)
                continue
            locked = single or re.search(
                r"\b\w*(?:Exitor|Frame|Call|Lock|Locks)\s+\w+\s*[({][^;]*%s" % name, body) or \
                re.search(r"%s\s*\(\s*%s" % (HELPERS, name), body)
            if locked:
                continue
            reaches = sorted({r for r in re.findall(r"%s\s*(?:->|\.)\s*(\w+)" % name, body)
                              if r not in NOT_REACHES and not r[0].isupper()
                              and not r.startswith(("get_", "put_"))
                              and (cls_arg, r) not in locking})
            if reaches:
                yield "%s:%d %s::%s(%s %s) reaches %s" % (path, line, cls, member, cls_arg, p,
                                                          ", ".join(reaches))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--nested", action="store_true",
                    help="list waits for the argument's lock under the object's own")
    args = ap.parse_args()
    for line in findings(gen_stubs.ROOT, args.nested):
        print(line)


if __name__ == "__main__":
    main()
