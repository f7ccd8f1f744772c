import QtQuick

// Design tokens of the touch layout (exposed as the context property "Theme"). Colours follow the
// system's light or dark appearance live.
QtObject {
    id: root

    readonly property SystemPalette systemPalette: SystemPalette { colorGroup: SystemPalette.Active }
    readonly property real windowLuminance: 0.299 * systemPalette.window.r
                                            + 0.587 * systemPalette.window.g
                                            + 0.114 * systemPalette.window.b
    readonly property bool dark: windowLuminance < 0.5

    readonly property color bg: dark ? "#000000" : "#ffffff"
    readonly property color card: dark ? "#1c1c1e" : "#ffffff"
    readonly property color grouped: dark ? "#1c1c1e" : "#f2f2f7"
    readonly property color field: dark ? "#1c1c1e" : "#ffffff"
    readonly property color fill: Qt.rgba(0.47, 0.47, 0.50, dark ? 0.30 : 0.12)
    readonly property color fillSearch: Qt.rgba(0.47, 0.47, 0.50, dark ? 0.24 : 0.12)
    readonly property color text: dark ? "#ffffff" : "#000000"
    readonly property color subtext: dark ? Qt.rgba(0.92, 0.92, 0.96, 0.50) : Qt.rgba(0.24, 0.24, 0.26, 0.55)
    readonly property color faint: dark ? Qt.rgba(0.92, 0.92, 0.96, 0.30) : Qt.rgba(0.24, 0.24, 0.26, 0.30)
    readonly property color accent: dark ? "#0a84ff" : "#007aff"
    readonly property color accentDown: dark ? "#0060df" : "#0051d5"
    readonly property color folderTint: dark ? "#0a84ff" : "#007aff"
    readonly property color danger: dark ? "#ff453a" : "#ff3b30"
    readonly property color accentFg: "#ffffff"
    readonly property color separator: dark ? Qt.rgba(0.33, 0.33, 0.35, 0.55) : Qt.rgba(0.24, 0.24, 0.26, 0.20)

    readonly property int radiusCard: 12
    readonly property int radiusField: 10
    readonly property int margin: 20
    readonly property int gap: 16
    readonly property int gapS: 8
    readonly property int rowH: 66
    readonly property int navH: 54
    readonly property int btnH: 50
    readonly property int iconCol: 52

    readonly property int fsNav: 17
    readonly property int fsLarge: 30
    readonly property int fsBody: 17
    readonly property int fsRow: 18
    readonly property int fsSub: 14
    readonly property int fsCaption: 13
}
