#!/usr/bin/python3
# Reads qrvdump's iCalendar and vCard exports of a data directory back with
# vobject, a parser no one here wrote, and compares every field with what
# qrvdump --format json says the records hold.  Prints one line per mismatch
# and exits 1 when there is any, else prints the counts and exits 0.
#
#   export_check.py QRVDUMP DATA_DIR
import datetime
import json
import subprocess
import sys

import vobject

qrvdump, data = sys.argv[1], sys.argv[2].rstrip("/") + "/"
problems = []


def run(*args):
    done = subprocess.run([qrvdump, *args], capture_output=True, check=False)
    if done.returncode != 0:
        problems.append("qrvdump %s exited %d: %s" % (" ".join(args), done.returncode, done.stderr.decode()))
    return done.stdout.decode("utf-8")


def expect(what, got, want):
    if got != want:
        problems.append("%s: %r, expected %r" % (what, got, want))


def day(text):
    return datetime.date.fromisoformat(text)


def clock(date, value):
    # A time value is seconds since midnight plus 1.
    s = value - 1
    return datetime.datetime(date.year, date.month, date.day, s // 3600, s // 60 % 60, s % 60)


def note_text(name):
    if not name or name == "X":
        return None
    done = subprocess.run([qrvdump, "--note", name, data + "notes"], capture_output=True, check=False)
    if done.returncode != 0:
        return None
    # A note's lines end in CR LF; a calendar's text breaks lines with LF alone.
    return done.stdout.decode("utf-8").replace("\r\n", "\n").rstrip("\n") or None


def check_calendar():
    records = json.loads(run("--format", "json", data + "occur"))
    cal = vobject.readOne(run("--format", "ics", data + "occur"))
    events = {e.uid.value: e for e in cal.contents.get("vevent", [])}
    appointments = [r for r in records if r["type"] == "A" and r["date"]]
    expect("events", len(events), len(appointments))
    for r in appointments:
        date = day(r["date"])
        uid = "occur-%s-%d-%d@quorven" % (date.strftime("%Y%m%d"), r["serial"], r["ticket"])
        e = events.get(uid)
        if e is None:
            problems.append("no event %s" % uid)
            continue
        if 1 <= r["serial"] <= 86400:
            expect(uid + " DTSTART", e.dtstart.value, clock(date, r["serial"]))
            end = r["endtime"]
            if end is not None:
                h, m, s = (int(x) for x in end.split(":"))
                end_value = h * 3600 + m * 60 + s + 1
                if end_value > r["serial"]:
                    expect(uid + " DTEND", e.dtend.value, clock(date, end_value))
        else:
            expect(uid + " DTSTART", e.dtstart.value, date)
            expect(uid + " DTEND", e.dtend.value, date + datetime.timedelta(days=1))
        expect(uid + " SUMMARY", e.summary.value, r["text"])
        cats = e.contents.get("categories")
        expect(uid + " CATEGORIES", cats[0].value if cats else [], [r["category"]] if r["category"] else [])
        cls = e.contents.get("class")
        expect(uid + " CLASS", cls[0].value if cls else None, "PRIVATE" if r["private"] else None)
        desc = e.contents.get("description")
        expect(uid + " DESCRIPTION", desc[0].value if desc else None, note_text(r["note"]))
    return len(events)


def phones(card):
    out = {}
    for tel in card.contents.get("tel", []):
        types = [t.lower() for t in tel.params.get("TYPE", [])]
        kind = "work" if "work" in types else "home" if "home" in types else "?"
        out[kind] = tel.value
    return out


def check_cards(version_args, version):
    records = json.loads(run("--format", "json", data + "directry"))
    cards = {}
    for c in vobject.readComponents(run("--format", "vcard", *version_args, data + "directry")):
        cards[c.contents["x-quorven-namekey"][0].value] = c
    expect("cards " + version, len(cards), len(records))
    for r in records:
        c = cards.get(r["namekey"])
        what = "%s card %s" % (version, r["namekey"])
        if c is None:
            problems.append("no " + what)
            continue
        expect(what + " VERSION", c.version.value, version)
        expect(what + " FN", c.fn.value, r["fullname"] or r["companyname"])
        given, _, family = r["fullname"].rpartition(" ")  # the family name is the last word
        expect(what + " N", (c.n.value.family, c.n.value.given), (family, given))
        org = c.contents.get("org")
        want_org = [r["companyname"], r["department"]]
        while want_org and not want_org[-1]:
            want_org.pop()
        expect(what + " ORG", org[0].value if org else [], want_org)
        title = c.contents.get("title")
        expect(what + " TITLE", title[0].value if title else "", r["title"])
        adr = c.contents.get("adr")
        if any(r[k] for k in ("address1", "address2", "city", "state", "zip")):
            a = adr[0].value if adr else None
            street = a.street if a and isinstance(a.street, list) else [a.street] if a else []
            want = [r["address1"]] + ([r["address2"]] if r["address2"] else [])
            expect(what + " ADR street", street, want)
            expect(what + " ADR", (a.city, a.region, a.code) if a else None, (r["city"], r["state"], r["zip"]))
        else:
            expect(what + " ADR", adr, None)
        work = r["businessphone"] + ((" ext. " if r["businessphone"] else "ext. ") + r["businessext"]
                                     if r["businessext"] else "")
        want_tel = {}
        if work:
            want_tel["work"] = work
        if r["homephone"]:
            want_tel["home"] = r["homephone"]
        expect(what + " TEL", phones(c), want_tel)
        cats = c.contents.get("categories")
        expect(what + " CATEGORIES", cats[0].value if cats else [], [r["category"]] if r["category"] else [])
    return len(cards)


events = check_calendar()
cards4 = check_cards([], "4.0")
cards3 = check_cards(["--vcard3"], "3.0")
for p in problems:
    print(p)
if problems:
    sys.exit(1)
print("ok: %d events, %d cards (4.0), %d cards (3.0)" % (events, cards4, cards3))
