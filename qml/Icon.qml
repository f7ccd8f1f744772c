import QtQuick
import QtQuick.Shapes

// A glyph drawn as one vector path in a 24-unit square, scaled to `size` and centred in the item.
// Glyphs from the Feather icon set (MIT licence, see FEATHER-LICENSE); regenerate the table with
// scripts/feather_paths.py.
Item {
    id: root

    property string name: ""
    property int size: 24
    property color color: "#000000"
    // In the glyph's 24-unit space, so the stroke grows and shrinks with the icon.
    property real strokeWidth: 2.0
    property bool filled: false

    readonly property var glyphs: ({
        // glyphs begin
        "lock": "M5 11H19A2 2 0 0 1 21 13V20A2 2 0 0 1 19 22H5A2 2 0 0 1 3 20V13A2 2 0 0 1 5 11ZM7 11V7a5 5 0 0 1 10 0v4",
        "unlock": "M5 11H19A2 2 0 0 1 21 13V20A2 2 0 0 1 19 22H5A2 2 0 0 1 3 20V13A2 2 0 0 1 5 11ZM7 11V7a5 5 0 0 1 9.9-1",
        "package": "M16.5 9.4L7.5 4.21M21 16V8a2 2 0 0 0-1-1.73l-7-4a2 2 0 0 0-2 0l-7 4A2 2 0 0 0 3 8v8a2 2 0 0 0 1 1.73l7 4a2 2 0 0 0 2 0l7-4A2 2 0 0 0 21 16zM3.27 6.96L12 12.01L20.73 6.96M12 22.08L12 12",
        "menu": "M3 12L21 12M3 6L21 6M3 18L21 18",
        "folder": "M22 19a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h5l2 3h9a2 2 0 0 1 2 2z",
        "doc": "M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8zM14 2L14 8L20 8M16 13L8 13M16 17L8 17M10 9L9 9L8 9",
        "gear": "M9 12A3 3 0 1 0 15 12A3 3 0 1 0 9 12ZM19.4 15a1.65 1.65 0 0 0 .33 1.82l.06.06a2 2 0 0 1 0 2.83 2 2 0 0 1-2.83 0l-.06-.06a1.65 1.65 0 0 0-1.82-.33 1.65 1.65 0 0 0-1 1.51V21a2 2 0 0 1-2 2 2 2 0 0 1-2-2v-.09A1.65 1.65 0 0 0 9 19.4a1.65 1.65 0 0 0-1.82.33l-.06.06a2 2 0 0 1-2.83 0 2 2 0 0 1 0-2.83l.06-.06a1.65 1.65 0 0 0 .33-1.82 1.65 1.65 0 0 0-1.51-1H3a2 2 0 0 1-2-2 2 2 0 0 1 2-2h.09A1.65 1.65 0 0 0 4.6 9a1.65 1.65 0 0 0-.33-1.82l-.06-.06a2 2 0 0 1 0-2.83 2 2 0 0 1 2.83 0l.06.06a1.65 1.65 0 0 0 1.82.33H9a1.65 1.65 0 0 0 1-1.51V3a2 2 0 0 1 2-2 2 2 0 0 1 2 2v.09a1.65 1.65 0 0 0 1 1.51 1.65 1.65 0 0 0 1.82-.33l.06-.06a2 2 0 0 1 2.83 0 2 2 0 0 1 0 2.83l-.06.06a1.65 1.65 0 0 0-.33 1.82V9a1.65 1.65 0 0 0 1.51 1H21a2 2 0 0 1 2 2 2 2 0 0 1-2 2h-.09a1.65 1.65 0 0 0-1.51 1z",
        "download": "M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4M7 10L12 15L17 10M12 15L12 3",
        "share": "M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4M17 8L12 3L7 8M12 3L12 15",
        "search": "M3 11A8 8 0 1 0 19 11A8 8 0 1 0 3 11ZM21 21L16.65 16.65",
        "chevron-right": "M9 18L15 12L9 6",
        "chevron-left": "M15 18L9 12L15 6",
        "chevron-down": "M6 9L12 15L18 9",
        "plus": "M12 5L12 19M5 12L19 12",
        "eye": "M1 12s4-8 11-8 11 8 11 8-4 8-11 8-11-8-11-8zM9 12A3 3 0 1 0 15 12A3 3 0 1 0 9 12Z",
        "eye-off": "M17.94 17.94A10.07 10.07 0 0 1 12 20c-7 0-11-8-11-8a18.45 18.45 0 0 1 5.06-5.94M9.9 4.24A9.12 9.12 0 0 1 12 4c7 0 11 8 11 8a18.5 18.5 0 0 1-2.16 3.19m-6.72-1.07a3 3 0 1 1-4.24-4.24M1 1L23 23",
        "shuffle": "M16 3L21 3L21 8M4 20L21 3M21 16L21 21L16 21M15 15L21 21M4 4L9 9",
        "trash": "M3 6L5 6L21 6M19 6v14a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V6m3 0V4a2 2 0 0 1 2-2h4a2 2 0 0 1 2 2v2M10 11L10 17M14 11L14 17",
        "x": "M18 6L6 18M6 6L18 18",
        "check": "M20 6L9 17L4 12",
        "globe": "M2 12A10 10 0 1 0 22 12A10 10 0 1 0 2 12ZM2 12L22 12M12 2a15.3 15.3 0 0 1 4 10 15.3 15.3 0 0 1-4 10 15.3 15.3 0 0 1-4-10 15.3 15.3 0 0 1 4-10z",
        "shield": "M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z",
        "info": "M2 12A10 10 0 1 0 22 12A10 10 0 1 0 2 12ZM12 16L12 12M12 8L12.01 8",
        "ellipsis-v": "M11 5A1 1 0 1 0 13 5A1 1 0 1 0 11 5ZM11 12A1 1 0 1 0 13 12A1 1 0 1 0 11 12ZM11 19A1 1 0 1 0 13 19A1 1 0 1 0 11 19Z",
        "ellipsis": "M11 12A1 1 0 1 0 13 12A1 1 0 1 0 11 12ZM18 12A1 1 0 1 0 20 12A1 1 0 1 0 18 12ZM4 12A1 1 0 1 0 6 12A1 1 0 1 0 4 12Z",
        "broom": "M3 21 l6 -6 M14 4 l6 6 -9 9 H5 v-6 z"
        // glyphs end
    })
    readonly property string path: glyphs.hasOwnProperty(name) ? glyphs[name] : ""
    readonly property bool dots: name === "ellipsis" || name === "ellipsis-v"
    readonly property bool fills: filled || dots
    readonly property real pixelStrokeWidth: strokeWidth * size / 24

    implicitWidth: size
    implicitHeight: size

    Shape {
        id: shape
        width: root.size
        height: root.size
        anchors.centerIn: parent
        visible: root.path !== ""

        ShapePath {
            scale: Qt.size(root.size / 24, root.size / 24)
            // Dots of radius 1 are outlined with the stroke as well: filled alone they shrink to
            // specks at menu sizes.
            strokeColor: root.fills && !root.dots ? "transparent" : root.color
            fillColor: root.fills ? root.color : "transparent"
            strokeWidth: root.pixelStrokeWidth
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin

            PathSvg { path: root.path }
        }
    }
}
