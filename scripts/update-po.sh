#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Extracts the program's texts (_() and N_() in the sources, translatable="yes" in the
# interface files) into resources/po/sonquill.pot and merges it into every catalogue. Run after
# changing texts; the build's check (TranslationTemplateCurrent) fails while the template lags.
#   scripts/update-po.sh [OUTPUT.pot]    with OUTPUT, only writes the template there
set -euo pipefail
export LC_ALL=C.UTF-8
cd "$(dirname "$0")/.."
out=${1:-resources/po/sonquill.pot}
version=$(sed -n 's/^project(Sonquill VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
sources=$(mktemp)
trap 'rm -f "$sources"' EXIT
# Sorted, so the template does not change with the file system's order.
{ grep -rlE '\b(N_|_)\("' src --include='*.cpp' --include='*.h' | LC_ALL=C sort
  ls resources/ui/*.ui resources/PreferencePanes/*.ui | LC_ALL=C sort; } > "$sources"
xgettext --files-from="$sources" --output="$out.tmp" --from-code=UTF-8 --keyword=_ --keyword=N_ \
    --add-comments=TRANSLATORS: --package-name=sonquill --package-version="$version" \
    --msgid-bugs-address=maintainers@sonquill.org --sort-by-file \
    --copyright-holder="Sonquill Developers" 2> >(grep -v -e 'non-ASCII' -e 'problems to translators' \
        -e 'different from yours' -e '^ \{20,\}' >&2 || true)
# Without the creation date the template only changes with its texts; the charset is UTF-8.
sed -e '/^"POT-Creation-Date:/d' -e 's/charset=CHARSET/charset=UTF-8/' "$out.tmp" > "$out"
rm -f "$out.tmp"
[[ $# -gt 0 ]] && exit 0
for po in resources/po/*.po; do
    [[ -e $po ]] || continue
    msgmerge --quiet --update --backup=none --no-fuzzy-matching "$po" "$out"
done
