import QtQuick
import QtTest
import Nuvrel 1.0

// What every dialog shows and tells a screen reader, in each language: buttons inside the
// window whatever the text wraps to, no text that bypasses translation, and a translated name
// for every control the keyboard reaches.
TestCase {
    id: testCase
    name: "DialogLook"
    when: windowShown

    property var dialog: null
    // Texts that are the user's data, not the program's words.
    readonly property var dataTexts: ["work", "home", "report.nvx", "2.5.0.0", "Nuvrel Labs"]
    readonly property string longError: "The vault could not be re-encrypted because the settings store refused the write: "
                                        + "check that the disk is not full and that the folder may be written, then try again. "
                                        + "Nothing was changed; the old master password still opens the vault."

    function init() {
        while (UserData.passwordModel.count > 0)
            UserData.removePassword(0)
        UserData.addPassword("work", "work-pw")
        UserData.addPassword("home", "home-pw")
        if (!VaultAuth.hasMasterPassword)
            verify(VaultAuth.setMasterPassword("look master"))
        Harness.clear()
    }

    function cleanup() {
        if (dialog && dialog.visible !== undefined && dialog.hide)
            dialog.hide()
        if (dialog)
            dialog.destroy()
        dialog = null
        Harness.setLanguage("en", testCase)
    }

    function create(document, props, parentItem) {
        const component = Qt.createComponent("qrc:/Nuvrel/qml/" + document + ".qml")
        verify(component.status === Component.Ready, component.errorString())
        const made = component.createObject(parentItem || null, props || {})
        verify(made)
        return made
    }

    // The dialog of `kind`, shown and filled as a user would meet it; returns its top item.
    function open(kind) {
        switch (kind) {
        case "pack, random":
        case "pack, typed":
            UserData.setLastIndex(kind === "pack, random" ? 0 : 1)
            dialog = create("PasswordDialog", { isForPack: true })
            break
        case "unlock":
            UserData.setLastIndex(1)
            dialog = create("PasswordDialog", { isForPack: false, promptName: "report.nvx" })
            break
        case "add":
            dialog = create("AddPasswordDialog")
            break
        case "master":
            dialog = create("ChangeMasterPasswordDialog")
            break
        case "manager":
            dialog = create("PreferenceDialog")
            break
        case "about":
            dialog = create("AboutDialog")
            break
        case "contents":
            // A package that is not there: the window says so.
            dialog = create("ContentsDialog")
            dialog.openPackage("/nonexistent/report.nvx", "report.nvx", "")
            break
        case "update":
            // A popup inside the test's own window.
            dialog = create("UpdateDialog", {}, testCase)
            dialog.present("2.5.0.0", "", "https://example.invalid/x")
            tryVerify(() => dialog.opened)
            waitForRendering(dialog.contentItem)
            return dialog.contentItem
        }
        dialog.show()
        tryVerify(() => dialog.visible)
        waitForRendering(dialog.contentItem)
        if (kind === "master") {
            // A message under the fields, from the dialog's own checks.
            dialog.submit()
            verify(dialog.error !== "")
        }
        return dialog.contentItem
    }

    function walk(item, visit) {
        visit(item)
        for (let i = 0; i < item.children.length; ++i)
            walk(item.children[i], visit)
    }

    function isButton(item) {
        return item.visible && item.pressed !== undefined && item.clicked !== undefined
               && item.checkable !== undefined
    }

    readonly property var kinds: ["pack, random", "pack, typed", "unlock", "add", "master",
                                  "manager", "about", "update", "contents"]

    // Every button lies inside the window, also when a message wraps to several lines.
    function test_buttonsInside_data() {
        const rows = []
        for (const language of ["en", "zh"]) {
            for (const kind of ["pack, random", "unlock", "add", "master", "manager"])
                rows.push({ tag: kind + ", " + language, kind: kind, language: language })
        }
        return rows
    }

    function test_buttonsInside(data) {
        verify(Harness.setLanguage(data.language, testCase))
        const top = open(data.kind)
        if (data.kind === "master")
            dialog.error = longError
        if (data.kind === "unlock")
            dialog.promptName = "a very long archive name that the label must cut somewhere in the middle.nvx"
        wait(0)
        let buttons = 0
        walk(top, (item) => {
            if (!isButton(item))
                return
            ++buttons
            const at = item.mapToItem(top, 0, 0)
            verify(at.y >= 0 && at.y + item.height <= dialog.height,
                   item.objectName + " at " + at.y + "+" + item.height + " in " + dialog.height)
        })
        verify(buttons > 0)
        // Room enough on the test screen: nothing needs scrolling.
        const scroller = findChild(top, "scroller")
        if (scroller)
            verify(!scroller.interactive)
    }

    // With every translated text marked, a visible text without the mark never went through
    // translation; each control the keyboard reaches has a role and a translated name.
    function test_translated_data() {
        return kinds.map(kind => ({ tag: kind, kind: kind }))
    }

    function test_translated(data) {
        verify(Harness.setLanguage("marked", testCase))
        const top = open(data.kind)
        const untranslated = []
        const unnamed = []
        let controls = 0
        walk(top, (item) => {
            if (!item.visible)
                return
            const isData = (text) => text.indexOf("\u27e6") >= 0 || !/[A-Za-z\u4e00-\u9fff]/.test(text)
                                     || dataTexts.some(d => text.indexOf(d) >= 0)
            if (item.elide !== undefined && typeof item.text === "string" && item.text !== ""
                    && !isData(item.text))
                untranslated.push(item.text)
            if (item.activeFocusOnTab && item.enabled) {
                ++controls
                const told = Harness.accessible(item)
                if (!told.name || !isData(told.name) || told.role === 0 || told.role === 0x0A)
                    unnamed.push((item.objectName || String(item)) + ": " + JSON.stringify(told))
            }
        })
        compare(untranslated, [])
        compare(unnamed, [])
        verify(controls > 0 || data.kind === "about")
    }

    // The about box in Chinese: every word of it.
    function test_aboutInChinese() {
        verify(Harness.setLanguage("marked", testCase))
        open("about")
        compare(findChild(dialog.contentItem, "versionText").text,
                "\u27e6Version " + Qt.application.version + "\u27e7")
        compare(findChild(dialog.contentItem, "makerText").text, "\u27e6By Nuvrel Labs\u27e7")
    }
}
