#!/usr/bin/env bash
# The real program's language under Xvfb: Spanish by default, whatever the locale (an English
# locale too); English with --lang=en or TRAINER_LANG=en, the option before the environment.
# A language that is neither is one line and status 2; --help and the refusals of the options
# follow the language.
source "$(dirname "$0")/preamble.sh"
start_xvfb
fail() {
    echo "FAIL: $*"
    exit 1
}

# The environment, the options, the board window's title and the grapher's expected.
while IFS='|' read -r environment options board grapher; do
    # shellcheck disable=SC2086  # the columns are lists of words
    launch env $environment "$panel" $options
    wait_window "$board" 30 >/dev/null || fail "'$environment' $options: no window \"$board\""
    main=$(wait_window "DEMO Software tavrek" 30)
    # "Graficador" / "Grapher" at its place opens the grapher, titled in the language.
    click_at "$main" $(centre 120 $((3000 + 240)) 1095 495)  # in Frame8
    wait_window "$grapher" 20 >/dev/null || fail "'$environment' $options: no grapher \"$grapher\""
    kill "$APP_PID"
    wait "$APP_PID" 2>/dev/null || true
    APP_PID=
done <<'TABLE'
LC_ALL=es_ES.UTF-8 LANG=es_ES.UTF-8||Tarjeta simulada|graficador
LC_ALL=en_US.UTF-8 LANG=en_US.UTF-8 LANGUAGE=en||Tarjeta simulada|graficador
LC_ALL=C||Tarjeta simulada|graficador
LC_ALL=C|--lang=en|Simulated board|grapher
TRAINER_LANG=en||Simulated board|grapher
TRAINER_LANG=en|--lang=es|Tarjeta simulada|graficador
TABLE

set +e
TRAINER_LANG=fr "$panel" 2>"$WORK/err" >/dev/null
status=$?
set -e
[ "$status" -eq 2 ] || fail "TRAINER_LANG=fr exited $status"
# Said in Spanish, the language the windows would have had.
[ "$(cat "$WORK/err")" = "trainer-panel: valor erróneo en TRAINER_LANG=fr: el idioma de las ventanas es es o en" ] ||
    { cat "$WORK/err"; fail "TRAINER_LANG=fr"; }

# --help and a refused option in each language.
"$panel" --help | head -1 | grep -qx 'Uso: trainer-panel \[OPCIÓN\]\.\.\.' || fail "--help is not Spanish"
TRAINER_LANG=en "$panel" --help | head -1 | grep -qx 'Usage: trainer-panel \[OPTION\]\.\.\.' ||
    fail "TRAINER_LANG=en --help is not English"
"$panel" --lang=en --help | head -1 | grep -q '^Usage:' || fail "--lang=en --help is not English"
for row in "|opción desconocida '--frob' (vea --help)" "--lang=en|unknown option '--frob' (see --help)"; do
    IFS='|' read -r option line <<<"$row"
    set +e
    # shellcheck disable=SC2086  # no option, or one
    "$panel" $option --frob 2>"$WORK/err" >/dev/null
    set -e
    [ "$(cat "$WORK/err")" = "trainer-panel: $line" ] || { cat "$WORK/err"; fail "$option --frob"; }
done
# No display at all: the one line in each language.
for row in "|no hay pantalla: no están fijadas ni DISPLAY ni WAYLAND_DISPLAY" \
    "--lang=en|no display: neither DISPLAY nor WAYLAND_DISPLAY is set"; do
    IFS='|' read -r option line <<<"$row"
    set +e
    # shellcheck disable=SC2086  # no option, or one
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$panel" $option 2>"$WORK/err" >/dev/null
    status=$?
    set -e
    [ "$status" -eq 1 ] || fail "$option without a display exited $status"
    grep -q "^trainer-panel: $line" "$WORK/err" || { cat "$WORK/err"; fail "$option without a display"; }
done
echo "language: ok"
