#!/usr/bin/env python3
"""Writes people.csv: made-up people and companies for the CARDLIN demo.

Most lines carry no namekey (CARDLIN derives one); the first cards of a few
companies do, and the last lines update some of those cards by namekey.
Some values are quoted because they hold the delimiter. Fixed seed: the
output is the same on every run.
"""
import random
import sys

rng = random.Random(1989)
first = ["Ann", "Bo", "Carla", "Dev", "Elin", "Farid", "Greta", "Hugo", "Ines", "Jonas",
         "Kari", "Lars", "Mina", "Nils", "Olga", "Per", "Rosa", "Sven", "Tove", "Ulf"]
last = ["Andersen", "Berg", "Castillo", "Dahl", "Eriksen", "Fischer", "Garcia", "Holm",
        "Iversen", "Jensen", "Koch", "Lund", "Moreau", "Nagy", "Olsen", "Petit"]
companies = ["Acme Tools", "Baker, Lund & Co", "Nordic Widgets", "Harbor Freight Lines",
             "Quill \"The Pen\" Shop", "Sunrise Bakery", "Vik Consulting", "Zeta Labs"]
cities = [("Oslo", "", "0150"), ("Bergen", "", "5003"), ("Boston", "MA", "02108"),
          ("Austin", "TX", "73301"), ("Lyon", "", "69001"), ("Porto", "", "4000")]
categories = ["client", "supplier", "press", "friend", "", "staff"]
titles = ["Manager", "Engineer", "Buyer", "Owner", "Clerk", ""]


def q(v):
    """Quotes a value that holds the delimiter."""
    return '"%s"' % v if "," in v else v


header = ["namekey", "fullname", "lastname", "firstname", "companyname", "category",
          "address1", "city", "state", "zip", "businessphone", "title", "department"]
rows = []
keyed = []
for i in range(300):
    fn, ln = rng.choice(first), rng.choice(last)
    company = rng.choice(companies) if rng.random() < 0.7 else ""
    city, state, zipc = rng.choice(cities)
    namekey = ""
    if i % 25 == 0:
        namekey = "K%03d" % i
        keyed.append((namekey, fn, ln, company))
    full = "%s %s" % (fn, ln) if rng.random() < 0.5 else ""
    rows.append([namekey, full, ln, fn, company, rng.choice(categories),
                 "%d %s Street, Apt %d" % (rng.randint(1, 200), rng.choice(last), rng.randint(1, 9)),
                 city, state, zipc, "555-%04d" % rng.randint(0, 9999), rng.choice(titles), ""])
# Company-only lines: no personal name at all.
for c in companies[:4]:
    rows.append(["", "", "", "", c, "supplier", "1 Main Street", "Oslo", "", "0150", "555-0000", "", ""])
# Updates of keyed cards: new city and category; missing columns go empty.
for namekey, fn, ln, company in keyed[:6]:
    city, state, zipc = rng.choice(cities)
    rows.append([namekey, "%s %s" % (fn, ln), ln, fn, company, "moved",
                 "2 New Road", city, state, zipc, "555-1111", "Director", "Sales, North"])

out = open(sys.argv[1] if len(sys.argv) > 1 else "people.csv", "w", newline="")
out.write(",".join(header) + "\r\n")
for r in rows:
    out.write(",".join(q(v) for v in r) + "\r\n")
