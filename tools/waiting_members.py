#!/usr/bin/env python3
"""Lists the module's methods that wait for a part of the library not built yet, from the
code, and checks each against the README's "What it does not do" section.

A method waits when its definition logs a waiting reason (a text such as "... is not
available in this build", "... not available yet", "... waits for ..." or "... not built
...", written in its body, through a named constant, or through a small helper or macro
that logs one) and a call of it on a new object, with empty arguments, does log that reason:
what logs a reason on one path only (TLS when no engine is registered, say) does not count.
The methods are those the built module binds (see tools/gen_stubs.py).

A waiting method is listed when a bullet of that section names its type (`Type` or
`Type.Member`) and either names the method (`Member`, `Type.Member`, `Prefix*` or
`Member(s)`, in backticks) or quotes (in double quotes) the reason it logs.

    /usr/bin/python3 tools/waiting_members.py          # prints the unlisted ones; fails if any
    /usr/bin/python3 tools/waiting_members.py --all    # prints every waiting method
"""
import argparse
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gen_stubs  # noqa: E402

ROOT = gen_stubs.ROOT
README = os.path.join(ROOT, "README.md")
SECTION = "## What it does not do"

WAIT = re.compile(r"not available in this build|not available yet|\bwaits for\b|\bnot built\b")
_LITERAL = re.compile(r'"(?:[^"\\\n]|\\.)*"')
_CONSTANT = re.compile(r"\b(?:const\s+)?char\s+(k\w+)\s*\[\s*\]\s*=\s*((?:\s*\"(?:[^\"\\\n]|\\.)*\")+)\s*;")
_MACRO = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(\w+)\(([^)]*)\)((?:[^\n]*\\\n)*[^\n]*)", re.M)
_CALL = re.compile(r"\b((?:\w+::)?~?\w+)\s*\(")
_NOT_FUNCTIONS = {"if", "while", "for", "switch", "catch", "return", "sizeof", "decltype",
                  "alignof", "static_assert", "defined"}
# A helper that logs a reason for its caller is a few lines; longer functions that log one
# do so on one of their paths, which does not make every caller wait.
HELPER_SIZE = 700


def _code_files():
    src = os.path.join(ROOT, "src")
    for folder, dirs, files in os.walk(src):
        dirs[:] = sorted(d for d in dirs if d != "python")
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    yield gen_stubs._COMMENT.sub(" ", f.read())


def _literals(text):
    return [m.group(0)[1:-1] for m in _LITERAL.finditer(text)]


def _joined(literals_text):
    return "".join(_literals(literals_text))


def _definitions(text):
    """(qualified name, body) of each function defined in the text."""
    for m in _CALL.finditer(text):
        name = m.group(1)
        if name.split("::")[-1] in _NOT_FUNCTIONS:
            continue
        close = gen_stubs._matching(text, m.end() - 1, "(", ")")
        tail = re.match(r"(?:\s|const\b|noexcept\b|override\b|final\b)*\{", text[close:])
        if not tail:
            continue
        open_at = close + tail.end() - 1
        yield name, text[open_at:gen_stubs._matching(text, open_at, "{", "}")]


class Code:
    """The definitions, the waiting reasons and the helpers that log them."""

    def __init__(self):
        texts = list(_code_files())
        self.constants = {}
        for text in texts:
            for m in _CONSTANT.finditer(text):
                value = _joined(m.group(2))
                if WAIT.search(value):
                    self.constants[m.group(1)] = value
        self.bodies = {}
        for text in texts:
            for name, body in _definitions(text):
                self.bodies.setdefault(name, []).append(body)
        # Small functions and macros that log a reason, directly or through another such
        # helper, until no more are found.
        small = [(name.split("::")[-1], body) for name, bodies in self.bodies.items()
                 for body in bodies if len(body) <= HELPER_SIZE]
        small += [(m.group(1), m.group(3)) for text in texts for m in _MACRO.finditer(text)]
        self.helpers = {}
        while True:
            grown = False
            for name, body in small:
                reasons = self.direct_reasons(body) | self.helper_reasons(body)
                if reasons - self.helpers.get(name, set()):
                    self.helpers.setdefault(name, set()).update(reasons)
                    grown = True
            if not grown:
                break

    def direct_reasons(self, body):
        reasons = {lit for lit in self._joined_literals(body) if WAIT.search(lit)}
        reasons |= {v for k, v in self.constants.items() if re.search(r"\b" + k + r"\b", body)}
        return reasons

    @staticmethod
    def _joined_literals(body):
        # Adjacent literals are one text.
        return [_joined(m.group(0)) for m in
                re.finditer(r'(?:"(?:[^"\\\n]|\\.)*"\s*)+', body)]

    def helper_reasons(self, body):
        reasons = set()
        for m in _CALL.finditer(body):
            reasons |= self.helpers.get(m.group(1).split("::")[-1], set())
        return reasons

    def reasons(self, cls, member):
        """The waiting reasons that cls::member's definitions log (empty: it does not wait)."""
        found = set()
        for body in self.bodies.get(f"{cls}::{member}", []):
            found |= self.direct_reasons(body) | self.helper_reasons(body)
        return found


