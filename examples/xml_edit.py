"""Loads an XML document, queries and edits it, saves it, and compares the result with
what Python's ElementTree reads.

    venv/bin/python examples/xml_edit.py
"""
import os
import sys
import tempfile
import xml.etree.ElementTree as ET

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402

ORDER = """<?xml version="1.0" encoding="utf-8"?>
<order id="17">
  <customer>Ada &amp; Co.</customer>
  <item sku="A1" qty="2">Bolt</item>
  <item sku="B7" qty="1">Nut</item>
</order>
"""


def main() -> None:
    x = varnok2.Xml()
    assert x.LoadXml(ORDER), x.LastErrorText
    assert x.GetChildContent("customer") == "Ada & Co."
    assert x.NumChildrenHavingTag("item") == 2

    # Edit: one more item, a changed attribute, a new element, one removed.
    item = x.NewChild("item", "Washer")
    assert item is not None
    item.AddAttribute("sku", "C3")
    item.AddAttribute("qty", "10")
    first = x.FindChild("item")
    assert first is not None
    first.UpdateAttribute("qty", "5")
    x.NewChild2("note", "deliver <after> noon")
    x.RemoveChild("customer")

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "order.xml")
        assert x.SaveXml(path), x.LastErrorText
        root = ET.parse(path).getroot()

    assert root.tag == "order" and root.get("id") == "17"
    assert root.find("customer") is None
    items = [(i.get("sku"), i.get("qty"), i.text) for i in root.findall("item")]
    assert items == [("A1", "5", "Bolt"), ("B7", "1", "Nut"), ("C3", "10", "Washer")], items
    assert root.findtext("note") == "deliver <after> noon"
    print("ElementTree read the edited order:", items)


if __name__ == "__main__":
    main()
