"""Builds a JSON document and a CSV table, and checks both against Python's json and csv
modules, in both directions.

    venv/bin/python examples/json_csv.py
"""
import csv
import io
import json
import os
import sys

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402


def main() -> None:
    # JSON: build with paths, emit, read with json.
    o = varnok2.JsonObject()
    o.UpdateString("name", "Grüße \"quoted\"")
    o.UpdateInt("stock.count", 42)
    o.UpdateBool("stock.open", True)
    o.UpdateString("tags[0]", "a")
    o.UpdateString("tags[1]", "b")
    emitted = o.Emit()
    assert json.loads(emitted) == {"name": "Grüße \"quoted\"",
                                   "stock": {"count": 42, "open": True}, "tags": ["a", "b"]}
    # and read what json wrote
    back = varnok2.JsonObject()
    assert back.Load(json.dumps({"x": {"y": [1, 2, {"z": "deep"}]}}))
    assert back.StringOf("x.y[2].z") == "deep" and back.IntOf("x.y[1]") == 2
    print("JSON:", emitted)

    # CSV: cells with commas, quotes and line breaks.
    rows = [["id", "text"], ["1", "plain"], ["2", 'with "quotes", and a comma'],
            ["3", "two\nlines"]]
    c = varnok2.Csv()
    for r, row in enumerate(rows):
        for k, cell in enumerate(row):
            assert c.SetCell(r, k, cell), c.LastErrorText
    table = c.SaveToString()
    assert list(csv.reader(io.StringIO(table, newline=""))) == rows
    out = io.StringIO()
    csv.writer(out).writerows(rows)
    again = varnok2.Csv()
    assert again.LoadFromString(out.getvalue()), again.LastErrorText
    assert [[again.GetCell(r, k) for k in range(2)] for r in range(again.NumRows)] == rows
    print(f"CSV: {len(rows)} rows read back by the csv module and from it")


if __name__ == "__main__":
    main()
