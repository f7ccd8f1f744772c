import QtQuick
import QtTest
import Nuvrel 1.0

// The window as a whole: cold start, the master-password prompt, dropping, opening vault items,
// the vault page's rows and the in-window message.
TestCase {
    id: testCase
    name: "MainWindow"
    when: windowShown

    readonly property string masterPassword: "Quiet-Harbor-2026"
    property var window: null
    property var main: null

    SignalSpy { id: packSpy; target: PackController; signalName: "packSucceeded" }
    SignalSpy { id: extractSpy; target: PackController; signalName: "extractSucceeded" }
    SignalSpy { id: extractFailedSpy; target: PackController; signalName: "extractFailed" }
    SignalSpy { id: openSpy; signalName: "openRequested" }

    function item(name, parentItem) {
        const found = findChild(parentItem || main, name)
        verify(found, name)
        return found
    }

    function clearLibrary() {
        while (Library.count > 0)
            Library.remove(Library.data(Library.index(0, 0), 257), true)
    }

    function closeMessage() {
        if (main.messageDialog.opened || main.messageDialog.visible) {
            main.messageDialog.close()
            tryVerify(() => !main.messageDialog.visible)
        }
    }

    function unlock() {
        if (!VaultAuth.unlocked)
            verify(VaultAuth.unlock(masterPassword))
        main.hideAuthDialog()
    }

    // A real package of one small file, packed through the window's own pack flow with
    // `password`; returns its library id.
    function packPackage(name, password) {
        const work = Harness.newFolder(name)
        Harness.writeFile(work + "/notes.txt", "notes of " + name)
        main.fileModel.clear()
        main.fileModel.addFile(work + "/notes.txt")
        main.packEncrypt = false
        main.selectPackFormat(0)
        packSpy.clear()
        main.showPasswordDialogForPack(work + "/" + name + ".nvx")
        const dialog = main.passwordDialog
        tryVerify(() => dialog.visible)
        findChild(dialog.contentItem, "passwordField").text = password
        findChild(dialog.contentItem, "confirmField").text = password
        dialog.validateAndAccept()
        tryCompare(packSpy, "count", 1, 20000)
        closeMessage()
        return idForPath(work + "/" + name + ".nvx")
    }

    function idForPath(path) {
        for (let r = 0; r < Library.count; ++r) {
            if (Library.data(Library.index(r, 0), 260) === path)
                return Library.data(Library.index(r, 0), 257)
        }
        return ""
    }

    function initTestCase() {
        const component = Qt.createComponent("qrc:/Nuvrel/qml/Main.qml")
        verify(component.status === Component.Ready, component.errorString())
        window = component.createObject(null)
        verify(window)
        main = findChild(window.contentItem, "mainWindow")
        verify(main)
        compare(AppBackend.mainWindow, window)
        // The designed size, fitted into the screen (the offscreen one is 800 x 600).
        compare(window.width, Math.min(860, window.screen.width))
        compare(window.height, Math.min(520, window.screen.height))
        compare(window.minimumWidth, 640)
        compare(window.minimumHeight, 400)
    }

    // Closed as the user closes it: popups and dialogs go with it.
    function cleanupTestCase() {
        window.close()
        verify(!window.visible)
        verify(!main.messageDialog.visible)
        verify(!main.passwordDialog.visible)
        window.destroy()
        wait(0)
    }

    function init() {
        Harness.clear()
        closeMessage()
    }

    // Runs first (alphabetical order): a fresh home has no master password.
    function test_1_coldStartAndPrompt() {
        compare(main.currentTab, 0)
        tryVerify(() => main.authPrompt.visible)
        verify(main.authSetup)
        verify(item("lockScreen").visible)
        compare(item("authTitle").text, "Set master password")
        const field = item("masterPasswordField")
        const confirm = item("masterConfirmField")
        verify(confirm.visible)
        const hints = Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                      | Qt.ImhLatinOnly
        compare(field.inputMethodHints & hints, hints)
        compare(confirm.inputMethodHints & hints, hints)
        tryVerify(() => field.activeFocus)

        // Typed and submitted with the keyboard, as a person does.
        keyClick(Qt.Key_Return)
        compare(main.authError, "Please enter a master password.")
        verify(item("authError").visible)
        field.text = "one"
        confirm.text = "two"
        keyClick(Qt.Key_Return)
        compare(main.authError, "The two passwords do not match.")
        verify(main.authPrompt.visible)
        verify(!VaultAuth.hasMasterPassword)
        // Under eight characters: refused. A weak one: taken only on the second Return.
        field.text = "Sh0rt!"
        confirm.text = "Sh0rt!"
        keyClick(Qt.Key_Return)
        compare(main.authError, "The master password needs at least 8 characters.")
        verify(!VaultAuth.hasMasterPassword)
        field.text = "password1"
        confirm.text = "password1"
        compare(item("strengthText").text, "Strength: Very weak")
        keyClick(Qt.Key_Return)
        compare(main.authError, "This password is easy to guess. Press “Set” again to use it anyway, or choose a stronger one.")
        verify(!VaultAuth.hasMasterPassword)
        field.text = "password2"
        confirm.text = "password2"
        keyClick(Qt.Key_Return)
        verify(!VaultAuth.hasMasterPassword)
        compare(item("strengthText").text, "Strength: Very weak")

        field.text = masterPassword
        confirm.text = masterPassword
        confirm.forceActiveFocus()
        keyClick(Qt.Key_Enter)
        verify(!main.authPrompt.visible)
        verify(VaultAuth.hasMasterPassword)
        verify(VaultAuth.unlocked)
        tryVerify(() => !item("lockScreen").visible)
        verify(item("emptyState").visible)
        verify(!item("vaultList").visible)

        // Locked again: the unlock mode, its error, Escape, and the lock screen's button.
        VaultAuth.lock()
        verify(item("lockScreen").visible)
        compare(item("unlockButton").text, "Unlock vault")
        mouseClick(item("unlockButton"))
        verify(main.authPrompt.visible)
        verify(!main.authSetup)
        verify(!confirm.visible)
        compare(item("authTitle").text, "Unlock vault")
        tryVerify(() => field.activeFocus)
        field.text = "wrong"
        keyClick(Qt.Key_Return)
        compare(main.authError, "Incorrect master password.")
        verify(main.authPrompt.visible)
        compare(field.text, "wrong")
        keyClick(Qt.Key_Escape)
        verify(!main.authPrompt.visible)
        verify(!VaultAuth.unlocked)

        // Switching back to the Vault tab asks again.
        main.currentTab = 1
        verify(!main.authPrompt.visible)
        main.currentTab = 0
        verify(main.authPrompt.visible)
        field.text = masterPassword
        mouseClick(item("authSubmit"))
        verify(!main.authPrompt.visible)
        verify(VaultAuth.unlocked)
        compare(main.authError, "")
    }

    function test_drop() {
        clearLibrary()
        main.fileModel.clear()
        const work = Harness.newFolder("drop")
        Harness.writeFile(work + "/a.zip", "not really a zip")
        Harness.writeFile(work + "/b.nvx", "not really a package")
        Harness.writeFile(work + "/my notes.txt", "plain")
        Harness.writeFile(work + "/dir/inside.txt", "inside")

        // A zip opens in an archive window; a package on a locked vault brings the prompt,
        // and nothing is imported.
        VaultAuth.lock()
        main.currentTab = 1
        const opener = findChild(main, "archiveOpener")
        main.handleDrop([Harness.fileUrl(work + "/a.zip"), Harness.fileUrl(work + "/b.nvx"),
                         Harness.fileUrl(work + "/my notes.txt")])
        compare(opener.windows.length, 1)
        compare(opener.windows[0].archivePath, work + "/a.zip")
        opener.windows[0].close()
        compare(opener.windows.length, 0)
        compare(main.currentTab, 0)
        verify(main.authPrompt.visible)
        compare(Library.count, 0)
        compare(main.fileModel.count, 0)
        unlock()

        // A folder with a trailing slash is a folder row; without it, addFile's row; a plain
        // file (a name with a space, percent-encoded in its URL) goes to the Pack tab. The same
        // folder dropped again, however its URL ends, is not added twice.
        Harness.writeFile(work + "/other/inside.txt", "inside")
        main.handleDrop([Harness.fileUrl(work + "/dir") + "/"])
        compare(main.currentTab, 1)
        main.handleDrop([Harness.fileUrl(work + "/dir"), Harness.fileUrl(work + "/other"),
                         Harness.fileUrl(work + "/my notes.txt")])
        compare(main.fileModel.count, 3)
        const model = main.fileModel
        compare(model.data(model.index(0, 0), 257 + 5), true)    // isDirectory
        compare(model.data(model.index(0, 0), 257 + 3), "Folder") // fileKind
        compare(model.data(model.index(1, 0), 257 + 5), false)
        compare(model.data(model.index(1, 0), 257), "other")
        compare(model.data(model.index(2, 0), 257), "my notes.txt")
        verify(Harness.fileUrl(work + "/my notes.txt").indexOf("%20") > 0)
        // Nothing new at all: said briefly.
        const toast = findChild(item("vaultPage"), "toast")
        main.handleDrop([Harness.fileUrl(work + "/dir/"), Harness.fileUrl(work + "/my notes.txt")])
        compare(main.fileModel.count, 3)
        tryVerify(() => toast.visible)
        compare(findChild(toast, "toastText").text, "Already in the list")

        compare(main.urlToPath("file:///C:/dir/a%20b.zip"), "C:/dir/a b.zip")
        compare(main.urlToPath("file:///home/u/%E6%96%87.txt"), "/home/u/文.txt")
        compare(main.urlToPath("relative/path"), "relative/path")
        compare(main.urlToPath("file:///home/u/100% sure.txt"), "/home/u/100% sure.txt")
        main.fileModel.clear()
    }

    function test_dropArchiveOnUnlockedVault() {
        clearLibrary()
        unlock()
        const id = packPackage("dropped", "drop-pw")
        const path = Library.data(Library.index(Library.rowForId(id), 0), 257 + 3)
        // The same content again: refused as a duplicate, the existing row highlighted.
        main.currentTab = 1
        main.handleDrop([Harness.fileUrl(path)])
        compare(main.currentTab, 0)
        compare(Library.count, 1)
        tryVerify(() => main.messageDialog.visible)
        compare(item("messageText").text,
                "\"dropped.nvx\" is already in the vault (identical content), so it was not added again.")
        compare(item("vaultPage").highlightId, id)
        closeMessage()
        tryCompare(item("vaultPage"), "highlightId", "", 5000)

        // A new archive is imported and opened: it needs a password, so the dialog asks.
        Library.remove(id, false)
        main.handleDrop([Harness.fileUrl(path)])
        compare(Library.count, 1)
        compare(Library.data(Library.index(0, 0), 257 + 8), true) // imported
        tryVerify(() => main.passwordDialog.visible)
        verify(main.passwordDialog.forVault)
        verify(!main.passwordDialog.isForPack)
        compare(main.passwordDialog.vaultBaseName, "dropped.nvx")
        main.passwordDialog.close()
        tryVerify(() => !main.passwordDialog.visible)
        verify(!main.passwordDialog.forVault)
    }

    function test_openVaultItem() {
        clearLibrary()
        unlock()
        const id = packPackage("report", "report-pw")
        const row = Library.rowForId(id)
        verify(row >= 0)
        // Registered as a local package with the password it was packed with.
        compare(Library.data(Library.index(row, 0), 257 + 9), "report-pw")
        compare(Library.data(Library.index(row, 0), 257 + 8), false)
        const path = Library.data(Library.index(row, 0), 257 + 3)

        // First opening: the password the vault keeps opens it without a question.
        const dialog = main.passwordDialog
        extractSpy.clear()
        main.openVaultItem(id, path, "report.nvx", "report-pw")
        verify(!dialog.visible)
        tryCompare(extractSpy, "count", 1, 20000)
        const folder = Library.extractionForArchive(id)
        verify(folder !== "")
        verify(/\/report( \(\d+\))?$/.test(folder), folder)
        compare(Harness.readFile(folder + "/notes.txt"), "notes of report")
        compare(Harness.opened, [folder])
        compare(Library.data(Library.index(row, 0), 257 + 10), true) // decrypted
        verify(!main.messageDialog.visible)
        compare(main.pendingVaultId, "")

        // An intact extraction is opened again without any question.
        Harness.clear()
        main.openVaultItem(id, path, "report.nvx", "report-pw")
        compare(Harness.opened, [folder])
        verify(!dialog.visible)

        // A changed one is the user's: it stays as they left it, and the package extracts into
        // a new folder that the record follows.
        Harness.writeFile(folder + "/notes.txt", "changed on disk")
        Harness.writeFile(folder + "/mine.txt", "a new file of the user's")
        Harness.clear()
        extractSpy.clear()
        main.openVaultItem(id, path, "report.nvx", "report-pw")
        verify(!dialog.visible)
        tryCompare(extractSpy, "count", 1, 20000)
        const again = Library.extractionForArchive(id)
        verify(again !== folder)
        verify(again.startsWith(folder + " ("), again)
        compare(Harness.readFile(again + "/notes.txt"), "notes of report")
        compare(Harness.opened, [again])
        compare(Harness.readFile(folder + "/notes.txt"), "changed on disk")
        compare(Harness.readFile(folder + "/mine.txt"), "a new file of the user's")

        // A kept password the package no longer takes: asked, and a wrong answer is asked
        // again with the text selected, until the right one.
        Library.clearExtraction(id, true)
        main.openVaultItem(id, path, "report.nvx", "stale-pw")
        tryVerify(() => dialog.visible)
        const field = findChild(dialog.contentItem, "passwordField")
        tryCompare(field, "text", "stale-pw")
        compare(field.selectedText, "stale-pw")
        extractSpy.clear()
        dialog.validateAndAccept()
        verify(dialog.visible)
        verify(findChild(dialog.contentItem, "wrongPasswordText").visible)
        compare(field.selectedText, "stale-pw")
        verify(field.activeFocus)
        field.text = "report-pw"
        dialog.validateAndAccept()
        tryCompare(extractSpy, "count", 1, 20000)
        verify(!dialog.visible)
    }

    // A package moved away is named as missing at once, its row marked; nothing is extracted.
    function test_missingPackage() {
        clearLibrary()
        unlock()
        const id = packPackage("moved", "moved-pw")
        const path = Library.data(Library.index(Library.rowForId(id), 0), 257 + 3)
        Harness.removeFile(path)
        main.openVaultItem(id, path, "moved.nvx", "moved-pw")
        tryVerify(() => main.messageDialog.visible)
        verify(main.messageDialog.isError)
        verify(item("messageText").text.indexOf("\"moved.nvx\" is not there any more") >= 0,
               item("messageText").text)
        compare(Library.data(Library.index(Library.rowForId(id), 0), 269), true)
        verify(!main.passwordDialog.visible)
        closeMessage()
    }

    // A traditionally encrypted zip in the vault, where "near-2818" passes the first entry whole
    // yet fails the second: the next saved password opens it, becomes the last used and is the
    // one the item keeps; with no other, the dialog asks and nothing is recorded.
    function test_provenSavedPasswordThatFailsGivesWay() {
        clearLibrary()
        unlock()
        const fixtures = Harness.zipCryptoFixtures()
        verify(fixtures !== "")
        const id = Library.importArchive(fixtures + "/proven-then-fails.zip")
        verify(id !== "")
        const path = Library.data(Library.index(Library.rowForId(id), 0), 257 + 3)
        const store = UserData
        while (store.passwordModel.count > 0)
            store.removePassword(0)
        store.addPassword("near", "near-2818")
        store.addPassword("right", "right")
        store.lastIndex = 0

        Harness.clear()
        extractSpy.clear()
        extractFailedSpy.clear()
        main.openVaultItem(id, path, "proven-then-fails.zip", "")
        tryCompare(extractSpy, "count", 1, 20000)
        compare(extractFailedSpy.count, 0)
        const folder = Library.extractionForArchive(id)
        compare(Harness.entries(folder).sort(), ["one.txt", "two.txt"])
        compare(Library.data(Library.index(Library.rowForId(id), 0), 257 + 9), "right")
        compare(store.lastIndex, 2)

        Library.clearExtraction(id, true)
        Library.clearPassword(id)
        store.removePassword(1)
        store.lastIndex = 0
        extractSpy.clear()
        main.openVaultItem(id, path, "proven-then-fails.zip", "")
        const dialog = main.passwordDialog
        tryVerify(() => dialog.visible, 20000)
        verify(!main.progressDialog.visible)
        compare(extractSpy.count, 0)
        compare(extractFailedSpy.count, 0)
        compare(store.lastIndex, 0)
        dialog.close()
        tryVerify(() => !dialog.visible)

        while (store.passwordModel.count > 0)
            store.removePassword(0)
        clearLibrary()
    }

    function test_savedPasswordsOpenVaultItems_data() {
        return [
            { tag: "third saved password fits", own: "", saved: ["one", "two", "guarded-pw"],
              last: 1, fits: true, lastAfter: 3 },
            { tag: "own password stale, saved one fits", own: "stale-pw",
              saved: ["guarded-pw", "two"], last: 2, fits: true, lastAfter: 1 },
            { tag: "none fits", own: "", saved: ["one", "two"], last: 2, fits: false,
              lastAfter: 2 },
        ]
    }

    // Opening a package without a working password of its own: the saved passwords are tried,
    // the last used first; the one the package proves right opens it without a question and
    // becomes the last used, the list's order unchanged. When none fits, the dialog asks and
    // nothing has been written.
    function test_savedPasswordsOpenVaultItems(data) {
        clearLibrary()
        unlock()
        const id = packPackage("guarded", "guarded-pw")
        const path = Library.data(Library.index(Library.rowForId(id), 0), 257 + 3)
        Library.clearPassword(id)

        const store = UserData
        while (store.passwordModel.count > 0)
            store.removePassword(0)
        for (let i = 0; i < data.saved.length; ++i)
            store.addPassword("name " + i, data.saved[i])
        store.lastIndex = data.last

        Harness.clear()
        extractSpy.clear()
        extractFailedSpy.clear()
        main.openVaultItem(id, path, "guarded.nvx", data.own)
        const dialog = main.passwordDialog
        if (data.fits) {
            verify(!dialog.visible)
            tryCompare(extractSpy, "count", 1, 20000)
            const folder = Library.extractionForArchive(id)
            compare(Harness.entries(folder), ["notes.txt"])
            compare(Harness.readFile(folder + "/notes.txt"), "notes of guarded")
            compare(Harness.opened, [folder])
            // The package remembers the password that opened it.
            compare(Library.data(Library.index(Library.rowForId(id), 0), 257 + 9), "guarded-pw")
        } else {
            tryVerify(() => dialog.visible)
            // Offering the last used one, as always.
            tryCompare(findChild(dialog.contentItem, "passwordField"), "text",
                       data.saved[data.last - 1])
            dialog.close()
            tryVerify(() => !dialog.visible)
            compare(extractSpy.count, 0)
            compare(extractFailedSpy.count, 0)
            compare(Library.extractionForArchive(id), "")
            // No extraction folder was made for it.
            verify(Library.newExtractionDir("guarded").endsWith("/guarded"))
        }
        compare(store.lastIndex, data.lastAfter)
        compare(store.passwordModel.count, data.saved.length)
        for (let i = 0; i < data.saved.length; ++i) {
            compare(store.passwordModel.nameAt(i), "name " + i)
            compare(store.passwordModel.passwordAt(i), data.saved[i])
        }
        while (store.passwordModel.count > 0)
            store.removePassword(0)
        store.lastIndex = 0
        Library.clearExtraction(id, true)
    }

    function test_doVaultExtractNames_data() {
        return [
            { tag: "nvx", name: "Report.NVX", base: "Report" },
            { tag: "tar.gz longest first", name: "photos.tar.gz", base: "photos" },
            { tag: "tar.zst", name: "a.b.TAR.ZST", base: "a.b" },
            { tag: "one extension only", name: "x.zip.zip", base: "x.zip" },
            { tag: "unknown kept", name: "notes.txt", base: "notes.txt" },
        ]
    }

    // The folder is named after the item without its archive extension; the archive itself is
    // not readable here, so the extraction fails and says so.
    function test_doVaultExtractNames(data) {
        const work = Harness.newFolder("names")
        Harness.writeFile(work + "/" + data.name, "junk")
        extractFailedSpy.clear()
        main.doVaultExtract("", work + "/" + data.name, data.name, "")
        compare(main.pendingVaultId, "")
        tryCompare(extractFailedSpy, "count", 1, 20000)
        tryVerify(() => main.messageDialog.visible)
        verify(main.messageDialog.isError)
        // The failed extraction took its folder away again: a retry lands in the same name.
        const dir = Library.newExtractionDir(data.base)
        verify(dir.endsWith("/" + data.base), dir)
        verify(!Harness.exists(dir))
    }

    function test_unsupportedVaultItem() {
        const work = Harness.newFolder("unsupported")
        Harness.writeFile(work + "/photo.jpg", "jpeg")
        main.openVaultItem("", work + "/photo.jpg", "photo.jpg", "")
        tryVerify(() => main.messageDialog.visible)
        compare(item("messageText").text, "Unsupported format")
        verify(main.messageDialog.isError)
    }

    function test_messageDialogKeys_data() {
        return [ { tag: "Return", key: Qt.Key_Return }, { tag: "Escape", key: Qt.Key_Escape },
                 { tag: "Enter", key: Qt.Key_Enter } ]
    }

    function test_messageDialogKeys(data) {
        window.requestActivate()
        tryVerify(() => window.active)
        main.showMessage("Something happened", false)
        tryVerify(() => main.messageDialog.opened)
        verify(!main.messageDialog.isError)
        keyClick(data.key)
        tryVerify(() => !main.messageDialog.visible)
    }

    function test_packSucceededMessage() {
        const before = Library.count
        const work = Harness.newFolder("msg")
        Harness.writeFile(work + "/out.tar", "x")
        PackController.packSucceeded(work + "/out.tar", "", [])
        compare(Library.count, before + 1)
        tryVerify(() => main.messageDialog.visible)
        const shown = Qt.platform.os === "windows" ? (work + "/out.tar").replace(/\//g, "\\")
                                                   : work + "/out.tar"
        compare(item("messageText").text, "Pack succeeded!\nFile saved: " + shown)
        closeMessage()
        // The password comes with the result and is what the record keeps.
        Harness.writeFile(work + "/out.zip", "x")
        PackController.packSucceeded(work + "/out.zip", "carried-pw", ["note one"])
        compare(Library.data(Library.index(Library.rowForId(idForPath(work + "/out.zip")), 0),
                             257 + 9), "carried-pw")
        compare(item("messageText").text, "Pack succeeded!\nFile saved: " + work
                + "/out.zip\nThe password is kept in the vault.\nnote one")
        closeMessage()
        PackController.extractSucceeded(work, [])
        compare(item("messageText").text, "Extract succeeded!\nFiles extracted to: " + work)
        compare(Harness.opened, [])
        closeMessage()
        PackController.packFailed("Disk full")
        compare(item("messageText").text, "Disk full")
        verify(main.messageDialog.isError)
    }

    // The row menu's enabled items, and the confirmations declined and accepted.
    function test_vaultRowMenu() {
        clearLibrary()
        unlock()
        const work = Harness.newFolder("rows")
        Harness.writeFile(work + "/plain.zip", "one")
        const plainId = Library.addArchive(work + "/plain.zip", false, "")
        const savedId = packPackage("saved", "saved-pw")
        const extracted = Harness.newFolder("saved-extracted")
        Harness.writeFile(extracted + "/f.txt", "f")
        Library.setExtraction(savedId, extracted)
        compare(Library.count, 2)
        verify(item("vaultList").visible)
        verify(!item("emptyState").visible)

        const list = item("vaultList")
        function menuOf(id) {
            const r = Library.rowForId(id)
            list.positionViewAtIndex(r, 0)
            const row = list.itemAtIndex(r)
            mouseClick(findChild(row, "rowMenuButton"))
            const menu = findChild(row, "rowMenu")
            tryVerify(() => menu.opened)
            return menu
        }
        function entry(menu, name) {
            for (let i = 0; i < menu.count; ++i) {
                if (menu.itemAt(i).objectName === name)
                    return menu.itemAt(i)
            }
            fail("no menu entry " + name)
        }
        function enabledItems(menu) {
            const names = []
            for (let i = 0; i < menu.count; ++i) {
                if (menu.itemAt(i).objectName !== "" && menu.itemAt(i).enabled)
                    names.push(menu.itemAt(i).objectName)
            }
            return names
        }

        let menu = menuOf(plainId)
        compare(enabledItems(menu), ["menuOpen", "menuContents", "menuShowInFolder", "menuDelete"])
        // Show package in folder opens the folder that holds it.
        entry(menu, "menuShowInFolder").triggered()
        compare(Harness.opened, [work])
        menu.close()

        menu = menuOf(savedId)
        compare(enabledItems(menu), ["menuOpen", "menuContents", "menuOpenExtracted",
                                     "menuCopyPassword",
                                     "menuShowInFolder", "menuClearExtracted",
                                     "menuForgetPassword", "menuDelete"])
        entry(menu, "menuCopyPassword").triggered()
        compare(Harness.clipboard(), "saved-pw")
        tryVerify(() => findChild(item("vaultPage"), "toast").visible)
        menu.close()

        // Contents lists the package with the record's own password, asking nothing.
        menu = menuOf(savedId)
        entry(menu, "menuContents").triggered()
        const contents = findChild(main, "contentsDialog")
        verify(contents)
        tryVerify(() => contents.visible)
        tryVerify(() => contents.tree !== null, 10000)
        compare(contents.rows.map(node => node.name), ["notes.txt"])
        verify(!main.passwordDialog.visible && !contents.passwordDialogWindow.visible)
        contents.close()
        tryVerify(() => !contents.visible)

        // Declined: nothing changes.
        Harness.answerYes = false
        menu = menuOf(savedId)
        entry(menu, "menuClearExtracted").triggered()
        tryCompare(Harness, "boxCount", 1)
        verify(Harness.boxText(0).indexOf("\"saved.nvx\"") >= 0)
        verify(Harness.exists(extracted + "/f.txt"))
        compare(Library.extractionForArchive(savedId), extracted)
        menu.close()
        const savedPath = Library.data(Library.index(Library.rowForId(savedId), 0), 257 + 3)
        menu = menuOf(savedId)
        entry(menu, "menuDelete").triggered()
        tryCompare(Harness, "boxCount", 2)
        compare(Harness.boxText(1), "Remove \"saved.nvx\" from the vault? Its package file and extracted files stay on disk unless you choose “Delete files too”.")
        compare(Library.count, 2)
        verify(Harness.exists(savedPath))
        menu.close()

        // Forget password needs no confirmation.
        menu = menuOf(savedId)
        entry(menu, "menuForgetPassword").triggered()
        compare(Library.data(Library.index(Library.rowForId(savedId), 0), 257 + 9), "")
        compare(Harness.boxCount, 2)
        menu.close()

        // "Delete files too": the package goes, with its file and its extraction.
        Harness.answerText = "Delete files too"
        menu = menuOf(savedId)
        entry(menu, "menuDelete").triggered()
        tryCompare(Library, "count", 1)
        verify(!Harness.exists(savedPath))
        menu.close()

        // "Remove from vault": the record goes, the file stays.
        const keptId = Library.rowCount() > 0 ? Library.data(Library.index(0, 0), 257) : ""
        const keptPath = Library.data(Library.index(0, 0), 257 + 3)
        Harness.answerText = "Remove from vault"
        menu = menuOf(keptId)
        entry(menu, "menuDelete").triggered()
        tryCompare(Library, "count", 0)
        verify(Harness.exists(keptPath))
        menu.close()
        Harness.answerText = ""
    }

    function test_vaultRowOpening() {
        clearLibrary()
        unlock()
        const work = Harness.newFolder("opening")
        Harness.writeFile(work + "/x.zip", "x")
        const id = Library.addArchive(work + "/x.zip", false, "")
        const page = item("vaultPage")
        const opened = openSpy
        opened.target = page
        opened.clear()
        const list = item("vaultList")
        tryVerify(() => list.itemAtIndex(0) !== null && list.itemAtIndex(0).rowItemId === id)
        const row = list.itemAtIndex(0)
        // Double-clicking the menu button's strip does not open the item.
        mouseDoubleClickSequence(row, row.width - 20, row.height / 2)
        compare(opened.count, 0)
        mouseDoubleClickSequence(row, 60, row.height / 2)
        compare(opened.count, 1)
        compare(opened.signalArguments[0][0], id)
        compare(opened.signalArguments[0][1], work + "/x.zip")
        closeMessage()

        // Locked: the lock screen takes the clicks.
        VaultAuth.lock()
        main.hideAuthDialog()
        verify(item("lockScreen").visible)
        mouseDoubleClickSequence(row, 60, row.height / 2)
        compare(opened.count, 1)
        unlock()
    }

    // The padlock is for packages that need a password, and shows them locked again once their
    // extracted files are cleared; rows are reached, opened and given their menu by keyboard.
    function test_vaultRowsPadlockAndKeys() {
        clearLibrary()
        unlock()
        const work = Harness.newFolder("padlock")
        Harness.writeFile(work + "/plain.tar.gz", "not really a tar.gz")
        const plainId = Library.addArchive(work + "/plain.tar.gz", false, "")
        const packageId = packPackage("locked", "locked-pw")
        const list = item("vaultList")
        function rowOf(id) {
            const r = Library.rowForId(id)
            list.positionViewAtIndex(r, ListView.Contain)
            tryVerify(() => list.itemAtIndex(r) !== null)
            return list.itemAtIndex(r)
        }
        compare(findChild(rowOf(plainId), "rowIcon").name, "package")
        compare(findChild(rowOf(packageId), "rowIcon").name, "lock")
        Library.setExtraction(packageId, Harness.newFolder("locked-extracted"))
        Library.setDecrypted(packageId, true)
        tryCompare(findChild(rowOf(packageId), "rowIcon"), "name", "unlock")
        Harness.answerYes = true
        item("vaultPage").confirmClearExtraction(packageId, "locked.nvx")
        compare(Library.extractionForArchive(packageId), "")
        tryCompare(findChild(rowOf(packageId), "rowIcon"), "name", "lock")

        // Keys go to the active window: the program's, not the test's own.
        window.requestActivate()
        tryVerify(() => Harness.hasKeyboard(window))
        item("tab0").forceActiveFocus(Qt.TabFocusReason)
        for (let i = 0; i < 5 && !list.activeFocus; ++i)
            keyClick(Qt.Key_Tab)
        verify(list.activeFocus, "Tab does not reach the vault list")
        verify(findChild(list.currentItem, "rowFocus").visible)
        keyClick(Qt.Key_End)
        compare(list.currentIndex, Library.count - 1)
        keyClick(Qt.Key_Home)
        compare(list.currentIndex, 0)
        while (list.currentItem.rowItemId !== plainId && list.currentIndex < Library.count - 1)
            keyClick(Qt.Key_Down)
        compare(list.currentItem.rowItemId, plainId)

        // The Menu key and Shift+F10 show the row's menu; closed, the keyboard is back.
        const menu = findChild(list.currentItem, "rowMenu")
        for (const [key, modifiers] of [[Qt.Key_Menu, Qt.NoModifier],
                                        [Qt.Key_F10, Qt.ShiftModifier]]) {
            keyClick(key, modifiers)
            tryVerify(() => menu.opened)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !menu.visible)
            tryVerify(() => list.activeFocus)
        }

        // Return opens the row, as a double click does.
        const opened = openSpy
        opened.target = item("vaultPage")
        opened.clear()
        keyClick(Qt.Key_Return)
        compare(opened.count, 1)
        compare(opened.signalArguments[0][0], plainId)
        tryVerify(() => !PackController.isRunning, 10000)
        tryVerify(() => main.messageDialog.opened, 10000)
        closeMessage()
        tryVerify(() => list.activeFocus)
    }

    // A package whose file went away (an unplugged drive) keeps its row, marked as missing.
    function test_missingPackageStaysListed() {
        clearLibrary()
        unlock()
        const work = Harness.newFolder("missing")
        Harness.writeFile(work + "/gone.zip", "x")
        const id = Library.addArchive(work + "/gone.zip", false, "")
        const list = item("vaultList")
        tryVerify(() => list.itemAtIndex(0) !== null && list.itemAtIndex(0).rowItemId === id)
        const details = findChild(list.itemAtIndex(0), "rowDetails")
        verify(details.text.indexOf("File missing") < 0)
        verify(Harness.removeFile(work + "/gone.zip"))
        Library.refresh()
        compare(Library.count, 1)
        tryVerify(() => details.text.indexOf("File missing") > 0, 5000, details.text)
    }

    // The checker's answers: the quiet ones only after the menu item, failures of a download
    // always, an offered update in the update dialog.
    function test_updateNotifications() {
        main.manualUpdateCheck = false
        Updater.upToDate()
        Updater.checkFailed()
        wait(50)
        verify(!main.messageDialog.visible)

        main.manualUpdateCheck = true
        Updater.upToDate()
        tryVerify(() => main.messageDialog.visible)
        compare(item("messageText").text, "You're up to date.")
        verify(!main.manualUpdateCheck)
        closeMessage()
        Updater.upToDate()
        wait(50)
        verify(!main.messageDialog.visible)

        main.manualUpdateCheck = true
        Updater.checkFailed()
        tryVerify(() => main.messageDialog.visible)
        compare(item("messageText").text, "Could not check for updates. Please try again later.")
        verify(main.messageDialog.isError)
        closeMessage()

        Updater.downloadFailed("connection reset")
        tryVerify(() => main.messageDialog.visible)
        compare(item("messageText").text, "Download failed: connection reset")
        closeMessage()

        main.manualUpdateCheck = true
        Updater.updateAvailable("9.9.9", "Faster packing", "https://example.invalid/setup")
        tryVerify(() => main.updateDialog.opened)
        compare(main.updateDialog.versionName, "9.9.9")
        compare(main.updateDialog.downloadUrl, "https://example.invalid/setup")
        verify(!main.manualUpdateCheck)
        main.updateDialog.close()
        tryVerify(() => !main.updateDialog.visible)
    }

    // Ctrl+O's way in, with the vault unlocked: the password the vault keeps for the package
    // opens it without a question, and the package heads the recent archives.
    function test_openArchiveWithKeptPassword() {
        clearLibrary()
        unlock()
        const id = packPackage("kept", "kept-pw")
        const path = Library.data(Library.index(Library.rowForId(id), 0), 260)
        const opener = findChild(main, "archiveOpener")
        opener.clearRecent()
        const archive = opener.open(path)
        const entries = findChild(archive.contentItem, "entryList")
        tryVerify(() => !entries.model.loading && entries.count > 0, 20000)
        verify(!archive.passwordDialogWindow || !archive.passwordDialogWindow.visible)
        compare(archive.password, "kept-pw")
        compare(archive.title, "kept.nvx \u2014 Nuvrel")
        compare(opener.recent, [path])
        archive.close()
        opener.clearRecent()
        compare(opener.recent, [])
        clearLibrary()
    }

    function test_menu() {
        const button = item("menuButton")
        compare(button.width, 34)
        compare(button.x, 16)
        compare(button.y, main.height - 16 - 34)
        const menu = item("mainMenu")
        unlock()
        const actions = [["Password Manager", main.preferenceDialog],
                         ["About", main.aboutDialog],
                         ["Preferences…", main.settingsDialog],
                         ["Change Master Password", findChild(main, "changeMasterDialog")]]
        for (const [text, dialog] of actions) {
            mouseClick(button)
            tryVerify(() => menu.opened)
            compare(menu.count, 10)
            let entry = null
            for (let i = 0; i < menu.count; ++i) {
                if (menu.itemAt(i).text === text)
                    entry = menu.itemAt(i)
            }
            verify(entry, text)
            compare(entry.height, 42)
            mouseClick(entry)
            tryVerify(() => dialog.visible)
            verify(!menu.visible)
            dialog.hide()
        }
        compare(menu.itemAt(0).text, "Open archive…")
        compare(menu.itemAt(1).text, "Recent archives")
        compare(menu.itemAt(5).text, "Check for Updates")

        // The language, findable in either script, its choices ticked as stored.
        const language = menu.itemAt(7)
        compare(language.text, "Language / 语言")
        verify(language.subMenu)
        const choices = language.subMenu
        compare(choices.count, 3)
        compare([0, 1, 2].map(i => choices.itemAt(i).text),
                ["中文", "English", "Automatic / 跟随系统"])
        const before = AppBackend.getSetting("i18n/langPref", "")
        verify(choices.itemAt(0).checked)
        verify(!choices.itemAt(1).checked)
        choices.itemAt(2).action.trigger()
        compare(AppBackend.getSetting("i18n/langPref", ""), "auto")
        verify(choices.itemAt(2).checked)
        verify(!choices.itemAt(0).checked)
        AppBackend.setSetting("i18n/langPref", before)
        compare([6, 8, 9].map(i => menu.itemAt(i).text), ["Preferences…", "About", "Quit"])


        // Locking from the menu; locked, there is nothing to lock.
        verify(VaultAuth.unlocked)
        mouseClick(button)
        tryVerify(() => menu.opened)
        compare(menu.itemAt(3).text, "Lock vault")
        verify(menu.itemAt(3).enabled)
        mouseClick(menu.itemAt(3))
        tryVerify(() => !VaultAuth.unlocked)
        tryVerify(() => !menu.visible)
        mouseClick(button)
        tryVerify(() => menu.opened)
        verify(!menu.itemAt(3).enabled)
        menu.close()
        main.hideAuthDialog()
    }
}
