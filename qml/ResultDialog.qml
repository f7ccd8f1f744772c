import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Nuvrel 1.0

// Reports the outcome of a shell-launched operation. Dismissing it emits closed().
Window {
    id: root

    property string message: ""
    property bool isError: false
    // The archive the result is about, named in the title.
    property string archiveName: ""
    // What a success made (a file, or the folder extracted into): "Open folder" shows it.
    property string revealPath: ""

    signal closed()

    readonly property int contentMargin: 22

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

    title: archiveName === "" ? qsTr("Nuvrel") : archiveName + " \u2014 " + qsTr("Nuvrel")
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    visible: false
    color: colorSurface
    width: 380
    minimumWidth: 380
    maximumWidth: 380

    // The height follows the wrapped message.
    function applyFixedSize() {
        const h = Math.round(content.implicitHeight)
        maximumHeight = 16777215
        minimumHeight = h
        maximumHeight = h
        height = h
    }

    function dismiss() {
        hide()
        closed()
    }

    function dismissByKey(event) {
        if (!event.isAutoRepeat)
            dismiss()
    }

    // The window stays: the program ends only when the user has said OK.
    function reveal() {
        PackController.showInFolder(revealPath)
    }

    onMessageChanged: Qt.callLater(applyFixedSize)
    onVisibleChanged: {
        if (visible) {
            // The ring shows at once: Return answers with the button it marks.
            okButton.forceActiveFocus(Qt.TabFocusReason)
            Qt.callLater(applyFixedSize)
        }
    }
    Component.onCompleted: applyFixedSize()

    // The close button dismisses. A close request while hidden comes from the application
    // shutting down and is let through.
    onClosing: (close) => {
        if (!visible)
            return
        close.accepted = false
        dismiss()
    }

    // Laid out with anchors rather than positioners, so that the implicit height follows the
    // wrapped message at once and not only after the next polish.
    Item {
        id: content
        width: parent.width
        implicitHeight: header.height + divider.height + footer.height
        // Whatever reflows the text later (a font that arrives, a note added) resizes the window.
        onImplicitHeightChanged: Qt.callLater(root.applyFixedSize)

        Accessible.role: Accessible.AlertMessage
        Accessible.name: root.isError ? qsTr("Error") : qsTr("Done")
        Accessible.description: root.message

        // OK is the only answer: Return, Enter and Escape all dismiss. A key still held down from
        // the password window repeats into this one; its repeats are no answer.
        Keys.onReturnPressed: (event) => root.dismissByKey(event)
        Keys.onEnterPressed: (event) => root.dismissByKey(event)
        Keys.onEscapePressed: (event) => root.dismissByKey(event)

        Item {
            id: header
            width: parent.width
            height: Math.max(30, messageText.implicitHeight) + 2 * root.contentMargin

            Rectangle {
                id: disc
                objectName: "statusDisc"
                x: root.contentMargin
                y: root.contentMargin
                width: 30
                height: 30
                radius: 15
                color: root.isError ? "#fdecec" : "#eaf6ee"
                Accessible.ignored: true // the dialog's name says it

                Icon {
                    objectName: "statusIcon"
                    anchors.centerIn: parent
                    name: root.isError ? "x" : "check"
                    color: root.isError ? "#e05656" : root.colorSuccess
                    size: 17
                    strokeWidth: 2.4
                }
            }

            Text {
                id: messageText
                objectName: "messageText"
                anchors.left: disc.right
                anchors.leftMargin: 12
                anchors.right: parent.right
                anchors.rightMargin: root.contentMargin
                y: root.contentMargin
                height: Math.max(30, implicitHeight)
                verticalAlignment: Text.AlignVCenter
                text: root.message
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: root.colorTextPrimary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Rectangle {
            id: divider
            anchors.top: header.bottom
            width: parent.width
            height: 1
            color: root.colorBorder
        }

        Item {
            id: footer
            anchors.top: divider.bottom
            width: parent.width
            height: okButton.height + 24

            Row {
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                Button {
                    id: openButton
                    objectName: "openFolderButton"
                    visible: root.revealPath !== "" && !root.isError
                    height: 34
                    leftPadding: 14
                    rightPadding: 14
                    text: qsTr("Open folder")
                    onClicked: root.reveal()
                    Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) root.reveal() }
                    Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) root.reveal() }
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    Accessible.description: qsTr("Shows the result in the file manager")
                    Accessible.onPressAction: root.reveal()
                    background: Rectangle {
                        radius: 8
                        color: openButton.hovered ? root.colorHoverBg : root.colorSurface
                        border.width: openButton.visualFocus ? 2 : 1
                        border.color: openButton.visualFocus ? root.colorPrimary : root.colorBorder
                    }
                    contentItem: Text {
                        text: openButton.text
                        color: root.colorTextPrimary
                        font.pixelSize: 14
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }

                Button {
                    id: okButton
                    objectName: "okButton"
                    width: 88
                    height: 34
                    text: qsTr("OK")
                    onClicked: root.dismiss()
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    Accessible.onPressAction: root.dismiss()
                    background: Rectangle {
                        radius: 8
                        color: okButton.hovered ? root.colorPrimaryHover : root.colorPrimary
                        Behavior on color { ColorAnimation { duration: 120 } }
                        // The ring around the button, in the primary colour, off the white.
                        Rectangle {
                            anchors.fill: parent
                            anchors.margins: -3
                            radius: 10
                            color: "transparent"
                            border.width: 2
                            border.color: root.colorPrimary
                            visible: okButton.visualFocus
                        }
                    }
                    contentItem: Text {
                        text: okButton.text
                        color: "white"
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }
    }
}
