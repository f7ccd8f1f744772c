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
    // Unlocking the package at this path: a password it does not take is refused here and asked
    // again, selected so that typing replaces it.
    property string verifyPath: ""
    property bool wrongPassword: false
    // Sealed saved passwords wait for the master password: the window asks for it first, and
    // "Skip" turns it into the ordinary prompt for the archive's own password.
    property bool askMaster: false
    property bool wrongMaster: false
    property string enteredMaster: ""
    // Skipped: the saved passwords stay sealed and cannot fill the field, so none is offered.
    property bool choicesSealed: false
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

    // Unlock mode has nothing to offer without saved passwords: the list and its label go.
    property bool hasChoices: true
    readonly property bool choicesShown: !askMaster && !choicesSealed && (isForPack || hasChoices)

    // What the contents need, wrapped texts included, and what the screen leaves for them: the
    // window takes the smaller and scrolls the rest.
    // Cancel and OK stay below the part that scrolls, always in sight.
    readonly property int scrolledHeight: Math.ceil(column.implicitHeight) + contentMargin
                                          + verticalSpacing
    readonly property int footerHeight: okTopMargin + okButtonHeight + contentMargin
    readonly property int contentHeight: scrolledHeight + footerHeight
    property int screenRoom: Screen.desktopAvailableHeight > 0
                             ? Screen.desktopAvailableHeight - 48 : 16777215
    readonly property int dialogHeight: Math.min(contentHeight, Math.max(120, screenRoom))

    // Named for what it is asked for, among other windows in a task switcher.
    title: isForPack ? qsTr("Password for the new package")
                     : promptName !== "" ? qsTr("Password for \"%1\"").arg(promptName)
                                         : qsTr("Password")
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
        column.forceLayout()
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
        enteredMaster = ""
        if (askMaster) {
            masterField.text = ""
            masterField.forceActiveFocus()
            applyFixedSize()
            return
        }
        wrongPassword = false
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
        hasChoices = names.length > 0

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
        // A password offered for unlocking is replaced by typing.
        if (!isForPack)
            passwordField.selectAll()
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

    // The archive's own password is typed instead; the master password is not asked again.
    function skipMaster() {
        masterField.text = ""
        askMaster = false
        choicesSealed = true
        initialise()
    }

    function validateAndAccept() {
        if (askMaster) {
            if (masterField.text === "") {
                warn(qsTr("Please enter a master password."))
                return
            }
            enteredMaster = masterField.text
            masterField.text = ""
            accepted()
            hide()
            return
        }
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
            if (verifyPath !== "" && !PackController.passwordOpens(verifyPath, password)) {
                wrongPassword = true
                passwordField.forceActiveFocus()
                passwordField.selectAll()
                return
            }
            if (choicesShown)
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
    // A text that wraps anew (a translation, a longer note) resizes the window.
    onContentHeightChanged: Qt.callLater(applyFixedSize)
    onScreenRoomChanged: Qt.callLater(applyFixedSize)
    // The control that takes the keyboard is scrolled into view when the window is too short.
    onActiveFocusItemChanged: Qt.callLater(() => scroller.reveal(activeFocusItem))

    component FieldLabel: Text {
        width: parent.width
        height: Math.max(root.labelHeight, implicitHeight)
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        font.pixelSize: 12
        font.weight: Font.DemiBold
        font.letterSpacing: 0.3
        color: root.colorTextSecondary
    }

    component PackageField: SecretField {
        id: field
        width: parent.width
        height: root.inputHeight
        echoMode: root.passwordVisible ? TextInput.Normal : TextInput.Password
        color: root.colorTextPrimary
        borderColor: root.colorBorder
        focusBorderColor: root.colorFocusBorder
    }

    // Return presses the focused button, as Space does.
    component DialogButton: Button {
        id: control
        property bool primary: false
        property int textSize: 13
        font.pixelSize: textSize
        Accessible.role: Accessible.Button
        Accessible.name: text
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        ToolTip.visible: hovered && buttonText.truncated
        ToolTip.text: text
        ToolTip.delay: 600
        background: Rectangle {
            radius: 8
            color: control.primary ? (control.hovered ? root.colorPrimaryHover : root.colorPrimary)
                                   : (control.hovered ? root.colorHoverBg : "#ffffff")
            border.width: control.primary ? 0 : 1
            border.color: root.colorBorder
            Behavior on color { ColorAnimation { duration: 150 } }
            DesktopVaultPage.FocusRing { control: control }
        }
        contentItem: Text {
            id: buttonText
            text: control.text
            color: control.primary ? "white" : root.colorTextPrimary
            font.pixelSize: control.textSize
            font.weight: control.primary ? Font.Medium : Font.Normal
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }

    Flickable {
        id: scroller
        objectName: "scroller"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: footer.top
        contentWidth: width
        contentHeight: root.scrolledHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height
        ScrollBar.vertical: ScrollBar { policy: scroller.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

        Accessible.role: Accessible.Dialog
        Accessible.name: root.title
        Accessible.description: root.isForPack ? qsTr("Choose or type the password for the new package.")
                                               : qsTr("Type or choose the password that opens the archive.")

        function reveal(item) {
            if (!item || !interactive || !root.visible)
                return
            let inside = item
            while (inside && inside !== contentItem)
                inside = inside.parent
            if (!inside)
                return
            const top = item.mapToItem(contentItem, 0, 0).y - 8
            const bottom = top + item.height + 16
            if (top < contentY)
                contentY = Math.max(0, top)
            else if (bottom > contentY + height)
                contentY = Math.min(contentHeight - height, bottom - height)
        }

        Column {
            id: column
            x: root.contentMargin
            y: root.contentMargin
            width: scroller.width - 2 * root.contentMargin
            spacing: root.verticalSpacing

            // Keys that no field, button or open list took: Return and Enter are OK; Escape
            // declines, as the close button does.
            Keys.onReturnPressed: root.validateAndAccept()
            Keys.onEnterPressed: root.validateAndAccept()
            Keys.onEscapePressed: root.close()

            Text {
                objectName: "masterNote"
                width: parent.width
                visible: root.askMaster
                text: qsTr("Your saved passwords are sealed. Enter the master password to try them on this archive, or skip to type the archive's password.")
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: root.colorTextSecondary
            }

            FieldLabel {
                id: masterLabel
                visible: root.askMaster
                text: qsTr("Master password")
            }

            SecretField {
                id: masterField
                objectName: "masterField"
                visible: root.askMaster
                Accessible.name: masterLabel.text
                Accessible.description: qsTr("Opens the sealed saved passwords")
                KeyNavigation.tab: skipButton
                KeyNavigation.backtab: okButton
            }

            Text {
                objectName: "wrongMasterText"
                width: parent.width
                visible: root.askMaster && root.wrongMaster
                text: qsTr("Incorrect master password.")
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: "#d14343"
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            DialogButton {
                id: skipButton
                objectName: "skipButton"
                visible: root.askMaster
                width: parent.width
                height: root.buttonHeight
                text: qsTr("Skip")
                Accessible.description: qsTr("Type the archive's password instead")
                KeyNavigation.tab: cancelButton
                KeyNavigation.backtab: masterField
                onClicked: root.skipMaster()
            }

            FieldLabel {
                id: choicesLabel
                visible: root.choicesShown
                text: qsTr("Choose saved password")
            }

            ComboBox {
                id: choices
                objectName: "choices"
                visible: root.choicesShown
                width: parent.width
                height: root.inputHeight
                font.pixelSize: 13
                onActivated: (index) => root.choose(index)
                Accessible.name: choicesLabel.text
                KeyNavigation.backtab: okButton
                // The closed list would swallow Return; there it means OK, as in the fields. On the
                // open list it chooses the highlighted entry.
                Keys.onReturnPressed: (event) => root.acceptUnlessListOpen(event)
                Keys.onEnterPressed: (event) => root.acceptUnlessListOpen(event)
                // A long name is cut with an ellipsis and shown whole on hover.
                contentItem: Text {
                    id: choiceText
                    objectName: "choiceText"
                    leftPadding: 4
                    text: choices.displayText
                    font: choices.font
                    color: root.colorTextPrimary
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                }
                HoverHandler { id: choicesHover }
                ToolTip {
                    id: choiceTip
                    objectName: "choiceTip"
                    visible: choicesHover.hovered && choiceText.truncated && !choices.popup.visible
                    text: choices.displayText
                    delay: 600
                }
                delegate: ItemDelegate {
                    id: choiceRow
                    required property int index
                    required property var modelData
                    width: choices.width
                    text: modelData
                    font: choices.font
                    highlighted: choices.highlightedIndex === index
                    Accessible.name: modelData
                    contentItem: Text {
                        id: choiceRowText
                        text: choiceRow.text
                        font: choiceRow.font
                        color: root.colorTextPrimary
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                    }
                    ToolTip.visible: (hovered || highlighted) && choiceRowText.truncated
                    ToolTip.text: modelData
                    ToolTip.delay: 600
                }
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
                visible: !root.askMaster
                width: parent.width
                height: root.labelHeight
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 12
                font.weight: Font.DemiBold
                font.letterSpacing: 0.3
                color: root.colorTextSecondary
                textFormat: Text.PlainText
                text: !root.isForPack && root.promptName !== ""
                      ? qsTr("Password for \"%1\"").arg(root.promptName) : qsTr("Password")
                // An archive's name may be long: cut in the middle, whole on hover.
                elide: Text.ElideMiddle
                HoverHandler { id: passwordLabelHover }
                ToolTip.visible: passwordLabelHover.hovered && truncated
                ToolTip.text: text
                ToolTip.delay: 600
            }

            PackageField {
                id: passwordField
                objectName: "passwordField"
                visible: !root.askMaster
                rightPadding: 12 + showButton.width
                onTextChanged: root.leaveRandomMode()
                Accessible.name: passwordLabel.text
                // From the password straight to its confirmation; the Show button comes after both.
                KeyNavigation.tab: root.confirmShown ? confirmField : showButton
                KeyNavigation.backtab: root.choicesShown ? choices : okButton

                ToolButton {
                    id: showButton
                    objectName: "showButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 64
                    height: parent.height - 4
                    focusPolicy: Qt.TabFocus
                    KeyNavigation.tab: root.isForPack ? randomButton : cancelButton
                    KeyNavigation.backtab: root.confirmShown ? confirmField : passwordField
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    text: root.passwordVisible ? qsTr("Hide") : qsTr("Show")
                    font.pixelSize: 12
                    onClicked: root.passwordVisible = !root.passwordVisible
                    Accessible.role: Accessible.Button
                    Accessible.name: root.passwordVisible ? qsTr("Hide password") : qsTr("Show password")
                    ToolTip.visible: hovered
                    ToolTip.text: Accessible.name
                    ToolTip.delay: 600
                    DesktopVaultPage.FocusRing { control: showButton; anchors.margins: -1; radius: 6 }
                }
            }

            FieldLabel {
                id: confirmLabel
                visible: root.confirmShown
                text: qsTr("Confirm")
            }

            PackageField {
                id: confirmField
                objectName: "confirmField"
                visible: root.confirmShown
                Accessible.name: confirmLabel.text
                KeyNavigation.tab: showButton
                KeyNavigation.backtab: passwordField
            }

            Text {
                objectName: "wrongPasswordText"
                width: parent.width
                visible: root.wrongPassword
                text: qsTr("Wrong password. Type it again.")
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: "#d14343"
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
                onVisibleChanged: root.applyFixedSize()
            }

            DialogButton {
                id: randomButton
                objectName: "randomButton"
                width: parent.width
                height: root.buttonHeight
                visible: root.isForPack
                text: qsTr("Random Password")
                Accessible.description: qsTr("Fills in a new random password")
                KeyNavigation.tab: root.randomInUse ? copyButton : cancelButton
                KeyNavigation.backtab: showButton
                onClicked: {
                    root.useRandomPassword()
                    root.applyFixedSize()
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
            }

            DialogButton {
                id: copyButton
                objectName: "copyButton"
                visible: root.randomInUse
                width: parent.width
                height: root.buttonHeight
                primary: true
                text: qsTr("Copy Password")
                Accessible.description: qsTr("Copies the generated password to the clipboard")
                onClicked: {
                    AppBackend.copyToClipboard(passwordField.text)
                    AppBackend.showMessageBox("", qsTr("Password copied!"))
                }
            }
        }
    }

    Item {
        id: footer
        objectName: "footer"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: root.contentMargin
        anchors.rightMargin: root.contentMargin
        height: root.footerHeight
        Keys.onEscapePressed: root.close()

        DialogButton {
            id: cancelButton
            objectName: "cancelButton"
            y: root.okTopMargin
            width: (parent.width - 10) / 2
            height: root.okButtonHeight
            textSize: 14
            text: qsTr("Cancel")
            KeyNavigation.backtab: root.askMaster ? skipButton
                                   : root.randomInUse ? copyButton
                                   : root.isForPack ? randomButton : showButton
            onClicked: root.close()
        }

        DialogButton {
            id: okButton
            objectName: "okButton"
            y: root.okTopMargin
            x: cancelButton.width + 10
            width: (parent.width - 10) / 2
            height: root.okButtonHeight
            primary: true
            textSize: 14
            text: qsTr("OK")
            KeyNavigation.tab: root.askMaster ? masterField
                               : root.choicesShown ? choices : passwordField
            onClicked: root.validateAndAccept()
        }
    }
}
