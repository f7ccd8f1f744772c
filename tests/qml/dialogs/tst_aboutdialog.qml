import QtQuick
import QtTest
import Nuvrel 1.0

TestCase {
    name: "AboutDialog"
    when: windowShown

    SignalSpy { id: visibleSpy; signalName: "visibleChanged" }

    property var dialog: null

    function item(name) {
        const found = findChild(dialog.contentItem, name)
        verify(found, name)
        return found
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

    function init() {
        const component = Qt.createComponent("qrc:/Nuvrel/qml/AboutDialog.qml")
        verify(component.status === Component.Ready, component.errorString())
        dialog = component.createObject(null)
        visibleSpy.target = dialog
        setShown(true)
    }

    function cleanup() {
        dialog.destroy()
        dialog = null
    }

    function test_contents() {
        compare(dialog.title, "About Nuvrel")
        compare(dialog.width, 400)
        compare(dialog.height, 200)
        compare(dialog.minimumWidth, dialog.maximumWidth)
        compare(dialog.minimumHeight, dialog.maximumHeight)
        compare(item("nameText").text, "Nuvrel")
        compare(item("versionText").text, "Version " + Qt.application.version)
        compare(item("makerText").text, "By Nuvrel Labs")
        const icon = item("programIcon")
        compare(icon.status, Image.Ready)
        compare(icon.sourceSize, Qt.size(72, 72))
        const tile = item("iconTile")
        compare(tile.width, 100)
        compare(tile.radius, 20)
    }

    // It has nothing to confirm: Return and Escape both close it.
    function test_keys_data() {
        return [{ tag: "Escape", key: Qt.Key_Escape }, { tag: "Return", key: Qt.Key_Return },
                { tag: "Enter", key: Qt.Key_Enter }]
    }

    function test_keys(data) {
        keyClick(data.key)
        tryCompare(dialog, "visible", false)
    }
}
