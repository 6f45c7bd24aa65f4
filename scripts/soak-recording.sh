#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# A long recording by the real program (build/soak/recording_soak) under Xvfb and a session bus
# of its own: two instances side by side, each recording a local Icecast station (a tone per
# channel, its title changed every 4 s) as AIFF with a split every SPLIT seconds for SECONDS
# (default one hour, splits every 6 s); then, per instance, whether it stayed up, the frames lost
# or repeated across all its segments and its resident memory (first minute against the end).
# The report is printed and kept in BUILD/soak/report-<date>.txt, the programs' log beside it.
# Usage: soak-recording.sh BUILD [SECONDS] [SPLIT] [--title-seconds T] [--instances N]
#                          [--keep FOLDER]
# (--keep: each instance's segments stay in FOLDER/<n>; recording_soak --analyse FOLDER/<n>
# checks them again.)
set -u
build=${1:?usage: soak-recording.sh BUILD [SECONDS] [SPLIT]}
seconds=${2:-3600}
split=${3:-6}
shift $(( $# >= 3 ? 3 : $# ))
program="$build/soak/recording_soak"
if [ ! -x "$program" ]; then
    echo "soak-recording.sh: build the recording_soak target first ($program)" >&2
    exit 2
fi
stamp=$(date -u +%Y%m%dT%H%M%SZ)
report="$build/soak/report-$stamp.txt"
log="$build/soak/log-$stamp.txt"
echo "soak: $seconds s, splits every $split s; report in $report" >&2
xvfb-run -a dbus-run-session -- "$program" --seconds "$seconds" --split-seconds "$split" "$@" \
    >"$report" 2>"$log"
status=$?
cat "$report"
exit $status
