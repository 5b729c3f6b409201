#!/bin/bash
# Moodle VPL: "run" lets the student try the program against the exercise's scenario before
# sending it for a grade, with the report (in Spanish, the failing step, what was expected and
# what was seen) in VPL's console. Give this file as vpl_run.sh beside vpl_evaluate.sh; VPL runs
# the vpl_execution written here.
cat >vpl_execution <<'SCRIPT'
#!/bin/bash
for f in $VPL_SUBFILES; do
    [ -f "$f" ] || continue
    if head -c 2 "$f" | grep -q '#!' || [ -x "$f" ]; then
        chmod +x "$f"
        TRAINER_ALLOW_NO_SANDBOX=1 exec trainer-board-check --scenario=escenario.yaml --no-sandbox "./$f"
    fi
done
echo "La entrega no tiene un programa ejecutable ni un guion con línea #!."
SCRIPT
chmod +x vpl_execution
