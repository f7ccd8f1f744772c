import QtQuick
import QtTest
import Nuvrel 1.0

// The archive window on real archives of several kinds: the tree in its order, sorting and the
// filter, the keyboard, the password asked again after a wrong one, extracting the chosen
// entries, opening a file through a private copy that goes with the window, and the test naming
// a damaged entry.
TestCase {
    id: testCase
    name: "ArchiveWindow"
    when: windowShown

    property var window: null
    property string work: ""
    readonly property string packagePassword: "archive-pw"

    SignalSpy { id: packSpy; target: PackController; signalName: "packSucceeded" }
    SignalSpy { id: extractSpy; target: PackController; signalName: "extractSucceeded" }

    function list() {
        return findChild(window.contentItem, "entryList")
    }

    // The shown rows as "  name" lines, indented by depth, "+" before a closed folder and "-"
    // before an open one.
    function shownRows() {
        const tree = list().model
        const rows = []
        for (let i = 0; i < tree.rowCount(); ++i) {
            const index = tree.index(i, 0)
            const depth = tree.data(index, 259)
            const folder = tree.data(index, 260)
            rows.push("  ".repeat(depth) + (folder ? (tree.data(index, 261) ? "- " : "+ ") : "")
                      + tree.data(index, 257))
        }
        return rows
    }

    function currentName() {
        return list().model.pathAt(list().currentIndex)
    }

    function pack(source, dest, password) {
        packSpy.clear()
        verify(PackController.packPaths([source], dest, password))
        tryCompare(packSpy, "count", 1, 20000)
        tryVerify(() => !PackController.isRunning)
    }

    function openWindow(path) {
        const component = Qt.createComponent("qrc:/Nuvrel/qml/ArchiveWindow.qml")
        verify(component.status === Component.Ready, component.errorString())
        window = component.createObject(null)
        verify(window)
        window.openArchive(path)
        verify(window.visible)
    }

    function loaded() {
        tryVerify(() => !list().model.loading && list().count > 0, 10000)
    }

    function initTestCase() {
        work = Harness.newFolder("archives")
        Harness.writeFile(work + "/pkg/top.txt", "top")
        Harness.writeFile(work + "/pkg/9.txt", "nine")
        Harness.writeFile(work + "/pkg/10.txt", "ten, the longest")
        Harness.writeFile(work + "/pkg/docs/a.txt", "alpha")
        Harness.writeFile(work + "/pkg/docs/b.txt", "beta")
        Harness.writeFile(work + "/pkg/Zeta/c.dat", "gamma")
    }

    function cleanup() {
        if (window) {
            window.close()
            window.destroy()
            window = null
        }
        Harness.clear()
    }

    function test_treeOrderAndKeyboard_data() {
        return [{ tag: "7z", suffix: ".7z" }, { tag: "tar.gz", suffix: ".tar.gz" },
                { tag: "zip", suffix: ".zip" }]
    }

    function test_treeOrderAndKeyboard(data) {
        const path = work + "/kinds" + data.suffix
        pack(work + "/pkg", path, "")
        openWindow(path)
        compare(window.title, "kinds" + data.suffix + " \u2014 Nuvrel")
        loaded()
        // One folder at the top opens by itself; folders first, names as people sort them.
        compare(shownRows(), ["- pkg", "  + docs", "  + Zeta", "  9.txt", "  10.txt",
                              "  top.txt"])

        // Largest first; folders stay on top.
        const tree = list().model
        tree.sortColumn = 1
        tree.sortDescending = true
        compare(shownRows(), ["- pkg", "  + Zeta", "  + docs", "  10.txt", "  9.txt",
                              "  top.txt"])
        tree.sortColumn = 4 // kind: ".dat" before ".txt" once Zeta is open
        tree.sortDescending = false
        tree.sortColumn = 0

        // The filter shows the matches inside the folders that lead to them.
        findChild(window.contentItem, "filterField").text = "a.t"
        compare(shownRows(), ["- pkg", "  - docs", "    a.txt"])
        findChild(window.contentItem, "filterField").text = ""
        compare(shownRows(), ["- pkg", "  + docs", "  + Zeta", "  9.txt", "  10.txt",
                              "  top.txt"])

        tryVerify(() => list().activeFocus)
        Harness.key(window, Qt.Key_Down)
        compare(currentName(), "pkg/docs")
        Harness.key(window, Qt.Key_Right)
        compare(shownRows()[2], "    a.txt")
        Harness.key(window, Qt.Key_Right)
        compare(currentName(), "pkg/docs/a.txt")
        Harness.key(window, Qt.Key_Space)
        compare(window.selectedNames(), ["pkg/docs/a.txt"])
        verify(list().currentItem.chosen)
        Harness.key(window, Qt.Key_Left)
        compare(currentName(), "pkg/docs")
        Harness.key(window, Qt.Key_Left)
        compare(shownRows()[1], "  + docs")
        // Delete asks first; No, the default, takes nothing away.
        Harness.answerYes = false
        const boxes = Harness.boxCount
        Harness.key(window, Qt.Key_Delete)
        tryCompare(Harness, "boxCount", boxes + 1)
        verify(Harness.boxText(boxes).indexOf("a.txt") >= 0, Harness.boxText(boxes))
        wait(50)
        verify(!PackController.isRunning)
        compare(shownRows().length, 6)
        Harness.answerYes = true
        Harness.keyWith(window, Qt.Key_A, Qt.ControlModifier)
        compare(window.selectedCount, 6)

        // The chosen entries into a folder: only they come out.
        window.selectOnly(tree.rowOfPath("pkg/10.txt"))
        const dest = Harness.newFolder("out-" + data.tag)
        extractSpy.clear()
        verify(window.extractInto(dest, window.selectedNames()))
        tryCompare(extractSpy, "count", 1, 20000)
        tryVerify(() => !PackController.isRunning)
        compare(Harness.entries(dest + "/pkg"), ["10.txt"])
        compare(Harness.readFile(dest + "/pkg/10.txt"), "ten, the longest")
    }

    function test_passwordAskedAgainAfterWrongOne() {
        const path = work + "/secret.nvx"
        pack(work + "/pkg", path, packagePassword)
        openWindow(path)
        const asking = window.passwordDialogWindow
        tryVerify(() => asking.visible)
        findChild(asking.contentItem, "passwordField").text = "wrong"
        asking.validateAndAccept()
        // Asked again, saying so.
        tryVerify(() => asking.visible && window.passwordWasWrong, 20000)
        verify(asking.promptName.indexOf("secret.nvx") === 0 && asking.promptName !== "secret.nvx")
        findChild(asking.contentItem, "passwordField").text = packagePassword
        asking.validateAndAccept()
        loaded()
        compare(shownRows()[0], "- pkg")
        compare(window.password, packagePassword)
        window.close()
        compare(window.password, "")
    }

    function test_openedFileIsPrivateCopyGoneWithWindow() {
        const path = work + "/open.zip"
        pack(work + "/pkg", path, "")
        openWindow(path)
        loaded()
        const tree = list().model
        list().currentIndex = tree.rowOfPath("pkg/top.txt")
        Harness.key(window, Qt.Key_Return)
        compare(Harness.opened.length, 1)
        const copy = Harness.opened[0]
        const folder = window.session.privateFolder
        verify(folder !== "" && copy.indexOf(folder + "/") === 0, copy)
        compare(Harness.readFile(copy), "top")
        compare(Harness.permissions(folder), "700")
        verify(window.statusText.indexOf("temporary copy") > 0, window.statusText)
        // Dragged entries are copies in the same folder, as file URLs.
        const urls = window.session.copyUrls(["pkg/docs"])
        compare(urls.length, 1)
        verify(urls[0].indexOf("file://" + folder + "/") === 0, urls[0])
        verify(Harness.exists(folder + "/2/pkg/docs/b.txt"))
        window.close()
        verify(!Harness.exists(folder))
    }

    function test_testNamesDamagedEntry() {
        const source = Harness.newFolder("damaged")
        Harness.writeFile(source + "/fine.txt", "fine")
        verify(Harness.writeRandom(source + "/broken.bin", 1))
        const path = work + "/damaged.zip"
        pack(source, path, "")
        verify(Harness.flipMiddleByte(path))
        openWindow(path)
        loaded()
        window.runTest()
        tryVerify(() => !window.session.testing, 20000)
        compare(window.damaged, ["damaged/broken.bin"])
        verify(window.statusIsError)
        verify(window.statusText.indexOf("damaged/broken.bin") > 0, window.statusText)
    }

    function test_propertiesOfTheArchive() {
        const path = work + "/props.7z"
        pack(work + "/pkg", path, "")
        openWindow(path)
        loaded()
        const tree = list().model
        compare(tree.fileCount, 6)
        compare(tree.folderCount, 3)
        compare(tree.totalSize, 3 + 4 + 16 + 5 + 4 + 5)
        verify(!tree.anyEncrypted)
        compare(window.session.facts().kind, "7z")
    }

    function changed() {
        tryVerify(() => !window.changing && !PackController.isRunning, 30000)
        loaded()
    }

    // A package changed in place from the window: a drop onto a folder's row, F2 over the
    // added row, the Delete key after Yes, a wrong password asked again before anything is
    // written; the keyboard on what changed each time.
    function test_changeInPlace() {
        const path = work + "/change.nvx"
        pack(work + "/pkg", path, packagePassword)
        const dropped = Harness.newFolder("dropped") + "/new.txt"
        Harness.writeFile(dropped, "new")
        openWindow(path)
        const asking = window.passwordDialogWindow
        tryVerify(() => asking.visible)
        findChild(asking.contentItem, "passwordField").text = packagePassword
        asking.validateAndAccept()
        loaded()
        verify(window.editor.canChange)
        const tree = list().model

        verify(window.dropPaths([Harness.fileUrl(dropped)], tree.rowOfPath("pkg/docs")))
        changed()
        compare(currentName(), "pkg/docs/new.txt")
        tryVerify(() => list().activeFocus)

        Harness.key(window, Qt.Key_F2)
        compare(window.renamingPath, "pkg/docs/new.txt")
        const field = findChild(list().currentItem, "renameField")
        tryVerify(() => field.activeFocus)
        compare(field.selectedText, "new")
        field.text = "renamed.txt"
        Harness.key(window, Qt.Key_Return)
        changed()
        compare(currentName(), "pkg/docs/renamed.txt")
        compare(tree.rowOfPath("pkg/docs/new.txt"), -1)

        // Escape gives a rename up.
        Harness.key(window, Qt.Key_F2)
        tryVerify(() => findChild(list().currentItem, "renameField").activeFocus)
        Harness.key(window, Qt.Key_Escape)
        compare(window.renamingPath, "")
        verify(!window.changing)

        Harness.answerYes = true
        const boxes = Harness.boxCount
        Harness.key(window, Qt.Key_Delete)
        tryCompare(Harness, "boxCount", boxes + 1)
        changed()
        compare(tree.rowOfPath("pkg/docs/renamed.txt"), -1)
        verify(tree.rowOfPath("pkg/docs/a.txt") >= 0)

        // A wrong password writes nothing and is asked again; the right one makes the change.
        window.password = "wrong"
        list().currentIndex = tree.rowOfPath("pkg/docs/a.txt")
        verify(window.newFolder())
        tryVerify(() => asking.visible, 20000)
        verify(window.statusIsError)
        findChild(asking.contentItem, "passwordField").text = packagePassword
        asking.validateAndAccept()
        changed()
        verify(tree.rowOfPath("pkg/docs/New folder") >= 0)
        // A new folder is named in place at once.
        tryCompare(window, "renamingPath", "pkg/docs/New folder")
        Harness.key(window, Qt.Key_Escape)
    }

    // A copy opened with its application and saved there goes back into the archive on Yes.
    function test_savedCopyGoesBack() {
        const path = work + "/edited.zip"
        pack(work + "/pkg", path, "")
        openWindow(path)
        loaded()
        list().currentIndex = list().model.rowOfPath("pkg/top.txt")
        Harness.key(window, Qt.Key_Return)
        compare(Harness.opened.length, 1)
        const boxes = Harness.boxCount
        Harness.answerYes = true
        Harness.writeFile(Harness.opened[0], "top, edited")
        tryCompare(Harness, "boxCount", boxes + 1, 10000)
        verify(Harness.boxText(boxes).indexOf("top.txt") >= 0, Harness.boxText(boxes))
        changed()
        const copies = window.session.extractCopies(["pkg/top.txt"])
        compare(Harness.readFile(copies[0]), "top, edited")
    }

    // Kinds that are never written show the changing actions greyed.
    function test_singleStreamCannotChange() {
        const source = Harness.newFolder("single") + "/one.txt"
        Harness.writeFile(source, "one")
        const path = work + "/one.txt.gz"
        pack(source, path, "")
        openWindow(path)
        loaded()
        verify(!window.editor.canChange)
        verify(!findChild(window.contentItem, "deleteButton").enabled)
        verify(!findChild(window.contentItem, "addFilesButton").enabled)
        compare(findChild(window.contentItem, "deleteButton").Accessible.description,
                window.cannotChangeText)
        verify(!window.dropPaths([Harness.fileUrl(source)], -1))
    }
}
