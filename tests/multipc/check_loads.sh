#!/usr/bin/env bash
# What two CARDLIN loads into one data directory must leave, however one of
# them ended:
#
#   check_loads.sh BIN DATA CARDS
#
# - qrvcheck finds nothing in any file of DATA;
# - DATA/directry holds CARDS cards (the new cards the loads' summaries
#   count), each name key once;
# - every card has exactly one occurrence of type "Q " and every such
#   occurrence a card;
# - every occurrence ticket is used once, and QUORVEN.LOK's ticket counter of
#   "occur" stands past the last one used;
# - every keyword belongs to an occurrence whose category it carries, and an
#   occurrence with a category has exactly one keyword;
# - except for the cards a load reported as written without their
#   occurrence or keyword (ALLOWED_HALF of them, default 0): such a card may
#   lack its occurrence, or its occurrence the keyword.
#
# Prints one line per finding and a summary line; exit status 0 when nothing
# was found, 1 otherwise.
set -uo pipefail
bin=$1 data=$2 cards=$3
half=${ALLOWED_HALF:-0}
findings=0
found() { echo "FINDING: $*"; findings=$((findings + 1)); }

check=$(timeout -k 5 60 "$bin/qrvcheck" "$data" 2>&1) || found "qrvcheck: $(echo "$check" | grep -v 'no problems' | head -5)"

dump() { timeout -k 5 30 "$bin/qrvdump" --records --format csv --fields "$2" "$data/$1"; }
dirs=$(dump directry namekey) || found "directry cannot be dumped"
occs=$(dump occur namekey,type,date,serial,ticket,category) || found "occur cannot be dumped"
kws=$(dump keyword date,serial,ticket,category) || found "keyword cannot be dumped"

got=$(echo "$dirs" | tail -n +2 | grep -c .)
[ "$got" = "$cards" ] || found "directry holds $got cards, the loads say $cards"

# Texts come quoted when they hold a comma or stand in blanks ("Q ",
# "BAKER, LUN"): csv() splits a row into $1.. keeping a quoted field whole
# (plain awk has no CSV fields).
problems=$(awk -v half="$half" '
  function csv(line,    n, f, q, c, i) {
    n = 0; f = ""; q = 0
    for (i = 1; i <= length(line); i++) {
      c = substr(line, i, 1)
      if (c == "\"") q = !q
      if (c == "," && !q) { $(++n) = f; f = ""; continue }
      f = f c
    }
    $(++n) = f
  }
  { csv($0) }
  FNR == 1 { part++; next }
  part == 1 { if (seen[$1]++) print "card " $1 " twice"; card[$1] = 1; next }
  part == 2 {
    key = $3 "/" $4 "/" $5
    if (ticket[$5]++) print "ticket " $5 " used twice"
    if ($5 + 0 > max) max = $5 + 0
    if ($2 == "\"Q \"") {
      q[$1]++
      if (!($1 in card)) print "occurrence " key " of no card (" $1 ")"
    }
    cat[key] = $6; occ[key] = 1
    next
  }
  part == 3 {
    key = $1 "/" $2 "/" $3
    if (!(key in occ)) print "keyword " key " of no occurrence"
    else if (cat[key] != $4) print "keyword " key " says " $4 ", its occurrence " cat[key]
    kw[key]++
    next
  }
  END {
    for (k in card) if (q[k] != 1) { if (q[k] + 0 == 0 && half-- > 0) continue; print "card " k " has " q[k] + 0 " occurrences" }
    for (k in occ) if (cat[k] != "" && kw[k] != 1) { if (kw[k] + 0 == 0 && half-- > 0) continue; print "occurrence " k " has " kw[k] + 0 " keywords" }
    print "max-ticket " max
  }' <(echo "$dirs") <(echo "$occs") <(echo "$kws"))
max_ticket=$(echo "$problems" | awk '/^max-ticket/ {print $2}')
while IFS= read -r line; do
  [ -n "$line" ] && found "$line"
done < <(echo "$problems" | grep -v '^max-ticket' | head -20)

# The counter of the "occur" entry: N at 0, entries of 18 bytes from 4, the
# name in the first 13 bytes of an entry and the counter at 16.
counter=$(od -A n -v -t u1 "$data/QUORVEN.LOK" | tr -s ' \n' '  ' | awk '{
  n = $1 + 256 * $2
  for (e = 0; e < n; e++) {
    b = 5 + 18 * e; name = ""
    for (i = 0; i < 13 && $(b + i) != 0; i++) name = name sprintf("%c", $(b + i))
    if (tolower(name) == "occur") { print $(b + 16) + 256 * $(b + 17); exit }
  }
}')
if [ -n "$counter" ] && [ -n "$max_ticket" ] && [ "$counter" -le "$max_ticket" ]; then
  found "QUORVEN.LOK's occur ticket counter is $counter, tickets up to $max_ticket are used"
fi
echo "checked $data: $got cards, tickets up to $max_ticket, counter $counter, $findings finding(s)"
[ "$findings" -eq 0 ]
