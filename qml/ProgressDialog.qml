import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Nuvrel 1.0

// Shows the running operation's one or two progress bars. It has no cancel button: closing only
// hides it, and it closes itself when the operation reports its end.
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

    readonly property bool twoStage: PackController.twoStage
    readonly property int dialogHeight: twoStage ? 160 : 104

    title: qsTr("Nuvrel")
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    visible: false
    color: colorSurface
    width: 480
    minimumWidth: 480
    maximumWidth: 480

    function applyFixedSize() {
        maximumHeight = 16777215
        minimumHeight = dialogHeight
        maximumHeight = dialogHeight
        height = dialogHeight
    }

    onDialogHeightChanged: applyFixedSize()
    Component.onCompleted: applyFixedSize()

    Connections {
        target: PackController
        function onPackSucceeded() { root.close() }
        function onExtractSucceeded() { root.close() }
        function onPackFailed() { root.close() }
        function onExtractFailed() { root.close() }
    }

    component StageBlock: Column {
        id: block
        property string label
        property real value
        property color accent
        property color textColor
        spacing: 6

        Item {
            width: parent.width
            height: Math.max(header.implicitHeight, percent.implicitHeight)

            Text {
                id: header
                objectName: "stageLabel"
                text: block.label
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: block.textColor
            }
            Text {
                id: percent
                objectName: "stagePercent"
                anchors.right: parent.right
                text: Math.round(block.value * 100) + "%"
                font.pixelSize: 12
                font.weight: Font.Medium
                color: block.accent
            }
        }

        ProgressBar {
            id: bar
            width: parent.width
            from: 0
            to: 1
            value: block.value
            background: Rectangle {
                implicitWidth: 200
                implicitHeight: 6
                color: "#e9ecef"
                radius: 3
            }
            contentItem: Item {
                implicitWidth: 200
                implicitHeight: 6

                Rectangle {
                    width: bar.visualPosition * parent.width
                    height: parent.height
                    radius: 3
                    color: block.accent
                    Behavior on width { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
                }
            }
        }
    }

    Column {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 18

        StageBlock {
            objectName: "firstStage"
            width: parent.width
            label: root.twoStage ? qsTr("Round 1") : qsTr("Progress")
            value: PackController.firstProgress
            accent: root.colorPrimary
            textColor: root.colorTextSecondary
        }

        StageBlock {
            objectName: "secondStage"
            width: parent.width
            visible: root.twoStage
            label: qsTr("Round 2")
            value: PackController.secondProgress
            accent: root.colorSuccess
            textColor: root.colorTextSecondary
        }
    }
}
