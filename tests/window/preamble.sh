# The opening of every real-window test script, sourced as its first command:
#   source "$(dirname "$0")/preamble.sh"
# Strict mode (a failing command, an unset variable or a failing stage of a pipe fails the
# test), the program under test as $panel (the script's first argument), this folder as $here,
# and the helpers of xvfb.sh. The script then sets what its Xvfb needs and calls start_xvfb.
set -euo pipefail
panel=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=xvfb.sh
source "$here/xvfb.sh"
