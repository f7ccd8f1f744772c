import QtQuick
import QtQuick.Controls
import QtQuick.Window

// The program's name, version and maker. It has no buttons: Return, Enter and Escape close it,
// as its close button does.
Window {
    id: root

    readonly property color colorPrimary: "#5b7fe2"
    readonly property color colorPrimaryHover: "#4a6bd4"
    readonly property color colorSuccess: "#52c47e"
    readonly property color colorSurface: "#ffffff"
    readonly property color colorBorder: "#e2e6ea"
    readonly property color colorTextPrimary: "#1a1d23"
    readonly property color colorTextSecondary: "#6b7280"
    readonly property color colorHoverBg: "#f5f7fa"
    readonly property color colorSelectedBg: "#eef2ff"
    readonly property color colorDisabled: "#9ca3af"

    readonly property string makerName: "Nuvrel Labs"

    title: qsTr("About Nuvrel")
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    visible: false
    color: colorSurface
    width: 400
    minimumWidth: 400
    maximumWidth: 400
    // 200 high unless a translation needs more, and never taller than the screen leaves.
    property int screenRoom: Screen.desktopAvailableHeight > 0
                             ? Screen.desktopAvailableHeight - 48 : 16777215
    readonly property int dialogHeight: Math.min(Math.max(200, Math.ceil(texts.implicitHeight) + 56),
                                                 Math.max(120, screenRoom))
    height: dialogHeight
    minimumHeight: dialogHeight
    maximumHeight: dialogHeight

    // A cut text shows whole on hover.
    component InfoText: Text {
        width: parent.width
        elide: Text.ElideRight
        textFormat: Text.PlainText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        HoverHandler { id: hover }
        ToolTip.visible: hover.hovered && truncated
        ToolTip.text: text
        ToolTip.delay: 600
    }

    Shortcut {
        sequences: ["Return", "Enter", "Escape"]
        onActivated: root.hide()
    }

    Row {
        anchors.fill: parent
        anchors.margins: 28
        spacing: 28
        Accessible.role: Accessible.Dialog
        Accessible.name: root.title
        Accessible.description: qsTr("Press Return or Escape to close.")

        Rectangle {
            objectName: "iconTile"
            width: 100
            height: 100
            radius: 20
            color: "#f0f2f5"

            Image {
                objectName: "programIcon"
                anchors.centerIn: parent
                width: 72
                height: 72
                source: "qrc:/icon/MAIN"
                sourceSize: Qt.size(72, 72)
                fillMode: Image.PreserveAspectFit
                smooth: true
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTr("Nuvrel program icon")
            }
        }

        Column {
            id: texts
            width: parent.width - 100 - parent.spacing
            spacing: 8

            InfoText {
                objectName: "nameText"
                text: qsTr("Nuvrel")
                font.pixelSize: 22
                font.bold: true
                color: root.colorTextPrimary
            }

            InfoText {
                objectName: "versionText"
                text: qsTr("Version %1").arg(Qt.application.version)
                font.pixelSize: 14
                color: root.colorTextSecondary
            }

            Item {
                width: 32
                height: 4 + 3

                Rectangle {
                    y: 4
                    width: 32
                    height: 3
                    radius: 2
                    color: root.colorPrimary
                }
            }

            InfoText {
                objectName: "makerText"
                topPadding: 4
                text: qsTr("By %1").arg(root.makerName)
                font.pixelSize: 13
                color: root.colorDisabled
            }
        }
    }
}
