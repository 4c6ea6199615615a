#!/usr/bin/env bash
# Screenshots of the main window, its dialogs, menus and books, in English and Russian, under a virtual display
# with a window manager (openbox, for the title bars) and a tray (trayer). Writes PNG files into the folder given
# (default build/screenshots). Needs a build with tests (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/screenshots}"
tool="${SCREENSHOTS_TOOL:-build/tests/shell/helpers/pelvanor-screenshots}"
for lang in en ru; do
    xvfb-run -a -s "-screen 0 1280x800x24" bash -c \
        "openbox & trayer --edge bottom --align right --widthtype pixel --width 120 --heighttype pixel --height 28 & \
         sleep 1; '$tool' '$out' $lang; kill %1 %2"
done
