import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Nuvrel 1.0

// Asks for the password of a new package (pack mode) or of an existing archive (unlock mode),
// offering the saved passwords and remembering the last choice in UserData.lastIndex.
Window {
    id: root

    property bool isForPack: true
    // Used once: put into the password field at the next showing, then cleared.
    property string prefillPassword: ""
    property string promptName: ""
    property string enteredPassword: ""
    // Whether OK copied the password to the clipboard (a generated one).
    property bool passwordCopied: false
    // The password fields show their text: on by default while a generated password is in use,
    // so that the user sees what the clipboard will hold.
    property bool passwordVisible: false

    signal accepted()
    signal rejected()

    readonly property int contentMargin: 24
    readonly property int verticalSpacing: 14
    readonly property int okTopMargin: 4
    readonly property int labelHeight: 20
    readonly property int inputHeight: 40
    readonly property int buttonHeight: 38
    readonly property int okButtonHeight: 40

    readonly property color colorPrimary: "#5b7fe2"
    readonly property color colorPrimaryHover: "#4a6bd4"
    readonly property color colorBorder: "#e2e6ea"
    readonly property color colorFocusBorder: "#5b7fe2"
    readonly property color colorTextPrimary: "#1a1d23"
    readonly property color colorTextSecondary: "#6b7280"
    readonly property color colorHoverBg: "#f5f7fa"

    // A generated password fills both fields: the confirmation is hidden, Copy Password shown.
    property bool randomInUse: false
    readonly property bool confirmShown: isForPack && !randomInUse

    readonly property int labelCount: 2 + (confirmShown ? 1 : 0)
    readonly property int inputCount: 2 + (confirmShown ? 1 : 0)
    readonly property int buttonCount: (isForPack ? 1 : 0) + (randomInUse ? 1 : 0)
    // The note under the fields, as wrapped at the dialog's width.
    readonly property int noteHeight: randomInUse ? Math.ceil(copyNote.implicitHeight) : 0
    readonly property int dialogHeight: 2 * contentMargin + okTopMargin + okButtonHeight
                                        + labelCount * labelHeight + inputCount * inputHeight
                                        + buttonCount * buttonHeight
                                        + (randomInUse ? noteHeight + verticalSpacing : 0)
                                        + (labelCount + inputCount + buttonCount) * verticalSpacing

    title: qsTr("Password")
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    visible: false
    color: "#ffffff"
    width: 360
    minimumWidth: 360
    maximumWidth: 360

    function generateRandomPassword() {
        return AppBackend.generateRandomPassword()
    }

    // Releasing the old clamp first keeps it from pinning the window to the previous layout.
    function applyFixedSize() {
        maximumHeight = 16777215
        minimumHeight = dialogHeight
        maximumHeight = dialogHeight
        height = dialogHeight
    }

    function useRandomPassword() {
        const password = generateRandomPassword()
        choices.currentIndex = 0
        settingText = true
        passwordField.text = password
        confirmField.text = password
        settingText = false
        randomInUse = true
        passwordVisible = true
    }

    // Text put into the fields by the dialog itself, as opposed to typed by the user.
    property bool settingText: false

    // The user types a password of their own: the generated one no longer applies, and the
    // confirmation shows, empty, to be typed as well.
    function leaveRandomMode() {
        if (!randomInUse || settingText)
            return
        randomInUse = false
        passwordVisible = false
        choices.currentIndex = -1
        confirmField.text = ""
        applyFixedSize()
    }

    function initialise() {
        settingText = true
        passwordField.text = ""
        confirmField.text = ""
        settingText = false
        randomInUse = false
        passwordVisible = false
        passwordCopied = false

        const model = UserData.passwordModel
        const names = isForPack ? [qsTr("Random Password")] : []
        for (let i = 0; i < model.count; ++i)
            names.push(model.nameAt(i))
        choices.model = names
        choices.currentIndex = -1

        const last = UserData.lastIndex
        if (isForPack) {
            if (last >= 0 && last < names.length) {
                choices.currentIndex = last
                if (last === 0) {
                    useRandomPassword()
                } else {
                    settingText = true
                    passwordField.text = model.passwordAt(last - 1)
                    confirmField.text = passwordField.text
                    settingText = false
                }
            }
        } else {
            const j = last - 1
            if (j >= 0 && j < names.length) {
                choices.currentIndex = j
                passwordField.text = model.passwordAt(j)
            }
        }

        if (prefillPassword !== "") {
            passwordField.text = prefillPassword
            prefillPassword = ""
        }
        passwordField.forceActiveFocus()
        applyFixedSize()
    }

    function choose(index) {
        if (isForPack && index === 0) {
            useRandomPassword()
        } else {
            const k = isForPack ? index - 1 : index
            if (k >= 0) {
                settingText = true
                passwordField.text = UserData.passwordModel.passwordAt(k)
                if (isForPack)
                    confirmField.text = passwordField.text
                settingText = false
            }
            randomInUse = false
            passwordVisible = false
        }
        applyFixedSize()
    }

    function acceptUnlessListOpen(event) {
        if (choices.popup.visible)
            event.accepted = false
        else
            validateAndAccept()
    }

    function warn(message) {
        AppBackend.showMessageBox("", message, "warning")
    }

    function validateAndAccept() {
        const password = passwordField.text
        if (password === "") {
            warn(qsTr("Input password please!"))
            return
        }
        if (isForPack) {
            if (password !== confirmField.text) {
                warn(qsTr("Password must be the same as confirm!"))
                return
            }
            passwordCopied = randomInUse
            if (randomInUse)
                AppBackend.copyToClipboard(password)
            // A password typed by hand is no choice to remember: the next dialog opens as this
            // one did.
            if (choices.currentIndex >= 0)
                UserData.setLastIndex(choices.currentIndex)
        } else {
            UserData.setLastIndex(choices.currentIndex + 1)
        }
        enteredPassword = password
        accepted()
        hide()
    }

    onVisibleChanged: {
        if (visible)
            initialise()
    }

    // The close button declines. A close request while hidden comes from the application
    // shutting down and is let through.
    onClosing: (close) => {
        if (!visible)
            return
        close.accepted = false
        hide()
        rejected()
    }

    Component.onCompleted: applyFixedSize()

    Column {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: root.contentMargin
        spacing: root.verticalSpacing

        // Keys that no field or open list took: Return and Enter are OK; Escape declines, as
        // the close button does.
        Keys.onReturnPressed: root.validateAndAccept()
        Keys.onEnterPressed: root.validateAndAccept()
        Keys.onEscapePressed: root.close()

        Text {
            text: qsTr("Choose saved password")
            width: parent.width
            height: root.labelHeight
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 12
            font.weight: Font.DemiBold
            font.letterSpacing: 0.3
            color: root.colorTextSecondary
        }

        ComboBox {
            id: choices
            objectName: "choices"
            width: parent.width
            height: root.inputHeight
            onActivated: (index) => root.choose(index)
            // The closed list would swallow Return; there it means OK, as in the fields. On the
            // open list it chooses the highlighted entry.
            Keys.onReturnPressed: (event) => root.acceptUnlessListOpen(event)
            Keys.onEnterPressed: (event) => root.acceptUnlessListOpen(event)
            background: Rectangle {
                color: "#ffffff"
                radius: 8
                border.width: choices.activeFocus ? 2 : 1
                border.color: choices.activeFocus ? root.colorFocusBorder : root.colorBorder
                Behavior on border.color { ColorAnimation { duration: 150 } }
            }
        }

        Text {
            id: passwordLabel
            objectName: "passwordLabel"
            width: parent.width
            height: root.labelHeight
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 12
            font.weight: Font.DemiBold
            font.letterSpacing: 0.3
            color: root.colorTextSecondary
            text: !root.isForPack && root.promptName !== ""
                  ? qsTr("Password for \"%1\"").arg(root.promptName) : qsTr("Password")
            elide: Text.ElideMiddle
        }

        TextField {
            id: passwordField
            objectName: "passwordField"
            width: parent.width
            height: root.inputHeight
            echoMode: root.passwordVisible ? TextInput.Normal : TextInput.Password
            selectByMouse: true
            font.pixelSize: 13
            leftPadding: 12
            rightPadding: 12 + showButton.width
            onTextChanged: root.leaveRandomMode()
            Accessible.name: passwordLabel.text
            // From the password straight to its confirmation; the Show button comes after both.
            KeyNavigation.tab: root.confirmShown ? confirmField : showButton

            ToolButton {
                id: showButton
                objectName: "showButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 64
                height: parent.height - 4
                focusPolicy: Qt.TabFocus
                KeyNavigation.tab: root.isForPack ? randomButton : cancelButton
                text: root.passwordVisible ? qsTr("Hide") : qsTr("Show")
                font.pixelSize: 12
                onClicked: root.passwordVisible = !root.passwordVisible
                Accessible.name: root.passwordVisible ? qsTr("Hide password") : qsTr("Show password")
            }
            verticalAlignment: TextInput.AlignVCenter
            color: root.colorTextPrimary
            background: Rectangle {
                color: "#ffffff"
                radius: 8
                border.width: passwordField.activeFocus ? 2 : 1
                border.color: passwordField.activeFocus ? root.colorFocusBorder : root.colorBorder
                Behavior on border.color { ColorAnimation { duration: 150 } }
            }
        }

        Text {
            text: qsTr("Confirm")
            visible: root.confirmShown
            width: parent.width
            height: root.labelHeight
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 12
            font.weight: Font.DemiBold
            font.letterSpacing: 0.3
            color: root.colorTextSecondary
        }

        TextField {
            id: confirmField
            objectName: "confirmField"
            visible: root.confirmShown
            width: parent.width
            height: root.inputHeight
            echoMode: root.passwordVisible ? TextInput.Normal : TextInput.Password
            Accessible.name: qsTr("Confirm")
            KeyNavigation.tab: showButton
            selectByMouse: true
            font.pixelSize: 13
            leftPadding: 12
            rightPadding: 12
            verticalAlignment: TextInput.AlignVCenter
            color: root.colorTextPrimary
            background: Rectangle {
                color: "#ffffff"
                radius: 8
                border.width: confirmField.activeFocus ? 2 : 1
                border.color: confirmField.activeFocus ? root.colorFocusBorder : root.colorBorder
                Behavior on border.color { ColorAnimation { duration: 150 } }
            }
        }

        Button {
            id: randomButton
            objectName: "randomButton"
            width: parent.width
            height: root.buttonHeight
            visible: root.isForPack
            text: qsTr("Random Password")
            onClicked: {
                root.useRandomPassword()
                root.applyFixedSize()
            }
            background: Rectangle {
                radius: 8
                color: randomButton.hovered ? root.colorHoverBg : "#ffffff"
                border.width: 1
                border.color: root.colorBorder
                Behavior on color { ColorAnimation { duration: 150 } }
            }
            contentItem: Text {
                text: randomButton.text
                color: root.colorTextPrimary
                font.pixelSize: 13
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }

        Text {
            id: copyNote
            objectName: "copyNote"
            visible: root.randomInUse
            width: parent.width
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: root.colorTextSecondary
            text: qsTr("This generated password is copied to the clipboard when you press OK, and kept with the package in the vault.")
            onImplicitHeightChanged: Qt.callLater(root.applyFixedSize)
        }

        Button {
            id: copyButton
            objectName: "copyButton"
            visible: root.randomInUse
            width: parent.width
            height: root.buttonHeight
            text: qsTr("Copy Password")
            onClicked: {
                AppBackend.copyToClipboard(passwordField.text)
                AppBackend.showMessageBox("", qsTr("Password copied!"))
            }
            background: Rectangle {
                radius: 8
                color: copyButton.hovered ? root.colorPrimaryHover : root.colorPrimary
                Behavior on color { ColorAnimation { duration: 150 } }
            }
            contentItem: Text {
                text: copyButton.text
                color: "white"
                font.pixelSize: 13
                font.weight: Font.Medium
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }

        Item {
            width: parent.width
            height: root.okTopMargin + root.okButtonHeight

            Button {
                id: cancelButton
                objectName: "cancelButton"
                y: root.okTopMargin
                width: (parent.width - 10) / 2
                height: root.okButtonHeight
                text: qsTr("Cancel")
                onClicked: root.close()
                background: Rectangle {
                    radius: 8
                    color: cancelButton.hovered ? root.colorHoverBg : "#ffffff"
                    border.width: 1
                    border.color: root.colorBorder
                }
                contentItem: Text {
                    text: cancelButton.text
                    color: root.colorTextPrimary
                    font.pixelSize: 14
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }

            Button {
                id: okButton
                objectName: "okButton"
                y: root.okTopMargin
                x: cancelButton.width + 10
                width: (parent.width - 10) / 2
                height: root.okButtonHeight
                text: qsTr("OK")
                onClicked: root.validateAndAccept()
                background: Rectangle {
                    radius: 8
                    color: okButton.hovered ? root.colorPrimaryHover : root.colorPrimary
                    Behavior on color { ColorAnimation { duration: 150 } }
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
