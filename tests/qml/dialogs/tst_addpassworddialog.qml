import QtQuick
import QtTest
import Nuvrel 1.0

TestCase {
    name: "AddPasswordDialog"
    when: windowShown

    SignalSpy { id: acceptedSpy; signalName: "accepted" }
    SignalSpy { id: visibleSpy; signalName: "visibleChanged" }

    property var dialog: null

    function item(name) {
        const found = findChild(dialog.contentItem, name)
        verify(found, name)
        return found
    }

    function init() {
        Harness.clear()
        const component = Qt.createComponent("qrc:/Nuvrel/qml/AddPasswordDialog.qml")
        verify(component.status === Component.Ready, component.errorString())
        dialog = component.createObject(null)
        acceptedSpy.target = dialog
        visibleSpy.target = dialog
        acceptedSpy.clear()
        showAndWait()
    }

    // The window reports its visibility from the event loop; the dialog resets its fields then.
    function showAndWait() {
        visibleSpy.clear()
        dialog.show()
        tryVerify(() => visibleSpy.count > 0)
        waitForRendering(dialog.contentItem)
    }

    function cleanup() {
        dialog.destroy()
        dialog = null
    }

    function test_size() {
        compare(dialog.width, 340)
        compare(dialog.height, 356)
        compare(dialog.minimumHeight, 356)
        compare(dialog.maximumHeight, 356)
        compare(dialog.minimumWidth, 340)
        compare(dialog.maximumWidth, 340)
        tryVerify(() => item("nameField").activeFocus)
    }

    // Checked in this order; the first failure is the one reported.
    function test_checks_data() {
        return [
            { tag: "everything empty", name: "", password: "", confirmation: "",
              message: "Input password name please!" },
            { tag: "name without password", name: "work", password: "", confirmation: "",
              message: "Input password please!" },
            { tag: "mismatch", name: "work", password: "a", confirmation: "b",
              message: "Password must be the same as confirm!" },
            { tag: "kept as typed", name: " work ", password: " a ", confirmation: " a ",
              message: "" },
        ]
    }

    function test_checks(data) {
        item("nameField").text = data.name
        item("passwordField").text = data.password
        item("confirmField").text = data.confirmation
        mouseClick(item("okButton"))
        if (data.message === "") {
            compare(acceptedSpy.count, 1)
            compare(dialog.passwordName, data.name)
            compare(dialog.passwordValue, data.password)
            verify(!dialog.visible)
            compare(Harness.count, 0)
        } else {
            compare(acceptedSpy.count, 0)
            verify(dialog.visible)
            compare(Harness.count, 1)
            compare(Harness.text(0), data.message)
            compare(Harness.kind(0), "warning")
        }
    }

    function test_keyboard_data() {
        return [
            { tag: "Return accepts", key: Qt.Key_Return, name: "work", accepted: 1, warnings: 0 },
            { tag: "keypad Enter accepts", key: Qt.Key_Enter, name: "work", accepted: 1,
              warnings: 0 },
            { tag: "Return without a name warns once", key: Qt.Key_Return, name: "", accepted: 0,
              warnings: 1 },
            { tag: "Escape cancels", key: Qt.Key_Escape, name: "work", accepted: 0, warnings: 0 },
        ]
    }

    function test_keyboard(data) {
        item("nameField").text = data.name
        item("passwordField").text = "pw"
        item("confirmField").text = "pw"
        item("confirmField").forceActiveFocus()
        tryVerify(() => item("confirmField").activeFocus)
        Harness.key(dialog, data.key)
        compare(acceptedSpy.count, data.accepted)
        compare(Harness.count, data.warnings)
        compare(dialog.visible, data.warnings > 0)
    }

    function test_reopenedEmpty() {
        item("nameField").text = "x"
        item("passwordField").text = "y"
        dialog.close()
        verify(!dialog.visible)
        compare(acceptedSpy.count, 0)
        showAndWait()
        compare(item("nameField").text, "")
        compare(item("passwordField").text, "")
        compare(item("confirmField").text, "")
    }
}
