#!/usr/bin/env bash
# The board window's placement under openbox: see placement_wm.sh.
exec bash "$(dirname "$0")/placement_wm.sh" "$1" openbox
