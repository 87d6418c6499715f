#!/usr/bin/env python3
"""Lists the definitions of src/ that may read or fill an object argument without its lock.

A definition is listed for each parameter of a module class (ClsX* or ClsX&) that its body
reaches through a member (p->data, p->text, p->m_..., a lower-case helper) while no lock
names it: no pair or set lock, frame or exitor over it (CritSecPairExitor l(this, p),
Frame f(..., p), CritSecExitor l(p)), and no copy or give helper (copyBytesOf, giveBytesTo,
copyTextOf, giveTextTo, copyEmailOf, withEmailTree, copyStringsOf). Members of the argument's class that take its lock themselves (a
definition that opens with a lock of `this`), public members (upper case, get_/put_) and
isValidObject are not counted as reaches. Also listed (--nested): definitions that wait for
the argument's lock alone while they already hold their own: after their own lock (a frame or
exitor over `this`) they lock the argument (CritSecExitor l(p)), call a member of the
argument's class that takes its own lock (p->GetCallerObject()), or hand the argument to a
function (member or free) that does either, however deep.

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


# Frames that take no object lock: a log context (LogContextExitor ctx(this, ...)), and a
# stream's read and write frame (its methods wait for the other side with the stream
# unlocked; the frame only opens the side's log).
NO_LOCK_FRAMES = re.compile(r"\b(?:LogContextExitor|SideCall)\s+\w+\s*\(")


def _own_lock(body, limit=None):
    """The first lock of `this` in body (within `limit` characters), frames that take none
    aside."""
    for m in OWN_LOCK.finditer(body, 0, len(body) if limit is None else limit):
        if not NO_LOCK_FRAMES.match(body, m.start()):
            return m
    return None


# A comment, or a string or character literal (whose braces would mislead the matching).
COMMENT_OR_LITERAL = re.compile(r"//[^\n]*|/\*.*?\*/|\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])+'", re.S)


def _blanked(text):
    """The text with its comments and the insides of its literals blanked, lines kept."""
    def blank(m):
        t = m.group(0)
        if t[0] in "\"'":
            return t[0] + " " * (len(t) - 2) + t[-1]
        return re.sub(r"[^\n]", " ", t)
    return COMMENT_OR_LITERAL.sub(blank, text)


def definitions(root):
    """(path, line, class, member, parameters text, body) of each member definition."""
    for path, text in _sources(root):
        for m in DEFINITION.finditer(text):
            close = gen_stubs._matching(text, m.end() - 1, "(", ")")
            tail = re.match(r"(?:\s|const\b|noexcept\b|override\b|final\b)*\{", text[close:])
            if not tail:
                continue
            start = close + tail.end() - 1
            yield (path, text.count("\n", 0, m.start()) + 1, m.group(1), m.group(2),
                   text[m.end():close - 1], text[start:gen_stubs._matching(text, start, "{", "}")])


def self_locking(defs, transitive=False):
    """(class, member) of the definitions that take their own object's lock first; with
    `transitive`, also those that call such a member of their own object."""
    if not transitive:
        return {(d[2], d[3]) for d in defs if OWN_LOCK.search(d[5][:400])}
    locking = {(d[2], d[3]) for d in defs if _own_lock(d[5], 400)}
    while transitive:
        more = {(cls, member) for _p, _l, cls, member, _a, body in defs
                if (cls, member) not in locking
                and any((cls, c) in locking for c in re.findall(r"(?<![\w.>:])(\w+)\s*\(", body))}
        locking |= more
        transitive = bool(more)
    return locking


# A free function's definition: its return type and name start a line (namespaces are not
# indented), with no class qualifier.
FREE_DEFINITION = re.compile(r"^(?!(?:if|for|while|switch|return|else|case|do)\b)"
                             r"[A-Za-z_][\w:<>,\s\*&]*?[\s\*&](\w+)\s*\(", re.M)
CALL = re.compile(r"(?<![\w.>:])(?:\w+::)*(\w+)\s*\(")


def free_definitions(root):
    """(path, line, "", name, parameters text, body) of each free function definition."""
    for path, text in _sources(root):
        for m in FREE_DEFINITION.finditer(text):
            if m.group(1) in ("if", "for", "while", "switch", "return", "sizeof"):
                continue
            close = gen_stubs._matching(text, m.end() - 1, "(", ")")
            tail = re.match(r"(?:\s|const\b|noexcept\b)*\{", text[close:])
            if not tail:
                continue
            start = close + tail.end() - 1
            yield (path, text.count("\n", 0, m.start()) + 1, "", m.group(1),
                   text[m.end():close - 1], text[start:gen_stubs._matching(text, start, "{", "}")])


def _arguments(body, open_paren):
    """The top-level argument texts of the call whose "(" is at open_paren."""
    close = gen_stubs._matching(body, open_paren, "(", ")")
    args, depth, cur = [], 0, ""
    for c in body[open_paren + 1:close - 1]:
        if c in "([{<" and not (c == "<" and depth == 0 and False):
            depth += c in "([{"
        if c in ")]}":
            depth -= 1
        if c == "," and depth == 0:
            args.append(cur.strip())
            cur = ""
        else:
            cur += c
    args.append(cur.strip())
    return args


def argument_lockers(defs, locking):
    """{(function name, parameter index)} of the functions that lock the object a parameter
    of a module class names (CritSecExitor over it, a self-locking member called on it, or
    the parameter handed on to such a function), followed to a fixed point."""
    lockers, changed = set(), True
    while changed:
        changed = False
        for _path, _line, _cls, member, params, body in defs:
            for i, (cls_arg, p) in _parameters(params, body):
                if (member, i) not in lockers and locks_parameter(body, cls_arg, p, locking,
                                                                  lockers):
                    lockers.add((member, i))
                    changed = True
    return lockers


def _parameters(params, body=None):
    """(index, (class, name)) of the parameters of module classes, by position. With the
    body, ClsBase parameters too, and each cast of a parameter to a class pointer
    (ClsStringArray* names = static_cast<ClsStringArray*>(base)) under the parameter's index."""
    for i, text in enumerate(_arguments("(" + params + ")", 0)):
        m = PARAMETER.search(text)
        if not m or (m.group(1) == "ClsBase" and body is None):
            continue
        yield i, m.groups()
        if body is not None:
            for cast in re.finditer(r"\b(?:Cls\w+|auto)\s*\*\s*(\w+)\s*=\s*(?:static|dynamic)_cast<"
                                    r"\s*(Cls\w+)\s*\*\s*>\s*\(\s*%s\s*\)" % re.escape(m.group(2)),
                                    body):
                yield i, (cast.group(2), cast.group(1))


