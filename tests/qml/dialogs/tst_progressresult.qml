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
        const second = findChild(dialog.contentItem, "secondStage")
        return [findChild(first, "stageLabel").text, findChild(first, "stagePercent").text,
                second.visible ? findChild(second, "stageLabel").text : ""]
    }

    // The controller decides one or two stages from the archive's name; a missing archive ends
    // the operation quickly, and the window closes itself on the outcome.
    function test_progressFollowsTwoStage_data() {
        return [
            { tag: "package: two rounds", archive: "missing.nvx", height: 212,
              labels: ["Round 1", "0%", "Round 2"] },
            { tag: "zip: one bar", archive: "missing.zip", height: 156,
              labels: ["Progress", "0%", ""] },
        ]
    }

    function test_progressFollowsTwoStage(data) {
        const dialog = create("ProgressDialog")
        dialog.show()
        failedSpy.clear()
        PackController.extract("/nonexistent-folder/" + data.archive, "/nonexistent-folder/out", "pw")
        compare(dialog.height, data.height)
        compare(dialog.minimumHeight, data.height)
        compare(dialog.maximumHeight, data.height)
        compare(dialog.width, 480)
        compare(labels(dialog), data.labels)
        failedSpy.wait(30000)
        verify(!dialog.visible)
    }

    function test_resultLook_data() {
        return [
            { tag: "error", isError: true, disc: "#fdecec", icon: "x", iconColor: "#e05656" },
            { tag: "success", isError: false, disc: "#eaf6ee", icon: "check", iconColor: "#52c47e" },
        ]
    }

    function test_resultLook(data) {
        const dialog = create("ResultDialog")
        dialog.isError = data.isError
        dialog.message = "Done"
        dialog.show()
        compare(findChild(dialog.contentItem, "statusDisc").color, data.disc)
        const icon = findChild(dialog.contentItem, "statusIcon")
        compare(icon.name, data.icon)
        compare(icon.color, data.iconColor)
        compare(icon.size, 17)
        compare(icon.strokeWidth, 2.4)
        compare(findChild(dialog.contentItem, "messageText").text, "Done")
    }

    function test_resultGrowsWithMessage() {
        const dialog = create("ResultDialog")
        dialog.message = "Pack succeeded!"
        dialog.show()
        // Margins 22 around the 30-pixel disc, the divider, and the button with margins 12.
        const compact = 22 + 30 + 22 + 1 + 12 + 34 + 12
        tryCompare(dialog, "height", compact)
        compare(dialog.width, 380)

        const text = findChild(dialog.contentItem, "messageText")
        dialog.message = "Extract succeeded!\nFiles extracted to: "
                + "/home/someone/Documents/a/very/long/folder/name/that/keeps/going/".repeat(6)
        tryVerify(() => dialog.height > compact + 3 * 14)
        // The whole wrapped text fits above the divider and the button.
        compare(dialog.height, Math.round(22 + text.implicitHeight + 22 + 1 + 12 + 34 + 12))
        compare(dialog.minimumHeight, dialog.height)
        compare(dialog.maximumHeight, dialog.height)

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
