import QtQuick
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
    height: 200
    minimumWidth: 400
    maximumWidth: 400
    minimumHeight: 200
    maximumHeight: 200

    Shortcut {
        sequences: ["Return", "Enter", "Escape"]
        onActivated: root.hide()
    }

    Row {
        anchors.fill: parent
        anchors.margins: 28
        spacing: 28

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
            }
        }

        Column {
            width: parent.width - 100 - parent.spacing
            height: parent.height
            spacing: 8

            Text {
                objectName: "nameText"
                width: parent.width
                text: qsTr("Nuvrel")
                font.pixelSize: 22
                font.bold: true
                color: root.colorTextPrimary
                elide: Text.ElideRight
            }

            Text {
                objectName: "versionText"
                width: parent.width
                text: "Version " + Qt.application.version
                font.pixelSize: 14
                color: root.colorTextSecondary
                elide: Text.ElideRight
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

            Text {
                objectName: "makerText"
                width: parent.width
                topPadding: 4
                text: "By " + root.makerName
                font.pixelSize: 13
                color: root.colorDisabled
                elide: Text.ElideRight
            }
        }
    }
}
