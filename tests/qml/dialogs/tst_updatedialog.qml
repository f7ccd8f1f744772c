import QtQuick
import QtTest
import Nuvrel 1.0

TestCase {
    id: testCase
    name: "UpdateDialog"
    when: windowShown
    width: 600
    height: 500

    // Not an address the last manifest offered: the real checker refuses it after the call
    // returns, which is how a failed download reaches the dialog.
    readonly property string url: "https://updates.invalid/Nuvrel-2.5.0.0"

    SignalSpy { id: failedSpy; target: Updater; signalName: "downloadFailed" }

    property var dialog: null

    function item(name) {
        const found = findChild(dialog.contentItem, name)
        verify(found, name)
        return found
    }

    function present(notes) {
        dialog.present("2.5.0.0", notes === undefined ? "Faster packing." : notes, url)
        tryCompare(dialog, "opened", true)
    }

    function checkIdle() {
        verify(!dialog.downloading)
        verify(item("laterButton").visible)
        verify(item("updateButton").enabled)
        compare(item("updateButton").text, "Update")
        verify(!item("progressBlock").visible)
    }

    // Starts a download without waiting: the refusal arrives only once events are processed.
    function startDownload() {
        item("updateButton").clicked()
        verify(dialog.downloading)
        verify(!item("laterButton").visible)
        verify(!item("updateButton").enabled)
        compare(item("updateButton").text, "Downloading…")
        verify(item("progressBlock").visible)
    }

    function init() {
        const component = Qt.createComponent("qrc:/Nuvrel/qml/UpdateDialog.qml")
        verify(component.status === Component.Ready, component.errorString())
        dialog = component.createObject(testCase)
        failedSpy.clear()
    }

    function cleanup() {
        dialog.destroy()
        dialog = null
        wait(0) // let a pending refusal go by before the next test
    }

    function test_present() {
        present()
        compare(dialog.width, 420)
        compare(dialog.versionName, "2.5.0.0")
        compare(dialog.downloadUrl, url)
        compare(item("titleText").text, "New version 2.5.0.0 available")
        verify(item("notesArea").visible)
        compare(item("notesText").text, "Faster packing.")
        checkIdle()
        // Centred in the window.
        compare(Math.round(dialog.x + dialog.width / 2), testCase.width / 2)
    }

    function test_notes_data() {
        const lines = []
        for (let i = 0; i < 40; ++i)
            lines.push("Line " + i)
        return [
            { tag: "none", notes: "", visible: false, height: 0 },
            { tag: "long, scrolled", notes: lines.join("\n"), visible: true, height: 160 },
            { tag: "markup shown as text", notes: "<b>bold</b>", visible: true, height: -1 },
        ]
    }

    function test_notes(data) {
        present(data.notes)
        compare(item("notesArea").visible, data.visible)
        if (data.height > 0)
            compare(item("notesArea").height, data.height)
        if (data.notes.startsWith("<"))
            compare(item("notesText").textFormat, Text.PlainText)
    }

    function test_later() {
        present()
        mouseClick(item("laterButton"))
        tryCompare(dialog, "opened", false)
        verify(!dialog.downloading)
        verify(!Updater.busy)
        compare(failedSpy.count, 0)
    }

    // An unknown total (0 or less) leaves the bar where it is; then the popup closes when the
    // installer is saved.
    function test_progressThenFinished() {
        present()
        startDownload()
        compare(dialog.progress, 0)
        compare(item("progressText").text, "Downloading… 0%")
        Updater.downloadProgress(5000, -1)
        compare(dialog.progress, 0)
        Updater.downloadProgress(250, 1000)
        compare(dialog.progress, 0.25)
        compare(item("progressText").text, "Downloading… 25%")
        // A screen reader hears the bar's value, not just its name.
        compare(item("progressTrack").Accessible.description, "Downloading… 25%")
        Updater.downloadProgress(600, -1)
        Updater.downloadProgress(600, 0)
        compare(dialog.progress, 0.25)
        Updater.downloadProgress(1000, 1000)
        compare(item("progressText").text, "Downloading… 100%")
        tryCompare(item("progressFill"), "width", item("progressTrack").width)
        Updater.downloadFinished("/tmp/Nuvrel-2.5.0.0")
        tryCompare(dialog, "opened", false)
    }

    // A failure brings Later and Update back, and the user may try again.
    function test_failed() {
        present()
        startDownload()
        Updater.downloadProgress(10, 100)
        failedSpy.wait()
        verify(failedSpy.signalArguments[0][0].length > 0)
        verify(dialog.opened)
        checkIdle()
        startDownload()
        compare(dialog.progress, 0)
        failedSpy.wait()
        checkIdle()
    }

    function test_presentAgainResets() {
        present()
        startDownload()
        Updater.downloadProgress(50, 100)
        present("Other notes.")
        checkIdle()
        compare(dialog.progress, 0)
        compare(item("notesText").text, "Other notes.")
    }

    // Escape closes it also during a download; a press outside does not.
    function test_closing() {
        present()
        mouseClick(testCase, 5, 5)
        wait(50)
        verify(dialog.opened)
        startDownload()
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "opened", false)
    }

    // Focus starts on Update, the default: Return starts the download. Tab reaches Later, and
    // Return then presses Later.
    function test_keyboard() {
        present()
        verify(item("updateButton").activeFocus)
        keyClick(Qt.Key_Tab)
        verify(item("laterButton").activeFocus)
        keyClick(Qt.Key_Tab)
        verify(item("updateButton").activeFocus)
        keyClick(Qt.Key_Enter)
        // The key's own event processing already delivers the refusal of that download.
        tryCompare(failedSpy, "count", 1)
        checkIdle()
        keyClick(Qt.Key_Backtab)
        verify(item("laterButton").activeFocus)
        keyClick(Qt.Key_Return)
        tryCompare(dialog, "opened", false)
        verify(!dialog.downloading)
    }
}
