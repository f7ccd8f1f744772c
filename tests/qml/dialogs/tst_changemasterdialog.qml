import QtQuick
import QtTest
import Nuvrel 1.0

// The master password changed through its dialog: the checks in order, a wrong current
// password, and the new one taking over.
TestCase {
    name: "ChangeMasterPasswordDialog"
    when: windowShown

    SignalSpy { id: changedSpy; signalName: "changed" }
    SignalSpy { id: visibleSpy; signalName: "visibleChanged" }

    property var dialog: null
    property string master: "first master"

    function item(name) {
        const found = findChild(dialog.contentItem, name)
        verify(found, name)
        return found
    }

    function initTestCase() {
        if (!VaultAuth.hasMasterPassword)
            verify(VaultAuth.setMasterPassword(master))
    }

    function init() {
        const component = Qt.createComponent("qrc:/Nuvrel/qml/ChangeMasterPasswordDialog.qml")
        verify(component.status === Component.Ready, component.errorString())
        dialog = component.createObject(null)
        changedSpy.target = dialog
        visibleSpy.target = dialog
        changedSpy.clear()
        visibleSpy.clear()
        dialog.show()
        tryVerify(() => visibleSpy.count > 0)
        waitForRendering(dialog.contentItem)
    }

    function cleanup() {
        dialog.destroy()
        dialog = null
    }

    function fill(current, fresh, confirmation) {
        item("currentField").text = current
        item("newField").text = fresh
        item("confirmField").text = confirmation
    }

    function test_checks_data() {
        return [
            { tag: "empty new password", current: master, fresh: "", confirmation: "",
              message: "Please enter a master password." },
            { tag: "confirmation differs", current: master, fresh: "second", confirmation: "Second",
              message: "The two passwords do not match." },
            { tag: "wrong current password", current: "not it", fresh: "second",
              confirmation: "second", message: "Incorrect master password." },
        ]
    }

    function test_checks(data) {
        tryVerify(() => item("currentField").activeFocus)
        fill(data.current, data.fresh, data.confirmation)
        keyClick(Qt.Key_Return)
        compare(item("errorText").text, data.message)
        verify(dialog.visible)
        compare(changedSpy.count, 0)
        // A wrong current password is selected, so typing again replaces it.
        if (data.current !== master) {
            verify(item("currentField").activeFocus)
            compare(item("currentField").selectedText, data.current)
        }
        // Typing again clears the message.
        item("currentField").forceActiveFocus()
        keyClick(Qt.Key_X)
        compare(item("errorText").text, "")
    }

    function test_change() {
        fill(master, "second master", "second master")
        mouseClick(item("okButton"))
        compare(changedSpy.count, 1)
        tryVerify(() => !dialog.visible)
        VaultAuth.lock()
        verify(!VaultAuth.unlock(master))
        verify(VaultAuth.unlock("second master"))
        master = "second master"
        // Shown again: the fields are empty.
        dialog.show()
        tryVerify(() => dialog.visible)
        compare(item("currentField").text, "")
        compare(item("newField").text, "")
    }
}
