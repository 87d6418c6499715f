"""VnDateTime and DtObj as a Python program sees them, checked against
email.utils, datetime, zoneinfo and the definitions of the numeric forms."""
import email.utils
import os
import subprocess
import sys
import time
from datetime import datetime, timedelta, timezone

import pytest

import varnok2

EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "fixtures", "dates")
with open(os.path.join(FIXTURES, "rfc5322_dates.txt")) as f:
    RFC5322_DATES = [ln.rstrip("\n") for ln in f if ln.strip() and not ln.startswith("#")]


def make(text=None):
    dt = varnok2.VnDateTime()
    if text is not None:
        assert dt.SetFromRfc822(text), dt.LastErrorText
    return dt


def ole_of(d):
    days = (d.date() - datetime(1899, 12, 30).date()).days
    frac = (d.hour * 3600 + d.minute * 60 + d.second) / 86400.0
    return days - frac if days < 0 else days + frac


def test_new_objects():
    dt = varnok2.VnDateTime()
    assert abs(dt.GetAsUnixTime64(0) - time.time()) < 5
    assert varnok2.DtObj().Serialize() == "1900 1 1 0 0 0 0"
    assert type(dt).__name__ == "VnDateTime"


@pytest.mark.parametrize("text", RFC5322_DATES)
def test_rfc5322_dates_agree_with_email_utils(text):
    t = int(email.utils.parsedate_to_datetime(text).timestamp())
    dt = make(text)
    assert dt.LastMethodSuccess
    assert dt.GetAsUnixTime64(0) == t
    assert dt.GetAsRfc822(0) == email.utils.formatdate(t, usegmt=True)
    assert dt.GetAsDateTimeTicks(0) == (t + 62135596800) * 10**7
    assert dt.GetAsUnixTimeStr(0) == str(t)


def test_rfc822_failures_are_logged():
    dt = varnok2.VnDateTime()
    assert dt.SetFromRfc822("1 January 2021 10:00:00") is False
    assert dt.LastMethodSuccess is False
    assert "parseRfc822Date: month string is too long" in dt.LastErrorText
    assert "Returning current date/time" in dt.LastErrorText


ISO_TEXTS = [
    "2020-12-31T23:59:59Z",
    "2020-12-31T23:59:59+01:00",
    "2020-12-31T23:30:00-05:00",
    "2021-01-01T00:30:00+01:00",
    "2020-12-31T23:59:59.250+05:30",
    "20201231T233000Z",
    "20201231T233000+0100",
    "2020-12-31T23:59:59",
    "1850-06-01T12:00:00Z",
    "2021-12-31T23:00:00-01:30",
]


@pytest.mark.parametrize("text", ISO_TEXTS)
def test_iso8601_agrees_with_fromisoformat(text):
    d = datetime.fromisoformat(text)
    if d.tzinfo is None:
        d = d.replace(tzinfo=timezone.utc)
    u = d.astimezone(timezone.utc).replace(microsecond=0)
    dt = varnok2.VnDateTime()
    assert dt.SetFromTimestamp(text)
    assert dt.GetAsUnixTime64(0) == int(u.timestamp())
    assert dt.GetAsTimestamp(0) == u.isoformat().replace("+00:00", "Z")
    assert datetime.fromisoformat(dt.GetAsTimestamp(0)) == u


def test_set_from_timestamp_forms():
    dt = varnok2.VnDateTime()
    assert dt.SetFromTimestamp("201231235959Z")
    assert dt.GetAsTimestamp(0) == "2020-12-31T23:59:59Z"
    assert dt.GetDtObj(0).Serialize() == "2020 12 31 23 59 59 1"
    assert dt.SetFromTimestamp("701231235959Z")
    assert dt.GetAsTimestamp(0) == "2070-12-31T23:59:59Z"
    assert dt.SetFromTimestamp("711231235959Z")
    assert dt.GetAsTimestamp(0) == "1971-12-31T23:59:59Z"
    assert dt.SetFromTimestamp("2020-12-31") is False


