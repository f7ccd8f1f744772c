import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Nuvrel 1.0

// Changes the vault's master password: the current one, then the new one twice. Only the
// vault's key is re-encrypted; the packages and their records stay as they are.
Window {
    id: root

    readonly property int contentMargin: 24
    readonly property int verticalSpacing: 10
    readonly property int labelHeight: 20
    readonly property int inputHeight: 40
    readonly property int okButtonHeight: 40

    readonly property color colorPrimary: "#5b7fe2"
    readonly property color colorPrimaryHover: "#4a6bd4"
    readonly property color colorBorder: "#e2e6ea"
    readonly property color colorFocusBorder: "#5b7fe2"
    readonly property color colorTextPrimary: "#1a1d23"
    readonly property color colorTextSecondary: "#6b7280"
    readonly property color colorError: "#d14343"

    property string error: ""

    signal changed()

    title: qsTr("Change Master Password")
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    visible: false
    color: "#ffffff"
    width: 340
    minimumWidth: 340
    maximumWidth: 340
    // As tall as the contents, a message of several lines included, never taller than the
    // screen leaves; the rest scrolls.
    readonly property int contentHeight: Math.ceil(column.implicitHeight) + 2 * contentMargin
    property int screenRoom: Screen.desktopAvailableHeight > 0
                             ? Screen.desktopAvailableHeight - 48 : 16777215
    readonly property int dialogHeight: Math.min(Math.max(360, contentHeight),
                                                 Math.max(120, screenRoom))
    height: dialogHeight
    minimumHeight: dialogHeight
    maximumHeight: dialogHeight

    function clear() {
        currentField.text = ""
        newField.text = ""
        confirmField.text = ""
    }

    function submit() {
        if (newField.text === "") {
            error = qsTr("Please enter a master password.")
            return
        }
        if (newField.text !== confirmField.text) {
            error = qsTr("The two passwords do not match.")
            return
        }
        const refusal = strength.refusal(newField.text, okButton.text)
        if (refusal !== "") {
            error = refusal
            return
        }
        if (!VaultAuth.changeMasterPassword(currentField.text, newField.text)) {
            error = VaultAuth.lastError !== "" ? VaultAuth.lastError
                                               : qsTr("Incorrect master password.")
            currentField.forceActiveFocus()
            currentField.selectAll()
            return
        }
        clear()
        changed()
        hide()
    }

    onVisibleChanged: {
        error = ""
        clear()
        strength.reset()
        if (visible)
            currentField.forceActiveFocus()
    }

    component FieldLabel: Text {
        width: parent.width
        height: Math.max(root.labelHeight, implicitHeight)
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: 12
        font.weight: Font.DemiBold
        font.letterSpacing: 0.3
        color: root.colorTextSecondary
    }

    component MasterField: SecretField {
        id: field
        width: parent.width
        height: root.inputHeight
        color: root.colorTextPrimary
        borderColor: root.colorBorder
        focusBorderColor: root.colorFocusBorder
        onTextEdited: root.error = ""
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
        Accessible.description: qsTr("Type the current master password, then the new one twice.")

        Column {
            id: column
            x: root.contentMargin
            y: root.contentMargin
            width: scroller.width - 2 * root.contentMargin
            spacing: root.verticalSpacing

            // Keys that no field took: Return and Enter are OK, Escape cancels like the close button.
            Keys.onReturnPressed: root.submit()
            Keys.onEnterPressed: root.submit()
            Keys.onEscapePressed: root.hide()

            FieldLabel { text: qsTr("Current master password") }
            MasterField {
                id: currentField
                objectName: "currentField"
                Accessible.name: qsTr("Current master password")
            }

            FieldLabel { text: qsTr("New master password") }
            MasterField {
                id: newField
                objectName: "newField"
                Accessible.name: qsTr("New master password")
            }
            PasswordStrength {
                id: strength
                objectName: "strength"
                width: parent.width
                password: newField.text
            }

            FieldLabel { text: qsTr("Confirm new master password") }
            MasterField {
                id: confirmField
                objectName: "confirmField"
                Accessible.name: qsTr("Confirm new master password")
            }

            Text {
                objectName: "errorText"
                width: parent.width
                height: Math.max(root.labelHeight, implicitHeight)
                text: root.error
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
                font.pixelSize: 12
                color: root.colorError
            }

            // Cancel beside Change; Escape does the same.
            Row {
                width: parent.width
                spacing: 10

                Button {
                    id: cancelButton
                    objectName: "cancelButton"
                    width: (parent.width - 10) / 2
                    height: root.okButtonHeight
                    text: qsTr("Cancel")
                    flat: true
                    Accessible.name: text
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onClicked: root.hide()
                    DesktopVaultPage.FocusRing { control: cancelButton }
                }

                Button {
                    id: okButton
                    objectName: "okButton"
                    width: (parent.width - 10) / 2
                    height: root.okButtonHeight
                    text: qsTr("Change")
                    Accessible.name: text
                    Accessible.description: qsTr("Changes the master password")
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onClicked: root.submit()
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
