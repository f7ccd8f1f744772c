import QtQuick
import QtTest
import Nuvrel 1.0

// Preferences by keyboard alone: each choice is stored the moment it is made and read back as
// stored; Escape closes.
TestCase {
    name: "SettingsDialog"
    when: windowShown

    property var dialog: null

    function item(name) {
        const found = findChild(dialog.contentItem, name)
        verify(found, name)
        return found
    }

    function init() {
        const component = Qt.createComponent("qrc:/Nuvrel/qml/SettingsDialog.qml")
        verify(component.status === Component.Ready, component.errorString())
        dialog = component.createObject(null)
        dialog.open()
        tryVerify(() => dialog.visible && dialog.active)
        waitForRendering(dialog.contentItem)
    }

    function cleanup() {
        dialog.destroy()
        dialog = null
    }

    function focusOn(name) {
        const target = item(name)
        for (let i = 0; i < 12 && !target.activeFocus; ++i)
            keyClick(Qt.Key_Tab)
        verify(target.activeFocus, name + " never had the keyboard")
        return target
    }

    function test_choicesByKeyboard() {
        Preferences.idleLockMinutes = 15
        Preferences.lockExtracted = "ask"
        Preferences.nameEncoding = ""

        focusOn("idleLockBox")
        keyClick(Qt.Key_Up)
        compare(Preferences.idleLockMinutes, 16)
        compare(AppBackend.getSetting("vault/idleLockMinutes"), "16")

        focusOn("lockExtractedBox")
        keyClick(Qt.Key_Down)
        compare(Preferences.lockExtracted, "remove")
        compare(AppBackend.getSetting("vault/onLock"), "remove")

        focusOn("nameEncodingBox")
        keyClick(Qt.Key_Down)
        compare(Preferences.nameEncoding, Preferences.nameEncodings[0])
        keyClick(Qt.Key_Up)
        compare(Preferences.nameEncoding, "")

        keyClick(Qt.Key_Escape)
        tryVerify(() => !dialog.visible)
    }

    // Never to 120 minutes, and nothing else; a folder named in full or the vault's own.
    function test_boundsAndFolder() {
        Preferences.idleLockMinutes = 500
        compare(Preferences.idleLockMinutes, 120)
        Preferences.idleLockMinutes = 0
        compare(item("idleLockBox").displayText, "Never")
        Preferences.lockExtracted = "shred"
        verify(["keep", "ask", "remove"].includes(Preferences.lockExtracted))

        Preferences.extractionFolder = "relative/path"
        compare(Preferences.extractionFolder, Preferences.defaultExtractionFolder)
        Preferences.extractionFolder = "/tmp/elsewhere/"
        compare(Preferences.extractionFolder, "/tmp/elsewhere")
        verify(item("defaultExtractionFolder").enabled)
        Preferences.extractionFolder = ""
        compare(Preferences.extractionFolder, Preferences.defaultExtractionFolder)
        verify(!item("defaultExtractionFolder").enabled)
    }
}
