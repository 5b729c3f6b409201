#!/bin/bash
# Moodle VPL: the evaluation of a student's submission with trainer-board-check. Give this file
# as vpl_evaluate.sh, the exercise's scenario as escenario.yaml (an execution file, kept from the
# students), and install the trainer-panel package on the jail server. The student's program is
# the first submitted file that is a script with a #! line or an executable; VPL runs the
# vpl_execution written here and reads its grade (Grade :=>>) and comments (<|-- ... --|>).
# VPL's jail cannot make the namespaces bubblewrap needs: the jail is the sandbox there, so
# the programs run without one, still as an unprivileged user with a clean environment and
# their limits.
cat >vpl_execution <<'SCRIPT'
#!/bin/bash
program=
for f in $VPL_SUBFILES; do
    [ -f "$f" ] || continue
    if head -c 2 "$f" | grep -q '#!' || [ -x "$f" ]; then program=$f; break; fi
done
if [ -z "$program" ]; then
    echo "<|--"
    echo "-No hay programa"
    echo " La entrega no tiene un programa ejecutable ni un guion con línea #!."
    echo "--|>"
    echo "Grade :=>> 0"
    exit 0
fi
chmod +x "$program"
TRAINER_ALLOW_NO_SANDBOX=1 trainer-board-check --scenario=escenario.yaml --vpl --no-sandbox "./$program"
exit 0
SCRIPT
chmod +x vpl_execution