def _empty_argument(module, python_type):
    if python_type.endswith(" | None"):
        return None
    simple = {"str": "", "int": 0, "bool": False, "float": 0.0, "memoryview": memoryview(b"")}
    if python_type in simple:
        return simple[python_type]
    return getattr(module, "BinData" if python_type == "object" else python_type)()


def _logs_reason(module, type_name, method, param_types, reasons):
    """Calls the method on a new object with empty arguments; True when its log then holds
    one of the reasons."""
    obj = getattr(module, type_name)()
    args = [_empty_argument(module, t) for t in param_types if t != "-"]
    getattr(obj, method)(*args)
    log = obj.LastErrorText if hasattr(obj, "LastErrorText") else ""
    return any(r in log for r in reasons)


def waiting_methods(build):
    """[(type, method, reasons)] of the bound methods that wait."""
    code = Code()
    descriptions = gen_stubs.load_descriptions(build)
    module = sys.modules["varnok2"]
    out = []
    here = os.getcwd()
    with tempfile.TemporaryDirectory() as scratch:
        os.chdir(scratch)  # whatever a call writes stays here
        try:
            for fields in descriptions:
                if fields[0] != "M":
                    continue
                cls, member = gen_stubs._cpp_member(fields[3])
                reasons = sorted(r for r in code.reasons(cls, member) if r)
                types = fields[5].split(",") if fields[5] else []
                if reasons and _logs_reason(module, fields[1], fields[2], types, reasons):
                    out.append((fields[1], fields[2], reasons))
        finally:
            os.chdir(here)
    return sorted(out)


def readme_bullets():
    with open(README, encoding="utf-8") as f:
        text = f.read()
    start = text.index(SECTION) + len(SECTION)
    end = text.find("\n## ", start)
    section = text[start:end if end >= 0 else len(text)]
    return [b.replace("\n", " ") for b in re.split(r"\n(?=- )", section) if b.strip()]


def _names(bullet, type_name):
    for token in re.findall(r"`([^`]+)`", bullet):
        token = token.strip()
        if token.startswith(type_name + "."):
            token = token[len(type_name) + 1:]
        yield token


def _named(token, member):
    if token.endswith("*"):
        return member.startswith(token[:-1])
    if token.endswith("(s)"):
        return member in (token[:-3], token[:-3] + "s")
    return token == member


def listed(bullets, type_name, member, reasons):
    for bullet in bullets:
        if f"`{type_name}`" not in bullet and f"`{type_name}." not in bullet:
            continue
        if any(_named(t, member) for t in _names(bullet, type_name)):
            return True
        quoted = [q for q in re.findall(r'"([^"]{12,})"', bullet)]
        if any(q in r for q in quoted for r in reasons):
            return True
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.environ.get("VARNOK_BUILD_DIR") or
                        os.path.join(ROOT, "build"))
    parser.add_argument("--all", action="store_true", help="print every waiting method")
    args = parser.parse_args()
    bullets = readme_bullets()
    missing = 0
    for type_name, member, reasons in waiting_methods(args.build):
        ok = listed(bullets, type_name, member, reasons)
        missing += not ok
        if args.all or not ok:
            mark = "" if ok else "NOT LISTED: "
            print(f"{mark}{type_name}.{member}: {reasons[0] if reasons else ''}")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
