import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nuvrel 1.0

// The vault: the packages the library index manages. Simple row actions happen here; opening,
// importing and unlocking are the main window's, asked for through the signals.
Item {
    id: root

    property color colorPrimary: "#5b7fe2"
    property color colorSurface: "#ffffff"
    property color colorBorder: "#e2e6ea"
    property color colorTextPrimary: "#1a1d23"
    property color colorTextSecondary: "#6b7280"
    property color colorHoverBg: "#f5f7fa"
    property color colorBg: "#f0f2f5"
    property string highlightId: ""

    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Vault")

    signal openRequested(string itemId, string path, string name, string savedPassword)
    // The package's files in a window of their own, without extracting it.
    signal contentsRequested(string itemId, string path, string name, string savedPassword)
    signal importRequested()
    signal unlockRequested()

    // The keyboard on the page itself: its list when it has rows, else Import.
    function takeFocus() {
        if (list.count > 0 && list.visible)
            list.forceActiveFocus(Qt.TabFocusReason)
        else if (importButton.visible)
            importButton.forceActiveFocus(Qt.TabFocusReason)
    }

    function highlightItem(id) {
        const row = Library.rowForId(id)
        if (row < 0)
            return
        list.positionViewAtIndex(row, ListView.Contain)
        highlightId = id
        highlightTimer.restart()
    }

    // The folder holding a package: the path up to its last separator, or the whole path when
    // there is none after the first character.
    function packageFolder(path) {
        const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"))
        return cut > 0 ? path.substring(0, cut) : path
    }

    // Asked once the row menu has closed, so the question does not stand over an open menu.
    function confirmClearExtraction(id, name) {
        if (AppBackend.confirm(qsTr("Clear extracted files"),
                               qsTr("Delete the extracted files for \"%1\"? The package and its saved password are kept.").arg(name))) {
            Library.clearExtraction(id, true)
            // Nothing of it lies open any more: the row shows it locked again.
            Library.setDecrypted(id, false)
        }
    }

    // Forgetting the record is the default answer; the package file, and what was extracted
    // from it, go only when the user asks for that too.
    function confirmRemove(id, name) {
        const question = Library.extractionForArchive(id) !== ""
            ? qsTr("Remove \"%1\" from the vault? Its package file and extracted files stay on disk unless you choose “Delete files too”.").arg(name)
            : qsTr("Remove \"%1\" from the vault? Its package file stays on disk unless you choose “Delete files too”.").arg(name)
        const answer = AppBackend.choose(qsTr("Delete from vault"), question,
                                         [qsTr("Remove from vault"), qsTr("Delete files too")])
        if (answer >= 0)
            Library.remove(id, answer === 1)
    }

    function showToast(message) {
        toast.show(message)
    }

    // Keyboard focus made visible: a ring just outside a control whose background is drawn
    // here, since such a background leaves out the style's own focus indication.
    component FocusRing: Rectangle {
        required property Item control
        objectName: "focusRing"
        property bool shown: control.visualFocus === true
        anchors.fill: parent
        anchors.margins: -3
        radius: 10
        color: "transparent"
        border.width: 2
        border.color: "#5b7fe2" // the primary colour; the main window uses this ring too
        visible: shown
    }

    // The row menu's look, the same in every language: fixed heights, the window's palette.
    component RowMenuItem: MenuItem {
        id: menuItem
        implicitHeight: 34
        leftPadding: 14
        rightPadding: 14
        Accessible.role: Accessible.MenuItem
        Accessible.name: menuItem.text
        contentItem: Text {
            text: menuItem.text
            font.pixelSize: 13
            color: menuItem.enabled ? root.colorTextPrimary : "#9ca3af"
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            color: menuItem.enabled && (menuItem.hovered || menuItem.highlighted)
                   ? root.colorHoverBg : "transparent"
        }
    }

    Timer {
        id: highlightTimer
        interval: 2200
        onTriggered: root.highlightId = ""
    }

    // Locked, none of it is there: no row, menu or button reaches a package without the master
    // password.
    ColumnLayout {
        objectName: "vaultContent"
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12
        visible: VaultAuth.unlocked

        Rectangle {
            id: card
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: root.colorSurface
            border.width: 1
            border.color: root.colorBorder
            radius: 8

            Column {
                objectName: "emptyState"
                anchors.centerIn: parent
                width: parent.width - 32
                spacing: 6
                visible: Library.count === 0

                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "lock"
                    size: 40
                    color: root.colorTextSecondary
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: qsTr("Vault is empty")
                    font.pixelSize: 15
                    font.weight: Font.Medium
                    color: root.colorTextPrimary
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: qsTr("Drag a .nvx here to import & unlock, or click Import. To make a new package, gather files on the Pack tab.")
                    font.pixelSize: 12
                    color: root.colorTextSecondary
                }
            }

            ListView {
                id: list
                objectName: "vaultList"
                anchors.fill: parent
                anchors.margins: 2
                clip: true
                visible: Library.count > 0
                model: Library
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                // Reached with Tab; arrows move, Return opens, the Menu key or Shift+F10 shows
                // the row's menu.
                activeFocusOnTab: true
                keyNavigationEnabled: true
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Packages in the vault")
                onActiveFocusChanged: {
                    if (activeFocus && currentIndex < 0 && count > 0)
                        currentIndex = 0
                }
                Keys.onPressed: (event) => {
                    const row = currentItem
                    if (event.key === Qt.Key_Home || event.key === Qt.Key_End) {
                        currentIndex = event.key === Qt.Key_Home ? 0 : count - 1
                        positionViewAtIndex(currentIndex, ListView.Contain)
                    } else if (!row) {
                        return
                    } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        row.open()
                    } else if (event.key === Qt.Key_Menu
                               || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
                        row.openMenu()
                    } else {
                        return
                    }
                    event.accepted = true
                }

                delegate: Rectangle {
                    id: row
                    objectName: "vaultRow"
                    // Stable copies for the pop-up menu.
                    property string rowItemId: model.itemId
                    property string rowPath: model.path
                    property string rowName: model.name
                    property string rowPassword: model.savedPassword
                    property string rowExtraction: model.extraction
                    property string rowRelocation: model.relocation
                    readonly property bool highlighted: root.highlightId !== ""
                                                        && rowItemId === root.highlightId
                    // The padlock belongs to packages that need a password: a package of our
                    // own, or an archive that is encrypted (a saved password says so too).
                    readonly property bool encrypted: {
                        const kind = PackController.archiveKind(model.path)
                        if (kind === "nvx" || model.savedPassword !== "")
                            return true
                        return ["zip", "7z", "rar"].indexOf(kind) >= 0
                               && PackController.archiveNeedsPassword(model.path)
                    }
                    // Open: its extracted files are there.
                    readonly property bool opened: model.decrypted && model.extraction !== ""
                    readonly property bool focusShown: ListView.isCurrentItem && list.activeFocus

                    Accessible.role: Accessible.ListItem
                    Accessible.name: rowName
                    Accessible.description: (encrypted ? (opened ? qsTr("Unlocked, extracted files present")
                                                                 : qsTr("Locked"))
                                                       : (opened ? qsTr("Not encrypted, extracted files present")
                                                                 : qsTr("Not encrypted")))
                                            + "; " + details.text
                    Accessible.focusable: true
                    Accessible.focused: focusShown
                    Accessible.onPressAction: open()

                    width: ListView.view.width
                    height: 58
                    color: highlighted ? "#fff3cd" : hover.hovered ? root.colorHoverBg : "transparent"
                    Behavior on color { ColorAnimation { duration: 110 } }

                    function open() {
                        root.openRequested(rowItemId, rowPath, rowName, rowPassword)
                    }

                    function openMenu() {
                        rowMenu.popup(menuButton, 0, menuButton.height)
                    }

                    // The keyboard's place in the list.
                    Rectangle {
                        objectName: "rowFocus"
                        anchors.fill: parent
                        anchors.margins: 1
                        z: 1
                        visible: row.focusShown
                        color: "transparent"
                        radius: 4
                        border.width: 2
                        border.color: root.colorPrimary
                    }

                    HoverHandler { id: hover }

                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onClicked: (mouse) => {
                            list.currentIndex = index
                            if (mouse.button === Qt.RightButton)
                                rowMenu.popup()
                        }
                        onDoubleClicked: (mouse) => {
                            // The rightmost 48 pixels belong to the menu button.
                            if (mouse.button === Qt.LeftButton && mouse.x < row.width - 48)
                                row.open()
                        }
                    }

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 8
                        spacing: 12

                        Icon {
                            objectName: "rowIcon"
                            name: !row.encrypted ? "package" : row.opened ? "unlock" : "lock"
                            size: 20
                            color: row.opened ? root.colorPrimary : root.colorTextSecondary
                        }

                        Column {
                            Layout.fillWidth: true
                            spacing: 2

                            Text {
                                objectName: "rowName"
                                width: parent.width
                                text: model.name
                                font.pixelSize: 14
                                color: root.colorTextPrimary
                                elide: Text.ElideRight
                                HoverHandler { id: nameHover }
                                ToolTip.visible: nameHover.hovered && truncated
                                ToolTip.text: model.path
                                ToolTip.delay: 600
                            }
                            Text {
                                id: details
                                objectName: "rowDetails"
                                width: parent.width
                                // A package on a drive that is not there keeps its row (and
                                // its saved password) until the user removes it.
                                text: model.size + "  •  " + model.date + "  •  "
                                      + (model.imported ? qsTr("Imported") : qsTr("Local"))
                                      + (model.missing ? "  •  " + qsTr("File missing") : "")
                                      + (model.passwordUnreadable
                                         ? "  •  " + qsTr("Password cannot be read") : "")
                                font.pixelSize: 12
                                color: model.missing || model.passwordUnreadable
                                       ? "#b45309" : root.colorTextSecondary
                                elide: Text.ElideRight
                                HoverHandler { id: detailsHover }
                                ToolTip.visible: detailsHover.hovered && truncated
                                ToolTip.text: text
                                ToolTip.delay: 600
                            }
                        }

                        Button {
                            id: menuButton
                            objectName: "rowMenuButton"
                            Layout.preferredWidth: 40
                            Layout.preferredHeight: 44
                            flat: true
                            padding: 0
                            topInset: 0
                            bottomInset: 0
                            leftInset: 0
                            rightInset: 0
                            // The row takes the keyboard; its menu opens with the Menu key.
                            focusPolicy: Qt.NoFocus
                            hoverEnabled: true
                            Accessible.name: qsTr("More actions for “%1”").arg(row.rowName)
                            ToolTip.visible: hovered && !rowMenu.visible
                            ToolTip.text: Accessible.name
                            ToolTip.delay: 600
                            onClicked: {
                                list.currentIndex = index
                                row.openMenu()
                            }
                            contentItem: Item {
                                Icon {
                                    anchors.centerIn: parent
                                    name: "ellipsis-v"
                                    size: 20
                                    color: menuButton.hovered ? root.colorPrimary : root.colorTextPrimary
                                }
                            }
                            background: Rectangle {
                                radius: 6
                                color: menuButton.hovered ? root.colorBorder : "transparent"
                                FocusRing { control: menuButton }
                            }
                        }
                    }

                    Menu {
                        id: rowMenu
                        objectName: "rowMenu"
                        topPadding: 6
                        bottomPadding: 6
                        // Gone at once, so the row it belongs to may go with it.
                        exit: Transition {}
                        property bool listHadFocus: false
                        onAboutToShow: listHadFocus = list.activeFocus
                        // The keyboard goes back to the list it came from.
                        onClosed: if (listHadFocus && VaultAuth.unlocked) list.forceActiveFocus(Qt.TabFocusReason)
                        // Locking takes away whatever the menu offered.
                        Connections {
                            target: VaultAuth
                            function onUnlockedChanged() {
                                if (!VaultAuth.unlocked)
                                    rowMenu.close()
                            }
                        }
                        background: Rectangle {
                            implicitWidth: 200
                            color: root.colorSurface
                            border.width: 1
                            border.color: root.colorBorder
                            radius: 6
                        }

                        RowMenuItem {
                            objectName: "menuOpen"
                            text: qsTr("Open")
                            onTriggered: row.open()
                        }
                        RowMenuItem {
                            objectName: "menuContents"
                            text: qsTr("Contents…")
                            onTriggered: {
                                const id = row.rowItemId
                                const path = row.rowPath
                                const name = row.rowName
                                const password = row.rowPassword
                                // After the menu has gone: the window it opens takes the focus.
                                Qt.callLater(() => root.contentsRequested(id, path, name, password))
                            }
                        }
                        RowMenuItem {
                            objectName: "menuOpenExtracted"
                            text: qsTr("Open extracted folder")
                            enabled: row.rowExtraction !== ""
                            onTriggered: FileOpener.openExternally(row.rowExtraction)
                        }
                        RowMenuItem {
                            objectName: "menuCopyPassword"
                            text: qsTr("Copy password")
                            enabled: row.rowPassword !== ""
                            onTriggered: {
                                AppBackend.copyToClipboard(row.rowPassword)
                                root.showToast(qsTr("Password copied"))
                            }
                        }
                        // Offered, never done behind the person's back: a library from
                        // another home whose package is in this home's documents folder.
                        RowMenuItem {
                            objectName: "menuRelocate"
                            text: qsTr("Use the copy in Documents")
                            visible: row.rowRelocation !== ""
                            enabled: visible
                            height: visible ? implicitHeight : 0
                            onTriggered: {
                                if (Library.relocate(row.rowItemId))
                                    root.showToast(qsTr("The package is now the copy at %1").arg(row.rowPath))
                                else
                                    root.showToast(qsTr("That copy is not this package; nothing was changed"))
                            }
                        }
                        RowMenuItem {
                            objectName: "menuShowInFolder"
                            text: qsTr("Show package in folder")
                            onTriggered: FileOpener.openExternally(root.packageFolder(row.rowPath))
                        }
                        MenuSeparator {
                            implicitHeight: 9
                            topPadding: 4
                            bottomPadding: 4
                            contentItem: Rectangle {
                                implicitHeight: 1
                                color: root.colorBorder
                            }
                        }
                        RowMenuItem {
                            objectName: "menuClearExtracted"
                            text: qsTr("Clear extracted files")
                            enabled: row.rowExtraction !== ""
                            onTriggered: {
                                const id = row.rowItemId
                                const name = row.rowName
                                Qt.callLater(() => root.confirmClearExtraction(id, name))
                            }
                        }
                        RowMenuItem {
                            objectName: "menuForgetPassword"
                            text: qsTr("Forget password")
                            enabled: row.rowPassword !== ""
                            onTriggered: Library.clearPassword(row.rowItemId)
                        }
                        RowMenuItem {
                            objectName: "menuDelete"
                            text: qsTr("Delete from vault…")
                            onTriggered: {
                                const id = row.rowItemId
                                const name = row.rowName
                                Qt.callLater(() => root.confirmRemove(id, name))
                            }
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            // The main window's menu button floats here.
            Item {
                Layout.preferredWidth: 34
                Layout.preferredHeight: 34
            }
            Item { Layout.fillWidth: true }

            Button {
                id: importButton
                objectName: "importButton"
                Layout.preferredHeight: 34
                leftPadding: 18
                rightPadding: 18
                topPadding: 0
                bottomPadding: 0
                topInset: 0
                bottomInset: 0
                text: qsTr("Import .nvx")
                Accessible.description: qsTr("Add an archive to the vault and open it")
                onClicked: root.importRequested()
                contentItem: Text {
                    text: importButton.text
                    color: "white"
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 8
                    color: root.colorPrimary
                    opacity: importButton.hovered ? 0.9 : 1.0
                    FocusRing { control: importButton }
                }
            }
        }
    }

    // Covers the page while the vault is locked; nothing behind it can be clicked.
    Rectangle {
        id: lockScreen
        objectName: "lockScreen"
        anchors.fill: parent
        color: root.colorBg
        visible: !VaultAuth.unlocked

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: (wheel) => wheel.accepted = true
        }

        Column {
            anchors.centerIn: parent
            width: Math.min(parent.width - 32, 420)
            spacing: 12

            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "lock"
                size: 48
                color: root.colorTextSecondary
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTr("Vault is locked")
                font.pixelSize: 16
                font.weight: Font.Medium
                color: root.colorTextPrimary
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: VaultAuth.hasMasterPassword
                      ? qsTr("Enter your master password to open the vault.")
                      : qsTr("Set a master password to protect the vault.")
                font.pixelSize: 12
                color: root.colorTextSecondary
            }
            Item {
                width: parent.width
                height: 4 + 36

                Button {
                    id: unlockButton
                    objectName: "unlockButton"
                    y: 4
                    height: 36
                    anchors.horizontalCenter: parent.horizontalCenter
                    leftPadding: 20
                    rightPadding: 20
                    topPadding: 0
                    bottomPadding: 0
                    topInset: 0
                    bottomInset: 0
                    text: VaultAuth.hasMasterPassword ? qsTr("Unlock vault") : qsTr("Set master password")
                    Accessible.description: qsTr("Enter the master password")
                    onClicked: root.unlockRequested()
                    contentItem: Text {
                        text: unlockButton.text
                        color: "white"
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: 8
                        color: root.colorPrimary
                        FocusRing { control: unlockButton }
                    }
                }
            }
        }
    }

    // A short note centred in the window, above everything.
    Rectangle {
        id: toast
        objectName: "toast"
        parent: Overlay.overlay
        anchors.centerIn: parent
        height: 36
        radius: 18
        width: toastText.implicitWidth + 32
        color: "#dd1a1d23"
        opacity: 0
        visible: opacity > 0

        function show(message) {
            toastText.text = message
            toastSequence.restart()
        }

        Text {
            id: toastText
            objectName: "toastText"
            anchors.centerIn: parent
            color: "white"
            font.pixelSize: 13
        }

        SequentialAnimation {
            id: toastSequence
            NumberAnimation { target: toast; property: "opacity"; to: 1; duration: 120 }
            PauseAnimation { duration: 1400 }
            NumberAnimation { target: toast; property: "opacity"; to: 0; duration: 250 }
        }
    }
}
