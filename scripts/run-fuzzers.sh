#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every fuzz target of a build made with -DSNQ_FUZZ=ON for SECONDS each (default 60),
# starting from its committed corpus (fuzz/corpus/NAME, only read) plus a working corpus of the
# build's own. Inputs that break a target are kept as BUILD/fuzz-artifacts/NAME-crash-...; add
# them to the committed corpus once fixed. Usage: run-fuzzers.sh BUILD [SECONDS] [NAME...]
set -u
build=${1:?usage: run-fuzzers.sh BUILD [SECONDS] [NAME...]}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
source_dir=$(cd "$(dirname "$0")/.." && pwd)
names=${*:-$(ls "$source_dir/fuzz/corpus")}
mkdir -p "$build/fuzz-artifacts"
export SNQ_LOG_QUIET=1
failed=""
for name in $names; do
    work="$build/fuzz-corpus/$name"
    mkdir -p "$work"
    echo "== $name: $seconds s"
    if ! "$build/fuzz/fuzz_$name" "$work" "$source_dir/fuzz/corpus/$name" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/fuzz-artifacts/$name-" 2>"$build/fuzz-artifacts/$name.log"; then
        failed="$failed $name"
        tail -n 40 "$build/fuzz-artifacts/$name.log"
    fi
    grep -E "^(#[0-9]+.*(DONE|pulse)|stat::number_of_executed_units|stat::peak_rss_mb)" \
        "$build/fuzz-artifacts/$name.log" | tail -n 3
done
if [ -n "$failed" ]; then
    echo "fuzz targets that found a fault:$failed (inputs in $build/fuzz-artifacts)"
    exit 1
fi
echo "every fuzz target ran $seconds s without a fault"
