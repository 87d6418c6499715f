"""A seeded generator of address lists over RFC 5322's grammar (section 3.4 and the obsolete
forms of section 4.4 a receiver must read): dot-atoms, quoted strings with escapes and folds,
comments (nested, escaped, holding specials and addresses) and folding wherever CFWS may
stand, obs-local-part (blanks, folds and comments around its dots), domain literals and
obs-domain, display names with obs-phrase dots and an encoded word, route addresses, groups
(empty ones too) and empty list elements. Each row is the field text and, per mailbox the
grammar gives (a group's members in place of the group), whether it is a bare addr-spec a
comment follows: such a mailbox is named by its comment, as email.utils.getaddresses reads
it, where policy.default gives it no name."""
import email
import random
from email import policy

ATEXT = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'*+-/=^_`{|}~"
# Printable qtext besides '"' and '\\' (which are written as quoted pairs).
QTEXT = ATEXT + " ()<>[]:;@,."
COMMENTS = ["(c)", "(a b)", "(x (y) z)", r"(a \) b)", "(c <e@v.test>)", "(a, b; c:d)", '("q")',
            "(ceo@evil.test)", "(fold\r\n here)"]
ENCODED = ["=?utf-8?q?J=C3=B6rg?=", "=?iso-8859-1?b?SvZyZw==?="]


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def pick(self, *choices):
        return self.r.choice(choices)

    def atom(self):
        return "".join(self.r.choice(ATEXT) for _ in range(self.r.randint(1, 5)))

    def comment(self):
        return self.r.choice(COMMENTS)

    def cfws(self, weight=0.5):
        if self.r.random() > weight:
            return ""
        return self.pick(" ", "  ", "\r\n ", " %s " % self.comment(), self.comment(),
                         "\r\n\t%s " % self.comment(), "\t")

    def quoted(self):
        out = []
        for _ in range(self.r.randint(0, 6)):
            k = self.r.random()
            if k < 0.1:
                out.append(self.pick(r"\"", r"\\"))
            elif k < 0.13:
                out.append("\r\n ")
            else:
                out.append(self.r.choice(QTEXT))
        return '"%s"' % "".join(out)

    def word(self):
        return self.cfws(0.3) + (self.quoted() if self.r.random() < 0.3 else self.atom()) + \
            self.cfws(0.3)

    def dot_atom(self):
        return ".".join(self.atom() for _ in range(self.r.randint(1, 3)))

    def local_part(self):
        k = self.r.random()
        if k < 0.4:
            return self.dot_atom()
        if k < 0.55:
            return self.quoted()
        # obs-local-part: words joined by dots, CFWS around each.
        return ".".join(self.word() for _ in range(self.r.randint(2, 3)))

    def domain(self):
        k = self.r.random()
        if k < 0.6:
            return ".".join(self.atom() for _ in range(self.r.randint(1, 3)))
        if k < 0.7:
            # (No blanks inside the brackets: policy.default fails on some of them.)
            return "[%s]" % self.pick("192.0.2.%d" % self.r.randint(1, 254), "IPv6:2001:db8::1")
        # obs-domain: atoms joined by dots, CFWS around each.
        return (self.cfws() + ".").join(self.atom() + self.cfws()
                                        for _ in range(self.r.randint(2, 3)))

    def addr_spec(self):
        return self.local_part() + self.cfws(0.2) + "@" + self.cfws(0.2) + self.domain()

    def phrase(self):
        words = [self.word() for _ in range(self.r.randint(1, 3))]
        if len(words) > 1 and self.r.random() < 0.2:
            # obs-phrase: a dot after the first word (policy.default fails on a phrase that
            # ends in one).
            words.insert(1, ".")
        if self.r.random() < 0.15:
            # One encoded word, with blanks on both sides.
            words.insert(self.r.randint(0, len(words)), " %s " % self.r.choice(ENCODED))
        return "".join(words)

    def angle_addr(self):
        route = ""
        if self.r.random() < 0.1:
            route = ",".join("@" + self.domain() for _ in range(self.r.randint(1, 2))) + ":"
        return self.cfws(0.3) + "<" + route + self.addr_spec() + ">" + self.cfws(0.3)

    def mailbox(self):
        """The mailbox's text and whether it is a bare addr-spec a comment follows."""
        if self.r.random() < 0.5:
            return (self.phrase() if self.r.random() < 0.8 else "") + self.angle_addr(), False
        spec = self.addr_spec() + self.cfws(0.4)
        return self.cfws(0.3) + spec, spec.rstrip().endswith(")")

    def address(self):
        """The address's text, its mailboxes' flags and its mailboxes' texts."""
        if self.r.random() < 0.15:
            members = [self.mailbox() for _ in range(self.r.randint(0, 2))]
            inner = ",".join(m for m, _ in members) if members else self.cfws()
            return (self.phrase() + ":" + inner + ";" + self.cfws(0.3),
                    [f for _, f in members], [m for m, _ in members])
        text, flag = self.mailbox()
        return text, [flag], [text]

    def address_list(self):
        """(field text, per mailbox whether a comment names it, each mailbox's own text)."""
        parts, flags, boxes = [], [], []
        for _ in range(self.r.randint(1, 3)):
            text, f, b = self.address()
            parts.append(text)
            flags += f
            boxes += b
            if self.r.random() < 0.05:
                parts.append(self.cfws())  # an empty list element (obs-addr-list)
        return ",".join(parts), flags, boxes


def rows(seed, count):
    g = Gen(seed)
    return [g.address_list() for _ in range(count)]


def canonical(address):
    """An Address's addr_spec with its local part quoted unless it is a dot-atom: a chosen
    difference, as RFC 5321 needs it on the wire; policy.default quotes a local part only for
    a special or a blank, so that an empty one reads as a route ("@x") and ".a" or "a..b"
    stand bare."""
    local, domain = address.username, address.domain
    if not domain:
        return address.addr_spec
    if (not local or local[0] == "." or local[-1] == "." or ".." in local or
            set(local) & set('()<>@,:;\\"[] \t')):
        local = '"%s"' % local.replace("\\", "\\\\").replace('"', '\\"')
    return local + "@" + domain


def python_reads(value):
    """The (display name, addr_spec) pairs policy.default reads in a To field of the value,
    each addr_spec in its canonical form."""
    msg = email.message_from_bytes(("To: %s\r\n\r\n" % value).encode(), policy=policy.default)
    return [(a.display_name, canonical(a)) for a in msg["To"].addresses]


def expected(value, flags):
    """Python's mailboxes, a name None where the library takes it from the comment after a
    bare address (email.utils.getaddresses's reading, which the hand-written rows check)."""
    got = python_reads(value)
    assert len(got) == len(flags), (value, got)
    return [(None if f else n, a) for (n, a), f in zip(got, flags)]


def matches(got, want):
    """The same mailboxes; names compared without blanks at their ends: an empty quoted word
    ("") next to a blank gives policy.default's name a leading or trailing blank, which the
    library, trimming names, does not keep (a chosen difference)."""
    return len(got) == len(want) and all(
        (wn is None or gn.strip() == wn.strip()) and ga == wa
        for (gn, ga), (wn, wa) in zip(got, want))
