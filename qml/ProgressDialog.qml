import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Nuvrel 1.0

// Shows the running operation's one or two progress bars and lets the user cancel it. Closing it
// only hides it (the main window then shows that work runs), unless closeCancels, where no other
// window would show the work: then closing asks whether to stop. It closes itself when the
// operation reports its end.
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
    readonly property int dialogHeight: (twoStage ? 160 : 104) + 52
    property bool closeCancels: false
    readonly property string archiveName: {
        const path = PackController.currentArchive
        return path.substring(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1)
    }
    readonly property string actionText: PackController.currentIsPack
        ? qsTr("Packing \"%1\"").arg(archiveName) : qsTr("Extracting \"%1\"").arg(archiveName)

    title: archiveName === "" ? qsTr("Nuvrel") : actionText + " \u2014 " + qsTr("Nuvrel")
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
    onVisibleChanged: if (visible) cancelButton.forceActiveFocus()

    function askToCancel() {
        if (!PackController.isRunning)
            return
        if (AppBackend.confirm(qsTr("Cancel"),
                               qsTr("Stop %1? Nothing of it is kept.").arg(actionText)))
            PackController.cancel()
    }

    // The close button hides the window, or (closeCancels) asks to stop the work. A close request
    // while hidden comes from the application shutting down and is let through.
    onClosing: (close) => {
        if (!visible || !PackController.isRunning)
            return
        close.accepted = false
        if (closeCancels)
            askToCancel()
        else
            hide()
    }

    Connections {
        target: PackController
        function onPackSucceeded() { root.hide() }
        function onExtractSucceeded() { root.hide() }
        function onPackFailed() { root.hide() }
        function onExtractFailed() { root.hide() }
        function onSavedPasswordsRejected() { root.hide() }
        function onCancelled() { root.hide() }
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

        Keys.onEscapePressed: root.askToCancel()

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

        Item {
            width: parent.width
            height: 34

            Button {
                id: cancelButton
                objectName: "cancelButton"
                anchors.right: parent.right
                height: 34
                leftPadding: 18
                rightPadding: 18
                text: qsTr("Cancel")
                enabled: PackController.isRunning
                onClicked: PackController.cancel()
                Keys.onReturnPressed: PackController.cancel()
                Keys.onEnterPressed: PackController.cancel()
                background: Rectangle {
                    radius: 8
                    color: cancelButton.hovered ? root.colorHoverBg : root.colorSurface
                    border.width: cancelButton.visualFocus ? 2 : 1
                    border.color: cancelButton.visualFocus ? root.colorPrimary : root.colorBorder
                }
                contentItem: Text {
                    text: cancelButton.text
                    color: root.colorTextPrimary
                    font.pixelSize: 13
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
    }
}
