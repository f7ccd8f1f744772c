import QtQuick
import QtTest
import Nuvrel 1.0

TestCase {
    id: testCase
    name: "PasswordDialog"
    when: windowShown

    SignalSpy { id: acceptedSpy; signalName: "accepted" }
    SignalSpy { id: rejectedSpy; signalName: "rejected" }
    SignalSpy { id: visibleSpy; signalName: "visibleChanged" }

    property var dialog: null

    function open(forPack, lastIndex, extra) {
        UserData.setLastIndex(lastIndex)
        const component = Qt.createComponent("qrc:/Nuvrel/qml/PasswordDialog.qml")
        verify(component.status === Component.Ready, component.errorString())
        const props = extra || {}
        props.isForPack = forPack
        dialog = component.createObject(null, props)
        acceptedSpy.target = dialog
        rejectedSpy.target = dialog
        visibleSpy.target = dialog
        acceptedSpy.clear()
        rejectedSpy.clear()
        reshow()
        return dialog
    }

    // The window reports its visibility from the event loop; the dialog initialises then.
    function setShown(shown) {
        visibleSpy.clear()
        if (shown)
            dialog.show()
        else
            dialog.hide()
        tryVerify(() => visibleSpy.count > 0)
        if (shown)
            waitForRendering(dialog.contentItem)
    }

    function reshow() {
        if (dialog.visible)
            setShown(false)
        setShown(true)
    }

    function item(name) {
        const found = findChild(dialog.contentItem, name)
        verify(found, name)
        return found
    }

    function choose(index) {
        item("choices").currentIndex = index
        item("choices").activated(index)
    }

    function type(password, confirmation) {
        item("passwordField").text = password
        item("confirmField").text = confirmation === undefined ? password : confirmation
    }

    function checkHeight(expected) {
        compare(dialog.height, expected)
        compare(dialog.minimumHeight, expected)
        compare(dialog.maximumHeight, expected)
        compare(dialog.width, 360)
    }

    function init() {
        while (UserData.passwordModel.count > 0)
            UserData.removePassword(0)
        UserData.addPassword("work", "work-pw")
        UserData.addPassword("home", "home-pw")
        Harness.clear()
    }

    function cleanup() {
        if (dialog) {
            dialog.hide()
            dialog.destroy()
            dialog = null
        }
    }

    // What each remembered choice opens with, in both modes.
    function test_opening_data() {
        return [
            { tag: "pack, random remembered", forPack: true, last: 0, height: 428, entry: 0,
              random: true, password: "" },
            { tag: "pack, saved remembered", forPack: true, last: 2, height: 408, entry: 2,
              random: false, password: "home-pw" },
            { tag: "pack, remembered entry gone", forPack: true, last: 5, height: 408, entry: -1,
              random: false, password: "" },
            { tag: "unlock, random remembered", forPack: false, last: 0, height: 268, entry: -1,
              random: false, password: "" },
            { tag: "unlock, saved remembered", forPack: false, last: 2, height: 268, entry: 1,
              random: false, password: "home-pw" },
        ]
    }

    function test_opening(data) {
        open(data.forPack, data.last)
        checkHeight(data.height)
        compare(item("choices").currentIndex, data.entry)
        compare(item("choices").count, data.forPack ? 3 : 2)
        compare(item("copyButton").visible, data.random)
        compare(item("confirmField").visible, data.forPack && !data.random)
        compare(item("randomButton").visible, data.forPack)
        if (data.random) {
            compare(item("passwordField").text.length, 16)
            compare(item("confirmField").text, item("passwordField").text)
        } else {
            compare(item("passwordField").text, data.password)
        }
        tryVerify(() => item("passwordField").activeFocus)
    }

    function test_unlockChoiceCarriesToBothModes() {
        open(false, 0)
        choose(1)
        compare(item("passwordField").text, "home-pw")
        dialog.validateAndAccept()
        compare(acceptedSpy.count, 1)
        compare(dialog.enteredPassword, "home-pw")
        verify(!dialog.visible)
        compare(UserData.lastIndex, 2)

        dialog.isForPack = true
        reshow()
        compare(item("choices").currentIndex, 2)
        compare(item("passwordField").text, "home-pw")
        compare(item("confirmField").text, "home-pw")
        dialog.isForPack = false
        reshow()
        compare(item("choices").currentIndex, 1)
        compare(item("passwordField").text, "home-pw")
    }

    function test_savedAfterRandom() {
        open(true, 0)
        checkHeight(428)
        choose(1)
        checkHeight(408)
        verify(item("confirmField").visible)
        verify(!item("copyButton").visible)
        compare(item("passwordField").text, "work-pw")
        compare(item("confirmField").text, "work-pw")
        dialog.validateAndAccept()
        compare(acceptedSpy.count, 1)
        compare(UserData.lastIndex, 1)
        compare(Harness.count, 0)
        compare(Harness.clipboard(), "")
    }

    function test_randomButton() {
        open(true, 1)
        checkHeight(408)
        mouseClick(item("randomButton"))
        checkHeight(428)
        compare(item("choices").currentIndex, 0)
        const password = item("passwordField").text
        compare(password.length, 16)
        compare(item("confirmField").text, password)
        mouseClick(item("randomButton"))
        verify(item("passwordField").text !== password)

        mouseClick(item("copyButton"))
        compare(Harness.clipboard(), item("passwordField").text)
        compare(Harness.count, 1)
        compare(Harness.text(0), "Password copied!")
        compare(Harness.kind(0), "info")
    }

    // A generated password is shown in clear with a word that it will be copied; typing one's
    // own leaves random mode, with the confirmation shown empty, and OK copies nothing.
    function test_typingLeavesRandomMode() {
        open(true, 0)
        verify(dialog.randomInUse)
        verify(item("copyNote").visible)
        compare(item("passwordField").echoMode, TextInput.Normal)
        item("passwordField").forceActiveFocus()
        tryVerify(() => item("passwordField").activeFocus)
        item("passwordField").selectAll()
        keyClick(Qt.Key_M)
        keyClick(Qt.Key_Y)
        verify(!dialog.randomInUse)
        compare(item("passwordField").text, "my")
        verify(item("confirmField").visible)
        compare(item("confirmField").text, "")
        compare(item("passwordField").echoMode, TextInput.Password)
        checkHeight(408)
        Harness.clear()
        mouseClick(item("okButton"))
        compare(acceptedSpy.count, 0)
        compare(Harness.text(0), "Password must be the same as confirm!")
        item("confirmField").text = "my"
        mouseClick(item("okButton"))
        compare(acceptedSpy.count, 1)
        compare(dialog.enteredPassword, "my")
        verify(!dialog.passwordCopied)
        compare(Harness.clipboard(), "")
        // The remembered choice stays the generated password for the next package.
        compare(UserData.lastIndex, 0)
    }

    function test_showHideAndCancel() {
        open(true, 1)
        compare(item("passwordField").echoMode, TextInput.Password)
        mouseClick(item("showButton"))
        compare(item("passwordField").echoMode, TextInput.Normal)
        compare(item("confirmField").echoMode, TextInput.Normal)
        mouseClick(item("showButton"))
        compare(item("passwordField").echoMode, TextInput.Password)
        mouseClick(item("cancelButton"))
        compare(rejectedSpy.count, 1)
        compare(acceptedSpy.count, 0)
        verify(!dialog.visible)
    }

    function test_okWithRandomCopiesSilently() {
        open(true, 0)
        const password = item("passwordField").text
        mouseClick(item("okButton"))
        compare(acceptedSpy.count, 1)
        compare(dialog.enteredPassword, password)
        compare(Harness.clipboard(), password)
        compare(Harness.count, 0)
        compare(UserData.lastIndex, 0)
    }

    function test_prefillWinsOnce() {
        open(true, 2, { prefillPassword: "given" })
        compare(item("passwordField").text, "given")
        compare(dialog.prefillPassword, "")
        reshow()
        compare(item("passwordField").text, "home-pw")
    }

    function test_label_data() {
        return [
            { tag: "unlock with a name", forPack: false, name: "report.nvx",
              text: "Password for \"report.nvx\"", title: "Password for \"report.nvx\"" },
            { tag: "unlock without a name", forPack: false, name: "", text: "Password",
              title: "Password" },
            { tag: "pack ignores the name", forPack: true, name: "report.nvx", text: "Password",
              title: "Password for the new package" },
        ]
    }

    // The label above the field, and the window's title.
    function test_label(data) {
        open(data.forPack, 0, { promptName: data.name })
        compare(item("passwordLabel").text, data.text)
        compare(dialog.title, data.title)
    }

    function test_validation_data() {
        return [
            { tag: "empty, pack", forPack: true, password: "", confirmation: "",
              message: "Input password please!" },
            { tag: "empty, unlock", forPack: false, password: "", confirmation: "",
              message: "Input password please!" },
            { tag: "different confirmation", forPack: true, password: "abc", confirmation: "abd",
              message: "Password must be the same as confirm!" },
            { tag: "no strength rule", forPack: true, password: "a", confirmation: "a",
              message: "" },
            { tag: "unlock has no confirmation", forPack: false, password: "abc",
              confirmation: "zzz", message: "" },
        ]
    }

    function test_validation(data) {
        open(data.forPack, 5)
        type(data.password, data.confirmation)
        mouseClick(item("okButton"))
        if (data.message === "") {
            compare(acceptedSpy.count, 1)
            compare(dialog.enteredPassword, data.password)
            compare(Harness.count, 0)
        } else {
            compare(acceptedSpy.count, 0)
            verify(dialog.visible)
            compare(Harness.count, 1)
            compare(Harness.text(0), data.message)
            compare(Harness.kind(0), "warning")
            compare(item("passwordField").text, data.password)
        }
    }

    function test_closeButtonDeclines() {
        open(false, 0)
        type("typed")
        dialog.close()
        compare(rejectedSpy.count, 1)
        compare(acceptedSpy.count, 0)
        verify(!dialog.visible)
        // A close request while hidden (the application shutting down) is no answer.
        dialog.close()
        compare(rejectedSpy.count, 1)
    }

    // Keys reach the field or list that has the focus first; what they leave answers the dialog.
    function test_keyboard_data() {
        return [
            { tag: "Return in the field accepts", focus: "passwordField", key: Qt.Key_Return,
              password: "typed", accepted: 1, rejected: 0, warnings: 0 },
            { tag: "keypad Enter accepts", focus: "passwordField", key: Qt.Key_Enter,
              password: "typed", accepted: 1, rejected: 0, warnings: 0 },
            { tag: "Return with the list focused", focus: "choices", key: Qt.Key_Return,
              password: "typed", accepted: 1, rejected: 0, warnings: 0 },
            { tag: "Return on an empty field warns once", focus: "passwordField",
              key: Qt.Key_Return, password: "", accepted: 0, rejected: 0, warnings: 1 },
            { tag: "Escape declines", focus: "passwordField", key: Qt.Key_Escape,
              password: "typed", accepted: 0, rejected: 1, warnings: 0 },
        ]
    }

    function test_keyboard(data) {
        open(false, 0)
        type(data.password)
        item(data.focus).forceActiveFocus()
        tryVerify(() => item(data.focus).activeFocus)
        Harness.key(dialog, data.key)
        compare(acceptedSpy.count, data.accepted)
        compare(rejectedSpy.count, data.rejected)
        compare(Harness.count, data.warnings)
        compare(dialog.visible, data.accepted + data.rejected === 0)
        if (data.accepted)
            compare(dialog.enteredPassword, data.password)
    }

    // Tab walks each layout top to bottom and round again; Shift+Tab walks it back.
    function test_tabOrder_data() {
        return [
            { tag: "pack, typed", forPack: true, last: 1, saved: true,
              order: ["choices", "passwordField", "confirmField", "showButton", "randomButton",
                      "cancelButton", "okButton"] },
            { tag: "pack, random", forPack: true, last: 0, saved: true,
              order: ["choices", "passwordField", "showButton", "randomButton", "copyButton",
                      "cancelButton", "okButton"] },
            { tag: "unlock", forPack: false, last: 1, saved: true,
              order: ["choices", "passwordField", "showButton", "cancelButton", "okButton"] },
            { tag: "unlock, nothing saved", forPack: false, last: 1, saved: false,
              order: ["passwordField", "showButton", "cancelButton", "okButton"] },
            { tag: "master password", forPack: false, last: 1, saved: true, askMaster: true,
              order: ["masterField", "skipButton", "cancelButton", "okButton"] },
        ]
    }

    function test_tabOrder(data) {
        if (!data.saved) {
            while (UserData.passwordModel.count > 0)
                UserData.removePassword(0)
        }
        open(data.forPack, data.last, { askMaster: data.askMaster === true })
        const order = data.order
        item(order[0]).forceActiveFocus()
        tryVerify(() => item(order[0]).activeFocus)
        for (let i = 1; i <= order.length; ++i) {
            Harness.key(dialog, Qt.Key_Tab)
            const next = order[i % order.length]
            verify(item(next).activeFocus, "Tab to " + next)
        }
        for (let i = order.length - 1; i >= 0; --i) {
            Harness.key(dialog, Qt.Key_Backtab)
            verify(item(order[i]).activeFocus, "Shift+Tab to " + order[i])
        }
    }

    // Sealed saved passwords: the window asks for the master password first, in a field named
    // for screen readers with the keyboard in it; Return hands it over (the archive's password
    // stays empty), and Skip turns the window into the archive's own prompt.
    function test_masterPassword() {
        open(false, 1, { askMaster: true, promptName: "a.zip" })
        const master = item("masterField")
        verify(master.activeFocus)
        verify(master.Accessible.name.indexOf("Master password") >= 0, master.Accessible.name)
        verify(!item("passwordField").visible)
        verify(!item("choices").visible)
        Harness.key(dialog, Qt.Key_Return)
        compare(Harness.count, 1)
        compare(acceptedSpy.count, 0)
        master.text = "the master"
        Harness.key(dialog, Qt.Key_Return)
        compare(acceptedSpy.count, 1)
        compare(dialog.enteredMaster, "the master")
        compare(dialog.enteredPassword, "")
        compare(master.text, "")

        dialog.wrongMaster = true
        reshow()
        verify(item("wrongMasterText").visible)
        verify(item("masterField").activeFocus)
        Harness.key(dialog, Qt.Key_Tab)
        verify(item("skipButton").activeFocus)
        Harness.key(dialog, Qt.Key_Space)
        tryVerify(() => item("passwordField").activeFocus)
        verify(!item("masterField").visible)
        // The sealed saved passwords cannot fill the field: none is offered.
        verify(!item("choices").visible)
        type("archive pw")
        Harness.key(dialog, Qt.Key_Return)
        compare(acceptedSpy.count, 2)
        compare(dialog.enteredMaster, "")
        compare(dialog.enteredPassword, "archive pw")
    }

    // Return on a focused button presses that button, not OK.
    function test_returnOnFocusedButton_data() {
        return [
            { tag: "Cancel", button: "cancelButton", accepted: 0, rejected: 1 },
            { tag: "Show", button: "showButton", accepted: 0, rejected: 0 },
            { tag: "OK", button: "okButton", accepted: 1, rejected: 0 },
        ]
    }

    function test_returnOnFocusedButton(data) {
        open(false, 0)
        type("typed")
        item(data.button).forceActiveFocus()
        tryVerify(() => item(data.button).activeFocus)
        Harness.key(dialog, Qt.Key_Return)
        compare(acceptedSpy.count, data.accepted)
        compare(rejectedSpy.count, data.rejected)
        if (data.button === "showButton")
            compare(item("passwordField").echoMode, TextInput.Normal)
    }

    // Without saved passwords unlock mode has nothing to choose from: the list and its label
    // go and the dialog is shorter; pack mode still offers the random password.
    function test_nothingSaved_data() {
        return [
            { tag: "unlock", forPack: false, listShown: false, count: 0, height: 180 },
            { tag: "pack", forPack: true, listShown: true, count: 1, height: 408 },
        ]
    }

    function test_nothingSaved(data) {
        while (UserData.passwordModel.count > 0)
            UserData.removePassword(0)
        open(data.forPack, 1)
        compare(item("choices").visible, data.listShown)
        compare(item("choices").count, data.count)
        checkHeight(data.height)
        tryVerify(() => item("passwordField").activeFocus)
        // A password saved meanwhile shows at the next showing.
        UserData.addPassword("later", "later-pw")
        reshow()
        verify(item("choices").visible)
        checkHeight(data.forPack ? 408 : 268)
    }

    // A long saved name is cut with an ellipsis in the closed list and shown whole on hover;
    // a short one is neither cut nor explained.
    function test_longChoiceName_data() {
        return [
            { tag: "long", name: "Backups on the external drive, every photo since 2009 and the scans of the tax papers", cut: true },
            { tag: "short", name: "tax", cut: false },
        ]
    }

    function test_longChoiceName(data) {
        UserData.addPassword(data.name, "p")
        open(false, 3)
        const choices = item("choices")
        compare(choices.displayText, data.name)
        const text = item("choiceText")
        compare(text.truncated, data.cut)
        const tip = findChild(choices, "choiceTip")
        verify(tip)
        mouseMove(choices, choices.width / 2, choices.height / 2)
        if (data.cut) {
            tryVerify(() => tip.visible)
            compare(tip.text, data.name)
        } else {
            wait(800)
            verify(!tip.visible)
        }
        mouseMove(item("okButton"), 2, 2)
        tryVerify(() => !tip.visible)
    }

    // A window shorter than its contents (the pack dialog at scale 2 on 1280 x 800) scrolls
    // its fields; Cancel and OK stay below them, in sight without scrolling, and the control
    // that takes the keyboard comes into view.
    function test_shortScreenScrolls() {
        open(true, 0)
        dialog.screenRoom = 250
        tryCompare(dialog, "height", 250)
        const scroller = item("scroller")
        verify(scroller.interactive)
        compare(scroller.contentY, 0)
        for (const name of ["okButton", "cancelButton"]) {
            const button = item(name)
            const at = button.mapToItem(dialog.contentItem, 0, 0)
            verify(at.y >= scroller.height && at.y + button.height <= dialog.height, name)
        }
        item("passwordField").forceActiveFocus()
        item("randomButton").forceActiveFocus()
        tryVerify(() => {
            const at = item("randomButton").mapToItem(scroller, 0, 0)
            return at.y >= 0 && at.y + item("randomButton").height <= scroller.height
        })
        verify(scroller.contentY > 0)
    }

    function test_reinitialisedOnEachShowing() {
        open(false, 0)
        type("first")
        reshow()
        compare(item("passwordField").text, "")
    }
}
