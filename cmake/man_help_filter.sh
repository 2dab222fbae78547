#!/bin/sh
# Runs a program for help2man and hands on its --help text in the shape
# help2man lays out well: PRUNDEX's numbered argument list ("where: 1 is
# ...", "       2 is ...") becomes an "Arguments:" list of one entry per
# argument, and a paragraph whose lines go on indented by two spaces
# ("Dates (argument 5): ...") is joined into one line.  The program's own
# --help is unchanged; only the manual page reads this.
prog=$1
shift
if [ "$1" != "--help" ]; then
  exec "$prog" "$@"
fi
"$prog" --help | awk '
  function flush() { if (para != "") { print para; print ""; para = "" } }
  /^where: [0-9] is / { flush(); print "Arguments:"; sub(/^where: /, "       ") }
  /^       [0-9] is / {
    flush(); n = $1; sub(/^       [0-9] is /, ""); printf "  %s      %s\n", n, $0; next
  }
  /^[A-Z][A-Za-z ]*\(.*\): / || /^[A-Z][a-z]+: [^ ]/ { flush(); para = $0; next }
  /^  [^ ]/ && para != "" { line = $0; sub(/^  /, "", line); para = para " " line; next }
  { flush(); print }
  END { flush() }'
