#!/usr/bin/env bash
# The windows' stacking under openbox: see stacking_wm.sh.
exec bash "$(dirname "$0")/stacking_wm.sh" "$1" openbox
