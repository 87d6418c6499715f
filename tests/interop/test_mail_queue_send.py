"""SendMimeBytes given a queue file's content: the message goes to aiosmtpd with the file's
envelope (bounce address as reverse path, the blind copy included) and settings."""
import varnok2

from smtp_peers import Recorder, Server


def test_send_mime_bytes_of_a_queue_file(tmp_path):
    srv = Server(Recorder())
    try:
        m = varnok2.MailMan()
        m.SmtpHost, m.SmtpPort = "127.0.0.1", srv.port
        m.StartTLSifPossible = False
        e = varnok2.Email()
        e.Subject, e.From, e.Body = "queued", "sender@example.test", "queued body\r\n"
        e.AddTo("", "to@example.test")
        e.AddBcc("", "hidden@example.test")
        e.BounceAddress = "bounce@example.test"
        assert m.SendQ2(e, str(tmp_path)), m.LastErrorText
        data = open(m.LastSendQFilename, "rb").read()
        m2 = varnok2.MailMan()
        m2.StartTLSifPossible = False
        assert m2.SendMimeBytes("", "", memoryview(data)), m2.LastErrorText
        env = srv.envelopes[-1]
        assert env.mail_from == "bounce@example.test"
        assert env.rcpt_tos == ["to@example.test", "hidden@example.test"]
        assert b"queued body" in env.content
        assert (m2.SmtpHost, m2.SmtpPort) == ("127.0.0.1", srv.port)
    finally:
        srv.stop()
