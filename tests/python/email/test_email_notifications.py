"""Delivery status and disposition notifications built by CreateDsn and
CreateMdn, read by Python's email and by the report readers."""
import email
import email.policy

import pytest
import varnok2

DSN_FIELDS = """<status>
  <Reporting-MTA>dns; mx.x.test</Reporting-MTA>
  <Arrival-Date>Mon, 3 Jun 2024 10:00:00 +0000</Arrival-Date>
  <Final-Recipient>RFC822; bob@y.test</Final-Recipient>
  <Action>failed</Action>
  <Status>5.1.1</Status>
  <Diagnostic-Code>smtp; 550 5.1.1 no such user</Diagnostic-Code>
  <Original-Recipient>rfc822; Carol@y.test</Original-Recipient>
  <Final-Recipient>rfc822; carol@y.test</Final-Recipient>
  <Action>delayed</Action>
  <Status>4.2.2</Status>
  <Diagnostic-Code>smtp; 452 mailbox full</Diagnostic-Code>
</status>"""

MDN_FIELDS = """<mdn>
  <Reporting-UA>mail.x.test; Example Reader</Reporting-UA>
  <Original-Recipient>rfc822; bob@y.test</Original-Recipient>
  <Final-Recipient>rfc822; bob@y.test</Final-Recipient>
  <Original-Message-ID>&lt;123@x.test&gt;</Original-Message-ID>
  <Disposition>manual-action/MDN-sent-manually; displayed</Disposition>
</mdn>"""


def source():
    e = varnok2.Email()
    e.Subject = "the original"
    e.From = "ann@x.test"
    e.AddTo("Bob", "bob@y.test")
    e.SetTextBody("original body text", "text/plain")
    return e


def parsed(e):
    m = email.message_from_bytes(bytes(e.GetMimeBinary()), policy=email.policy.default)
    assert not m.defects, m.defects
    return m


@pytest.mark.parametrize("header_only", [False, True])
def test_dsn_as_python_reads_it(header_only):
    src = source()
    d = src.CreateDsn("Delivery to some recipients failed.", DSN_FIELDS, header_only)
    assert d is not None and src.LastMethodSuccess, src.LastErrorText
    # The status part is a report; so is the header-only copy of the source.
    assert d.IsMultipartReport() and d.NumReports == (2 if header_only else 1)
    m = parsed(d)
    assert m.get_content_type() == "multipart/report"
    assert m.get_param("report-type") == "delivery-status"
    text, status, original = m.iter_parts()
    assert text.get_content() == "Delivery to some recipients failed."
    assert status.get_content_type() == "message/delivery-status"
    blocks = status.get_payload()
    assert len(blocks) == 3
    assert blocks[0]["Reporting-MTA"] == "dns; mx.x.test" and blocks[0]["Arrival-Date"]
    assert [b["Final-Recipient"] for b in blocks[1:]] == ["RFC822; bob@y.test",
                                                          "rfc822; carol@y.test"]
    assert [b["Action"] for b in blocks[1:]] == ["failed", "delayed"]
    assert [b["Status"] for b in blocks[1:]] == ["5.1.1", "4.2.2"]
    assert blocks[2]["Original-Recipient"] == "rfc822; Carol@y.test"
    assert blocks[1]["Diagnostic-Code"] == "smtp; 550 5.1.1 no such user"
    if header_only:
        assert original.get_content_type() == "text/rfc822-headers"
        headers = original.get_payload(decode=True)
        assert b"Subject: the original" in headers
        assert b"\r\n\r\n" not in headers and b"original body text" not in headers
    else:
        assert original.get_content_type() == "message/rfc822"
        inner = original.get_content()
        assert inner["Subject"] == "the original"
        assert inner.get_content().strip() == "original body text"
    # The report readers find the fields again (the address type is removed
    # where it is written "RFC822;").
    assert d.GetDeliveryStatusInfo("Reporting-MTA") == "dns; mx.x.test"
    assert list(d.GetDsnFinalRecipients().GetString(i) for i in range(2)) == \
        ["bob@y.test", "rfc822; carol@y.test"]
    for header in ("From", "To", "Subject", "Date", "Message-ID"):
        assert d.GetHeaderField(header) == ""


def test_mdn_as_python_reads_it():
    d = source().CreateMdn("Your message was displayed.", MDN_FIELDS, False)
    assert d is not None
    m = parsed(d)
    assert m.get_param("report-type") == "disposition-notification"
    _, status, original = m.iter_parts()
    assert status.get_content_type() == "message/disposition-notification"
    fields = email.message_from_bytes(status.get_payload(decode=True) or
                                      status.as_bytes().split(b"\n\n", 1)[1])
    assert fields["Reporting-UA"] == "mail.x.test; Example Reader"
    assert fields["Original-Message-ID"] == "<123@x.test>"
    assert fields["Disposition"] == "manual-action/MDN-sent-manually; displayed"
    assert fields["Final-Recipient"] == "rfc822; bob@y.test"
    assert original.get_content()["Subject"] == "the original"
    assert d.GetDeliveryStatusInfo("Disposition") == "manual-action/MDN-sent-manually; displayed"


def test_line_breaks_in_values_add_no_field():
    fields = ("<s><Reporting-MTA>dns; a\r\nBcc: evil@z.test</Reporting-MTA>"
              "<Final-Recipient>rfc822; b@y.test&#13;&#10;X-Injected: 1</Final-Recipient>"
              "<Action>failed\n\n\nStatus: 2.0.0</Action><Status>5.0.0</Status></s>")
    d = source().CreateDsn("x", fields, False)
    assert d is not None
    blocks = parsed(d).get_payload()[1].get_payload()
    assert len(blocks) == 2
    assert blocks[0]["Reporting-MTA"] == "dns; a Bcc: evil@z.test" and blocks[0]["Bcc"] is None
    assert blocks[1]["X-Injected"] is None and blocks[1]["Status"] == "5.0.0"
    assert blocks[1]["Action"] == "failed Status: 2.0.0"


@pytest.mark.parametrize("bad", ["<s><a:b>x</a:b></s>", "<s><Bad\u00e9Name>x</Bad\u00e9Name></s>"])
def test_a_tag_that_is_no_field_name_gives_none(bad):
    src = source()
    assert src.CreateDsn("x", bad, False) is None
    assert not src.LastMethodSuccess and "status field name" in src.LastErrorText


def test_unparsable_status_text_gives_an_empty_part():
    d = source().CreateDsn("x", "not xml <", False)
    assert d is not None and d.GetReport(0) == ""
