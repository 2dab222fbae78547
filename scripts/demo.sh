#!/usr/bin/env bash
# Builds everything, makes a demo data directory with a few thousand
# generated records and runs a PRUNDEX archive run over it: the records
# dated before 31 December 1989 go to an archive disk (drive A:, a folder
# here), the rest stay.  Needs no keyboard: the prompts take the end of
# input as their answer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)"
bin=$PWD/build/bin
demo=$PWD/demo-data

rm -rf "$demo" && mkdir -p "$demo/archive" "$demo/lists"
"$bin/qrvdemo" "$demo/data"
printf 'occur\r\nkeyword\r\nexpense\r\n' > "$demo/lists/DEMO.LST"

# Drives as PRUNDEX sees them: F: the data directory, A: the archive disk,
# D: where the list file lies.  Today is fixed so the demo always does the
# same thing.
export QRV_DRIVE_F="$demo/data" QRV_DRIVE_A="$demo/archive" QRV_DRIVE_D="$demo/lists"
export QRV_TODAY=1990-01-15

count() { "$bin/qrvdump" --records "$demo/data/$1" | grep -c '^record '; }
echo
echo "== before: records in the data directory"
for f in occur keyword expense notes; do printf '  %-8s %6d\n' "$f" "$(count $f)"; done

echo
echo "== prundex F:\\ M Y A: 12/31/89 A DEMO ERRS.TXT D:   (archive run over the list DEMO.LST)"
"$bin/prundex" 'F:\' M Y A: 12/31/89 A DEMO ERRS.TXT D: </dev/null | tr '\r' '\n' | grep -v '^\(OCCUR\|KEYWORD\|EXPENSE\): \|^ *$\|: Copying Flat File Note\|^ADDING: \|occur note' || true

echo
echo "== after: what stayed"
for f in occur keyword expense notes; do printf '  %-8s %6d\n' "$f" "$(count $f)"; done
"$bin/qrvdump" --records "$demo/data/occur" | awk '
  $1 == "date" { old = ($3 < "1989-12-31") }
  $1 == "type" && old { n[$3]++ }
  END { for (t in n) printf "  occurrences dated before 12/31/89 still here: %d of type %s (never archived)\n", n[t], t }'
echo
echo "== after: what went to the archive disk (drive A: = $demo/archive)"
for f in "$demo/archive"/*; do printf '  %-12s %6d lines\n' "$(basename "$f")" "$(wc -l < "$f")"; done
echo "  first lines of OCCUR.ASC:"
head -3 "$demo/archive/OCCUR.ASC" | sed 's/^/    /'
echo
echo "== qrvcheck"
for f in occur keyword expense notes; do
  if "$bin/qrvcheck" "$demo/data/$f"; then echo "  $f: clean"; else echo "  $f: FINDINGS"; fi
done
if [ -e "$demo/data/ERRS.TXT" ]; then echo "diagnostics:"; cat "$demo/data/ERRS.TXT"; fi
if [ -e "$demo/data/DAYBAR.BAR" ]; then
  echo
  echo "== DAYBAR.BAR (first weeks)"
  "$bin/qrvdump" --daybar "$demo/data/DAYBAR.BAR" | head -20 || true
fi