def test_iso8601_placeholders():
    dt = make("Thu, 31 Dec 2020 23:59:59 GMT")
    assert dt.GetAsIso8601("YYYYMMDD", 0) == "20201231"
    assert dt.GetAsIso8601("YYYY-MM-DDThh:mm:ssTZD", 0) == "2020-12-31T23:59:59Z"
    assert dt.GetAsIso8601("no placeholders", 0) == "no placeholders"


def test_numeric_forms_agree_with_their_definitions():
    for d in (datetime(1850, 6, 15, 12, 34, 56), datetime(1899, 12, 29, 6, 0, 0),
              datetime(1970, 1, 1), datetime(2020, 12, 31, 23, 59, 58),
              datetime(2106, 2, 7, 6, 28, 16), datetime(9998, 1, 1, 1, 1, 1)):
        u = d.replace(tzinfo=timezone.utc)
        t = (u - EPOCH) // timedelta(seconds=1)
        dt = varnok2.VnDateTime()
        assert dt.SetFromUnixTime64(0, t)
        assert dt.GetAsUnixTime64(0) == t
        assert dt.GetAsOleDate(0) == pytest.approx(ole_of(d), abs=1e-9)
        ticks = (d - datetime(1, 1, 1)) // timedelta(microseconds=1) * 10
        assert dt.GetAsDateTimeTicks(0) == ticks
        back = varnok2.VnDateTime()
        assert back.SetFromDateTimeTicks(0, ticks)
        assert back.GetAsUnixTime64(0) == t
        ole = varnok2.VnDateTime()
        assert ole.SetFromOleDate(0, ole_of(d))
        assert ole.GetAsUnixTime64(0) == t
        if 1980 <= d.year <= 2037:
            dos = (d.year - 1980) << 25 | d.month << 21 | d.day << 16 | \
                d.hour << 11 | d.minute << 5 | d.second // 2
            assert dt.GetAsDosDate(0) == dos
            fromdos = varnok2.VnDateTime()
            assert fromdos.SetFromDosDate(0, dos)
            assert fromdos.GetAsUnixTime64(0) == t


def test_ole_refusal_is_reported():
    dt = make("Thu, 31 Dec 2020 23:59:59 GMT")
    assert dt.SetFromOleDate(0, 2958466.0) is False
    assert dt.SetFromOleDate(0, float("nan")) is False
    assert dt.GetAsTimestamp(0) == "2020-12-31T23:59:59Z"
    assert dt.SetFromOleDate(0, 0.0) is True
    assert dt.GetAsTimestamp(0) == "1899-12-30T00:00:00Z"


def test_unix_ntp_and_diff():
    a = varnok2.VnDateTime()
    b = varnok2.VnDateTime()
    a.SetFromUnixTime(0, 1609459203)
    b.SetFromUnixTime(0, 1609459200)
    assert a.DiffSeconds(b) == 3
    assert b.DiffSeconds(a) == -3
    # A century apart is still the difference in seconds.
    b.SetFromUnixTime64(0, 1609459203 - 3155760000)
    assert a.DiffSeconds(b) == 3155760000
    assert b.DiffSeconds(a) == -3155760000
    # NTP 3786825600 passed as a signed 32-bit value.
    assert a.SetFromNtpTime(-508141696)
    assert a.GetAsTimestamp(0) == "2020-01-01T00:00:00Z"
    # Before 1970 the 64-bit forms keep the date.
    a.SetFromUnixTime64(0, -631152000)
    assert a.GetAsTimestamp(0) == "1950-01-01T00:00:00Z"
    assert a.GetAsUnixTime64(0) == -631152000


