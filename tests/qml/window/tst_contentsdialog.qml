import QtQuick
import QtTest
import Nuvrel 1.0

// The contents window of a real package: the password it is listed with, the tree walked with the
// keyboard, and extracting the chosen entries only.
TestCase {
    id: testCase
    name: "ContentsDialog"
    when: windowShown

    property var dialog: null
    property string work: ""
    property string packagePath: ""
    readonly property string packagePassword: "contents-pw"

    SignalSpy { id: packSpy; target: PackController; signalName: "packSucceeded" }
    SignalSpy { id: extractSpy; target: PackController; signalName: "extractSucceeded" }

    function key(k) {
        Harness.key(dialog, k)
    }

    // The shown rows as "  name" lines, indented by depth, "+" before a closed folder and "-"
    // before an open one.
    function shownRows() {
        return dialog.rows.map(node => "  ".repeat(node.depth)
                               + (node.isFolder ? (node.expanded ? "- " : "+ ") : "")
                               + node.name)
    }

    function currentName() {
        return dialog.rows[findChild(dialog.contentItem, "contentsList").currentIndex].name
    }

    function initTestCase() {
        work = Harness.newFolder("contents")
        Harness.writeFile(work + "/pkg/top.txt", "top")
        Harness.writeFile(work + "/pkg/docs/a.txt", "alpha")
        Harness.writeFile(work + "/pkg/docs/b.txt", "beta")
        Harness.writeFile(work + "/pkg/other/c.txt", "gamma")
        packagePath = work + "/pkg.nvx"
        verify(PackController.packPaths([work + "/pkg"], packagePath, packagePassword))
        tryCompare(packSpy, "count", 1, 20000)
        tryVerify(() => !PackController.isRunning)

        const component = Qt.createComponent("qrc:/Nuvrel/qml/ContentsDialog.qml")
        verify(component.status === Component.Ready, component.errorString())
        dialog = component.createObject(null)
        verify(dialog)
    }

    function cleanupTestCase() {
        if (dialog)
            dialog.destroy()
    }

    function cleanup() {
        dialog.close()
        tryVerify(() => !dialog.visible)
    }

    function test_listExpandSelectExtract() {
        // The record's password opens the package: no question.
        dialog.openPackage(packagePath, "pkg.nvx", packagePassword)
        verify(dialog.visible)
        tryVerify(() => dialog.tree !== null, 10000)
        verify(!dialog.passwordDialogWindow.visible)
        // One folder at the top opens by itself; folders come before files.
        compare(shownRows(), ["- pkg", "  + docs", "  + other", "  top.txt"])
        const top = dialog.rows[3]
        compare(top.size, 3)
        verify(dialog.formatDate(top.modified) !== "")

        tryVerify(() => findChild(dialog.contentItem, "contentsList").activeFocus)
        key(Qt.Key_Down)
        compare(currentName(), "docs")
        key(Qt.Key_Right)
        compare(shownRows(), ["- pkg", "  - docs", "    a.txt", "    b.txt", "  + other",
                              "  top.txt"])
        key(Qt.Key_Right)
        compare(currentName(), "a.txt")
        key(Qt.Key_Down)
        compare(currentName(), "b.txt")
        key(Qt.Key_Space)
        compare(dialog.selectedCount, 1)
        const list = findChild(dialog.contentItem, "contentsList")
        verify(list.currentItem.chosen)
        compare(String(list.currentItem.color), String(dialog.colorSelectedBg))
        key(Qt.Key_Left)
        compare(currentName(), "docs")
        key(Qt.Key_Left)
        compare(shownRows(), ["- pkg", "  + docs", "  + other", "  top.txt"])
        // The chosen file stays chosen while its folder is closed.
        compare(dialog.selectedNames(), ["pkg/docs/b.txt"])
        verify(findChild(dialog.contentItem, "extractSelectedButton").enabled)

        const dest = Harness.newFolder("contents-out")
        extractSpy.clear()
        verify(dialog.extractInto(dest, dialog.selectedNames()))
        tryCompare(extractSpy, "count", 1, 20000)
        tryVerify(() => !PackController.isRunning)
        compare(Harness.entries(dest), ["pkg"])
        compare(Harness.entries(dest + "/pkg"), ["docs"])
        compare(Harness.entries(dest + "/pkg/docs"), ["b.txt"])
        compare(Harness.readFile(dest + "/pkg/docs/b.txt"), "beta")

        // The keyboard is back in the list once the extraction ends.
        tryVerify(() => findChild(dialog.contentItem, "contentsList").activeFocus)
        key(Qt.Key_Escape)
        tryVerify(() => !dialog.visible)
        compare(dialog.password, "")
    }

    function test_asksWhenNoPasswordOpensIt() {
        dialog.openPackage(packagePath, "pkg.nvx", "not-the-password")
        const asking = dialog.passwordDialogWindow
        tryVerify(() => asking.visible)
        compare(dialog.tree, null)
        findChild(asking.contentItem, "passwordField").text = packagePassword
        asking.validateAndAccept()
        tryVerify(() => dialog.tree !== null, 10000)
        compare(dialog.rows.length, 4)
    }
}
