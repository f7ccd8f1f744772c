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
            { tag: "wrong current password", current: "not it", fresh: "Second Lantern 77",
              confirmation: "Second Lantern 77", message: "Incorrect master password." },
            { tag: "new password under eight characters", current: master, fresh: "Sh0rt!",
              confirmation: "Sh0rt!",
              message: "The master password needs at least 8 characters." },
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

    // Cancel, by keyboard, closes without a change.
    function test_cancel() {
        fill(master, "Second Lantern 77", "Second Lantern 77")
        item("cancelButton").forceActiveFocus()
        keyClick(Qt.Key_Return)
        tryVerify(() => !dialog.visible)
        compare(changedSpy.count, 0)
        VaultAuth.lock()
        verify(VaultAuth.unlock(master))
    }

    function test_change() {
        // The strength shows while the new password is typed.
        item("newField").forceActiveFocus()
        keyClick(Qt.Key_A)
        verify(item("strength").visible)
        compare(item("strengthText").text, "Strength: Too short: at least 8 characters")
        // A weak one is taken only when asked for a second time.
        fill(master, "second master", "second master")
        compare(item("strengthText").text, "Strength: Weak")
        mouseClick(item("okButton"))
        compare(changedSpy.count, 0)
        compare(item("errorText").text, "This password is easy to guess. Press “Change” again to use it anyway, or choose a stronger one.")
        verify(dialog.visible)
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
