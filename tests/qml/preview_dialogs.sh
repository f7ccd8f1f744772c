#!/usr/bin/env bash
# Pictures of the about, password-manager, update, master-password, contents, preferences, progress and overwrite dialogs in Chinese and in English, rendered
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

# A small package for the contents window: folders, sizes, dates, a Chinese name.
sample="$(mktemp -d)"
trap 'kill "$server"; rm -rf "$sample"' EXIT
python3 - "$sample/年度报告.zip" <<'PY'
import sys, zipfile
entries = [("报告/", b""), ("报告/图片/", b""), ("报告/图片/封面.png", b"\x89PNG" * 9000),
           ("报告/图片/chart-2024.svg", b"<svg/>" * 300), ("报告/正文.docx", b"d" * 48213),
           ("报告/附录/", b""), ("报告/附录/data.csv", b"a,b\n" * 70000), ("README.txt", b"read me\n")]
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for i, (name, data) in enumerate(entries):
        z.writestr(zipfile.ZipInfo(name, (2026, 11, 3 + i, 9 + i, 15, 0)), data)
PY
export NUVREL_PREVIEW_ARCHIVE="$sample/年度报告.zip"

for dialog in about passwords nopasswords pack unlock add update downloading master contents settings progress overwrite; do
    for language in zh en; do
        DISPLAY="$display" QT_QPA_PLATFORM=xcb \
            "$build/tests/qml/dialog_preview" "$dialog" "$language" "$out/$dialog-$language.png"
        echo "$out/$dialog-$language.png"
    done
done