def test_expiry_windows():
    now = int(time.time())
    dt = varnok2.VnDateTime()
    dt.SetFromUnixTime64(0, now + 12 * 3600)
    for units in ("days", "Days", "DAY", " day "):
        assert dt.ExpiresWithin(1, units) is True
    dt.SetFromUnixTime64(0, now + 2 * 86400)
    assert dt.ExpiresWithin(1, "day") is False
    assert dt.ExpiresWithin(3, "days") is True
    dt.SetFromUnixTime64(0, now - 7200)
    assert dt.OlderThan(1, "hour") is True
    assert dt.OlderThan(3, "hours") is False
    assert dt.OlderThan(100, "minutes") is True
    assert dt.ExpiresWithin(0, "seconds") is True


def test_dtobj_fields_round_trip():
    obj = varnok2.DtObj()
    obj.Year, obj.Month, obj.Day = 2021, 3, 28
    obj.Hour, obj.Minute, obj.Second = 1, 59, 58
    obj.Utc = True
    assert obj.StructTmYear == 121
    assert obj.StructTmMonth == 2
    dt = varnok2.VnDateTime()
    assert dt.SetFromDtObj(obj)
    assert dt.GetAsTimestamp(0) == "2021-03-28T01:59:58Z"
    back = dt.GetDtObj(0)
    assert (back.Year, back.Month, back.Day, back.Hour, back.Minute, back.Second, back.Utc) == \
        (2021, 3, 28, 1, 59, 58, True)
    assert dt.Serialize() == "2021 3 28 1 59 58 1"

    copy = varnok2.VnDateTime()
    copy.DeSerialize(dt.Serialize())
    assert copy.GetAsUnixTime64(0) == dt.GetAsUnixTime64(0)
    keep = copy.GetAsUnixTime64(0)
    copy.DeSerialize("2020 1 1")
    assert copy.GetAsUnixTime64(0) == keep

    o2 = varnok2.DtObj()
    o2.StructTmYear = 99
    o2.StructTmMonth = 11
    assert (o2.Year, o2.Month) == (1999, 12)
    # At the ends of the int range the offsets wrap instead of overflowing.
    o2.StructTmMonth = 2**31 - 1
    o2.StructTmYear = 2**31 - 1
    assert (o2.Month, o2.Year) == (-2**31, -2**31 + 1899)
    o2.Month, o2.Year = -2**31, -2**31
    assert (o2.StructTmMonth, o2.StructTmYear) == (2**31 - 1, 2**31 - 1900)
    o2.DeSerialize("2020 12 31 23 59 59 1")
    assert (o2.Year, o2.Month, o2.Day, o2.Hour, o2.Minute, o2.Second, o2.Utc) == \
        (2020, 12, 31, 23, 59, 59, True)
    o2.DeSerialize("1999 5 x")
    assert (o2.Year, o2.Month, o2.Day) == (1999, 5, 31)
    o2.Month, o2.Hour = 0, 30
    assert o2.Serialize() == "1999 1 31 23 59 59 1"
    assert (o2.Month, o2.Hour) == (1, 23)
    with pytest.raises(TypeError):
        o2.Year = "2020"


