import QtQuick
import QtTest
import Nuvrel 1.0

// The Pack page: the extension rule, the password decision per format, the buttons' enabled
// rules and the resizable columns.
TestCase {
    id: testCase
    name: "PackPage"
    when: windowShown

    property var window: null
    property var main: null
    property string work: ""

    SignalSpy { id: packSpy; target: PackController; signalName: "packSucceeded" }

    function item(name) {
        const found = findChild(main, name)
        verify(found, name)
        return found
    }

    function initTestCase() {
        const component = Qt.createComponent("qrc:/Nuvrel/qml/Main.qml")
        verify(component.status === Component.Ready, component.errorString())
        window = component.createObject(null)
        main = findChild(window.contentItem, "mainWindow")
        verify(main)
        // The vault is not under test here.
        if (!VaultAuth.hasMasterPassword)
            VaultAuth.setMasterPassword("master-pw")
        main.hideAuthDialog()
        main.currentTab = 1
        work = Harness.newFolder("pack")
        Harness.writeFile(work + "/a.txt", "alpha")
        Harness.writeFile(work + "/b.txt", "beta")
        Harness.writeFile(work + "/sub/c.txt", "gamma")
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
        window.width = 860
        window.height = 520
        // Keys go to the active window: the program's, not the test's own.
        window.requestActivate()
        tryVerify(() => Harness.hasKeyboard(window))
        main.fileModel.clear()
        main.packEncrypt = false
        main.selectPackFormat(0)
        main.colNameW = 280
        main.colSizeW = 90
        if (main.messageDialog.visible)
            main.messageDialog.close()
    }

    // Tab walks the window in reading order (tabs, the list, then the bottom row from the
    // left), and the control that has the keyboard shows it clearly; Space on a tab switches
    // to it.
    function test_keyboardOrder() {
        main.fileModel.addFile(work + "/a.txt")
        main.selectPackFormat(1)
        const first = item("tab0")
        first.forceActiveFocus(Qt.TabFocusReason)
        const order = []
        for (let i = 0; i < 10; ++i) {
            keyClick(Qt.Key_Tab)
            const focused = window.activeFocusItem
            order.push(focused.objectName)
            const ring = findChild(focused, focused.objectName === "fileRow" ? "rowFocus"
                                                                             : "focusRing")
            verify(ring && ring.visible, focused.objectName + " shows no focus")
        }
        compare(order, ["tab1", "menuButton", "fileRow", "filesButton", "foldersButton",
                        "clearButton", "formatBox", "encryptBox", "packButton", "tab0"])
        keyClick(Qt.Key_Space)
        compare(main.currentTab, 0)
        item("tab1").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        compare(main.currentTab, 1)
    }

    function names() {
        const result = []
        for (let r = 0; r < main.fileModel.count; ++r)
            result.push(main.fileModel.data(main.fileModel.index(r, 0), 257))
        return result
    }

    function rowAt(list, r) {
        tryVerify(() => list.itemAtIndex(r) !== null)
        return list.itemAtIndex(r)
    }

    function addRows(count) {
        for (let i = 0; i < count; ++i) {
            Harness.writeFile(work + "/many/f" + i + ".txt", "x")
            verify(main.fileModel.addFile(work + "/many/f" + i + ".txt"))
        }
    }

    // Mouse and keyboard select as in a file manager; Delete takes the whole selection, and
    // the selected rows show it.
    function test_selection() {
        addRows(5)
        const list = item("fileList")
        const model = main.fileModel
        mouseClick(rowAt(list, 0))
        mouseClick(rowAt(list, 2), 10, 10, Qt.LeftButton, Qt.ControlModifier)
        compare(model.selectedRows(), [0, 2])
        verify(findChild(rowAt(list, 2), "selectionBar").visible)
        verify(!findChild(rowAt(list, 1), "selectionBar").visible)
        tryCompare(rowAt(list, 2), "color", main.colorSelectedBg)
        mouseClick(rowAt(list, 4), 10, 10, Qt.LeftButton, Qt.ShiftModifier)
        compare(model.selectedRows(), [2, 3, 4])
        mouseClick(rowAt(list, 3), 10, 10, Qt.LeftButton, Qt.ControlModifier)
        compare(model.selectedRows(), [2, 4])

        // The keyboard: the list has it after the click.
        verify(list.activeFocus)
        keyClick(Qt.Key_Home)
        compare(model.selectedRows(), [0])
        keyClick(Qt.Key_Down, Qt.ShiftModifier)
        keyClick(Qt.Key_Down, Qt.ShiftModifier)
        compare(model.selectedRows(), [0, 1, 2])
        keyClick(Qt.Key_End, Qt.ControlModifier)
        compare(list.currentIndex, 4)
        keyClick(Qt.Key_Space, Qt.ControlModifier)
        compare(model.selectedRows(), [0, 1, 2, 4])
        keyClick(Qt.Key_Space, Qt.ControlModifier)
        compare(model.selectedRows(), [0, 1, 2])
        keyClick(Qt.Key_Space)
        compare(model.selectedRows(), [0, 1, 2, 4])
        keyClick(Qt.Key_Up)
        compare(model.selectedRows(), [3])
        keyClick(Qt.Key_A, Qt.ControlModifier)
        compare(model.selectedCount, 5)
        keyClick(Qt.Key_Up)
        keyClick(Qt.Key_Up, Qt.ShiftModifier)
        compare(model.selectedRows(), [1, 2])

        // Delete by key keeps the place; the button removes the selection too.
        keyClick(Qt.Key_Delete)
        compare(names(), ["f0.txt", "f3.txt", "f4.txt"])
        compare(list.currentIndex, 1)
        verify(list.activeFocus)
        const del = item("deleteButton")
        verify(!del.enabled)
        keyClick(Qt.Key_Down, Qt.ShiftModifier)
        verify(del.enabled)
        mouseClick(del)
        compare(names(), ["f0.txt"])
        compare(list.currentIndex, -1)
    }

    // Return and Enter click a focused button, as Space does; Return elsewhere is left alone.
    function test_returnClicksFocusedButton_data() {
        return [ { tag: "Return", key: Qt.Key_Return }, { tag: "Enter", key: Qt.Key_Enter } ]
    }
    function test_returnClicksFocusedButton(data) {
        addRows(3)
        main.fileModel.selectAll()
        const del = item("deleteButton")
        del.forceActiveFocus(Qt.TabFocusReason)
        keyClick(data.key)
        compare(main.fileModel.count, 0)
        // A tab is no button: its own keys stay as they were.
        item("tab0").forceActiveFocus(Qt.TabFocusReason)
        keyClick(data.key)
        compare(main.currentTab, 0)
        main.hideAuthDialog()
        main.currentTab = 1
    }

    // A path already in the list, however chosen, adds nothing and says so; Clear asks when
    // more than five rows would go, and No keeps them.
    function test_duplicatesAndClearQuestion() {
        const page = item("packPage")
        compare(page.addPaths([work + "/a.txt", work + "/sub/"], false), 2)
        compare(page.addPaths([work + "/./a.txt", work + "/sub"], true), 0)
        compare(main.fileModel.count, 2)
        const toast = findChild(item("vaultPage"), "toast")
        tryVerify(() => toast.visible)
        compare(findChild(toast, "toastText").text, "Already in the list")
        compare(page.addPaths([work + "/a.txt", work + "/b.txt"], false), 1)
        compare(main.fileModel.count, 3)

        // Five rows go without a question.
        main.fileModel.clear()
        addRows(5)
        mouseClick(item("clearButton"))
        compare(Harness.boxCount, 0)
        compare(main.fileModel.count, 0)

        addRows(6)
        Harness.answerYes = false
        mouseClick(item("clearButton"))
        compare(Harness.boxCount, 1)
        verify(Harness.boxText(0).indexOf("6") >= 0, Harness.boxText(0))
        compare(main.fileModel.count, 6)
        Harness.answerYes = true
        mouseClick(item("clearButton"))
        compare(Harness.boxCount, 2)
        compare(main.fileModel.count, 0)
    }

    // The format box keeps "Nuvrel (*.nvx)" whole at the default and the smallest window size;
    // a label cut with "…" is shown whole in the tool tip, and the row keeps within the window.
    function test_formatBoxFits_data() {
        return [ { tag: "860x520", width: 860, height: 520 },
                 { tag: "640x400", width: 640, height: 400 } ]
    }
    function test_formatBoxFits(data) {
        window.width = data.width
        window.height = data.height
        tryCompare(main, "width", data.width)
        main.fileModel.addFile(work + "/a.txt")
        main.selectPackFormat(1)   // the Encrypt box shows: the widest row
        const box = item("formatBox")
        const text = item("formatText")
        const pack = item("packButton")
        for (let i = 0; i < box.count; ++i) {
            main.selectPackFormat(i)
            box.currentIndex = i
            tryCompare(text, "text", box.textAt(i))
            if (i === 0)
                verify(!text.truncated, "Nuvrel (*.nvx) is cut")
            if (text.truncated) {
                compare(text.elide, Text.ElideRight)
                compare(box.toolTipText, box.textAt(i))
            } else {
                compare(box.toolTipText, "Compress format")
            }
        }
        main.selectPackFormat(1)
        const right = pack.mapToItem(window.contentItem, pack.width, 0).x
        verify(right <= window.width, "Pack ends at " + right)
        verify(box.mapToItem(window.contentItem, 0, 0).x
               > item("clearButton").mapToItem(window.contentItem, 0, 0).x)
    }

    // After a message or the menu, the keyboard is back where it was, and shows it.
    function test_focusComesBack() {
        addRows(1)
        const pack = item("packButton")
        pack.forceActiveFocus(Qt.TabFocusReason)
        main.showMessage("Something happened", false)
        tryVerify(() => main.messageDialog.opened)
        keyClick(Qt.Key_Return)
        tryVerify(() => !main.messageDialog.visible)
        tryVerify(() => pack.activeFocus)
        verify(pack.visualFocus)

        const button = item("menuButton")
        const menu = item("mainMenu")
        button.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        tryVerify(() => menu.opened)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !menu.visible)
        verify(button.activeFocus)
        verify(button.visualFocus)
    }

    function test_applyPackExt_data() {
        return [
            { tag: "nvx replaces zip", format: 0, path: "/d/backup.zip", result: "/d/backup.nvx" },
            { tag: "zip replaces tar.gz", format: 1, path: "/d/ARCHIVE.TAR.GZ", result: "/d/ARCHIVE.zip" },
            { tag: "tar appended", format: 3, path: "/d/notes.txt", result: "/d/notes.txt.tar" },
            { tag: "gz replaces tar.zst", format: 7, path: "/d/data.tar.zst", result: "/d/data.gz" },
            { tag: "cut once only", format: 0, path: "/d/x.zip.zip", result: "/d/x.zip.nvx" },
            { tag: "same extension", format: 4, path: "/d/y.tar.gz", result: "/d/y.tar.gz" },
            { tag: "no extension", format: 2, path: "/d/plain", result: "/d/plain.7z" },
        ]
    }

    function test_applyPackExt(data) {
        main.fileModel.addFile(work + "/a.txt")
        main.selectPackFormat(data.format)
        compare(main.applyPackExt(data.path), data.result)
    }

    function test_formats() {
        main.fileModel.addFile(work + "/a.txt")
        const box = item("formatBox")
        compare(box.count, 8)
        const labels = []
        for (let i = 0; i < box.count; ++i)
            labels.push(box.textAt(i))
        compare(labels, ["Nuvrel (*.nvx)", "Zip (*.zip)", "7-Zip (*.7z)", "Tar (*.tar)",
                         "Tar + gzip (*.tar.gz)", "Tar + bzip2 (*.tar.bz2)",
                         "Tar + xz (*.tar.xz)", "Gzip (*.gz)"])
        box.activated(5)
        compare(main.packFormatIndex, 5)
        compare(main.packExt, ".tar.bz2")
    }

    // Gzip holds one regular file: it is offered only for that list, and a list that grows past
    // it takes the chosen gz away; packing one anyway is refused before any question or work.
    function test_singleStreamOfferedForOneFileOnly() {
        const box = item("formatBox")
        main.fileModel.addFile(work + "/a.txt")
        main.selectPackFormat(7)
        compare(main.packExt, ".gz")
        main.fileModel.addFile(work + "/b.txt")
        compare(box.count, 7)
        verify(main.offeredPackFormats.every(f => f.ext !== ".gz"))
        compare(main.packExt, ".nvx")
        main.fileModel.clear()
        main.fileModel.addDirectory(work + "/sub")
        compare(box.count, 7)
        main.fileModel.clear()
        main.fileModel.addFile(work + "/b.txt")
        compare(box.count, 8)
        // The box shows what will be packed after its list changed under it.
        main.selectPackFormat(1)
        main.fileModel.addFile(work + "/a.txt")
        tryCompare(box, "currentIndex", 1)
        compare(box.currentText, "Zip (*.zip)")
        compare(main.packExt, ".zip")

        // Asked through the controller with a list that does not fit: refused, nothing written.
        verify(!PackController.packInputsFit([work + "/a.txt", work + "/b.txt"], work + "/x.gz"))
        verify(!PackController.packInputsFit([work + "/sub"], work + "/x.gz"))
        verify(PackController.packInputsFit([work + "/a.txt"], work + "/x.gz"))
        verify(PackController.packInputsFit([work + "/a.txt", work + "/sub"], work + "/x.tar.gz"))
    }

    // Whether the password dialog comes, per format and Encrypt box; without it the package
    // is written at once with no password and registered in the vault.
    function test_passwordDecision_data() {
        const sevenZipEncrypts = PackController.formatCanEncrypt("a.7z")
        return [
            { tag: "nvx", format: 0, encrypt: false, box: false, asks: true },
            { tag: "nvx, box ticked while hidden", format: 0, encrypt: true, box: false, asks: true },
            { tag: "zip", format: 1, encrypt: false, box: true, asks: false },
            { tag: "zip encrypted", format: 1, encrypt: true, box: true, asks: true },
            { tag: "7z", format: 2, encrypt: false, box: sevenZipEncrypts, asks: false },
            { tag: "7z encrypted", format: 2, encrypt: true, box: sevenZipEncrypts,
              asks: sevenZipEncrypts },
            { tag: "tar.gz", format: 4, encrypt: true, box: false, asks: false },
            { tag: "gz", format: 7, encrypt: true, box: false, asks: false },
        ]
    }

    function test_passwordDecision(data) {
        main.fileModel.addFile(work + "/a.txt")
        main.selectPackFormat(data.format)
        main.packEncrypt = data.encrypt
        compare(item("encryptBox").visible, data.box)
        compare(main.packFormatOptionalEncrypt, data.box)

        const dest = main.applyPackExt(work + "/out-" + data.format + "-" + data.encrypt)
        const before = Library.count
        packSpy.clear()
        main.showPasswordDialogForPack(dest)
        compare(main.packDestFile, dest)
        const dialog = main.passwordDialog
        if (data.asks) {
            tryVerify(() => dialog.visible)
            verify(dialog.isForPack)
            verify(!dialog.forVault)
            verify(!PackController.isRunning)
            // Declined: nothing is written.
            dialog.close()
            tryVerify(() => !dialog.visible)
            wait(50)
            compare(packSpy.count, 0)
            verify(!Harness.exists(dest))
        } else {
            verify(!dialog.visible)
            tryCompare(packSpy, "count", 1, 20000)
            compare(packSpy.signalArguments[0][0], dest)
            verify(Harness.exists(dest))
            compare(Library.count, before + 1)
            const row = Library.rowForId(Library.data(Library.index(Library.count - 1, 0), 257))
            compare(Library.data(Library.index(row, 0), 260), dest)
            compare(Library.data(Library.index(row, 0), 266), "")
            tryVerify(() => main.messageDialog.visible)
        }
        // The rows stay either way.
        compare(main.fileModel.count, 1)
    }

    function test_encryptBoxSurvivesFormatChanges() {
        main.selectPackFormat(1)
        const box = item("encryptBox")
        verify(box.visible)
        mouseClick(box)
        verify(main.packEncrypt)
        main.selectPackFormat(3)
        verify(!box.visible)
        main.selectPackFormat(1)
        verify(box.checked)
        verify(main.packEncrypt)
    }

    function test_buttonRules() {
        const pack = item("packButton")
        const del = item("deleteButton")
        const list = item("fileList")
        verify(!pack.enabled)
        verify(!del.enabled)

        main.fileModel.addFile(work + "/a.txt")
        verify(pack.enabled)
        verify(!del.enabled)
        tryVerify(() => list.itemAtIndex(0) !== null)
        mouseClick(list.itemAtIndex(0))
        compare(list.currentIndex, 0)
        verify(del.enabled)
        mouseClick(del)
        compare(main.fileModel.count, 0)
        compare(list.currentIndex, -1)
        verify(!del.enabled)
        verify(!pack.enabled)

        main.fileModel.addFile(work + "/a.txt")
        main.fileModel.addDirectory(work + "/sub")
        verify(pack.enabled)
        tryVerify(() => list.itemAtIndex(1) !== null)
        mouseClick(list.itemAtIndex(1))
        mouseClick(item("clearButton"))
        compare(main.fileModel.count, 0)
        compare(list.currentIndex, -1)
        verify(!pack.enabled)
        main.fileModel.addFile(work + "/b.txt")
        verify(pack.enabled)
    }

    // The pointer moves in window coordinates while the handle travels with its column.
    function drag(handle, dx) {
        const root = window.contentItem
        const start = handle.mapToItem(root, handle.width / 2, handle.height / 2)
        mousePress(root, start.x, start.y)
        const steps = 10
        for (let i = 1; i <= steps; ++i)
            mouseMove(root, start.x + dx * i / steps, start.y)
        mouseRelease(root, start.x + dx, start.y)
    }

    function test_columnLimits() {
        const name = item("nameHandle")
        drag(name, -60)
        compare(main.colNameW, 220)
        drag(name, -1000)
        compare(main.colNameW, 120)
        drag(name, 2000)
        compare(main.colNameW, 600)

        main.colNameW = 150
        const size = item("sizeHandle")
        drag(size, 30)
        compare(main.colSizeW, 120)
        drag(size, -500)
        compare(main.colSizeW, 60)
        drag(size, 500)
        compare(main.colSizeW, 200)
        compare(main.colKindW, 80)
    }

    // Closing the window during a pack stops it through the controller: no worker is left, no
    // partial package and no working files remain. (Runs last: the window is closed.)
    function test_zz_closeWhilePacking() {
        const big = Harness.newFolder("big")
        for (let i = 0; i < 4; ++i)
            verify(Harness.writeRandom(big + "/part" + i + ".bin", 32))
        const out = Harness.newFolder("big-out")
        const workingFiles = Harness.entries(Harness.tempDir())
        main.fileModel.addDirectory(big)
        main.selectPackFormat(0)
        // A package with its password: the inner archive is a working file in the temporary folder.
        packSpy.clear()
        main.showPasswordDialogForPack(out + "/big.nvx")
        const dialog = main.passwordDialog
        tryVerify(() => dialog.visible)
        findChild(dialog.contentItem, "passwordField").text = "pw"
        findChild(dialog.contentItem, "confirmField").text = "pw"
        dialog.validateAndAccept()
        verify(PackController.isRunning)
        window.close()
        verify(!PackController.isRunning)
        wait(100)
        compare(packSpy.count, 0)
        compare(Harness.entries(out), [])
        compare(Harness.entries(Harness.tempDir()), workingFiles)
        verify(!window.visible)
    }
}
