#!/bin/sh
# A bounded run of one fuzzer: FUZZER -runs=RUNS over the seeds in SEEDS
# (new inputs go to a scratch corpus, not to the seeds), then each saved
# regression input in REGRESSIONS once. Further options go to the fuzzer.
#
#     run_smoke.sh FUZZER RUNS SEEDS REGRESSIONS [OPTION...]
set -eu
fuzzer=$1
runs=$2
seeds=$3
regressions=$4
shift 4
options="$*"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/corpus"

# shellcheck disable=SC2086 # the options are words
"$fuzzer" -runs="$runs" -max_total_time=15 -rss_limit_mb=2048 -timeout=10 -seed=1 \
    -artifact_prefix="$scratch/" -print_final_stats=1 $options "$scratch/corpus" "$seeds"

set --
if [ -d "$regressions" ]; then
    for input in "$regressions"/*; do
        [ -f "$input" ] && set -- "$@" "$input"
    done
fi
if [ $# -gt 0 ]; then
    echo "replaying $# saved input(s) from $regressions"
    # shellcheck disable=SC2086
    "$fuzzer" -rss_limit_mb=2048 -timeout=10 $options "$@"
fi
