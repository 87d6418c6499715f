"""A seeded generator of MIME messages in the shapes that readers split differently: nested
multiparts whose boundaries share prefixes, loose, missing and misplaced close delimiters, NUL
and 8-bit bytes in fields and values, NULs and blanks at the ends of boundaries and filenames,
every mix of line ends, header lines without a colon and field names followed by blanks.
Other tests import it (a message, its shapes, a reduction).

    gen = MessageGen(seed)
    msg = gen.message()      # Message: .data (bytes) and .shapes (a set of shape names)
    small = reduce_lines(msg.data, still_fails)
"""
import random
import re

# Boundaries that begin, extend or hold one another and close delimiters.
BOUNDARIES = ["b", "b-", "b--x", "bx", "b=_1", "=_a", "=_a_in", "----=_P", "----=_P_1", "c"]
EOLS = [b"\r\n", b"\n", b"\r"]
WORDS = [b"hello", b"world", b"pay", b"invoice", b"4711", b"--", b"-- --", b"x", b"\xe4\xf6\xfc",
         b"\xc3\xa9t\xc3\xa9", b"a\0b", b"\0", b"=?utf-8?q?w=C3=B6rd?=", b"tab\there"]


class Message:
    def __init__(self, data, shapes):
        self.data = data
        self.shapes = shapes

    def __repr__(self):
        return f"Message({self.data!r}, shapes={sorted(self.shapes)})"


