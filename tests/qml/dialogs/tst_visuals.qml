import QtQuick
import QtTest
import Nuvrel 1.0

// Items are drawn in the test window, on its white background.
Item {
    id: stage
    width: 200
    height: 200

TestCase {
    name: "Visuals"
    when: windowShown

    function createDocument(document, props) {
        const component = Qt.createComponent("qrc:/Nuvrel/qml/" + document + ".qml")
        verify(component.status === Component.Ready, component.errorString())
        return createTemporaryObject(component, stage, props || {})
    }

    // Black glyphs on white: a pixel is ink when it is more dark than light.
    function ink(image, x, y) {
        return image.pixel(x, y).r < 0.5
    }

    function inkRows(image, x, from, to) {
        let rows = 0
        for (let y = from; y < to; ++y) {
            if (ink(image, x, y))
                ++rows
        }
        return rows
    }

    function test_unknownNameDrawsNothing() {
        const icon = createDocument("Icon", { name: "no-such-glyph", size: 40, color: "black" })
        compare(icon.width, 40)
        compare(icon.height, 40)
        waitForRendering(icon)
        const image = grabImage(icon)
        for (let y = 0; y < 40; ++y)
            for (let x = 0; x < 40; ++x)
                verify(!ink(image, x, y), "pixel " + x + "," + y)
    }

    // The "menu" glyph's middle bar runs along y = 12 of the 24-unit square.
    function test_strokeScalesWithSize_data() {
        return [
            { tag: "48 at 2", size: 48, stroke: 2, rows: 4 },
            { tag: "48 at 3", size: 48, stroke: 3, rows: 6 },
            { tag: "96 at 2", size: 96, stroke: 2, rows: 8 },
        ]
    }

    function test_strokeScalesWithSize(data) {
        const icon = createDocument("Icon", { name: "menu", size: data.size, strokeWidth: data.stroke,
                                              color: "black" })
        waitForRendering(icon)
        const image = grabImage(icon)
        const half = data.size / 2
        const rows = inkRows(image, half, half - data.size / 8, half + data.size / 8)
        verify(Math.abs(rows - data.rows) <= 1, "rows " + rows)
    }

    function test_pixelStrokeWidth() {
        const icon = createDocument("Icon", { name: "check", size: 17, strokeWidth: 2.4 })
        fuzzyCompare(icon.pixelStrokeWidth, 1.7, 0.0001)
    }

    function test_glyphCentredInLargerItem() {
        const icon = createDocument("Icon", { name: "ellipsis", size: 24, color: "black",
                                              width: 48, height: 48 })
        waitForRendering(icon)
        const image = grabImage(icon)
        // Filled dots at (5, 12), (12, 12) and (19, 12), shifted by 12 to the item's centre.
        verify(ink(image, 24, 24))
        verify(ink(image, 17, 24))
        verify(ink(image, 31, 24))
        verify(!ink(image, 20, 24))
        verify(!ink(image, 24, 12))
    }

    function test_everyGlyphDraws() {
        const names = ["lock", "unlock", "package", "menu", "ellipsis-v", "ellipsis", "folder", "doc",
                       "gear", "download", "share", "search", "chevron-right", "chevron-left",
                       "chevron-down", "plus", "eye", "eye-off", "shuffle", "trash", "x", "check",
                       "globe", "shield", "info", "broom"]
        for (const name of names) {
            const icon = createDocument("Icon", { name: name, size: 24, color: "black" })
            verify(icon.path !== "", name)
            waitForRendering(icon)
            const image = grabImage(icon)
            let drawn = 0
            for (let y = 0; y < 24; ++y)
                for (let x = 0; x < 24; ++x)
                    if (ink(image, x, y))
                        ++drawn
            verify(drawn > 5, name + " draws " + drawn + " pixels")
        }
    }

    function test_badge_data() {
        return [
            { tag: "DOCX", ext: "DOCX", label: "DOC", color: "#2b6cff", factor: 0.32 },
            { tag: "json", ext: "json", label: "JSON", color: "#8e8e93", factor: 0.26 },
            { tag: "markdown", ext: "markdown", label: "MARK", color: "#8e8e93", factor: 0.26 },
            { tag: "empty", ext: "", label: "\u00b7\u00b7\u00b7", color: "#8e8e93", factor: 0.32 },
            { tag: "heic", ext: "heic", label: "IMG", color: "#34c759", factor: 0.32 },
            { tag: "csv", ext: "csv", label: "XLS", color: "#1f9e55", factor: 0.32 },
            { tag: "7z", ext: "7Z", label: "7Z", color: "#7d8590", factor: 0.32 },
            { tag: "flac", ext: "flac", label: "AUD", color: "#ff9500", factor: 0.32 },
        ]
    }

    function test_badge(data) {
        const badge = createDocument("FileBadge", { ext: data.ext, size: 50 })
        compare(badge.width, 50)
        const rect = findChild(badge, "badge")
        const label = findChild(badge, "badgeLabel")
        verify(rect.visible)
        compare(label.text, data.label)
        compare(rect.color, data.color)
        compare(label.color, "#ffffff")
        verify(label.font.bold)
        fuzzyCompare(label.font.pixelSize, Math.round(50 * data.factor), 1)
        fuzzyCompare(rect.radius, 11, 0.001)
    }

    function test_packageBadgeShowsLogo() {
        const badge = createDocument("FileBadge", { ext: "NVX", size: 40 })
        verify(!findChild(badge, "badge").visible)
        waitForRendering(badge)
        const image = grabImage(badge)
        const blue = image.pixel(4, 20)
        verify(blue.b > 0.6 && blue.r < 0.5, blue)
    }

    function test_tokensFollowWindowColour() {
        Harness.setWindowColor("#202020")
        const theme = createDocument("Tokens")
        verify(theme.dark)
        compare(theme.accent, "#0a84ff")
        compare(theme.bg, "#000000")
        Harness.setWindowColor("#f0f0f0")
        verify(!theme.dark)
        compare(theme.accent, "#007aff")
        compare(theme.separator, Qt.rgba(0.24, 0.24, 0.26, 0.20))
    }

    readonly property var stringNames: [
        "appName", "vault", "unsupported", "search", "emptyTitle", "emptyBody", "newPackage",
        "decrypted", "share", "exportItem", "del", "working", "packageCreated", "imported",
        "tagImported", "tagLocal", "passwordCopied", "noPasswordSaved", "randomCopied", "extracted",
        "wrongPassword", "openIn", "newPackageTitle", "itemsSelected", "password", "randomPassword",
        "encrypt", "unlockExtract", "notProtected", "exportTitle", "encNvx", "safeCloud",
        "decFolder", "plaintextCloud", "passwords", "addPassword", "pwdName", "confirmPwd",
        "noPasswords", "useSaved", "save", "cancel", "nameRequired", "pwdRequired", "pwdMismatch",
        "deleteQ", "confirmDelete", "settings", "clearExtracted", "foldersCount", "about", "version",
        "language", "langAuto", "langZh", "langEn", "rarCredit"]

    function test_stringsSwitchLanguageAtOnce() {
        AppBackend.setSetting("i18n/langPref", "")
        const str = createDocument("Strings", { systemLocaleName: "zh_TW" })
        compare(str.langPref, "")
        verify(str.zh)
        compare(str.vault, "我的文件包")
        compare(str.langAuto, "跟随系统")
        const chinese = stringNames.map(name => str[name])

        str.setLanguage("en")
        verify(!str.zh)
        compare(AppBackend.getSetting("i18n/langPref", ""), "en")
        compare(str.vault, "My Packages")
        compare(str.confirmDelete, "Delete \"%1\"? This cannot be undone.")
        for (let i = 0; i < stringNames.length; ++i) {
            const english = str[stringNames[i]]
            verify(typeof english === "string" && english !== "", stringNames[i])
            verify(chinese[i] !== "", stringNames[i])
        }

        // A stored choice wins over the system language in a new object.
        const again = createDocument("Strings", { systemLocaleName: "zh_CN" })
        compare(again.langPref, "en")
        verify(!again.zh)
        AppBackend.setSetting("i18n/langPref", "")
    }
}
}
