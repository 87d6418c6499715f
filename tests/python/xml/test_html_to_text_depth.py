"""HtmlToText over deeply nested and long documents: the work grows with the size of the
input, so a million nested elements convert (a pass quadratic in the output would not end)."""
import varnok2


def test_nesting_within_the_render_depth_keeps_the_text():
    h = varnok2.HtmlToText()
    assert h.ToText("<div>" * 400 + "deep text" + "</div>" * 400).strip() == "deep text"
    assert h.LastMethodSuccess


def test_a_million_nested_elements_convert():
    n = 1_000_000
    h = varnok2.HtmlToText()
    out = h.ToText("<div>" * n + "x" + "</div>" * n)
    assert h.LastMethodSuccess
    assert "[ERROR: Maximum recursion depth exceeded.]" in out


def test_many_paragraphs_keep_their_order():
    h = varnok2.HtmlToText()
    out = h.ToText("".join(f"<p>w{i}</p>" for i in range(200_000)))
    words = out.split()
    assert words[:3] == ["w0", "w1", "w2"] and words[-1] == "w199999" and len(words) == 200_000