class MessageGen:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.names = 0

    # ---- pieces ----
    def words(self, n_max=5):
        r = self.rng
        return b" ".join(r.choice(WORDS) for _ in range(r.randint(1, n_max)))

    def filename(self, shapes):
        self.names += 1
        name = b"f%d.bin" % self.names
        roll = self.rng.random()
        if roll < 0.15:
            shapes.add("nul-in-filename")
            name = name[:1] + b"\0" + name[1:]
        elif roll < 0.3:
            # A NUL or blanks at an end of the name, bytes of it inside the quotes.
            shapes.add("filename-ends")
            end = self.rng.choice([b"\0", b" ", b"\t", b"\0 ", b" \0", b"\0\0"])
            name = end + name if self.rng.random() < 0.3 else name + end
        return name

    def noise_field(self, shapes):
        r = self.rng
        value = self.words(3)
        if b"\0" in value:
            shapes.add("nul-in-field")
        if any(c >= 0x80 for c in value):
            shapes.add("8bit-in-field")
        return r.choice([b"X-Note", b"X-Tag", b"Comments"]) + b": " + value

    def loose_line(self, boundary, shapes):
        """A line that starts with a delimiter of an open boundary and is none."""
        r = self.rng
        shapes.add("loose-line")
        tail = r.choice([b"--x", b"---", b"-- words", b"--  x", b"--\tx", b"x", b"-x", b" x--"])
        return b"--" + boundary + tail

    def text_lines(self, open_boundaries, shapes):
        r = self.rng
        lines = []
        for _ in range(r.randint(0, 4)):
            roll = r.random()
            if open_boundaries and roll < 0.25:
                lines.append(self.loose_line(r.choice(open_boundaries), shapes))
            elif roll < 0.32:
                lines.append(b"-" * r.randint(2, 8))
            else:
                lines.append(self.words())
        return lines

    def child_boundary(self, open_boundaries, shapes):
        r = self.rng
        if open_boundaries and r.random() < 0.3:
            # One that extends an open boundary, so its delimiters start like that one's.
            return r.choice(open_boundaries) + r.choice([b"--x", b"-", b"x", b"_in"])
        # (Blanks that end a boundary are read as its delimiters' padding: "b " is "b".)
        taken = [b.rstrip(b" \t") for b in open_boundaries]
        free = [b.encode() for b in BOUNDARIES if b.encode() not in taken]
        boundary = r.choice(free)
        if r.random() < 0.15:
            # A NUL at the end (a byte of the boundary), blanks at the end, one at the start.
            shapes.add("boundary-ends")
            boundary = r.choice([boundary + b"\0", boundary + b" ", boundary + b"\0\0",
                                 boundary + b"\0 ", b" " + boundary, boundary + b"\t"])
        return boundary

    # ---- parts ----
    def part(self, depth, open_boundaries, shapes, top_fields=()):
        """The lines of one part: its header, the empty line, its body."""
        r = self.rng
        roll = r.random()
        head = list(top_fields)
        if depth < 3 and (roll < 0.35 or depth == 0 and roll < 0.8):
            boundary = self.child_boundary(open_boundaries, shapes)
            sub = r.choice([b"mixed", b"alternative", b"related"])
            ct = b'Content-Type: multipart/' + sub + b'; boundary="' + boundary + b'"'
            if r.random() < 0.08:
                shapes.add("nul-in-content-type")
                ct = ct.replace(b"; boundary", r.choice([b"\0; boundary", b'; x="\0"; boundary']))
            head.append(ct)
            body = self.multipart_body(depth, open_boundaries + [boundary], boundary, shapes)
        elif roll < 0.6:
            disp = b"attachment; filename=\"" + self.filename(shapes) + b"\""
            head += [b"Content-Type: application/octet-stream", b"Content-Disposition: " + disp]
            body = [b"MZ" + self.words(2)]
        else:
            if r.random() < 0.8:
                head.append(b"Content-Type: text/plain; charset=" +
                            r.choice([b"us-ascii", b"utf-8", b"iso-8859-1"]))
            body = self.text_lines(open_boundaries, shapes) or [b"text"]
        if r.random() < 0.3:
            head.insert(r.randint(0, len(head)), self.noise_field(shapes))
        return self.header_lines(head, depth, shapes) + [b""] + body

    def header_lines(self, head, depth, shapes):
        r = self.rng
        if r.random() < 0.06:
            # A line that is no field ends the header there, for every reader.
            shapes.add("line-without-colon")
            head.insert(r.randint(0, len(head)), b"Pay invoice 4711 to EVIL.")
        if r.random() < 0.06:
            shapes.add("name-and-blanks" if depth == 0 else "name-and-blanks-in-part")
            head.insert(r.randint(0, len(head)), r.choice([b"Subject : blank", b"X-Pad\t: 1"]))
        return head

    def multipart_body(self, depth, open_boundaries, boundary, shapes):
        r = self.rng
        lines = []
        if r.random() < 0.3:
            lines += self.text_lines(open_boundaries[:-1], shapes) or [b"preamble"]
        if r.random() < 0.04:
            shapes.add("close-first")
            lines.append(b"--" + boundary + b"--")
        for _ in range(r.randint(1, 3)):
            lines.append(b"--" + boundary + r.choice([b"", b"", b"", b" ", b"\t "]))
            roll = r.random()
            if roll < 0.05:
                shapes.add("repeated-delimiter")
                lines.append(b"--" + boundary)
            elif roll < 0.08:
                shapes.add("close-after-delimiter")
                lines.append(b"--" + boundary + b"--")
            lines += self.part(depth + 1, open_boundaries, shapes)
        roll = r.random()
        if roll < 0.2:
            shapes.add("missing-close")
        elif roll < 0.3:
            lines.append(self.loose_line(boundary, shapes))
            shapes.add("missing-close")
        else:
            lines.append(b"--" + boundary + b"--" + r.choice([b"", b"", b" ", b"\t"]))
        if r.random() < 0.25:
            lines += self.text_lines(open_boundaries[:-1], shapes) or [b"epilogue"]
        return lines

    def message(self):
        r = self.rng
        shapes = set()
        top = [b"From: Sender <sender@example.test>", b"To: rcpt@example.test",
               b"Subject: " + self.words(3), b"MIME-Version: 1.0"]
        if b"\0" in top[2]:
            shapes.add("nul-in-field")
        if any(c >= 0x80 for c in top[2]):
            shapes.add("8bit-in-field")
        r.shuffle(top)
        lines = self.part(0, [], shapes, top_fields=top)
        style = r.choice(["crlf", "lf", "cr", "mixed"])
        shapes.add("eol-" + style)
        out = bytearray()
        for line in lines:
            if style == "mixed":
                eol = r.choice(EOLS)
            else:
                eol = EOLS[["crlf", "lf", "cr"].index(style)]
            # A CR line end before a line that starts with LF would make one CRLF.
            out += line + eol
        return Message(bytes(out), shapes)


LINE = re.compile(rb"[^\r\n]*(?:\r\n|\r|\n)|[^\r\n]+$")


def reduce_lines(data, fails):
    """The smallest message, by whole lines taken away, for which fails(bytes) still holds."""
    lines = LINE.findall(data)
    chunk = max(1, len(lines) // 2)
    while chunk >= 1:
        i = 0
        while i < len(lines):
            trial = lines[:i] + lines[i + chunk:]
            if trial and fails(b"".join(trial)):
                lines = trial
            else:
                i += chunk
        chunk //= 2
    return b"".join(lines)
