#!/usr/bin/env python3
"""Turns the Feather icons that Icon.qml draws into one SVG path each and writes them into
qml/Icon.qml between its "glyphs begin" and "glyphs end" marker lines.

Usage:
    cd /tmp && npm pack feather-icons && tar xzf feather-icons-*.tgz
    scripts/feather_paths.py /tmp/package/dist/icons

Rectangles, circles, lines and polylines become path segments, so each glyph is a single path
that one ShapePath can draw. Feather is MIT-licensed; its notice is qml/FEATHER-LICENSE.
"""

import pathlib
import re
import sys
import xml.etree.ElementTree as ET

# Our glyph name -> Feather icon name, in the order Icon.qml lists them.
FEATHER = [
    ("lock", "lock"),
    ("unlock", "unlock"),
    ("package", "package"),
    ("menu", "menu"),
    ("folder", "folder"),
    ("doc", "file-text"),
    ("gear", "settings"),
    ("download", "download"),
    ("share", "upload"),
    ("search", "search"),
    ("chevron-right", "chevron-right"),
    ("chevron-left", "chevron-left"),
    ("chevron-down", "chevron-down"),
    ("plus", "plus"),
    ("eye", "eye"),
    ("eye-off", "eye-off"),
    ("shuffle", "shuffle"),
    ("trash", "trash-2"),
    ("x", "x"),
    ("check", "check"),
    ("globe", "globe"),
    ("shield", "shield"),
    ("info", "info"),
]

# Glyphs of our own, not from Feather.
def dots(*centres):
    return "".join(element_path(ET.Element("circle", cx=str(x), cy=str(y), r="1"))
                   for x, y in centres)


def own_glyphs():
    return [
        ("ellipsis-v", dots((12, 5), (12, 12), (12, 19))),
        ("ellipsis", dots((12, 12), (19, 12), (5, 12))),
        ("broom", "M3 21 l6 -6 M14 4 l6 6 -9 9 H5 v-6 z"),
    ]


BEGIN = "// glyphs begin"
END = "// glyphs end"


def num(value):
    text = f"{float(value):.4f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def element_path(element):
    tag = element.tag.split("}")[-1]
    a = element.attrib
    if tag == "path":
        return a["d"]
    if tag == "line":
        return f"M{num(a['x1'])} {num(a['y1'])}L{num(a['x2'])} {num(a['y2'])}"
    if tag in ("polyline", "polygon"):
        values = re.split(r"[\s,]+", a["points"].strip())
        points = [(values[i], values[i + 1]) for i in range(0, len(values), 2)]
        d = f"M{num(points[0][0])} {num(points[0][1])}"
        d += "".join(f"L{num(x)} {num(y)}" for x, y in points[1:])
        return d + ("Z" if tag == "polygon" else "")
    if tag == "circle":
        cx, cy, r = float(a["cx"]), float(a["cy"]), float(a["r"])
        return (f"M{num(cx - r)} {num(cy)}A{num(r)} {num(r)} 0 1 0 {num(cx + r)} {num(cy)}"
                f"A{num(r)} {num(r)} 0 1 0 {num(cx - r)} {num(cy)}Z")
    if tag == "rect":
        x, y = float(a.get("x", 0)), float(a.get("y", 0))
        w, h = float(a["width"]), float(a["height"])
        rx = float(a.get("rx", a.get("ry", 0)))
        ry = float(a.get("ry", rx))
        if rx == 0 and ry == 0:
            return f"M{num(x)} {num(y)}H{num(x + w)}V{num(y + h)}H{num(x)}Z"
        arc = f"A{num(rx)} {num(ry)} 0 0 1 "
        return (f"M{num(x + rx)} {num(y)}H{num(x + w - rx)}{arc}{num(x + w)} {num(y + ry)}"
                f"V{num(y + h - ry)}{arc}{num(x + w - rx)} {num(y + h)}"
                f"H{num(x + rx)}{arc}{num(x)} {num(y + h - ry)}"
                f"V{num(y + ry)}{arc}{num(x + rx)} {num(y)}Z")
    raise ValueError(f"unhandled SVG element {tag}")


def icon_path(folder, name):
    root = ET.parse(folder / f"{name}.svg").getroot()
    return "".join(element_path(child) for child in root)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = pathlib.Path(sys.argv[1])
    glyphs = [(ours, icon_path(folder, feather)) for ours, feather in FEATHER] + own_glyphs()
    lines = [f'        "{name}": "{path}",' for name, path in glyphs]
    lines[-1] = lines[-1].rstrip(",")

    target = pathlib.Path(__file__).resolve().parent.parent / "qml" / "Icon.qml"
    text = target.read_text(encoding="utf-8").split("\n")
    start = next(i for i, line in enumerate(text) if line.strip() == BEGIN)
    end = next(i for i, line in enumerate(text) if line.strip() == END)
    text[start + 1:end] = lines
    target.write_text("\n".join(text), encoding="utf-8")
    print(f"{len(glyphs)} glyphs written to {target}")


if __name__ == "__main__":
    main()