# Local time runs in a child interpreter with TZ set before anything reads it.
LOCAL_CHILD = r"""
import sys, email.utils
from datetime import datetime, timezone, timedelta
from zoneinfo import ZoneInfo
import varnok2
z = ZoneInfo(sys.argv[1])
bases = [datetime(2021, 3, 28, 0, 30, tzinfo=timezone.utc), datetime(2021, 3, 14, 6, 30, tzinfo=timezone.utc),
         datetime(2021, 10, 31, 0, 30, tzinfo=timezone.utc), datetime(2021, 11, 7, 5, 30, tzinfo=timezone.utc)]
for base in bases:
    for step in range(4):
        u = base + timedelta(minutes=30 * step)
        t = int(u.timestamp())
        l = u.astimezone(z)
        off = int(l.utcoffset().total_seconds())
        dt = varnok2.VnDateTime()
        dt.SetFromUnixTime64(0, t)
        assert dt.UtcOffset == off, (u, dt.UtcOffset, off)
        assert dt.GetAsTimestamp(1) == l.isoformat(), (dt.GetAsTimestamp(1), l.isoformat())
        assert dt.IsDst == (1 if l.dst() else 0), u
        assert dt.GetAsUnixTime64(1) == t + off
        assert dt.GetAsUnixTime(1) == t + off
        assert dt.GetAsDateTimeTicks(1) == (t + off + 62135596800) * 10**7
        assert dt.GetAsRfc822(1) == l.strftime("%a, %d %b %Y %H:%M:%S %z")
        assert dt.GetAsUnixTime64(0) == t
        assert dt.GetAsIso8601("YYYY-MM-DDThh:mm:ssTZD", 1) == l.strftime("%Y-%m-%dT%H:%M:%S%z")
        o = dt.GetDtObj(1)
        assert (o.Year, o.Month, o.Day, o.Hour, o.Minute, o.Utc) == (l.year, l.month, l.day, l.hour, l.minute, False)
        back = varnok2.VnDateTime()
        assert back.SetFromTimestamp(l.isoformat())
        assert back.GetAsUnixTime64(0) == t
        local = varnok2.VnDateTime()
        local.SetFromDtObj(o)
        if not (l.fold or (l + timedelta(hours=1)).astimezone(z).fold):
            assert local.GetAsUnixTime64(0) == t, u
# A day added in local time across the spring change.
dt = varnok2.VnDateTime()
dt.SetFromTimestamp(datetime(2021, 3, 27, 12, tzinfo=z).isoformat())
start = dt.GetAsUnixTime64(0)
dt.AddDays(1)
assert dt.GetAsTimestamp(1)[:19] == "2021-03-28T12:00:00"
expect = int(datetime(2021, 3, 28, 12, tzinfo=z).timestamp())
assert dt.GetAsUnixTime64(0) == expect
print("ok")
"""


