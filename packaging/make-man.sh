#!/usr/bin/env bash
# Writes the man page, compressed: the configured page with its OPTIONS section made from the
# program's own --help, so the page lists every option the program takes, in its words.
#   make-man.sh PROGRAM PAGE_TEMPLATE OUTPUT.gz [LANG]
# LANG (en, the default, or es) is the language of the page and of the --help it takes.
# In --help, an option's line starts with two blanks and a dash; its description follows after
# two or more blanks, or on the next lines, which start with four or more blanks.
set -euo pipefail
program=$1
template=$2
output=$3
language=${4:-en}
options=$(TRAINER_LANG=$language "$program" --help | awk '
    # Escapes for roff: a backslash; a dash, as \- so that options copy and search as typed;
    # a leading dot.
    function roff(text,    out, i, c) {
        out = ""
        for (i = 1; i <= length(text); i++) {
            c = substr(text, i, 1)
            if (c == "\\") out = out "\\e"
            else if (c == "-") out = out "\\-"
            else out = out c
        }
        if (out ~ /^[.\047]/) out = "\\&" out
        return out
    }
    /^  -/ {
        line = substr($0, 3)
        name = line
        text = ""
        if (match(line, /  +/)) {
            name = substr(line, 1, RSTART - 1)
            text = substr(line, RSTART + RLENGTH)
        }
        print ".TP"
        print ".B " roff(name)
        if (text != "") print roff(text)
        entry = 1
        next
    }
    entry && /^    +[^ ]/ { sub(/^ +/, ""); print roff($0); next }
    { entry = 0 }
')
[ -n "$options" ] || { echo "make-man.sh: $program --help lists no options" >&2; exit 1; }
OPTIONS=$options awk '$0 == "@TRAINER_MAN_OPTIONS@" { print ENVIRON["OPTIONS"]; next } { print }' \
    "$template" | gzip -9n >"$output"
