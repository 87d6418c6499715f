"""ServerSentEvent: LoadEvent's rules, and events read from an event-stream server through a
Rest response stream, with a resume after Retry carrying Last-Event-ID."""
import re
import threading
import time

import pytest

import varnok2
from sse_server import SseServer


@pytest.mark.parametrize("text,name,data,eid,retry", [
    ("data: first\ndata: second\n", "", "first\nsecond", "", 0),
    (": comment\nData: upper\ndata: x\n", "", "x", "", 0),
    ("retry: 3000\n", "", "", "", 3000),
    ("retry: soon\n", "", "", "", 0),
    ("retry: -5\n", "", "", "", -5),
    ("event: a\ndata\nevent\n", "", "", "", 0),
    ("data:  \t  spaced  \n", "", "spaced", "", 0),
    ("data: a:b\r\nid: 7\r\nevent: e\r\n", "e", "a:b", "7", 0),
    ("data: cr\rdata: crlf\r\ndata: lf\n", "", "cr\ncrlf\nlf", "", 0),
    ("retry: 99999999999\n", "", "", "", 2147483647),
    # The examples of the HTML standard's event-stream interpretation: data lines are
    # joined with LF and the last LF is dropped; two bare data lines give one LF.
    ("data: YHOO\ndata: +2\ndata: 10\n", "", "YHOO\n+2\n10", "", 0),
    ("data\ndata\n", "", "\n", "", 0),
    ("data:\n", "", "", "", 0),
    ("data: a\ndata:\n", "", "a\n", "", 0),  # only the last LF goes
    ("data: first event\nid: 1\n", "", "first event", "1", 0),
])
def test_load_event(text, name, data, eid, retry):
    e = varnok2.ServerSentEvent()
    assert e.LoadEvent(text)
    assert (e.EventName, e.Data, e.LastEventId, e.Retry) == (name, data, eid, retry)


def test_a_second_event_leaves_nothing_of_the_first():
    e = varnok2.ServerSentEvent()
    e.LoadEvent("id: 1\nevent: x\nretry: 5\ndata: d\n")
    e.LoadEvent("data: only\n")
    assert (e.EventName, e.Data, e.LastEventId, e.Retry) == ("", "only", "", 0)


def _read_events(port, path, last_id=None):
    r = varnok2.Rest()
    assert r.Connect("127.0.0.1", port, False, False), r.LastErrorText
    if last_id:
        r.AddHeader("Last-Event-ID", last_id)
    s = varnok2.Stream()
    assert r.SetResponseBodyStream(200, True, s)
    result = {}
    t = threading.Thread(target=lambda: result.setdefault("ok", r.FullRequestNoBody("GET", path)))
    t.start()
    buf = ""
    while True:
        piece = s.ReadString()
        if piece:
            buf += piece
        if s.EndOfStream or (not piece and not t.is_alive()):
            break
    t.join(20)
    return [e for e in re.split(r"\r\n\r\n|\r\r", buf) if e], r


@pytest.mark.parametrize("chunked", [True, False])
def test_events_then_a_resume_after_retry(chunked):
    with SseServer(chunked) as srv:
        events, _ = _read_events(srv.port, "/events")
        assert len(events) == 3
        parsed = []
        for text in events:
            e = varnok2.ServerSentEvent()
            e.LoadEvent(text)
            parsed.append((e.EventName, e.Data, e.LastEventId, e.Retry))
        assert parsed == [("greet", "first line\nsecond: with colon", "1", 0),
                          ("", "no space", "2", 700), ("", "third", "3", 0)]
        retry = max(p[3] for p in parsed)
        time.sleep(retry / 1000.0)
        more, _ = _read_events(srv.port, "/events", last_id=parsed[-1][2])
        e = varnok2.ServerSentEvent()
        e.LoadEvent(more[0])
        assert (e.LastEventId, e.Data) == ("4", "resumed")
        (t1, _), (t2, last) = srv.requests[-2:]
        assert last == "3" and t2 - t1 >= retry / 1000.0


def test_twenty_megabytes_without_an_event_end_fails():
    import resource
    with SseServer(True) as srv:
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        events, r = _read_events(srv.port, "/flood")
        assert events == []
        assert "1 MiB" in r.LastErrorText
        assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 16 * 1024