@pytest.mark.parametrize("zone", ["Europe/Berlin", "America/New_York"])
def test_local_time_follows_tz(zone):
    if not os.path.exists(os.path.join("/usr/share/zoneinfo", zone)):
        pytest.skip("no zone data")
    env = dict(os.environ, TZ=zone,
               PYTHONPATH=os.path.dirname(varnok2.__file__))
    r = subprocess.run([sys.executable, "-c", LOCAL_CHILD, zone], env=env,
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"


def test_local_time_follows_tzset_in_process():
    if not os.path.exists("/usr/share/zoneinfo/America/New_York"):
        pytest.skip("no zone data")
    old = os.environ.get("TZ")
    try:
        os.environ["TZ"] = "America/New_York"
        time.tzset()
        dt = make("Thu, 01 Jul 2021 12:00:00 GMT")
        assert dt.UtcOffset == -4 * 3600
        assert dt.GetAsTimestamp(1) == "2021-07-01T08:00:00-04:00"
        # The getter left the value in New York local time; its wall clock
        # now reads as Berlin time, as for any local value.
        os.environ["TZ"] = "Europe/Berlin"
        time.tzset()
        assert dt.GetAsTimestamp(1) == "2021-07-01T08:00:00+02:00"
        assert make("Thu, 01 Jul 2021 12:00:00 GMT").GetAsTimestamp(1) == \
            "2021-07-01T14:00:00+02:00"
    finally:
        if old is None:
            os.environ.pop("TZ", None)
        else:
            os.environ["TZ"] = old
        time.tzset()


def test_log_dates():
    log = varnok2.Log()
    log.Clear("L")
    log.LogDateTime("gmt", 1)
    log.LogDateTime("local", 0)
    log.LogTimestamp("ts")
    lines = log.LastErrorText.split("\r\n")
    gmt = [ln for ln in lines if ln.strip().startswith("gmt:")][0].split(": ", 1)[1]
    t = email.utils.parsedate_to_datetime(gmt).timestamp()
    assert abs(t - time.time()) < 5
    assert gmt.endswith(" GMT")
    local = [ln for ln in lines if ln.strip().startswith("local:")][0].split(": ", 1)[1]
    assert abs(email.utils.parsedate_to_datetime(local).timestamp() - time.time()) < 5
    ts = [ln for ln in lines if ln.strip().startswith("ts:")][0].split(": ", 1)[1]
    h, m, rest = ts.split(":")
    s, ms = rest.split(".")
    assert len(ms) == 3 and len(m) == 2 and len(s) == 2 and 0 <= int(h) < 24


def test_method_frame_details():
    dt = make("Thu, 31 Dec 2020 23:59:59 GMT")
    assert dt.LoadTaskResult(varnok2.Task()) is None
    with pytest.raises(TypeError):
        dt.DiffSeconds(varnok2.DtObj())
    with pytest.raises(TypeError):
        dt.GetAsUnixTime64(None)
    dt.GetAsDosDate(0)
    assert "\r\n  GetAsDosDate:\r\n    VarnokVersion: " in dt.LastErrorText
    assert dt.SetFromRfc822("Thu, 31 Dec 2020 23:59:59 GMT")
    assert "\r\n  SetFromRfc822:\r\n" in dt.LastErrorText
    assert "Success." in dt.LastErrorText
    # Results that are tested values leave LastMethodSuccess alone.
    dt.SetFromRfc822("1 Foo 2020 10:00:00")
    assert dt.LastMethodSuccess is False
    assert dt.SetFromUnixTime(0, 0) is True
    assert dt.LastMethodSuccess is False
    assert dt.AddSeconds(5) is True
    assert dt.LastMethodSuccess is True
    assert dt.GetAsTimestamp(0) == "1970-01-01T00:00:05Z"


@pytest.fixture
def utc_zone():
    old = os.environ.get("TZ")
    os.environ["TZ"] = "UTC"
    time.tzset()
    yield
    if old is None:
        os.environ.pop("TZ", None)
    else:
        os.environ["TZ"] = old
    time.tzset()


# (start, days or seconds): across 1899-12-30 (OLE day 0), across 1970, and
# the ends of 1601 to 9999, against datetime arithmetic.
ARITHMETIC = [
    ("1899-12-31T12:00:00", -2), ("1899-12-29T06:00:00", 1), ("1899-12-30T00:00:00", -1),
    ("1970-01-05T12:00:00", -10), ("1969-12-20T08:30:00", 20), ("2024-02-28T23:59:59", 1),
    ("1601-01-02T00:00:00", -1), ("9999-12-30T10:00:00", 1), ("1700-03-01T00:00:00", 100000),
]


@pytest.mark.parametrize("start,n", ARITHMETIC)
def test_add_days_and_seconds_are_exact(utc_zone, start, n):
    want = (datetime.fromisoformat(start) + timedelta(days=n)).isoformat() + "Z"
    dt = varnok2.VnDateTime()
    assert dt.SetFromTimestamp(start + "Z") and dt.AddDays(n)
    assert dt.GetAsTimestamp(False) == want
    if abs(n) * 86400 < 2**31:
        dt = varnok2.VnDateTime()
        assert dt.SetFromTimestamp(start + "Z") and dt.AddSeconds(n * 86400)
        assert dt.GetAsTimestamp(False) == want


@pytest.mark.parametrize("start,n", [("1601-01-01T00:00:00", -1), ("9999-12-31T00:00:00", 1)])
def test_add_days_past_the_range_fails_unchanged(utc_zone, start, n):
    dt = varnok2.VnDateTime()
    assert dt.SetFromTimestamp(start + "Z")
    assert not dt.AddDays(n)
    assert dt.GetAsTimestamp(False) == start + "Z"
