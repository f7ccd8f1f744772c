import QtQuick
import QtTest
import Nuvrel 1.0

TestCase {
    name: "PreferenceDialog"
    when: windowShown

    SignalSpy { id: visibleSpy; signalName: "visibleChanged" }

    property var dialog: null

    function item(name) {
        const found = findChild(dialog.contentItem, name)
        verify(found, name)
        return found
    }

    function names() {
        const model = UserData.passwordModel
        const result = []
        for (let i = 0; i < model.count; ++i)
            result.push(model.nameAt(i))
        return result
    }

    function setShown(shown) {
        visibleSpy.clear()
        if (shown)
            dialog.show()
        else
            dialog.hide()
        tryVerify(() => visibleSpy.count > 0)
        if (shown) {
            waitForRendering(dialog.contentItem)
            tryVerify(() => dialog.active)
        }
    }

    function select(row) {
        const delegate = item("passwordRow" + row)
        mouseClick(delegate)
        compare(item("passwordList").currentIndex, row)
    }

    function checkButtons(up, down, remove) {
        compare(item("upButton").enabled, up, "Up")
        compare(item("downButton").enabled, down, "Down")
        compare(item("deleteButton").enabled, remove, "Delete")
        verify(item("addButton").enabled, "Add")
    }

    function init() {
        while (UserData.passwordModel.count > 0)
            UserData.removePassword(0)
        UserData.addPassword("alpha", "a")
        UserData.addPassword("beta", "a much longer password than six characters")
        UserData.addPassword("gamma", "g-pw")
        Harness.clear()
        const component = Qt.createComponent("qrc:/Nuvrel/qml/PreferenceDialog.qml")
        verify(component.status === Component.Ready, component.errorString())
        dialog = component.createObject(null)
        visibleSpy.target = dialog
        setShown(true)
    }

    function cleanup() {
        dialog.destroy()
        dialog = null
    }

    function test_window() {
        compare(dialog.title, "Password Manager")
        compare(dialog.width, 480)
        compare(dialog.height, 380)
        compare(dialog.minimumWidth, 360)
        compare(dialog.minimumHeight, 300)
        compare(item("passwordList").count, 3)
        compare(item("passwordList").currentIndex, -1)
        verify(item("passwordList").activeFocus)
    }

    // The password is never shown, nor its length.
    function test_rows() {
        for (let row = 0; row < 3; ++row) {
            const delegate = item("passwordRow" + row)
            const texts = delegate.children[0].children
            compare(texts[0].text, names()[row])
            compare(texts[1].text, "\u2022\u2022\u2022\u2022\u2022\u2022")
            tryCompare(delegate, "color", row % 2 === 0 ? Qt.color("#ffffff") : Qt.color("#f9fafb"))
        }
        select(1)
        tryCompare(item("passwordRow1"), "color", Qt.color("#eef2ff"))
    }

    function test_buttonStates_data() {
        return [
            { tag: "nothing selected", row: -1, up: false, down: false, remove: false },
            { tag: "first row", row: 0, up: false, down: true, remove: true },
            { tag: "middle row", row: 1, up: true, down: true, remove: true },
            { tag: "last row", row: 2, up: true, down: false, remove: true },
        ]
    }

    function test_buttonStates(data) {
        if (data.row >= 0)
            select(data.row)
        checkButtons(data.up, data.down, data.remove)
    }

    // A moved row stays selected at its new place, and the order is saved.
    function test_moves() {
        select(0)
        mouseClick(item("downButton"))
        compare(names(), ["beta", "alpha", "gamma"])
        compare(item("passwordList").currentIndex, 1)
        mouseClick(item("downButton"))
        compare(names(), ["beta", "gamma", "alpha"])
        compare(item("passwordList").currentIndex, 2)
        checkButtons(true, false, true)
        mouseClick(item("upButton"))
        mouseClick(item("upButton"))
        compare(names(), ["alpha", "beta", "gamma"])
        compare(item("passwordList").currentIndex, 0)
        checkButtons(false, true, true)
        mouseClick(item("downButton"))

        const reread = Qt.createQmlObject("import Nuvrel 1.0; UserDataExposer {}", this)
        reread.load()
        compare(reread.passwordModel.nameAt(0), "beta")
        compare(reread.passwordModel.passwordAt(0), "a much longer password than six characters")
        compare(reread.passwordModel.nameAt(1), "alpha")
        reread.destroy()
    }

    // Asked first, by the password's name and never its value; No (the default) keeps it, Yes
    // deletes it and leaves nothing selected. The list has the keyboard again either way.
    function test_delete_data() {
        return [
            { tag: "declined", yes: false, names: ["alpha", "beta", "gamma"], current: 1 },
            { tag: "accepted", yes: true, names: ["alpha", "gamma"], current: -1 },
        ]
    }

    function test_delete(data) {
        select(1)
        Harness.answerYes = data.yes
        mouseClick(item("deleteButton"))
        compare(Harness.count, 1)
        compare(Harness.kind(0), "question")
        compare(Harness.text(0), "Delete the saved password \"beta\"? This cannot be undone.")
        compare(names(), data.names)
        compare(item("passwordList").currentIndex, data.current)
        checkButtons(data.current > 0, data.current >= 0, data.current >= 0)
        tryVerify(() => item("passwordList").activeFocus)
    }

    // With nothing saved the list says so, and no button but Add applies.
    function test_emptyState() {
        verify(!item("emptyText").visible)
        while (UserData.passwordModel.count > 0)
            UserData.removePassword(0)
        tryVerify(() => item("emptyText").visible)
        compare(item("emptyText").text,
                "No saved passwords yet. Add one to offer it whenever a password is asked for.")
        checkButtons(false, false, false)
        UserData.addPassword("only", "o")
        tryVerify(() => !item("emptyText").visible)
    }

    function test_add() {
        mouseClick(item("addButton"))
        const add = findChild(dialog, "addPasswordDialog")
        verify(add)
        tryVerify(() => add.active)
        waitForRendering(add.contentItem)
        findChild(add.contentItem, "nameField").text = "delta"
        findChild(add.contentItem, "passwordField").text = "d-pw"
        findChild(add.contentItem, "confirmField").text = "d-pw"
        mouseClick(findChild(add.contentItem, "okButton"))
        compare(names(), ["alpha", "beta", "gamma", "delta"])
        compare(UserData.passwordModel.passwordAt(3), "d-pw")
        tryCompare(item("passwordList"), "count", 4)
    }

    // Arrow keys choose a row, Tab reaches the enabled buttons in order, Return presses the
    // focused one, Escape closes.
    function test_keyboard() {
        keyClick(Qt.Key_Down)
        compare(item("passwordList").currentIndex, 0)
        keyClick(Qt.Key_Tab) // Up is disabled on the first row
        verify(item("downButton").activeFocus)
        keyClick(Qt.Key_Return)
        compare(names(), ["beta", "alpha", "gamma"])
        compare(item("passwordList").currentIndex, 1)
        keyClick(Qt.Key_Tab)
        verify(item("deleteButton").activeFocus)
        keyClick(Qt.Key_Tab)
        verify(item("addButton").activeFocus)
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        compare(names(), ["beta", "alpha", "gamma"])
    }

    // With no button focused, Return closes: every change is already saved.
    function test_returnCloses() {
        select(2)
        keyClick(Qt.Key_Return)
        tryCompare(dialog, "visible", false)
        compare(names(), ["alpha", "beta", "gamma"])
        setShown(true)
        compare(item("passwordList").currentIndex, -1)
    }
}
