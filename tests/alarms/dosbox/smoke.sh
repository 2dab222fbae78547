#!/bin/bash
# The real BELLWICK.COM, POSTWICK.COM and BELLFILL.COM under headless DOSBox:
# BELLWICK installs and a second start says it is already loaded; the
# settings reports and error exits are the C++ programs' byte for byte;
# BELLFILL fills an alarm that BELLWICK then pops up; POSTWICK shows its
# notice for a flag file and nothing without one.
#
# usage: smoke.sh DOS_DIR BELLWICK_HOST POSTWICK_HOST PCSIM
#   DOS_DIR        build/dos (the programs, and test/FAST.COM, test/SNAP.COM)
#   *_HOST         build/bin/bellwick and postwick: the model, which prints
#                  what the program prints under DOS
#   PCSIM          build/bin/pcsim: the model's screens to compare with
# Exit status: 0 passed, 1 failed, 77 skipped (no dosbox, or it cannot run
# here); DOSBOX_KEEP=1 keeps the scratch folder and says where.
#
# Ticks run in real time under DOSBox: FAST.COM runs the timer 16 times
# faster, so BELLWICK's first check (546 ticks) comes after about 2 s. The
# screen is captured by SNAP.COM from inside the timer chain, since a pop-up
# holds the foreground until it is answered or times out; SNAP also holds
# Alt+Shift in the BIOS shift flags for a moment, which is what the pop-up's
# hot-key test reads.
set -u
dos_dir=$1
bellwick_host=$2
postwick_host=$3
pcsim=$4

if ! command -v dosbox >/dev/null 2>&1; then
  echo "SKIP: dosbox is not installed (apt-get install dosbox)"
  exit 77
fi
for f in BELLWICK.COM POSTWICK.COM BELLFILL.COM test/FAST.COM test/SNAP.COM; do
  if [ ! -f "$dos_dir/$f" ]; then
    echo "FAIL: $dos_dir/$f was not built"
    exit 1
  fi
done

work=$(mktemp -d)
if [ "${DOSBOX_KEEP:-0}" = 1 ]; then
  echo "scratch folder: $work"
else
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/c" "$work/home"
cp "$dos_dir"/BELLWICK.COM "$dos_dir"/POSTWICK.COM "$dos_dir"/BELLFILL.COM \
   "$dos_dir"/test/FAST.COM "$dos_dir"/test/SNAP.COM "$work/c/"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Runs the lines of standard input as C:\RUN.BAT in a fresh DOSBox.
run_dosbox() {
  tr '\n' '\r' <&0 | sed 's/\r/\r\n/g' >"$work/c/RUN.BAT"
  cat >"$work/dosbox.conf" <<EOF
[sdl]
fullscreen=false
[dosbox]
memsize=4
[cpu]
core=normal
cycles=fixed 5000
[mixer]
nosound=true
[speaker]
pcspeaker=false
[dos]
xms=false
ems=false
umb=false
[autoexec]
mount c "$work/c"
c:
echo started >STARTED.TXT
call RUN.BAT
exit
EOF
  rm -f "$work/c/STARTED.TXT"
  HOME="$work/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout 100 dosbox -conf "$work/dosbox.conf" >"$work/dosbox.log" 2>&1
  local rc=$?
  if [ ! -f "$work/c/STARTED.TXT" ]; then
    echo "SKIP: dosbox cannot run here (exit status $rc):"
    tail -5 "$work/dosbox.log"
    exit 77
  fi
  if [ $rc -ne 0 ]; then
    fail "dosbox ended with status $rc (124: it ran for 100 s)"
  fi
}

# The model's output for a command line, and its exit code in $model_rc.
model() {
  local host=$1
  shift
  "$host" "$@" >"$work/model.txt"
  model_rc=$?
}

# Compares DOS output file $1 with the model run of the rest of the line.
same_as_model() {
  local file=$1
  shift
  model "$@"
  if ! cmp -s "$work/c/$file" "$work/model.txt"; then
    fail "$file differs from the model's output of $*:"
    diff <(od -c "$work/model.txt") <(od -c "$work/c/$file" 2>/dev/null) | head -20
  fi
}