def locks_parameter(body, cls_arg, p, locking, lockers, after=0):
    """Where (an index into body, at or past `after`) the body first takes the lock of the
    object parameter p names, or None."""
    name = r"\b%s\b" % re.escape(p)
    found = []
    single = re.compile(r"\bCritSecExitor\s+\w+\s*\(\s*(?:static_cast<\w+\s*\*>\()?\s*&?%s"
                        % name)
    found += [m.start() for m in single.finditer(body, after)]
    found += [m.start() for m in re.finditer(r"%s\s*(?:->|\.)\s*(\w+)\s*\(" % name, body)
              if m.start() >= after and (cls_arg, m.group(1)) in locking]
    for m in CALL.finditer(body, after):
        args = _arguments(body, m.end() - 1)
        for i, a in enumerate(args):
            if re.fullmatch(r"[*&]?\s*%s" % re.escape(p), a) and (m.group(1), i) in lockers:
                found.append(m.start())
    return min(found) if found else None


def _sources(root):
    """(relative path, text with comments blanked) of the sources under src/."""
    for folder, dirs, files in os.walk(os.path.join(root, "src")):
        dirs[:] = sorted(d for d in dirs if d != "python")
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    yield os.path.relpath(path, root), _blanked(f.read())


def _scope_end(body, at):
    """Index of the brace that closes the block holding position `at` of body."""
    opens = []
    for i, c in enumerate(body[:at]):
        if c == "{":
            opens.append(i)
        elif c == "}":
            opens.pop()
    return gen_stubs._matching(body, opens[-1], "{", "}") - 1 if opens else len(body)


def nested_findings(root):
    """The definitions that hold their own lock while they wait for an argument's alone."""
    defs = list(definitions(root))
    locking = self_locking(defs, transitive=True)
    every = defs + list(free_definitions(root))
    lockers = argument_lockers(every, locking)
    for path, line, cls, member, params, body in defs:
        own = _own_lock(body)
        if not own:
            continue
        held_until = _scope_end(body, own.start())
        for _i, (cls_arg, p) in _parameters(params, body):
            both = re.search(r"\b\w*(?:PairExitor|SetExitor|Frame|Call|Locks)\s+\w+\s*[({][^;]*"
                             r"\b%s\b" % re.escape(p), body)
            at = locks_parameter(body, cls_arg, p, locking, lockers, own.end())
            if at is not None and at < held_until and not (both and both.start() < at):
                what = re.match(r"[\w:>.\s-]*", body[at:]).group(0).strip()
                yield "%s:%d %s::%s(%s %s) at %s" % (path, line, cls, member, cls_arg, p, what)


def findings(root, nested):
    if nested:
        yield from nested_findings(root)
        return
    defs = list(definitions(root))
    locking = self_locking(defs)
    for path, line, cls, member, params, body in defs:
        for cls_arg, p in PARAMETER.findall(params):
            if cls_arg == "ClsBase":
                continue
            name = r"\b%s\b" % re.escape(p)
            single = re.search(r"\bCritSecExitor\s+\w+\s*\(\s*(?:static_cast<\w+\s*\*>\()?\s*&?%s"
                               % name, body)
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
