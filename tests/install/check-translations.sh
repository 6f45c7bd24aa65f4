#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# check-translations.sh WORK_DIR: extracts the texts afresh and fails, naming them, when the
# committed template lacks one or a catalogue leaves one untranslated or fuzzy.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
fresh="$1/sonquill-fresh.pot"
"$root/scripts/update-po.sh" "$fresh"
status=0
# Every text of the sources is in the template.
msgcmp --use-untranslated "$root/resources/po/sonquill.pot" "$fresh" || {
    echo "resources/po/sonquill.pot is out of date: run scripts/update-po.sh"; status=1; }
for po in "$root"/resources/po/*.po; do
    # Every text is translated (untranslated entries count as missing), none fuzzy.
    msgcmp "$po" "$fresh" || status=1
    fuzzy=$(msgattrib --only-fuzzy --no-obsolete "$po" | grep -c '^msgid' || true)
    [[ $fuzzy -eq 0 ]] || { echo "$po: $fuzzy fuzzy entries"; status=1; }
done
exit $status
