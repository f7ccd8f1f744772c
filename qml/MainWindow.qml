import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Nuvrel 1.0

// Everything inside the desktop window: the Vault and Pack tabs, dropping files, the
// master-password prompt, the menu, the in-window message and the reactions to finished
// operations and update checks.
Rectangle {
    id: root

    color: "#f0f2f5"

    readonly property color colorPrimary: "#5b7fe2"
    readonly property color colorPrimaryHover: "#4a6bd4"
    readonly property color colorSuccess: "#52c47e"
    readonly property color colorSuccessHover: "#43b36e"
    readonly property color colorSurface: "#ffffff"
    readonly property color colorBorder: "#e2e6ea"
    readonly property color colorTextPrimary: "#1a1d23"
    readonly property color colorTextSecondary: "#6b7280"
    readonly property color colorHoverBg: "#f5f7fa"
    readonly property color colorSelectedBg: "#eef2ff"
    readonly property color colorDisabled: "#9ca3af"
    readonly property int toolbarButtonHeight: 34
    readonly property int toolbarButtonHorizontalPadding: 16

    property int currentTab: 0
    property bool authSetup: false
    property string authError: ""
    property bool manualUpdateCheck: false
    property string pendingVaultId: ""
    property string pendingVaultPwd: ""
    property string pendingVaultPath: ""
    property string pendingVaultName: ""
    // While the master-password prompt covers the window, nothing behind it takes the keyboard
    // or shows as focusable to a screen reader.
    readonly property bool behindPrompt: authPrompt.visible

    // The Pack page.
    readonly property var packFormats: [
        { label: "Nuvrel (*.nvx)", ext: ".nvx" },
        { label: "Zip (*.zip)", ext: ".zip" },
        { label: "7-Zip (*.7z)", ext: ".7z" },
        { label: "Tar (*.tar)", ext: ".tar" },
        { label: "Tar + gzip (*.tar.gz)", ext: ".tar.gz" },
        { label: "Tar + bzip2 (*.tar.bz2)", ext: ".tar.bz2" },
        { label: "Tar + xz (*.tar.xz)", ext: ".tar.xz" },
        { label: "Gzip (*.gz)", ext: ".gz" },
    ]
    // A single stream (gz) holds exactly one regular file: offered only when that is the list.
    readonly property bool packListFitsSingleStream:
        PackController.packInputsFit(fileModel.paths, "a.gz")
    readonly property var offeredPackFormats: packFormats.filter(
        f => !PackController.formatIsSingleStream("a" + f.ext) || packListFitsSingleStream)
    onOfferedPackFormatsChanged: {
        // A format no longer offered falls back to the first; the box, which resets itself on a
        // new model, is set again to what will be packed.
        const at = offeredPackFormats.findIndex(f => f.ext === packExt)
        selectPackFormat(at < 0 ? 0 : at)
        Qt.callLater(() => { packPage.formatBox.currentIndex = packFormatIndex })
    }
    property int packFormatIndex: 0
    property string packExt: ".nvx"
    property bool packEncrypt: false
    readonly property bool packFormatOptionalEncrypt:
        PackController.formatCanEncrypt("a" + packExt)
        && !PackController.formatRequiresPassword("a" + packExt)
    property real colNameW: 280
    property real colSizeW: 90
    property real colKindW: 80
    property string packDestFile: ""
    readonly property int currentFileRow: packPage.fileList.currentIndex

    property alias vaultPage: vaultPage
    property alias fileModel: fileModel
    property alias passwordDialog: passwordDialog
    property alias progressDialog: progressDialog
    property alias messageDialog: messageDialog
    property alias authPrompt: authPrompt
    property alias aboutDialog: aboutDialog
    property alias preferenceDialog: preferenceDialog
    property alias settingsDialog: settingsDialog
    property alias updateDialog: updateDialog

    function alternateColor(index) {
        return index % 2 === 0 ? "#ffffff" : "#f9fafb"
    }

    // The platform's way of writing a path in a message.
    function displayPath(path) {
        return Qt.platform.os === "windows" ? path.replace(/\//g, "\\") : path
    }

    function lastComponent(path) {
        return path.substring(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1)
    }

    function urlToPath(u) {
        let text = u.toString()
        if (!text.startsWith("file://"))
            return text
        text = text.substring(7)
        if (/^\/[A-Za-z]:/.test(text))
            text = text.substring(1)
        try {
            return decodeURIComponent(text)
        } catch (e) {
            // A lone "%" that starts no escape is a character of the name.
            return text
        }
    }

    // One operation at a time: a second request is refused with a word, never lost silently.
    function refuseWhileBusy() {
        if (!PackController.isRunning)
            return false
        showMessage(qsTr("Another operation is running. Wait for it to end or cancel it first."),
                    true)
        return true
    }

    function showMessage(text, isError) {
        if (!messageDialog.visible) {
            focusBeforeMessage = root.Window.activeFocusItem
            focusBeforeMessageVisual = focusBeforeMessage !== null
                                       && focusBeforeMessage.visualFocus === true
        }
        messageDialog.text = text
        messageDialog.isError = isError
        messageDialog.open()
    }

    // The item that had the keyboard before the message opened: it gets it back on close.
    property Item focusBeforeMessage: null
    property bool focusBeforeMessageVisual: false

    // Focus given back as it was taken: a ring that showed shows again.
    function restoreFocus(item, visual) {
        if (item && item.visible && item.enabled)
            item.forceActiveFocus(visual ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }

    // A native chooser or question takes the keyboard away from the window; it comes back to
    // the item that had it. Returns what `ask` returns.
    function keepingFocus(ask) {
        const before = root.Window.activeFocusItem
        const visual = before !== null && before.visualFocus === true
        const answer = ask()
        if (root.Window.window)
            root.Window.window.requestActivate()
        restoreFocus(before, visual)
        return answer
    }

    // A short note over the window, whichever page shows.
    function showToast(text) {
        vaultPage.showToast(text)
    }

    function checkForUpdates() {
        manualUpdateCheck = true
        Updater.check(true)
    }

    // Dropped URLs in order: archives open in archive windows, packages go to the vault (or,
    // while it is locked, to the prompt, which ends the drop), everything else to the Pack page.
    function handleDrop(urls) {
        let added = 0
        let duplicates = 0
        for (let i = 0; i < urls.length; ++i) {
            const text = urls[i].toString()
            const isFolder = text.endsWith("/")
            let path = urlToPath(text)
            while (path.length > 1 && (path.endsWith("/") || path.endsWith("\\")))
                path = path.substring(0, path.length - 1)

            const kind = isFolder ? "unknown" : PackController.archiveKind(path)
            // Other people's archives are looked into; our own packages join the vault.
            if (kind !== "unknown" && kind !== "nvx") {
                archiveOpener.open(path)
            } else if (kind !== "unknown") {
                currentTab = 0
                if (!VaultAuth.unlocked) {
                    showAuthDialog()
                    return
                }
                const id = Library.importArchive(path)
                if (id !== "")
                    openVaultItem(id, path, lastComponent(path), "")
            } else {
                currentTab = 1
                if (fileModel.contains(path))
                    ++duplicates
                else if (isFolder ? fileModel.addDirectory(path) : fileModel.addFile(path))
                    ++added
            }
        }
        if (added === 0 && duplicates > 0)
            showToast(qsTr("Already in the list"))
    }

    // Where the keyboard was before the master-password prompt took it.
    property Item authReturnFocus: null

    function showAuthDialog() {
        passwordField.text = ""
        confirmField.text = ""
        authError = ""
        authSetup = !VaultAuth.hasMasterPassword
        if (!authPrompt.visible)
            authReturnFocus = Window.activeFocusItem
        authPrompt.visible = true
        passwordField.forceActiveFocus()
    }

    function submitAuth() {
        if (authSetup) {
            if (passwordField.text === "") {
                authError = qsTr("Please enter a master password.")
                return
            }
            if (passwordField.text !== confirmField.text) {
                authError = qsTr("The two passwords do not match.")
                return
            }
            const refusal = authStrength.refusal(passwordField.text, authSubmit.text)
            if (refusal !== "") {
                authError = refusal
                return
            }
            VaultAuth.setMasterPassword(passwordField.text)
            hideAuthDialog()
        } else if (VaultAuth.unlock(passwordField.text)) {
            hideAuthDialog()
        } else {
            authError = VaultAuth.lastError || qsTr("Incorrect master password.")
            // Typing again replaces the wrong password rather than adding to it.
            passwordField.forceActiveFocus()
            passwordField.selectAll()
        }
    }

    function hideAuthDialog() {
        const wasShown = authPrompt.visible
        authPrompt.visible = false
        authStrength.reset()
        passwordField.text = ""
        confirmField.text = ""
        const back = authReturnFocus
        authReturnFocus = null
        if (!wasShown)
            return
        // Back to what had the keyboard, else onto the page the prompt uncovered: never left
        // in the hidden field.
        if (back && back.visible && back.enabled && back !== passwordField && back !== confirmField)
            back.forceActiveFocus()
        else if (currentTab === 0 && VaultAuth.unlocked)
            vaultPage.takeFocus()
        else if (tabRepeater.itemAt(currentTab))
            tabRepeater.itemAt(currentTab).forceActiveFocus(Qt.TabFocusReason)
    }

    function maybePromptVaultAuth() {
        if (currentTab === 0 && !VaultAuth.unlocked && !authPrompt.visible)
            showAuthDialog()
    }

    function importNvx() {
        // Archives only; the caption says where the copy goes.
        const path = keepingFocus(() => AppBackend.getOpenFileName(
            qsTr("Import into the vault: a copy is kept in Documents/Nuvrel"), archiveOpener.filter))
        if (path === "")
            return
        const id = Library.importArchive(path)
        currentTab = 0
        if (id !== "")
            openVaultItem(id, path, lastComponent(path), "")
    }

    function openVaultItem(itemId, path, name, savedPassword) {
        const folder = Library.extractionForArchive(itemId)
        // An extraction the user changed is theirs: it stays, and the package extracts into a
        // new folder that the record then follows.
        if (folder !== "" && Library.extractionIntact(itemId)) {
            FileOpener.openExternally(folder)
            return
        }
        if (refuseWhileBusy())
            return
        if (!AppBackend.fileExists(path)) {
            Library.markMissing(itemId)
            showMessage(qsTr("The package \"%1\" is not there any more:\n%2")
                        .arg(name).arg(displayPath(path)), true)
            return
        }
        if (!PackController.archiveSupported(path)) {
            showMessage(qsTr("Unsupported format"), true)
            return
        }
        if (PackController.archiveNeedsPassword(path)) {
            // The password the vault keeps for the item opens it without a question; when it has
            // none or the archive does not take it, a saved password the archive proves right
            // does the same.
            if (savedPassword !== "" && PackController.passwordOpens(path, savedPassword)) {
                doVaultExtract(itemId, path, name, savedPassword)
                return
            }
            const fitting = PackController.savedPasswordFor(path)
            if (fitting !== "") {
                doVaultExtract(itemId, path, name, fitting, true)
                return
            }
            askVaultPassword(itemId, path, name, savedPassword)
            return
        }
        doVaultExtract(itemId, path, name, "")
    }

    function askVaultPassword(itemId, path, name, prefill) {
        passwordDialog.isForPack = false
        passwordDialog.forVault = true
        passwordDialog.vaultItemId = itemId
        passwordDialog.vaultPath = path
        passwordDialog.vaultBaseName = name
        passwordDialog.promptName = name
        passwordDialog.prefillPassword = prefill
        passwordDialog.verifyPath = path
        passwordDialog.show()
    }

    // Longest forms first, so report.tar.gz loses ".tar.gz" and not only ".gz".
    readonly property var archiveExtensions: [".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst",
        ".nvx", ".zip", ".rar", ".7z", ".tar", ".gz", ".bz2", ".xz", ".zst"]

    // fromSaved: pwd is a saved password the package proved right; should it still fail, the
    // other saved ones follow, and the one that opens the package is the one it keeps.
    function doVaultExtract(itemId, path, name, pwd, fromSaved) {
        let base = name
        const lower = name.toLowerCase()
        for (let i = 0; i < archiveExtensions.length; ++i) {
            if (lower.endsWith(archiveExtensions[i])) {
                base = name.substring(0, name.length - archiveExtensions[i].length)
                break
            }
        }
        if (refuseWhileBusy())
            return
        const dir = Library.newExtractionDir(base)
        pendingVaultId = itemId
        pendingVaultPwd = pwd
        pendingVaultPath = path
        pendingVaultName = name
        if (fromSaved === true)
            PackController.extractWithSavedPassword(path, dir, pwd)
        else
            PackController.extract(path, dir, pwd)
        progressDialog.showForWork()
    }

    readonly property var packExtensions: [".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst", ".nvx",
        ".zip", ".7z", ".tar", ".gz", ".bz2", ".xz", ".zst"]

    function applyPackExt(path) {
        const lower = path.toLowerCase()
        for (let i = 0; i < packExtensions.length; ++i) {
            if (lower.endsWith(packExtensions[i]))
                return path.substring(0, path.length - packExtensions[i].length) + packExt
        }
        return path + packExt
    }

    function startPack() {
        if (refuseWhileBusy())
            return
        const chosen = keepingFocus(() => AppBackend.getSaveFileName(
                                        qsTr("Save packed file"),
                                        offeredPackFormats[packFormatIndex].label))
        if (chosen === "")
            return
        const dest = applyPackExt(chosen)
        // The chooser asked about the name typed; a name the extension changed is asked here.
        if (dest !== chosen && AppBackend.fileExists(dest)
                && !keepingFocus(() => AppBackend.confirm(qsTr("Replace file"),
                                       qsTr("\"%1\" already exists. Replace it?")
                                       .arg(displayPath(dest)))))
            return
        if (!PackController.packInputsFit(fileModel.paths, dest)) {
            showMessage(qsTr("A %1 file holds exactly one regular file. Pack folders or several files as %2.")
                        .arg(packExt).arg("*.tar" + packExt), true)
            return
        }
        showPasswordDialogForPack(dest)
    }

    function showPasswordDialogForPack(destFile) {
        packDestFile = destFile
        const canEncrypt = PackController.formatCanEncrypt(destFile)
        const requires = PackController.formatRequiresPassword(destFile)
        if (canEncrypt && (requires || packEncrypt)) {
            // The vault keeps the package's password sealed under the master password: without
            // one there is nowhere safe to keep it, so one is set first.
            if (!VaultAuth.hasMasterPassword) {
                currentTab = 0
                showAuthDialog()
                authError = qsTr("Set a master password first: the vault keeps the password of the package. Then press Pack again.")
                return
            }
            // A key not yet made (an older vault) or damaged: unlocking sets it up.
            if (!VaultAuth.canKeepPasswords()) {
                if (VaultAuth.unlocked) {
                    showMessage(qsTr("Nothing was packed: the vault's key file is damaged or was replaced, so the package's password could not be kept."), true)
                    return
                }
                currentTab = 0
                showAuthDialog()
                authError = qsTr("Unlock the vault first: its key must be ready to keep the password of the package. Then press Pack again.")
                return
            }
            passwordDialog.forVault = false
            passwordDialog.verifyPath = ""
            passwordDialog.isForPack = true
            passwordDialog.promptName = ""
            passwordDialog.show()
            return
        }
        startPackWith(destFile, "")
    }

    // The password goes with the operation; the package is recorded with the one its pack was
    // given, whatever dialogs open meanwhile.
    function startPackWith(destFile, password) {
        if (refuseWhileBusy())
            return
        if (PackController.pack(fileModel.getAllFileInfos(), destFile, password))
            progressDialog.showForWork()
    }

    function selectPackFormat(index) {
        packFormatIndex = index
        packExt = offeredPackFormats[index].ext
    }

    // Whether the window may close: work that runs is stopped only when the user says so.
    function confirmClose() {
        if (!PackController.isRunning)
            return true
        return AppBackend.confirm(qsTr("Quit"),
                                  qsTr("%1 is still running. Stop it and close Nuvrel?")
                                  .arg(progressDialog.actionText))
    }

    // Closing the window: a running operation stops cooperatively and cleans up after itself.
    // Set once the window is closing: nothing is asked any more.
    property bool shuttingDown: false

    function shutDown() {
        shuttingDown = true
        if (PackController.isRunning)
            PackController.cancel()
        progressDialog.close()
        passwordDialog.hide()
        mainMenu.close()
        messageDialog.close()
        updateDialog.close()
        aboutDialog.hide()
        preferenceDialog.hide()
        settingsDialog.hide()
    }

    // Locking takes away what was extracted from the vault, as the user chose: kept, asked
    // about, or removed.
    function afterLock() {
        if (Library.extractionCount === 0)
            return
        let remove = Preferences.lockExtracted === "remove"
        // Closing keeps them unless the user chose removal: no question holds the exit up.
        if (Preferences.lockExtracted === "ask" && !shuttingDown) {
            remove = keepingFocus(() => AppBackend.choose(
                qsTr("Vault locked"),
                qsTr("Remove the files extracted from the vault's packages? They can be extracted again after unlocking."),
                [qsTr("Remove extracted files"), qsTr("Keep them")])) === 0
        }
        if (remove)
            Library.clearExtractions(true)
    }

    Connections {
        target: VaultAuth
        function onUnlockedChanged() {
            if (!VaultAuth.unlocked)
                root.afterLock()
        }
    }

    Component.onCompleted: Qt.callLater(maybePromptVaultAuth)

    Connections {
        target: messageDialog
        function onClosed() {
            const before = root.focusBeforeMessage
            root.focusBeforeMessage = null
            root.restoreFocus(before, root.focusBeforeMessageVisual)
        }
    }
    onCurrentTabChanged: maybePromptVaultAuth()

    FileModel {
        id: fileModel
    }

    // The desktop's keys: F10 opens the menu, Ctrl+O imports; the menu's own entries carry F1
    // (About) and Ctrl+Q (Quit). Nothing answers them while the master-password prompt shows.
    Shortcut {
        sequence: "F10"
        enabled: !root.behindPrompt
        onActivated: {
            menuButton.forceActiveFocus(Qt.TabFocusReason)
            mainMenu.open()
        }
    }
    Shortcut {
        sequence: StandardKey.Open
        enabled: !root.behindPrompt && VaultAuth.unlocked
        onActivated: {
            root.currentTab = 0
            root.importNvx()
        }
    }

    PasswordDialog {
        id: passwordDialog
        property bool forVault: false
        property string vaultItemId: ""
        property string vaultPath: ""
        property string vaultBaseName: ""

        onAccepted: {
            if (forVault) {
                forVault = false
                root.doVaultExtract(vaultItemId, vaultPath, vaultBaseName, enteredPassword)
            } else if (isForPack) {
                root.startPackWith(root.packDestFile, enteredPassword)
            }
        }
        onRejected: forVault = false
    }

    ProgressDialog {
        id: progressDialog
    }

    // An extraction reached a file the user has: their answer goes back to the waiting work.
    OverwriteDialog {
        id: overwriteDialog
        objectName: "overwriteDialog"
        onAnswered: (choice, forAll) => PackController.answerOverwrite(choice, forAll)
    }

    ArchiveOpener {
        id: archiveOpener
        objectName: "archiveOpener"
    }

    ContentsDialog {
        id: contentsDialog
        objectName: "contentsDialog"
    }

    AboutDialog {
        id: aboutDialog
    }

    PreferenceDialog {
        id: preferenceDialog
    }

    // Closed, these windows give the keyboard back to the menu button that opened them.
    function backToMenuButton(dialog) {
        if (dialog.visible)
            return
        if (root.Window.window)
            root.Window.window.requestActivate()
        // A message it left (the change is done) has the keyboard first, then the button.
        if (messageDialog.visible) {
            focusBeforeMessage = menuButton
            focusBeforeMessageVisual = true
            return
        }
        restoreFocus(menuButton, true)
    }

    SettingsDialog {
        id: settingsDialog
        objectName: "settingsDialog"
        onVisibleChanged: root.backToMenuButton(settingsDialog)
    }

    ChangeMasterPasswordDialog {
        id: changeMasterDialog
        objectName: "changeMasterDialog"
        onChanged: root.showMessage(qsTr("The master password was changed."), false)
        onVisibleChanged: root.backToMenuButton(changeMasterDialog)
    }

    UpdateDialog {
        id: updateDialog
        // Gone at once when the window closes with it open.
        exit: Transition {}
    }

    Connections {
        target: PackController
        function onOverwriteAsked(path) {
            // A change to an archive is asked about by its own window.
            if (!PackController.currentIsChange)
                overwriteDialog.ask(path)
        }
        function onPackSucceeded(destName, password, notes) {
            const id = Library.addArchive(destName, false, password)
            let text = qsTr("Pack succeeded!\nFile saved: %1").arg(root.displayPath(destName))
            // Said only of a record read back from the file with the password in it.
            if (password !== "" && !Library.passwordKept(id, password))
                text += "\n" + qsTr("The package could not be added to the vault: keep its password safe.")
            else if (password !== "")
                text += "\n" + (passwordDialog.passwordCopied
                                ? qsTr("The password was copied to the clipboard and is kept in the vault.")
                                : qsTr("The password is kept in the vault."))
            root.showMessage([text].concat(notes).join("\n"), false)
            messageDialog.revealPath = destName
        }
        function onExtractSucceeded(destPath, notes) {
            if (root.pendingVaultId !== "") {
                Library.setExtraction(root.pendingVaultId, destPath)
                Library.setDecrypted(root.pendingVaultId, true)
                if (root.pendingVaultPwd !== "")
                    Library.setPassword(root.pendingVaultId, root.pendingVaultPwd)
                root.pendingVaultId = ""
                root.pendingVaultPwd = ""
                FileOpener.openExternally(destPath)
                if (notes.length > 0)
                    root.showMessage(notes.join("\n"), false)
            } else {
                root.showMessage([qsTr("Extract succeeded!\nFiles extracted to: %1")
                                  .arg(root.displayPath(destPath))].concat(notes).join("\n"), false)
                messageDialog.revealPath = destPath
            }
        }
        function onPackFailed(message) { root.showMessage(message, true) }
        function onExtractFailed(message) {
            root.pendingVaultId = ""
            root.pendingVaultPwd = ""
            Library.refresh()
            root.showMessage(message, true)
        }
        function onSavedPasswordUsed(password) {
            if (root.pendingVaultId !== "")
                root.pendingVaultPwd = password
        }
        // Proven, yet no saved password opened the package: the user is asked.
        function onSavedPasswordsRejected() {
            progressDialog.hide()
            const id = root.pendingVaultId
            root.pendingVaultId = ""
            root.pendingVaultPwd = ""
            if (id !== "")
                root.askVaultPassword(id, root.pendingVaultPath, root.pendingVaultName, "")
        }
    }

    // A password was not sealed: the key file is not the one the vault was last unlocked with.
    Connections {
        target: VaultAuth
        function onSealRefused(message) {
            root.showMessage(message, true)
        }
    }

    Connections {
        target: Library
        function onDuplicateDetected(existingId, existingName) {
            root.currentTab = 0
            vaultPage.highlightItem(existingId)
            root.showMessage(qsTr("\"%1\" is already in the vault (identical content), so it was not added again.").arg(existingName), false)
        }
        function onSaveRefused(message) {
            root.showMessage(message, true)
        }
    }

    Connections {
        target: Updater
        function onUpdateAvailable(versionName, notes, url) {
            root.manualUpdateCheck = false
            updateDialog.present(versionName, notes, url)
        }
        function onUpToDate() {
            if (!root.manualUpdateCheck)
                return
            root.manualUpdateCheck = false
            root.showMessage(qsTr("You're up to date."), false)
        }
        function onCheckFailed() {
            if (!root.manualUpdateCheck)
                return
            root.manualUpdateCheck = false
            root.showMessage(qsTr("Could not check for updates. Please try again later."), true)
        }
        function onDownloadFailed(message) {
            root.showMessage(qsTr("Download failed: %1").arg(message), true)
        }
    }

    // ---- Tab bar -------------------------------------------------------------------------------

    Rectangle {
        id: tabBar
        enabled: !root.behindPrompt
        objectName: "tabBar"
        z: 5
        width: parent.width
        height: 44
        color: root.colorSurface

        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: root.colorBorder
        }

        Row {
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            Repeater {
                id: tabRepeater
                model: [
                    { icon: "lock", label: qsTr("Vault") },
                    { icon: "package", label: qsTr("Pack") },
                ]

                delegate: Rectangle {
                    id: tab
                    objectName: "tab" + index
                    readonly property bool current: root.currentTab === index
                    width: tabContent.implicitWidth + 28
                    height: 32
                    radius: 8
                    color: current ? root.colorSelectedBg : "transparent"
                    // Reached with Tab like the buttons; Space or Return switches to it.
                    activeFocusOnTab: enabled
                    Accessible.role: Accessible.PageTab
                    Accessible.name: modelData.label
                    Accessible.description: index === 0 ? qsTr("The packages kept in the vault")
                                                        : qsTr("Gather files and pack them")
                    // Not offered while a prompt covers the window.
                    Accessible.focusable: tab.enabled
                    Accessible.focused: tab.activeFocus
                    Accessible.selectable: true
                    Accessible.selected: tab.current
                    Accessible.onPressAction: root.currentTab = index
                    Keys.onSpacePressed: root.currentTab = index
                    Keys.onReturnPressed: root.currentTab = index
                    Keys.onEnterPressed: root.currentTab = index

                    DesktopVaultPage.FocusRing {
                        control: tab
                        shown: tab.activeFocus
                    }

                    Row {
                        id: tabContent
                        anchors.centerIn: parent
                        spacing: 6

                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: modelData.icon
                            size: 15
                            color: tab.current ? root.colorPrimary : root.colorTextSecondary
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.label
                            font.pixelSize: 13
                            font.weight: tab.current ? Font.DemiBold : Font.Normal
                            color: tab.current ? root.colorPrimary : root.colorTextSecondary
                        }
                    }

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.currentTab = index
                    }
                }
            }
        }

        // Work that runs while its progress window is hidden: said here, with the way back.
        Rectangle {
            id: workNotice
            objectName: "workNotice"
            visible: PackController.isRunning && !progressDialog.visible && !progressDialog.pending
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            height: 30
            width: workNoticeText.width + showProgressButton.width + 28
            radius: 8
            color: root.colorSelectedBg
            Accessible.role: Accessible.StatusBar
            Accessible.name: qsTr("Work in progress")
            Accessible.description: workNoticeText.text

            Row {
                id: workRow
                anchors.left: parent.left
                anchors.leftMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                Text {
                    id: workNoticeText
                    objectName: "workNoticeText"
                    anchors.verticalCenter: parent.verticalCenter
                    // What is left of the bar beside the tabs.
                    width: Math.min(implicitWidth,
                                    Math.max(40, tabBar.width - 260 - showProgressButton.width))
                    text: progressDialog.actionText + " " + Math.round(PackController.firstProgress * 100) + "%"
                    elide: Text.ElideMiddle
                    font.pixelSize: 12
                    color: root.colorPrimary
                    HoverHandler { id: workNoticeHover }
                    ToolTip.visible: workNoticeHover.hovered && truncated
                    ToolTip.text: text
                    ToolTip.delay: 600
                }
                Button {
                    id: showProgressButton
                    objectName: "showProgressButton"
                    anchors.verticalCenter: parent.verticalCenter
                    height: 24
                    topInset: 0
                    bottomInset: 0
                    leftPadding: 10
                    rightPadding: 10
                    topPadding: 0
                    bottomPadding: 0
                    font.pixelSize: 12
                    text: qsTr("Show")
                    Accessible.name: qsTr("Show progress")
                    onClicked: progressDialog.show()
                    Material.elevation: 0
                }
            }
        }
    }

    // ---- Menu button and menu (before the pages: Tab reaches it first in the bottom row) -------

    Button {
        id: menuButton
        enabled: !root.behindPrompt
        objectName: "menuButton"
        z: 6
        width: 34
        height: 34
        x: 16
        y: parent.height - 16 - height
        padding: 0
        topInset: 0
        bottomInset: 0
        leftInset: 0
        rightInset: 0
        Material.elevation: 0
        hoverEnabled: true
        onClicked: mainMenu.open()
        Accessible.role: Accessible.ButtonMenu
        Accessible.name: qsTr("Menu")
        Accessible.description: qsTr("Password manager, vault lock, language, updates and about")
        ToolTip.visible: hovered && !mainMenu.visible
        ToolTip.text: qsTr("Menu")
        ToolTip.delay: 600
        Keys.onDownPressed: mainMenu.open()

        contentItem: Item {
            Column {
                anchors.centerIn: parent
                spacing: 3
                Repeater {
                    model: 3
                    Rectangle {
                        width: 16
                        height: 2
                        radius: 1
                        color: root.colorTextSecondary
                    }
                }
            }
        }
        background: Rectangle {
            radius: 8
            color: menuButton.hovered ? root.colorHoverBg : root.colorSurface
            border.width: 1
            border.color: root.colorBorder
            Behavior on color { ColorAnimation { duration: 150 } }
            DesktopVaultPage.FocusRing { control: menuButton }
        }

        Menu {
            id: mainMenu
            objectName: "mainMenu"
            y: -height - 4
            width: 200
            topPadding: 6
            bottomPadding: 6
            exit: Transition {}
            // The keyboard goes back to the button; a window an item opened keeps its own.
            property bool openedByKeyboard: false
            onAboutToShow: openedByKeyboard = menuButton.visualFocus
            onClosed: root.restoreFocus(menuButton, openedByKeyboard)

            background: Rectangle {
                implicitWidth: 200
                color: root.colorSurface
                border.width: 1
                border.color: root.colorBorder
                radius: 6
            }

            delegate: MenuRow {}

            Action {
                objectName: "openArchiveAction"
                text: qsTr("Open archive…")
                shortcut: StandardKey.Open
                onTriggered: archiveOpener.choose()
            }
            Menu {
                id: recentMenu
                objectName: "recentMenu"
                title: qsTr("Recent archives")
                enabled: archiveOpener.recent.length > 0
                onAboutToShow: archiveOpener.refresh()
                Instantiator {
                    model: archiveOpener.recent
                    delegate: MenuItem {
                        required property string modelData
                        text: modelData.substring(modelData.lastIndexOf("/") + 1)
                        Accessible.name: text
                        Accessible.description: modelData
                        onTriggered: archiveOpener.open(modelData)
                    }
                    onObjectAdded: (index, object) => recentMenu.insertItem(index, object)
                    onObjectRemoved: (index, object) => recentMenu.removeItem(object)
                }
                MenuSeparator {}
                MenuItem {
                    objectName: "clearRecentItem"
                    text: qsTr("Clear recent archives")
                    Accessible.name: text
                    onTriggered: archiveOpener.clearRecent()
                }
            }
            Action {
                objectName: "passwordManagerAction"
                text: qsTr("Password Manager")
                onTriggered: preferenceDialog.show()
            }
            Action {
                objectName: "lockVaultAction"
                text: qsTr("Lock vault")
                enabled: VaultAuth.unlocked
                onTriggered: VaultAuth.lock()
            }
            Action {
                objectName: "changeMasterAction"
                text: qsTr("Change Master Password")
                enabled: VaultAuth.hasMasterPassword
                onTriggered: changeMasterDialog.show()
            }
            Action {
                objectName: "checkUpdatesAction"
                text: qsTr("Check for Updates")
                onTriggered: root.checkForUpdates()
            }
            Action {
                objectName: "settingsAction"
                text: qsTr("Preferences…")
                shortcut: "Ctrl+,"
                onTriggered: settingsDialog.open()
            }
            // Written in both scripts, so that it is found whatever language shows.
            Menu {
                id: languageMenu
                objectName: "languageMenu"
                title: "Language / 语言"
                width: 220
                topPadding: 6
                bottomPadding: 6
                exit: Transition {}
                delegate: MenuRow {}
                background: Rectangle {
                    implicitWidth: 220
                    color: root.colorSurface
                    border.width: 1
                    border.color: root.colorBorder
                    radius: 6
                }

                readonly property string current: Language.preference === ""
                                                  ? "zh" : Language.preference
                ActionGroup { id: languageGroup }
                Action {
                    objectName: "languageZh"
                    text: "中文"
                    checkable: true
                    checked: languageMenu.current === "zh"
                    ActionGroup.group: languageGroup
                    onTriggered: Language.choose("zh")
                }
                Action {
                    objectName: "languageEn"
                    text: "English"
                    checkable: true
                    checked: languageMenu.current === "en"
                    ActionGroup.group: languageGroup
                    onTriggered: Language.choose("en")
                }
                Action {
                    objectName: "languageAuto"
                    text: "Automatic / 跟随系统"
                    checkable: true
                    checked: languageMenu.current === "auto"
                    ActionGroup.group: languageGroup
                    onTriggered: Language.choose("auto")
                }
            }
            Action {
                objectName: "aboutAction"
                text: qsTr("About")
                shortcut: "F1"
                onTriggered: aboutDialog.show()
            }
            Action {
                objectName: "quitAction"
                text: qsTr("Quit")
                shortcut: StandardKey.Quit
                onTriggered: root.Window.window.close()
            }
        }
    }

    // The menu's rows, the same in every language: fixed heights, the window's palette; a
    // ticked choice and a submenu show their marks.
    component MenuRow: MenuItem {
        id: menuItem
        implicitHeight: 42
        leftPadding: menuItem.checkable ? 40 : 18
        rightPadding: 18
        Accessible.role: Accessible.MenuItem
        Accessible.name: menuItem.text
        Accessible.checkable: menuItem.checkable
        Accessible.checked: menuItem.checked
        contentItem: Text {
            text: menuItem.text
            font.pixelSize: 13
            color: menuItem.enabled ? root.colorTextPrimary : root.colorDisabled
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        indicator: Text {
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            visible: menuItem.checkable
            text: menuItem.checked ? "\u2713" : ""
            font.pixelSize: 14
            color: root.colorPrimary
        }
        arrow: Text {
            x: menuItem.width - width - 12
            anchors.verticalCenter: parent.verticalCenter
            visible: menuItem.subMenu !== null
            text: "\u203a"
            font.pixelSize: 16
            color: root.colorTextSecondary
        }
        background: Rectangle {
            color: menuItem.hovered || menuItem.highlighted ? root.colorHoverBg : "transparent"
        }
    }

    // ---- Vault page ----------------------------------------------------------------------------

    DesktopVaultPage {
        id: vaultPage
        enabled: !root.behindPrompt
        objectName: "vaultPage"
        anchors.top: tabBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: root.currentTab === 0
        colorPrimary: root.colorPrimary
        colorSurface: root.colorSurface
        colorBorder: root.colorBorder
        colorTextPrimary: root.colorTextPrimary
        colorTextSecondary: root.colorTextSecondary
        colorHoverBg: root.colorHoverBg

        onImportRequested: root.importNvx()
        onOpenRequested: (itemId, path, name, savedPassword) =>
                         root.openVaultItem(itemId, path, name, savedPassword)
        onUnlockRequested: root.showAuthDialog()
        onContentsRequested: (itemId, path, name, savedPassword) =>
                             contentsDialog.openPackage(path, name, savedPassword)
    }

    // ---- Pack page -----------------------------------------------------------------------------

    PackPage {
        id: packPage
        enabled: !root.behindPrompt
        objectName: "packPage"
        anchors.top: tabBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: root.currentTab === 1
        main: root
        fileModel: root.fileModel
    }

    // ---- Dropping files ------------------------------------------------------------------------

    DropArea {
        anchors.fill: parent
        onEntered: (drag) => {
            if (!drag.hasUrls)
                return
            drag.accept(drag.proposedAction)
            dropOverlay.visible = true
        }
        onExited: dropOverlay.visible = false
        onDropped: (drop) => {
            dropOverlay.visible = false
            if (!drop.hasUrls)
                return
            drop.accept(drop.proposedAction)
            root.handleDrop(drop.urls)
        }
    }

    Rectangle {
        id: dropOverlay
        objectName: "dropOverlay"
        anchors.fill: parent
        z: 100
        visible: false
        color: "#305b7fe2"

        Rectangle {
            anchors.centerIn: parent
            width: 280
            height: 120
            radius: 16
            color: root.colorSurface
            border.width: 2
            border.color: root.colorPrimary

            Column {
                anchors.centerIn: parent
                spacing: 8
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "\u2193"
                    font.pixelSize: 32
                    color: root.colorPrimary
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("Drop files here")
                    font.pixelSize: 15
                    font.weight: Font.Medium
                    color: root.colorPrimary
                }
            }
        }
    }

    // ---- Master-password prompt ----------------------------------------------------------------

    Rectangle {
        id: authPrompt
        objectName: "authPrompt"
        anchors.fill: parent
        z: 300
        visible: false
        color: "#80000000"

        // Nothing behind the prompt can be reached with the mouse.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: (wheel) => wheel.accepted = true
        }

        Keys.onEscapePressed: root.hideAuthDialog()

        Rectangle {
            objectName: "authBox"
            anchors.centerIn: parent
            width: Math.min(390, parent.width - 16)
            height: authContent.implicitHeight + 40
            radius: 12
            Accessible.role: Accessible.Dialog
            Accessible.name: authTitle.text
            Accessible.description: authHint.text
            color: root.colorSurface
            border.width: 1
            border.color: root.colorBorder

            ColumnLayout {
                id: authContent
                anchors.fill: parent
                anchors.margins: 20
                spacing: 12

                Text {
                    id: authTitle
                    objectName: "authTitle"
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                    Layout.fillWidth: true
                    text: root.authSetup ? qsTr("Set master password") : qsTr("Unlock vault")
                    font.pixelSize: 16
                    font.bold: true
                    color: root.colorTextPrimary
                    wrapMode: Text.Wrap
                }
                Text {
                    id: authHint
                    Layout.fillWidth: true
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: root.authSetup
                          ? qsTr("This password protects your vault on this computer. Don't forget it — it cannot be recovered.")
                          : qsTr("Enter your master password to open the vault.")
                    font.pixelSize: 12
                    color: root.colorTextSecondary
                    wrapMode: Text.Wrap
                }
                SecretField {
                    id: passwordField
                    objectName: "masterPasswordField"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 40
                    borderColor: root.colorBorder
                    focusBorderColor: root.colorPrimary
                    echoMode: TextInput.Password
                    placeholderText: qsTr("Master password")
                    Accessible.name: placeholderText
                    onAccepted: root.submitAuth()
                    Keys.onEscapePressed: root.hideAuthDialog()
                }
                PasswordStrength {
                    id: authStrength
                    objectName: "authStrength"
                    Layout.fillWidth: true
                    password: root.authSetup ? passwordField.text : ""
                }
                SecretField {
                    id: confirmField
                    objectName: "masterConfirmField"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 40
                    borderColor: root.colorBorder
                    focusBorderColor: root.colorPrimary
                    visible: root.authSetup
                    echoMode: TextInput.Password
                    placeholderText: qsTr("Confirm master password")
                    Accessible.name: placeholderText
                    onAccepted: root.submitAuth()
                    Keys.onEscapePressed: root.hideAuthDialog()
                }
                Text {
                    objectName: "authError"
                    Layout.fillWidth: true
                    visible: root.authError !== ""
                    text: root.authError
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                    font.pixelSize: 12
                    color: "#d9534f"
                    wrapMode: Text.Wrap
                }
                // A newcomer who does not read the default language chooses here.
                LanguageChoice {
                    objectName: "authLanguage"
                    Layout.fillWidth: true
                    visible: root.authSetup
                    colorPrimary: root.colorPrimary
                    colorText: root.colorTextSecondary
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Item { Layout.fillWidth: true }
                    Button {
                        id: authCancel
                        objectName: "authCancel"
                        text: qsTr("Cancel")
                        flat: true
                        Accessible.name: text
                        Keys.onReturnPressed: clicked()
                        Keys.onEnterPressed: clicked()
                        onClicked: root.hideAuthDialog()
                        DesktopVaultPage.FocusRing { control: authCancel; anchors.margins: 2 }
                    }
                    Button {
                        id: authSubmit
                        objectName: "authSubmit"
                        text: root.authSetup ? qsTr("Set") : qsTr("Unlock")
                        highlighted: true
                        Accessible.name: text
                        Accessible.description: root.authSetup ? qsTr("Sets the master password")
                                                               : qsTr("Unlocks the vault")
                        Keys.onReturnPressed: clicked()
                        Keys.onEnterPressed: clicked()
                        onClicked: root.submitAuth()
                        DesktopVaultPage.FocusRing { control: authSubmit; anchors.margins: 2 }
                    }
                }
            }
        }
    }

    // ---- Message dialog ------------------------------------------------------------------------

    Popup {
        id: messageDialog
        objectName: "messageDialog"
        property string text: ""
        property bool isError: false
        // What a success made: "Open folder" shows it in the file manager. Set after the text,
        // and gone with any other message.
        property string revealPath: ""

        onTextChanged: revealPath = ""
        onClosed: revealPath = ""
        // The ring shows where Return goes; Tab moves between the buttons.
        onOpened: okButton.forceActiveFocus(Qt.TabFocusReason)

        function reveal() {
            PackController.showInFolder(revealPath)
            close()
        }

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 380
        padding: 0
        modal: true
        // A screen reader names the window as its title would.
        Accessible.role: Accessible.Dialog
        Accessible.name: isError ? qsTr("Error") : qsTr("Message")
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        // Gone at once: an exit animation would stall in a window that is closing.
        exit: Transition {}

        background: Rectangle {
            color: root.colorSurface
            radius: 12
            border.width: 1
            border.color: root.colorBorder
        }

        contentItem: ColumnLayout {
            spacing: 0
            focus: true
            Keys.onReturnPressed: messageDialog.close()
            Keys.onEnterPressed: messageDialog.close()
            Accessible.role: Accessible.AlertMessage
            Accessible.name: messageDialog.isError ? qsTr("Error") : qsTr("Message")
            Accessible.description: messageDialog.text

            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 22
                spacing: 12

                Rectangle {
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: 30
                    Layout.preferredHeight: 30
                    radius: 15
                    color: messageDialog.isError ? "#fdecec" : "#eaf6ee"
                    // A fresh glyph for every showing: a shape that leaves the scene with the
                    // closed popup and comes back can crash the software renderer.
                    Loader {
                        anchors.centerIn: parent
                        active: messageDialog.visible
                        sourceComponent: Icon {
                            name: messageDialog.isError ? "x" : "check"
                            color: messageDialog.isError ? "#e05656" : root.colorSuccess
                            size: 17
                            strokeWidth: 2.4
                        }
                    }
                }
                Text {
                    objectName: "messageText"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    text: messageDialog.text
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    color: root.colorTextPrimary
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: root.colorBorder
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Layout.margins: 12
                spacing: 8

                Button {
                    id: messageOpenButton
                    objectName: "messageOpenFolder"
                    visible: messageDialog.revealPath !== "" && !messageDialog.isError
                    Layout.preferredHeight: 34
                    topInset: 0
                    bottomInset: 0
                    leftInset: 0
                    rightInset: 0
                    leftPadding: 14
                    rightPadding: 14
                    Material.elevation: 0
                    hoverEnabled: true
                    text: qsTr("Open folder")
                    onClicked: messageDialog.reveal()
                    Keys.onReturnPressed: messageDialog.reveal()
                    Keys.onEnterPressed: messageDialog.reveal()
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    Accessible.description: qsTr("Shows the result in the file manager")
                    Accessible.onPressAction: messageDialog.reveal()
                    contentItem: Text {
                        text: messageOpenButton.text
                        color: root.colorTextPrimary
                        font.pixelSize: 14
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: 8
                        color: messageOpenButton.hovered ? root.colorHoverBg : root.colorSurface
                        border.width: 1
                        border.color: root.colorBorder
                        DesktopVaultPage.FocusRing { control: messageOpenButton }
                    }
                }
                Button {
                    id: okButton
                    objectName: "messageOk"
                    Layout.preferredWidth: 88
                    Layout.preferredHeight: 34
                    topInset: 0
                    bottomInset: 0
                    leftInset: 0
                    rightInset: 0
                    Material.elevation: 0
                    hoverEnabled: true
                    text: qsTr("OK")
                    onClicked: messageDialog.close()
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    Accessible.onPressAction: messageDialog.close()
                    contentItem: Text {
                        text: okButton.text
                        color: "white"
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: 8
                        color: okButton.hovered ? root.colorPrimaryHover : root.colorPrimary
                        Behavior on color { ColorAnimation { duration: 120 } }
                        DesktopVaultPage.FocusRing { control: okButton }
                    }
                }
            }
        }
    }
}
