import QtQuick
import QtTest
import Nuvrel 1.0

TestCase {
    name: "ProgressAndResult"
    when: windowShown

    SignalSpy { id: failedSpy; target: PackController; signalName: "extractFailed" }
    SignalSpy { id: closedSpy; signalName: "closed" }

    function create(document) {
        const component = Qt.createComponent("qrc:/Nuvrel/qml/" + document + ".qml")
        verify(component.status === Component.Ready, component.errorString())
        return createTemporaryObject(component, null)
    }

    function labels(dialog) {
        const first = findChild(dialog.contentItem, "firstStage")
        return [findChild(first, "stageLabel").text, findChild(first, "stagePercent").text]
    }

    // One bar for the whole operation, whatever its passes; the line above it names the stage.
    // A missing archive ends the operation quickly, and the window closes itself on the
    // outcome. The window is as high as what it shows: Cancel sits one margin above its bottom
    // edge.
    function test_progressFollowsTwoStage_data() {
        return [
            { tag: "package: decrypting first", archive: "missing.nvx",
              headline: "Extracting \u201cmissing.nvx\u201d", labels: ["Decrypting", "0%"] },
            { tag: "zip: extracting", archive: "missing.zip",
              headline: "Extracting \u201cmissing.zip\u201d", labels: ["Extracting", "0%"] },
        ]
    }

    function test_progressFollowsTwoStage(data) {
        const dialog = create("ProgressDialog")
        dialog.show()
        failedSpy.clear()
        PackController.extract("/nonexistent-folder/" + data.archive, "/nonexistent-folder/out", "pw")
        compare(labels(dialog), data.labels)
        compare(findChild(dialog.contentItem, "headline").text, data.headline)
        compare(dialog.width, 480)
        compare(dialog.minimumHeight, dialog.height)
        compare(dialog.maximumHeight, dialog.height)
        const cancel = findChild(dialog.contentItem, "cancelButton")
        const bottom = cancel.mapToItem(dialog.contentItem, 0, cancel.height).y
        compare(dialog.height - bottom, 24)
        failedSpy.wait(30000)
        verify(!dialog.visible)
    }

    function test_progressTexts_data() {
        const KB = 1024, MB = 1024 * KB, GB = 1024 * MB
        return [
            { tag: "nothing yet", fn: "formatProgressBytes", args: [0, -1], text: "" },
            { tag: "bytes", fn: "formatBytes", args: [512], text: "512 B" },
            { tag: "one decimal below 10", fn: "formatBytes", args: [1.5 * KB], text: "1.5 KB" },
            { tag: "whole from 10", fn: "formatBytes", args: [45.4 * MB], text: "45 MB" },
            { tag: "rounds up into the next unit", fn: "formatBytes", args: [1023.97 * KB],
              text: "1.0 MB" },
            { tag: "done of total", fn: "formatProgressBytes", args: [1.2 * GB, 3.4 * GB],
              text: "1.2 GB of 3.4 GB" },
            { tag: "total unknown", fn: "formatProgressBytes", args: [5000, -1], text: "4.9 KB" },
            { tag: "speed", fn: "formatSpeed", args: [45 * MB], text: "45 MB/s" },
            { tag: "seconds", fn: "formatTimeLeft", args: [4], text: "A few seconds left" },
            { tag: "tens of seconds", fn: "formatTimeLeft", args: [42], text: "About 50 seconds left" },
            { tag: "a minute", fn: "formatTimeLeft", args: [70], text: "About a minute left" },
            { tag: "minutes", fn: "formatTimeLeft", args: [125], text: "About 2 minutes left" },
            { tag: "an hour", fn: "formatTimeLeft", args: [3700], text: "About an hour left" },
            { tag: "hours", fn: "formatTimeLeft", args: [5400], text: "About 1.5 hours left" },
        ]
    }

    function test_progressTexts(data) {
        const dialog = create("ProgressDialog")
        compare(dialog[data.fn].apply(dialog, data.args), data.text)
    }

    // A long entry keeps its beginning and its end, and shows whole only on hover.
    function test_progressEntryElides_data() {
        return [
            { tag: "long path", truncated: true,
              entry: "photos/" + "a-folder-with-a-rather-long-name/".repeat(5) + "IMG_0042.jpg" },
            { tag: "short name", truncated: false, entry: "a.txt" },
        ]
    }

    function test_progressEntryElides(data) {
        const dialog = create("ProgressDialog")
        dialog.entryName = data.entry
        dialog.show()
        const entry = findChild(dialog.contentItem, "entryText")
        compare(entry.text, data.entry)
        compare(entry.elide, Text.ElideMiddle)
        tryCompare(entry, "width", dialog.width - 48)
        tryCompare(entry, "truncated", data.truncated)
        mouseMove(entry, 5, entry.height / 2)
        tryCompare(entry, "tipShown", data.truncated)
        if (data.truncated)
            compare(entry.tipText, data.entry)
    }

    // "Open folder" only where a success made something to show.
    function test_resultLook_data() {
        return [
            { tag: "error", isError: true, disc: "#fdecec", icon: "x", iconColor: "#e05656",
              reveal: "/tmp/a.zip", open: false },
            { tag: "success", isError: false, disc: "#eaf6ee", icon: "check", iconColor: "#52c47e",
              reveal: "/tmp/a.zip", open: true },
            { tag: "success, nothing to show", isError: false, disc: "#eaf6ee", icon: "check",
              iconColor: "#52c47e", reveal: "", open: false },
        ]
    }

    function test_resultLook(data) {
        const dialog = create("ResultDialog")
        dialog.isError = data.isError
        dialog.revealPath = data.reveal
        dialog.message = "Done"
        dialog.show()
        compare(findChild(dialog.contentItem, "openFolderButton").visible, data.open)
        compare(findChild(dialog.contentItem, "statusDisc").color, data.disc)
        const icon = findChild(dialog.contentItem, "statusIcon")
        compare(icon.name, data.icon)
        compare(icon.color, data.iconColor)
        compare(icon.size, 17)
        compare(icon.strokeWidth, 2.4)
        compare(findChild(dialog.contentItem, "messageText").text, "Done")
    }

    // The shell-launched success in each language: a long path, the vault's line and the
    // buttons below, all inside the window.
    function test_resultGrowsWithMessage_data() {
        const path = "/home/someone/Documents/a/very/long/folder/name/that/keeps/going/".repeat(4)
                + "Quarterly figures.nvx"
        return [
            { tag: "English", message: "Pack succeeded!\nFile saved: " + path
                  + "\nThe password was copied to the clipboard and is kept in the vault." },
            { tag: "Chinese", message: "打包成功！\n文件已保存：" + path
                  + "\n密码已复制到剪贴板，并保存在保险库中。" },
        ]
    }

    function test_resultGrowsWithMessage(data) {
        const dialog = create("ResultDialog")
        dialog.revealPath = "/tmp/Quarterly figures.nvx"
        dialog.message = "Pack succeeded!"
        dialog.show()
        // Margins 22 around the 30-pixel disc, the divider, and the button with margins 12.
        const compact = 22 + 30 + 22 + 1 + 12 + 34 + 12
        tryCompare(dialog, "height", compact)
        compare(dialog.width, 380)

        const text = findChild(dialog.contentItem, "messageText")
        dialog.message = data.message
        tryVerify(() => dialog.height > compact + 3 * 14)
        // The whole wrapped text fits above the divider and the button.
        compare(dialog.height, Math.round(22 + text.implicitHeight + 22 + 1 + 12 + 34 + 12))
        compare(dialog.minimumHeight, dialog.height)
        compare(dialog.maximumHeight, dialog.height)
        for (const name of ["okButton", "openFolderButton"]) {
            const button = findChild(dialog.contentItem, name)
            const corner = button.mapToItem(dialog.contentItem, button.width, button.height)
            verify(corner.y <= dialog.height - 12, name + " is cut by the window's edge")
            verify(corner.x <= dialog.width - 12, name + " is cut by the window's edge")
        }

        dialog.message = "OK"
        tryCompare(dialog, "height", compact)
    }

    function test_resultDismissal_data() {
        return [
            { tag: "OK button", how: "click" }, { tag: "close button", how: "close" },
            { tag: "Return", how: Qt.Key_Return }, { tag: "keypad Enter", how: Qt.Key_Enter },
            { tag: "Escape", how: Qt.Key_Escape },
        ]
    }

    function test_resultDismissal(data) {
        const dialog = create("ResultDialog")
        closedSpy.target = dialog
        closedSpy.clear()
        dialog.message = "Done"
        dialog.show()
        if (data.how === "close") {
            dialog.close()
        } else if (data.how === "click") {
            mouseClick(findChild(dialog.contentItem, "okButton"))
        } else {
            tryVerify(() => findChild(dialog.contentItem, "okButton").activeFocus)
            Harness.key(dialog, data.how)
        }
        compare(closedSpy.count, 1)
        verify(!dialog.visible)
    }

    // With a Chinese font installed each character draws its own glyph; without one every
    // character is the same replacement box, so swapping two characters changes nothing.
    function test_chineseDrawsGlyphs() {
        const dialog = create("ResultDialog")
        dialog.show()
        const text = findChild(dialog.contentItem, "messageText")
        function drawn(message) {
            dialog.message = message
            waitForRendering(text)
            return grabImage(text)
        }
        const chinese = drawn("打包成功")
        verify(!chinese.equals(drawn("成功打包")), "Chinese characters draw as boxes")
        verify(!chinese.equals(drawn("\uE000\uE001\uE002\uE003")),
               "Chinese characters draw like characters no font has")
    }

    // No cancel is offered while an operation runs, so Escape leaves the progress window up.
    function test_progressIgnoresEscape() {
        const dialog = create("ProgressDialog")
        dialog.show()
        tryVerify(() => dialog.active)
        Harness.key(dialog, Qt.Key_Escape)
        verify(dialog.visible)
    }
}