# Exit code the batch recorded: the last line of NAME.RC is the highest
# errorlevel the code reached.
exit_code_is() {
  local name=$1 want=$2
  local got
  got=$(tr -d '\r ' <"$work/c/$name.RC" 2>/dev/null | sed '/^$/d' | tail -1)
  [ "$got" = "$want" ] || fail "$name exited with '${got:-?}', not $want"
}
# Batch lines that record the exit code of the line before them into NAME.RC
# (appending: DOSBox opens a line's redirection even when its IF fails).
record_rc() {
  echo "IF ERRORLEVEL 0 ECHO 0 >>$1.RC"
  echo "IF ERRORLEVEL 1 ECHO 1 >>$1.RC"
  echo "IF ERRORLEVEL 2 ECHO 2 >>$1.RC"
}

# The bytes (character, attribute) of ROWS rows of CELLS cells from ROW,
# COL on, one a line: of a 4000-byte capture, or of the model's screen once
# the pcsim script on standard input has run.
capture_box() {
  local file=$1 row=$2 col=$3 cells=$4 rows=$5 r
  for ((r = row; r < row + rows; r++)); do
    od -An -v -tx1 -j $((r * 160 + col * 2)) -N $((cells * 2)) "$work/c/$file"
  done | tr -s ' \n' '\n\n' | sed '/^$/d'
}
model_box() {
  local row=$1 col=$2 cells=$3 rows=$4 r
  {
    cat
    for ((r = row; r < row + rows; r++)); do printf 'peek B800:%04X %d\n' $((r * 160 + col * 2)) $((cells * 2)); done
  } | "$pcsim" - 2>&1 | grep '^B800:' | cut -c12- | tr -s ' \n' '\n\n' | sed '/^$/d' | tr 'A-F' 'a-f'
}
# Compares the box captured in FILE (FILE.box) with the model's (MODEL),
# byte for byte but for the characters of the cells "row:first-last".
same_box() {
  local file=$1 model_file=$2 cells=$3 skip=${4:-}
  local skip_from=-1 skip_to=-1
  if [ -n "$skip" ]; then
    local r=${skip%%:*} span=${skip#*:}
    skip_from=$(((r * cells + ${span%-*}) * 2))
    skip_to=$(((r * cells + ${span#*-}) * 2))
  fi
  if [ "$(wc -l <"$work/$model_file")" -ne "$(wc -l <"$work/$file.box")" ]; then
    fail "$file: the model's box did not come up in pcsim"
    return
  fi
  paste "$work/$file.box" "$work/$model_file" |
    awk -v from="$skip_from" -v to="$skip_to" -v cells="$cells" '
      { i = NR - 1
        if (i >= from && i <= to && i % 2 == 0) next
        if ($1 != $2) { printf "  cell %d of box row %d (%s): %s, the model has %s\n", (i % (cells * 2)) / 2, int(i / (cells * 2)), (i % 2 ? "attribute" : "character"), $1, $2; bad++ } }
      END { exit bad > 0 }' || { fail "$file: the box is not the model's"; show_capture "$file"; }
}

# Rows 9 to 16 of a capture as text, for a failure's message.
show_capture() {
  local r
  for ((r = 9; r <= 16; r++)); do printf '  %2d |%s|\n' "$r" "$(cells "$1" "$r" 0 80)"; done
}

# Characters of N cells of a capture from ROW, COL on (non-printing ones as #).
cells() {
  local file=$1 row=$2 col=$3 n=$4
  od -An -v -tu1 -j $((row * 160 + col * 2)) -N $((n * 2)) "$work/c/$file" | tr -s ' \n' '\n\n' | sed '/^$/d' |
    awk '{ if (NR % 2 == 1) printf "%c", ($1 >= 32 && $1 < 127) ? $1 : "#" }'
}
cell_byte() {  # decimal value of the byte at ROW, COL (+1 for its attribute)
  od -An -tu1 -j $(($2 * 160 + $3 * 2 + ${4:-0})) -N 1 "$work/c/$1" | tr -d ' '
}

# --- BELLWICK and BELLFILL ----------------------------------------------------
{
  echo "FAST"
  echo "BELLWICK /I:256 >B0.TXT"
  record_rc B0
  echo "BELLFILL 09:00 x >F0.TXT"
  record_rc F0
  echo "SNAP 300 600 720 1150 1660 1720 2760 /K 1700 1702"
  echo "BELLWICK /I:3 /M >B1.TXT"
  record_rc B1
  echo "BELLWICK >B2.TXT"
  record_rc B2
  echo "BELLFILL F=1;H=Smoke test;00:00 Dentist~Bring the card >F1.TXT"
  record_rc F1
  echo "SNAP /W BELL"
  record_rc SNAP1
} | run_dosbox

same_as_model B0.TXT "$bellwick_host" /I:256
exit_code_is B0 1
[ "$model_rc" = 1 ] || fail "the model's BELLWICK /I:256 exited with $model_rc"
same_as_model B1.TXT "$bellwick_host" /I:3 /M
exit_code_is B1 0
printf 'BELLWICK Version 1.2 (04/27/89)\r\nBELLWICK already loaded\r\n' >"$work/already.txt"
cmp -s "$work/c/B2.TXT" "$work/already.txt" || fail "the second BELLWICK did not say it is already loaded"
exit_code_is B2 0
printf 'BELLFILL: BELLWICK is not loaded\r\n' >"$work/expect.txt"
cmp -s "$work/c/F0.TXT" "$work/expect.txt" || fail "BELLFILL without BELLWICK: $(cat -v "$work/c/F0.TXT")"
exit_code_is F0 1
printf 'BELLFILL: 1 alarms written\r\n' >"$work/expect.txt"
cmp -s "$work/c/F1.TXT" "$work/expect.txt" || fail "BELLFILL: $(cat -v "$work/c/F1.TXT")"
exit_code_is F1 0
exit_code_is SNAP1 0

# The 00:00 alarm is due whatever the clock says. BELLWICK's checks come at
# its ticks 546, 1092, 1638, ... (SNAP counts from a little earlier):
#   BELL1 300   before the first check: the screen under the box
#   BELL2 600   the box, as the model draws it, waiting for the answer
#   BELL3 720   126 ticks passed unanswered: the screen is back
#   BELL4 1150  the check after an unanswered pop-up is skipped
#   BELL5 1660  the next one shows the alarm again
#   BELL6 1720  Alt+Shift, held from tick 1700 to 1702, answered it
#   BELL7 2760  an answered alarm does not come back (unanswered, the
#               check at 2730 would show it)
# The time of the check (cells 21 to 27 of box row 4) is the clock's.
model_box 10 28 34 6 >"$work/bell.model" <<'EOF'
time 12:00
run BELLWICK /I:3 /M
run BELLFILL F=1;H=Smoke test;00:00 Dentist~Bring the card
until text "Press Alt" 700
EOF
if [ -f "$work/c/BELL7.BIN" ]; then
  for shot in 1 2 3 4 5 6 7; do capture_box BELL$shot.BIN 10 28 34 6 >"$work/BELL$shot.BIN.box"; done
  [ "$(cell_byte BELL1.BIN 10 28)" != 201 ] || fail "BELL1.BIN: a box before the first check"
  for shot in 2 5; do
    same_box BELL$shot.BIN bell.model 34 4:21-27
    [ "$(cells BELL$shot.BIN 14 53 3)" = hrs ] || fail "BELL$shot.BIN: the time is not in format 1"
    [ "$(cell_byte BELL$shot.BIN 1 79)" = 17 ] || fail "BELL$shot.BIN: the activity cell does not show the answer wait (11h)"
  done
  for shot in 3 4 6 7; do
    cmp -s "$work/BELL1.BIN.box" "$work/BELL$shot.BIN.box" ||
      { fail "BELL$shot.BIN: the screen under the box is not back"; show_capture BELL$shot.BIN; }
    [ "$(cell_byte BELL$shot.BIN 1 79)" = "$(cell_byte BELL1.BIN 1 79)" ] ||
      fail "BELL$shot.BIN: the activity cell is not back"
  done
else
  fail "the captures of BELLWICK's pop-ups were not all taken"
fi

# --- POSTWICK -----------------------------------------------------------------
{
  echo "FAST"
  echo "POSTWICK C:\\ A17 >P0.TXT"
  record_rc P0
  echo "POSTWICK C:\\ A17 5 Y N /I:9 /I:0x60 /M >P1.TXT"
  record_rc P1
  echo "ECHO mail >A17.MLW"
  echo "SNAP 40"
  echo "POSTWICK C:\\ A17 1 Y N >P2.TXT"
  record_rc P2
  echo "SNAP /W POST"
  echo "DEL A17.MLW"
  echo "SNAP 40"
  echo "POSTWICK C:\\ A17 1 Y N >P3.TXT"
  echo "SNAP /W NOPOST"
  echo "ECHO mail >A17.MLW"
  echo "SNAP 20 80 180 1200 /K 100 102"
  echo "POSTWICK C:\\ A17 1 >P4.TXT"
  record_rc P4
  echo "SNAP /W RES"
} | run_dosbox

same_as_model P0.TXT "$postwick_host" 'C:\' A17
exit_code_is P0 1
same_as_model P1.TXT "$postwick_host" 'C:\' A17 5 Y N /I:9 /I:0x60 /M
exit_code_is P1 0
same_as_model P2.TXT "$postwick_host" 'C:\' A17 1 Y N
exit_code_is P2 0
model_box 10 29 22 5 >"$work/post.model" <<'EOF'
create C:\A17.MLW
run POSTWICK C:\ A17 1
until text "Press Alt" 200
EOF
if [ -f "$work/c/POST1.BIN" ]; then
  capture_box POST1.BIN 10 29 22 5 >"$work/POST1.BIN.box"
  same_box POST1.BIN post.model 22
  [ "$(cell_byte POST1.BIN 0 79)" = 2 ] || fail "POST1.BIN: the activity cell does not show 02h"
else
  fail "no capture of POSTWICK's notice"
fi
if [ -f "$work/c/NOPOST1.BIN" ]; then
  [ "$(cell_byte NOPOST1.BIN 10 29)" != 201 ] || fail "NOPOST1.BIN: a notice without the flag file"
  if cells NOPOST1.BIN 0 0 2000 | grep -q "Mail item"; then fail "NOPOST1.BIN: a notice without the flag file"; fi
else
  fail "no capture of the screen without the flag file"
fi

# Resident, checking from the timer tick (its first check 36 ticks after it
# went resident, then every 1092):
#   RES1 20    before the first check
#   RES2 80    the notice, as the model draws it
#   RES3 180   the screen is back (Alt+Shift, held from tick 100 to 102,
#              answered it)
#   RES4 1200  the check at 1128 leaves answered mail alone (unanswered,
#              it would show the notice again)
same_as_model P4.TXT "$postwick_host" 'C:\' A17 1
exit_code_is P4 0
if [ -f "$work/c/RES4.BIN" ]; then
  for shot in 1 2 3 4; do capture_box RES$shot.BIN 10 29 22 5 >"$work/RES$shot.BIN.box"; done
  [ "$(cell_byte RES1.BIN 10 29)" != 201 ] || fail "RES1.BIN: a notice before the first check"
  same_box RES2.BIN post.model 22
  for shot in 3 4; do
    cmp -s "$work/RES1.BIN.box" "$work/RES$shot.BIN.box" ||
      { fail "RES$shot.BIN: the screen under the notice is not back"; show_capture RES$shot.BIN; }
  done
else
  fail "the captures of the resident POSTWICK were not all taken"
fi

if [ $failures -ne 0 ]; then
  echo "$failures failures (DOSBOX_KEEP=1 keeps the scratch folder)"
  exit 1
fi
echo "PASS: BELLWICK, BELLFILL and POSTWICK under DOSBox"
