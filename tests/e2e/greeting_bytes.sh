#!/usr/bin/env bash
# A normal run: exactly the 36-byte greeting on standard error, nothing on
# standard output, exit status 0.
set -euo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
"$program" >"$work/out" 2>"$work/err" </dev/null || status=$?
printf 'All your codebase are belong to us.\n' >"$work/expected"
[ "$status" -eq 0 ] || { echo "exit status $status, expected 0"; exit 1; }
[ ! -s "$work/out" ] || { echo "standard output not empty"; exit 1; }
cmp "$work/expected" "$work/err" || { echo "standard error differs:"; od -c "$work/err"; exit 1; }
# Arguments are ignored.
"$program" --help -x 2>"$work/err2" >/dev/null
cmp "$work/expected" "$work/err2"
