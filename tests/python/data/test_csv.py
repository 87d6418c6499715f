"""Csv against Python's csv module: text from csv.writer loads into the cells
csv.reader sees and saves back to the same text."""
import csv
import io
import random

import pytest

import varnok2


def writer_text(rows, lineterminator="\r\n"):
    buf = io.StringIO()
    w = csv.writer(buf, lineterminator=lineterminator)
    w.writerows(rows)
    return buf.getvalue()


def cells(c):
    return [[c.GetCell(r, k) for k in range(c.GetNumCols(r))] for r in range(c.NumRows)]


def random_rows(seed, nrows=60, ncols=6):
    rng = random.Random(seed)
    alphabet = ["a", "Z", " ", ",", '"', "\n", "\r\n", "é", "😀", "x;y"]
    return [["".join(rng.choice(alphabet) for _ in range(rng.randrange(1, 8)))
             for _ in range(ncols)] for _ in range(nrows)]


@pytest.mark.parametrize("seed", range(5))
@pytest.mark.parametrize("crlf", [True, False])
def test_writer_text_loads_and_saves_back(seed, crlf):
    rows = random_rows(seed)
    text = writer_text(rows, "\r\n" if crlf else "\n")
    expected = list(csv.reader(io.StringIO(text, newline="")))
    c = varnok2.Csv()
    c.Crlf = crlf
    assert c.LoadFromString(text)
    assert cells(c) == expected
    assert c.SaveToString() == text


def test_header_and_names():
    c = varnok2.Csv()
    c.HasColumnNames = True
    assert c.LoadFromString("a,b\r\n1,2\r\n")
    assert c.NumRows == 1 and c.NumColumns == 2
    assert "Auto-choosing comma for delimiter." in c.LastErrorText
    assert c.GetCellByName(0, "b") == "2"
    assert c.GetIndex("B") == -1
    assert c.GetColumnName(5) == "" and c.LastMethodSuccess
    assert c.SetCellByName(2, "a", 'x,"y"')
    assert c.SaveToString() == 'a,b\r\n1,2\r\n\r\n"x,""y"""\r\n'


def test_delimiter_choice_and_cells():
    c = varnok2.Csv()
    c.LoadFromString("x;y\r\n1;2")
    assert c.Delimiter == ";" and c.GetCell(1, 1) == "2"
    c2 = varnok2.Csv()
    c2.Delimiter = "|"
    c2.LoadFromString("a|b,c")
    assert "<explicitDelimiter>1<" in c2.LastErrorXml or "explicitDelimiter: 1" in c2.LastErrorText
    assert c2.GetCell(0, 1) == "b,c"
    c3 = varnok2.Csv()
    assert c3.SetCell(0, 3, "v") and c3.SaveToString() == ",,,v\r\n"
    assert c3.GetCell(0, 9) == "" and c3.LastMethodSuccess
    assert c3.GetCell(5, 0) == "" and not c3.LastMethodSuccess
    c4 = varnok2.Csv()
    c4.LoadFromString("a,b,c\r\nd")
    assert c4.DeleteColumn(2) and c4.SaveToString() == "a,b\r\nd\r\n"
    assert c4.DeleteColumn(0) and c4.SaveToString() == "b\r\n\r\n"


def test_sorting():
    c = varnok2.Csv()
    c.LoadFromString("10\n9\na\nB\n")
    assert c.SortByColumnIndex(0, 1, 1)
    assert [c.GetCell(r, 0) for r in range(4)] == ["10", "9", "B", "a"]
    assert c.SortByColumnIndex(0, 1, 0)
    assert [c.GetCell(r, 0) for r in range(4)] == ["10", "9", "a", "B"]
    assert not c.SortByColumnIndex(-1, 1, 1) and "Invalid column index." in c.LastErrorText


def test_files(tmp_path):
    path = str(tmp_path / "t.csv")
    with open(path, "wb") as f:
        f.write(b"\xef\xbb\xbfname,v\r\n\xc3\xa9,1\r\n")
    c = varnok2.Csv()
    c.HasColumnNames = True
    assert c.LoadFile2(path, "iso-8859-1")
    assert c.GetColumnName(0) == "name" and c.GetCell(0, 0) == "é"
    assert c.SaveFile2(path, "UTF-8")
    assert open(path, "rb").read() == "name,v\r\né,1\r\n".encode()
    empty = str(tmp_path / "e.csv")
    open(empty, "wb").close()
    assert c.LoadFile(empty) and c.NumRows == 0 and c.NumColumns == 0


@pytest.mark.parametrize("rows", [[["a"], [""], ["b"]], [[""]], [["x", ""], ["", ""], ["", "y"]]])
def test_empty_cells_set_through_the_api_keep_the_columns(rows):
    c = varnok2.Csv()
    for r, row in enumerate(rows):
        for k, value in enumerate(row):
            assert c.SetCell(r, k, value)
    saved = c.SaveToString()
    assert list(csv.reader(io.StringIO(saved))) == rows
    back = varnok2.Csv()
    assert back.LoadFromString(saved)
    assert cells(back) == rows
