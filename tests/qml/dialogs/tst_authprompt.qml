import QtQuick
import QtTest
import Nuvrel 1.0

// The window's master-password prompt: a wrong password is selected so that typing again
// replaces it, and the keyboard goes back where it was when the prompt closes.
TestCase {
    name: "AuthPrompt"
    when: windowShown

    // The one the change-master tests start from: they share this run's settings.
    readonly property string master: "first master"
    property var window: null
    property var main: null

    function item(name) {
        const found = findChild(main, name)
        verify(found, name)
        return found
    }

    function initTestCase() {
        if (!VaultAuth.hasMasterPassword)
            verify(VaultAuth.setMasterPassword(master))
        const component = Qt.createComponent("qrc:/Nuvrel/qml/Main.qml")
        verify(component.status === Component.Ready, component.errorString())
        window = component.createObject(null)
        main = findChild(window.contentItem, "mainWindow")
        verify(main)
        tryVerify(() => window.active)
    }

    function cleanupTestCase() {
        main.hideAuthDialog()
        window.destroy()
        wait(0)
    }

    function test_wrongPasswordSelected() {
        VaultAuth.lock()
        main.showAuthDialog()
        const field = item("masterPasswordField")
        tryVerify(() => field.activeFocus)
        field.text = "not the one"
        Harness.key(window, Qt.Key_Return)
        compare(main.authError, "Incorrect master password.")
        verify(field.activeFocus)
        compare(field.selectedText, "not the one")
        // Typing replaces it.
        Harness.key(window, Qt.Key_X)
        compare(field.text, "x")
        main.hideAuthDialog()
    }

    // Return on the focused Cancel cancels rather than submitting; the keyboard goes back to
    // the control that had it.
    function test_returnOnCancelAndFocusBack() {
        VaultAuth.lock()
        const before = item("unlockButton")
        before.forceActiveFocus()
        tryVerify(() => before.activeFocus)
        main.showAuthDialog()
        const field = item("masterPasswordField")
        tryVerify(() => field.activeFocus)
        field.text = master
        item("authCancel").forceActiveFocus()
        Harness.key(window, Qt.Key_Return)
        verify(!main.authPrompt.visible)
        verify(!VaultAuth.unlocked)
        tryVerify(() => before.activeFocus)
    }
}
