import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Nuvrel 1.0

// Asks for a name and a password to add to the saved passwords.
Window {
    id: root

    property string passwordName: ""
    property string passwordValue: ""

    signal accepted()

    readonly property int contentMargin: 24
    readonly property int verticalSpacing: 14
    readonly property int okTopMargin: 4
    readonly property int labelHeight: 20
    readonly property int inputHeight: 40
    readonly property int okButtonHeight: 40

    readonly property color colorPrimary: "#5b7fe2"
    readonly property color colorPrimaryHover: "#4a6bd4"
    readonly property color colorBorder: "#e2e6ea"
    readonly property color colorFocusBorder: "#5b7fe2"
    readonly property color colorTextPrimary: "#1a1d23"
    readonly property color colorTextSecondary: "#6b7280"

    title: qsTr("Add password")
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    visible: false
    color: "#ffffff"
    width: 340
    minimumWidth: 340
    maximumWidth: 340
    // As tall as the contents (356 at the default font), never taller than the screen leaves;
    // the rest scrolls.
    readonly property int contentHeight: Math.ceil(column.implicitHeight) + 2 * contentMargin
    property int screenRoom: Screen.desktopAvailableHeight > 0
                             ? Screen.desktopAvailableHeight - 48 : 16777215
    readonly property int dialogHeight: Math.min(contentHeight, Math.max(120, screenRoom))
    height: dialogHeight
    minimumHeight: dialogHeight
    maximumHeight: dialogHeight

    function warn(message) {
        AppBackend.showMessageBox("", message, "warning")
    }

    // Texts are kept as typed; an existing name is not checked for.
    function validateAndAccept() {
        if (nameField.text === "") {
            warn(qsTr("Input password name please!"))
            return
        }
        if (passwordField.text === "") {
            warn(qsTr("Input password please!"))
            return
        }
        // One line each in the saved file: a line break or NUL would cut it at the next read.
        if (/[\n\r\0]/.test(nameField.text) || /[\n\r\0]/.test(passwordField.text)) {
            warn(qsTr("A saved password and its name cannot hold line breaks or NUL characters."))
            return
        }
        if (passwordField.text !== confirmField.text) {
            warn(qsTr("Password must be the same as confirm!"))
            return
        }
        passwordName = nameField.text
        passwordValue = passwordField.text
        accepted()
        hide()
    }

    onVisibleChanged: {
        if (visible) {
            nameField.text = ""
            passwordField.text = ""
            confirmField.text = ""
            nameField.forceActiveFocus()
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: root.contentHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height
        ScrollBar.vertical: ScrollBar { policy: scroller.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }
        Accessible.role: Accessible.Dialog
        Accessible.name: root.title
        Accessible.description: qsTr("Give the password a name to find it by, then type it twice.")

        Column {
            id: column
            x: root.contentMargin
            y: root.contentMargin
            width: scroller.width - 2 * root.contentMargin
            spacing: root.verticalSpacing

            // Keys that no field took: Return and Enter are OK, Escape cancels like the close button.
            Keys.onReturnPressed: root.validateAndAccept()
            Keys.onEnterPressed: root.validateAndAccept()
            Keys.onEscapePressed: root.hide()

            Text {
                id: nameLabel
                text: qsTr("Password Name")
                width: parent.width
                height: Math.max(root.labelHeight, implicitHeight)
                wrapMode: Text.Wrap
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 12
                font.weight: Font.DemiBold
                font.letterSpacing: 0.3
                color: root.colorTextSecondary
            }

            TextField {
                id: nameField
                objectName: "nameField"
                Accessible.name: nameLabel.text
                width: parent.width
                height: root.inputHeight
                echoMode: TextInput.Normal
                selectByMouse: true
                font.pixelSize: 13
                leftPadding: 12
                rightPadding: 12
                verticalAlignment: TextInput.AlignVCenter
                color: root.colorTextPrimary
                background: Rectangle {
                    color: "#ffffff"
                    radius: 8
                    border.width: nameField.activeFocus ? 2 : 1
                    border.color: nameField.activeFocus ? root.colorFocusBorder : root.colorBorder
                    Behavior on border.color { ColorAnimation { duration: 150 } }
                }
            }

            Text {
                id: passwordLabel
                text: qsTr("Password")
                width: parent.width
                height: Math.max(root.labelHeight, implicitHeight)
                wrapMode: Text.Wrap
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 12
                font.weight: Font.DemiBold
                font.letterSpacing: 0.3
                color: root.colorTextSecondary
            }

            SecretField {
                id: passwordField
                objectName: "passwordField"
                Accessible.name: passwordLabel.text
                width: parent.width
                height: root.inputHeight
                color: root.colorTextPrimary
                borderColor: root.colorBorder
                focusBorderColor: root.colorFocusBorder
            }

            Text {
                id: confirmLabel
                text: qsTr("Confirm Password")
                width: parent.width
                height: Math.max(root.labelHeight, implicitHeight)
                wrapMode: Text.Wrap
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 12
                font.weight: Font.DemiBold
                font.letterSpacing: 0.3
                color: root.colorTextSecondary
            }

            SecretField {
                id: confirmField
                objectName: "confirmField"
                Accessible.name: confirmLabel.text
                width: parent.width
                height: root.inputHeight
                color: root.colorTextPrimary
                borderColor: root.colorBorder
                focusBorderColor: root.colorFocusBorder
            }

            Item {
                width: parent.width
                height: root.okTopMargin + root.okButtonHeight

                Button {
                    id: okButton
                    objectName: "okButton"
                    y: root.okTopMargin
                    width: parent.width
                    height: root.okButtonHeight
                    text: qsTr("OK")
                    Accessible.name: text
                    Accessible.description: qsTr("Adds the password to the saved passwords")
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onClicked: root.validateAndAccept()
                    background: Rectangle {
                        radius: 8
                        color: okButton.hovered ? root.colorPrimaryHover : root.colorPrimary
                        Behavior on color { ColorAnimation { duration: 150 } }
                        DesktopVaultPage.FocusRing { control: okButton }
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
