#!/bin/bash
# Moodle VPL: "run" lets the student try the program on the simulated board, with its output
# in VPL's console. Give this file as vpl_run.sh; VPL runs the vpl_execution written here.
cat >vpl_execution <<'SCRIPT'
#!/bin/bash
for f in $VPL_SUBFILES; do
    [ -f "$f" ] || continue
    if head -c 2 "$f" | grep -q '#!' || [ -x "$f" ]; then
        chmod +x "$f"
        exec trainer-board-run "./$f"
    fi
done
echo "La entrega no tiene un programa ejecutable ni un guion con línea #!."
SCRIPT
chmod +x vpl_execution
