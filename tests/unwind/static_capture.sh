#!/bin/sh
# Runs the static capture program and names its frames with addr2line: the
# chain, then the start routine, where the walk must end.
set -eu
program=$1
addresses=$("$program")
names=$(for a in $addresses; do printf '%x\n' $((0x$a - 1)); done | addr2line -f -e "$program" |
    sed -n 'p;n')
expected="static_f3
static_f2
static_f1
marlobe_start"
if [ "$names" != "$expected" ]; then
    printf 'frames:\n%s\nexpected:\n%s\n' "$names" "$expected" >&2
    exit 1
fi
