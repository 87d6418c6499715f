"""Turns an HTML page into plain text and checks its words against the text that Python's
html.parser finds in the same page.

    venv/bin/python examples/html_to_text.py
"""
import os
import sys
from html.parser import HTMLParser

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402

PAGE = """<html><head><title>Shop</title><style>p { color: red }</style>
<script>var hidden = "not text";</script></head>
<body><h1>Today&#39;s offers</h1>
<p>Fresh <b>bread</b> &amp; <i>rolls</i>, baked at 6&nbsp;am.</p>
<ul><li>Rye</li><li>Spelt</li></ul></body></html>"""


class Words(HTMLParser):
    """The text of the page's body: scripts, styles and the title left out, a break at
    each block element."""

    BLOCKS = ("p", "h1", "ul", "li", "br", "div", "body")
    HIDDEN = ("script", "style", "title")

    def __init__(self) -> None:
        super().__init__(convert_charrefs=True)
        self.text = ""
        self.skip = 0

    def handle_starttag(self, tag: str, attrs: object) -> None:
        self.skip += tag in self.HIDDEN
        self.text += " " if tag in self.BLOCKS else ""

    def handle_endtag(self, tag: str) -> None:
        self.skip -= tag in self.HIDDEN
        self.text += " " if tag in self.BLOCKS else ""

    def handle_data(self, data: str) -> None:
        if not self.skip:
            self.text += data


def main() -> None:
    h = varnok2.HtmlToText()
    text = h.ToText(PAGE)
    assert h.LastMethodSuccess, h.LastErrorText
    parser = Words()
    parser.feed(PAGE)
    assert text.split() == parser.text.split(), (text.split(), parser.text.split())
    print(text.strip())


if __name__ == "__main__":
    main()
