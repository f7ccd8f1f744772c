#!/usr/bin/env bash
# Pictures of the about, password-manager, update and master-password dialogs in Chinese and in English, rendered
# on an X server of their own (Xvfb), for a person to look at.
#
#     tests/qml/preview_dialogs.sh BUILD_DIR OUT_DIR [DISPLAY_NUMBER]
set -euo pipefail
build="$1"
out="$2"
display=":${3:-99}"
mkdir -p "$out"

Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp 2>/dev/null &
server=$!
trap 'kill "$server"' EXIT
sleep 1

for dialog in about passwords update downloading master; do
    for language in zh en; do
        DISPLAY="$display" QT_QPA_PLATFORM=xcb \
            "$build/tests/qml/dialog_preview" "$dialog" "$language" "$out/$dialog-$language.png"
        echo "$out/$dialog-$language.png"
    done
done
