#!/usr/bin/env bash
# The man pages as the build writes them, in both languages: each command's English page and its
# Spanish page (installed under man/es) format without warnings and are in their own language
# only (their section titles, and none of the other's); trainer-panel's pages list every option
# of the --help of their language, in its words.
#   test_man_pages.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
panel=$build/app/trainer-panel
fail() {
    echo "FAIL: $*"
    exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --build "$build" --target trainer_packaging_data trainer_man_es trainer_check_man >/dev/null

# language|page|its section titles|the other language's titles
while IFS='|' read -r language page own other; do
    [ -f "$page" ] || fail "no $language page $page"
    MANWIDTH=100 man --warnings -l "$page" >"$work/page" 2>"$work/err" || fail "man $page"
    [ ! -s "$work/err" ] || { cat "$work/err"; fail "the $language page has formatting warnings"; }
    for title in $own; do
        grep -q "^$title\$" "$work/page" || fail "the $language page has no $title"
    done
    for title in $other; do
        ! grep -q "^$title\$" "$work/page" || fail "the $language page has the section $title"
    done
    options=$(TRAINER_LANG=$language "$panel" --help | grep -o -E -- '--[a-z-]+' | sort -u)
    [ -n "$options" ] || fail "--help lists no options"
    for option in $options; do
        grep -q -- "$option" "$work/page" || fail "the $language page does not describe $option"
    done
    # The options' descriptions are those of the --help in the page's language.
    said=$(awk '/^ *-h, --help$/ { getline; sub(/^ +/, ""); print; exit }' "$work/page")
    [ -n "$said" ] || fail "the $language page does not describe -h, --help"
    TRAINER_LANG=$language "$panel" --help | grep -qF -- "--help      $said" ||
        fail "the $language page says '$said' of --help, not its --help's words"
done <<TABLE
en|$build/packaging/trainer-panel.1.gz|NAME SYNOPSIS DESCRIPTION OPTIONS|NOMBRE SINOPSIS OPCIONES
es|$build/packaging/es/trainer-panel.1.gz|NOMBRE SINOPSIS DESCRIPCIÓN OPCIONES|NAME SYNOPSIS OPTIONS
TABLE
# The other two commands' pages, in each language: formatted cleanly, with their language's
# section titles only.
for command in trainer-board-run trainer-board-check; do
    while IFS='|' read -r language page own other; do
        MANWIDTH=100 man --warnings -l "$page" >"$work/page" 2>"$work/err" || fail "man $page"
        [ ! -s "$work/err" ] || { cat "$work/err"; fail "$page has formatting warnings"; }
        for title in $own; do grep -q "^$title\$" "$work/page" || fail "$page has no $title"; done
        for title in $other; do ! grep -q "^$title\$" "$work/page" || fail "$page has $title"; done
        grep -q "^       $command " "$work/page" || fail "$page is not $command's page"
    done <<TABLE
en|$build/packaging/$command.1.gz|NAME SYNOPSIS DESCRIPTION OPTIONS|NOMBRE SINOPSIS OPCIONES
es|$build/packaging/es/$command.1.gz|NOMBRE SINOPSIS DESCRIPCIÓN OPCIONES|NAME SYNOPSIS OPTIONS
TABLE
done
echo "man pages in English and Spanish: ok"
