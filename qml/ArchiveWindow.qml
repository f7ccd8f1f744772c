import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Nuvrel 1.0

// One archive of any kind we read, in a window of its own: its entries as a tree with sortable
// columns and a filter, its properties, extraction of all or the chosen entries, a test, files
// opened with the desktop's application and entries dragged out. Where the kind allows, the
// archive changes in place: files added (chooser or drop), entries deleted, renamed in place,
// new folders, and an opened copy saved by its application put back. The password is asked at
// most once per window; copies made for opening and dragging go when the window closes.
Window {
    id: root
    objectName: "archiveWindow"

    property string archivePath: ""
    readonly property string archiveName: archivePath.substring(archivePath.lastIndexOf("/") + 1)
    // The password the listing proved; extraction, copies and the test use it too.
    property string password: ""
    property bool passwordWasWrong: false
    // Paths of the chosen rows, as keys; selectionRevision tells bindings that it changed.
    property var selected: Object.create(null)
    property int selectionRevision: 0
    readonly property int selectedCount: { selectionRevision; return Object.keys(selected).length }
    // The path of the keyboard's row, kept across the tree being laid out again.
    property string currentPath: ""
    property bool extracting: false
    // A change to the archive runs (or waits for its password).
    readonly property bool changing: editor.running
    property bool changeWantsPassword: false
    // The row being renamed in place, or "".
    property string renamingPath: ""
    // Said once the listing after a change is read, in place of the count.
    property string changedText: ""
    // Copies saved by their application, waiting for the question (one at a time).
    property var editedCopies: []
    property string statusText: ""
    property bool statusIsError: false
    property var damaged: []
    property real testFraction: 0
    // Set when the window is the program's only one (opened from the command line).
    property string openOnStart: ""
    property alias session: session
    // Something was listed (the filter may still hide every row).
    readonly property bool listed: tree.fileCount + tree.folderCount > 0
    // Made when first needed: a dialog window made together with this window, before it was
    // shown, is never mapped when shown later.
    property var passwordDialogWindow: null
    property var progressDialogWindow: null
    property var overwriteDialogWindow: null
    // What a screen reader hears of the greyed actions (Qt Quick does not pass the grey on).
    readonly property string cannotChangeText: qsTr("Unavailable: archives of this kind are never changed")
    property alias editor: editor

    readonly property color colorPrimary: "#5b7fe2"
    readonly property color colorPrimaryHover: "#4a6bd4"
    readonly property color colorSurface: "#ffffff"
    readonly property color colorBorder: "#e2e6ea"
    readonly property color colorTextPrimary: "#1a1d23"
    readonly property color colorTextSecondary: "#6b7280"
    readonly property color colorHoverBg: "#f5f7fa"
    readonly property color colorSelectedBg: "#eef2ff"
    readonly property color colorDisabled: "#9ca3af"
    readonly property color colorError: "#e05656"
    readonly property int sizeWidth: 80
    readonly property int dateWidth: 124
    readonly property int kindWidth: 86

    title: (archiveName === "" ? "" : archiveName + " \u2014 ") + qsTr("Nuvrel")
    color: colorSurface
    width: 760
    height: 500
    minimumWidth: 520
    minimumHeight: 320

    // The archives opened last, newest first; the main window's menu lists them.
    readonly property string recentKey: "recent/archives"
    function rememberRecent(path) {
        let list = []
        try { list = JSON.parse(AppBackend.getSetting(recentKey, "[]")) } catch (e) { list = [] }
        list = [path].concat(list.filter(p => p !== path)).slice(0, 10)
        AppBackend.setSetting(recentKey, JSON.stringify(list))
    }

    function openArchive(path) {
        archivePath = path
        session.archive = path
        password = ""
        passwordWasWrong = false
        damaged = []
        clearSelection()
        setStatus("", false)
        AppBackend.placeWindow(root)
        show()
        raise()
        requestActivate()
        list.forceActiveFocus()
        if (!AppBackend.fileExists(path)) {
            setStatus(qsTr("The archive is not there any more."), true)
            return
        }
        rememberRecent(path)
        if (!PackController.archiveSupported(path)) {
            setStatus(qsTr("Unsupported format"), true)
            return
        }
        if (!PackController.archiveNeedsPassword(path)) {
            load("")
            return
        }
        const kept = keptPassword(path)
        if (kept !== "") {
            load(kept)
            return
        }
        const fitting = PackController.savedPasswordFor(path)
        if (fitting !== "") {
            load(fitting)
            return
        }
        askPassword()
    }

    // The password the unlocked vault keeps for this very file, when the archive proves it.
    function keptPassword(path) {
        if (!VaultAuth.unlocked)
            return ""
        for (let row = 0; row < Library.rowCount(); ++row) {
            const index = Library.index(row, 0)
            if (Library.data(index, 260) !== path)
                continue
            const kept = Library.data(index, 266)
            if (kept && PackController.passwordOpens(path, kept))
                return kept
        }
        return ""
    }

    function askPassword() {
        if (!passwordDialogWindow)
            passwordDialogWindow = passwordDialogComponent.createObject(root)
        const passwordDialog = passwordDialogWindow
        passwordDialog.isForPack = false
        passwordDialog.promptName = passwordWasWrong
                ? qsTr("%1 (the password was wrong, try again)").arg(archiveName) : archiveName
        passwordDialog.prefillPassword = ""
        passwordDialog.show()
    }

    function load(pwd) {
        password = pwd
        session.setPassword(pwd)
        clearSelection()
        setStatus(qsTr("Reading the archive…"), false)
        tree.load(archivePath, pwd)
    }

    // ---- Changing the archive ----

    // Where added files and new folders go: the current row's folder (the row itself when it
    // is one), or the top.
    function targetFolder() {
        const row = list.currentIndex
        if (row < 0)
            return ""
        if (tree.isFolderAt(row))
            return tree.pathAt(row)
        const up = tree.parentRow(row)
        return up < 0 ? "" : tree.pathAt(up)
    }

    function canStartChange() {
        return editor.canChange && !busy()
    }

    function changeStarted(text) {
        changedText = ""
        setStatus(text, false)
        if (!progressDialogWindow)
            progressDialogWindow = progressDialogComponent.createObject(root)
        progressDialogWindow.showForWork()
    }

    function addFiles() {
        if (!editor.canChange)
            return
        const paths = AppBackend.getOpenFileNames(qsTr("Add files to “%1”").arg(archiveName))
        if (paths.length > 0)
            addPaths(paths, targetFolder())
        else
            keyboardBackTimer.restart()
    }

    function addFolder() {
        if (!editor.canChange)
            return
        const paths = AppBackend.getExistingDirectories(qsTr("Add folders to “%1”").arg(archiveName))
        if (paths.length > 0)
            addPaths(paths, targetFolder())
        else
            keyboardBackTimer.restart()
    }

    function addPaths(paths, folder) {
        if (paths.length === 0 || !canStartChange())
            return false
        if (!editor.add(paths, folder))
            return false
        const first = paths[0].substring(paths[0].lastIndexOf("/") + 1)
        changeStarted(paths.length === 1 ? qsTr("Adding “%1”…").arg(first)
                                         : qsTr("Adding %n items…", "", paths.length))
        return true
    }

    // Files dropped on the rows: into the folder of the row they were dropped on.
    function dropPaths(urls, row) {
        const paths = []
        for (let i = 0; i < urls.length; ++i) {
            const path = editor.localPath(urls[i])
            // The window's own copies, dragged out and back, are already in the archive.
            if (path !== "" && (session.privateFolder === ""
                                || !path.startsWith(session.privateFolder + "/")))
                paths.push(path)
        }
        if (paths.length === 0)
            return false
        let folder = ""
        if (row >= 0)
            folder = tree.isFolderAt(row) ? tree.pathAt(row)
                   : (tree.parentRow(row) < 0 ? "" : tree.pathAt(tree.parentRow(row)))
        return addPaths(paths, folder)
    }

    // What Delete acts on: the chosen rows, or the keyboard's row.
    function namesToDelete() {
        return selectedCount > 0 ? selectedNames() : (currentPath !== "" ? [currentPath] : [])
    }

    function deleteRows() {
        const names = namesToDelete()
        if (names.length === 0 || !canStartChange())
            return false
        const last = names[0].substring(names[0].lastIndexOf("/") + 1)
        const question = names.length === 1
                ? qsTr("Delete “%1” from the archive? It cannot be undone.").arg(last)
                : qsTr("Delete %n entries from the archive? It cannot be undone.", "", names.length)
        if (!AppBackend.confirm(qsTr("Delete"), question)) {
            keyboardBackTimer.restart()
            return false
        }
        if (!editor.remove(names))
            return false
        changeStarted(qsTr("Deleting…"))
        return true
    }

    function startRename() {
        if (!editor.canChange || currentPath === "" || changing)
            return
        renamingPath = currentPath
    }

    function commitRename(newName) {
        const from = renamingPath
        renamingPath = ""
        const name = newName.trim()
        const old = from.substring(from.lastIndexOf("/") + 1)
        if (name === "" || name === old) {
            list.forceActiveFocus()
            return false
        }
        if (name.indexOf("/") >= 0 || name === "." || name === "..") {
            setStatus(qsTr("“%1” cannot be the name of an entry.").arg(name), true)
            list.forceActiveFocus()
            return false
        }
        const folder = from.lastIndexOf("/") < 0 ? "" : from.substring(0, from.lastIndexOf("/"))
        if (!canStartChange() || !editor.rename(from, editor.joined(folder, name))) {
            list.forceActiveFocus()
            return false
        }
        changeStarted(qsTr("Renaming “%1”…").arg(old))
        return true
    }

    function cancelRename() {
        renamingPath = ""
        list.forceActiveFocus()
    }

    // A new folder named "New folder" (or "New folder (2)"...) in the current folder, then
    // renamed in place.
    function newFolder() {
        if (!canStartChange())
            return false
        const folder = targetFolder()
        const base = qsTr("New folder")
        let name = base
        const at = tree.rowOfPath(folder)
        if (at >= 0 && !(list.itemAtIndex(at) && list.itemAtIndex(at).expanded))
            tree.setExpanded(at, true)
        for (let n = 2; tree.rowOfPath(editor.joined(folder, name)) >= 0 && n < 1000; ++n)
            name = base + " (" + n + ")"
        if (!editor.makeFolder(editor.joined(folder, name)))
            return false
        renameAfterChange = true
        changeStarted(qsTr("Making “%1”…").arg(name))
        return true
    }
    property bool renameAfterChange: false

    // After a change: read again, the keyboard on what changed.
    function changeEnded(entry) {
        // After a delete: the folder the entry was in.
        const at = entry !== "" ? entry
                 : currentPath.substring(0, Math.max(0, currentPath.lastIndexOf("/")))
        if (at !== "")
            currentPath = at
        revealAfterLoad = at
        openAfterLoad = entry === ""
        load(password)
    }
    property bool openAfterLoad: false
    property string revealAfterLoad: ""

    // Opens the folders down to `path` and makes its row the keyboard's.
    function reveal(path) {
        const parts = path.split("/")
        for (let i = 1; i < parts.length; ++i) {
            const row = tree.rowOfPath(parts.slice(0, i).join("/"))
            if (row >= 0 && tree.isFolderAt(row) && !(list.itemAtIndex(row) && list.itemAtIndex(row).expanded))
                tree.setExpanded(row, true)
        }
        const at = tree.rowOfPath(path)
        if (at >= 0) {
            setCurrent(at)
            list.positionViewAtIndex(at, ListView.Contain)
        }
    }

    // The next saved copy, asked about once the window is free.
    function askAboutEditedCopy() {
        if (editedCopies.length === 0 || changing || PackController.isRunning)
            return
        const edited = editedCopies[0]
        editedCopies = editedCopies.slice(1)
        const name = edited.name.substring(edited.name.lastIndexOf("/") + 1)
        if (AppBackend.confirm(qsTr("Changed file"),
                               qsTr("“%1” was changed. Put the changed “%1” back into the archive?").arg(name))
                && editor.putBack(edited.name, edited.copy))
            changeStarted(qsTr("Putting “%1” back…").arg(name))
        else
            Qt.callLater(askAboutEditedCopy)
    }

    function setStatus(text, isError) {
        statusText = text
        statusIsError = isError
    }

    function clearSelection() {
        selected = Object.create(null)
        ++selectionRevision
    }

    function toggleSelected(row) {
        const path = tree.pathAt(row)
        if (path === "")
            return
        if (path in selected)
            delete selected[path]
        else
            selected[path] = true
        ++selectionRevision
    }

    function selectOnly(row) {
        selected = Object.create(null)
        const path = tree.pathAt(row)
        if (path !== "")
            selected[path] = true
        ++selectionRevision
    }

    function selectAll() {
        selected = Object.create(null)
        const paths = tree.shownPaths()
        for (let i = 0; i < paths.length; ++i)
            selected[paths[i]] = true
        ++selectionRevision
    }

    function selectedNames() {
        return Object.keys(selected)
    }

    // What a drag or a row menu acts on: the chosen rows when `row` is one of them, else `row`.
    function namesFor(row) {
        const path = tree.pathAt(row)
        return path in selected ? selectedNames() : [path]
    }

    function setCurrent(row) {
        list.currentIndex = row
        currentPath = tree.pathAt(row)
    }

    // Left closes an open folder, or goes to the folder a row lies in.
    function collapseOrUp() {
        const row = list.currentIndex
        if (tree.isFolderAt(row) && list.currentItem && list.currentItem.expanded)
            tree.setExpanded(row, false)
        else if (tree.parentRow(row) >= 0)
            setCurrent(tree.parentRow(row))
    }

    // Right opens a closed folder, or goes to the first row inside an open one.
    function expandOrDown() {
        const row = list.currentIndex
        if (!tree.isFolderAt(row) || !list.currentItem)
            return
        if (!list.currentItem.expanded)
            tree.setExpanded(row, true)
        else if (list.currentItem.hasChildren)
            setCurrent(row + 1)
    }

    // Return and double-click: a folder opens or closes, a file opens with its application.
    function activate(row) {
        if (row < 0)
            return
        if (tree.isFolderAt(row)) {
            tree.setExpanded(row, !(list.itemAtIndex(row) && list.itemAtIndex(row).expanded))
            return
        }
        openFile(tree.pathAt(row))
    }

    function openFile(path) {
        const name = path.substring(path.lastIndexOf("/") + 1)
        if (!session.openCopy(path)) {
            setStatus(qsTr("“%1” could not be opened.").arg(name), true)
            return
        }
        if (editor.canChange)
            setStatus(password !== ""
                      ? qsTr("“%1” is open as a decrypted temporary copy. When you save it, you are asked whether it goes back into the archive; the copy is removed when this window closes.").arg(name)
                      : qsTr("“%1” is open as a temporary copy. When you save it, you are asked whether it goes back into the archive; the copy is removed when this window closes.").arg(name),
                      false)
        else
            setStatus(password !== ""
                      ? qsTr("“%1” is open as a decrypted temporary copy. Changes to it are not saved into the archive; the copy is removed when this window closes.").arg(name)
                      : qsTr("“%1” is open as a temporary copy. Changes to it are not saved into the archive; the copy is removed when this window closes.").arg(name),
                      false)
    }

    function formatSize(bytes) {
        if (bytes === undefined || bytes < 0)
            return ""
        if (bytes < 1024)
            return qsTr("%1 B").arg(bytes)
        const units = [qsTr("KB"), qsTr("MB"), qsTr("GB"), qsTr("TB")]
        let value = bytes / 1024
        let unit = 0
        while (value >= 1024 && unit < units.length - 1) {
            value /= 1024
            ++unit
        }
        return (value < 10 ? value.toFixed(1) : Math.round(value)) + " " + units[unit]
    }

    function formatDate(date) {
        if (!date || isNaN(date.getTime()))
            return ""
        return Qt.formatDateTime(date, "yyyy-MM-dd HH:mm")
    }

    function countText(files, folders) {
        return (files === 1 ? qsTr("1 file") : qsTr("%1 files").arg(files)) + qsTr(", ")
                + (folders === 1 ? qsTr("1 folder") : qsTr("%1 folders").arg(folders))
    }

    function kindText(isFolder, suffix) {
        if (isFolder)
            return qsTr("Folder")
        return suffix === "" ? qsTr("File") : qsTr("%1 file").arg(suffix.toUpperCase())
    }

    function busy() {
        if (!PackController.isRunning)
            return false
        AppBackend.showMessageBox("", qsTr("Another operation is running. Wait for it to end or cancel it first."), "warning")
        return true
    }

    function archiveFolder() {
        return archivePath.substring(0, archivePath.lastIndexOf("/"))
    }

    function extractAll() {
        const dest = AppBackend.getExistingDirectory(qsTr("Extract all files to"), archiveFolder())
        if (dest !== "")
            extractInto(dest, [])
    }

    function extractSelected() {
        if (selectedCount > 0)
            extractRows(selectedNames())
    }

    function extractRows(names) {
        const dest = AppBackend.getExistingDirectory(qsTr("Extract the selected files to"),
                                                     archiveFolder())
        if (dest !== "")
            extractInto(dest, names)
    }

    // `names` empty: the whole archive.
    function extractInto(dest, names) {
        if (busy())
            return false
        const started = names.length === 0
                ? PackController.extract(archivePath, dest, password)
                : PackController.extractSelected(archivePath, dest, password, names)
        if (!started)
            return false
        extracting = true
        setStatus(qsTr("Extracting…"), false)
        if (!progressDialogWindow)
            progressDialogWindow = progressDialogComponent.createObject(root)
        // Shown only when the work lasts: one that flashes up and goes leaves the keyboard
        // with a window that is no longer there.
        progressDialogWindow.showForWork()
        return true
    }

    function extractionEnded(text, isError) {
        extracting = false
        setStatus(text, isError)
        // Quick work shows no progress window, whose going would hand the keyboard back: taken
        // back here too, once the folder chooser's own loop has unwound.
        keyboardBackTimer.restart()
    }

    // The progress window had the keyboard; it comes back to the rows once that window is gone.
    function takeKeyboardBack() {
        // The person may already have moved on (Ctrl+F to the filter): leave them there.
        if (!visible || (progressDialogWindow && progressDialogWindow.visible) || filterField.activeFocus
                || renamingPath !== "")
            return
        requestActivate()
        list.forceActiveFocus()
    }

    function runTest() {
        damaged = []
        testFraction = 0
        setStatus(qsTr("Testing…"), false)
        session.test()
    }

    onClosing: {
        tree.cancel()
        session.cancelTest()
        session.clear()
        password = ""
        if (passwordDialogWindow)
            passwordDialogWindow.hide()
        propertiesPopup.close()
    }

    // After the window and its dialogs are complete: a prompt shown while they are being made
    // never appears.
    Component.onCompleted: {
        if (openOnStart !== "")
            startTimer.start()
    }
    Timer {
        id: startTimer
        interval: 300
        onTriggered: root.openArchive(root.openOnStart)
    }

    ArchiveTreeModel {
        id: tree
        onRowsRebuilt: {
            const at = root.currentPath === "" ? -1 : rowOfPath(root.currentPath)
            list.currentIndex = at >= 0 ? at : (list.count > 0 ? 0 : -1)
            if (at < 0 && list.count > 0 && root.currentPath !== "")
                root.currentPath = pathAt(0)
        }
        onFinished: (result) => {
            if (result === 0) {
                root.setStatus(root.changedText !== "" ? root.changedText
                               : list.count === 0 ? qsTr("The archive is empty.")
                               : countText(tree.fileCount, tree.folderCount),
                               false)
                root.changedText = ""
                if (root.revealAfterLoad !== "") {
                    root.reveal(root.revealAfterLoad)
                    const at = tree.rowOfPath(root.revealAfterLoad)
                    if (root.openAfterLoad && at >= 0 && tree.isFolderAt(at))
                        tree.setExpanded(at, true)
                    root.revealAfterLoad = ""
                }
                if (root.renameAfterChange) {
                    root.renameAfterChange = false
                    root.startRename()
                }
                keyboardBackTimer.restart()
            } else if (result === 2) {
                root.setStatus(qsTr("Wrong password, or the archive is damaged."), true)
                root.passwordWasWrong = true
                if (root.visible)
                    root.askPassword()
            } else if (result !== 4) {
                root.setStatus(qsTr("The archive could not be read."), true)
            }
        }
    }

    ArchiveSession {
        id: session
        onTestProgress: (fraction) => root.testFraction = fraction
        onEntryDamaged: (name) => root.damaged = root.damaged.concat([name])
        onCopyEdited: (name, copy) => {
            if (!editor.canChange)
                return
            root.editedCopies = root.editedCopies.concat([{ name: name, copy: copy }])
            root.askAboutEditedCopy()
        }
        onTestFinished: (result) => {
            if (result === 0 && root.damaged.length === 0)
                root.setStatus(qsTr("Test finished: no errors found."), false)
            else if (result === 4)
                root.setStatus(qsTr("Test cancelled."), false)
            else if (root.damaged.length > 0)
                root.setStatus(qsTr("Test found %n damaged entries: %1", "", root.damaged.length)
                               .arg(root.damaged.join(", ")), true)
            else
                root.setStatus(qsTr("Test failed: the archive could not be read."), true)
        }
    }

    ArchiveEditor {
        id: editor
        archive: root.archivePath
        password: root.password
        controller: PackController
        library: Library
        onChanged: (entry) => {
            root.changedText = qsTr("The archive was changed.")
            root.changeEnded(entry)
            Qt.callLater(root.askAboutEditedCopy)
        }
        onFailed: (message) => {
            root.renameAfterChange = false
            root.setStatus(message, true)
            keyboardBackTimer.restart()
            Qt.callLater(root.askAboutEditedCopy)
        }
        onCancelled: {
            root.renameAfterChange = false
            root.setStatus(qsTr("Nothing was changed."), false)
            keyboardBackTimer.restart()
        }
        // Nothing was written: asked again, the change made with the new one.
        onPasswordRefused: {
            root.setStatus(qsTr("Wrong password: nothing was changed."), true)
            root.passwordWasWrong = true
            root.changeWantsPassword = true
            root.askPassword()
        }
        onOverwriteAsked: (name) => {
            if (!root.overwriteDialogWindow)
                root.overwriteDialogWindow = overwriteDialogComponent.createObject(root)
            root.overwriteDialogWindow.archiveName = root.archiveName
            root.overwriteDialogWindow.ask(name)
        }
    }

    Component {
        id: overwriteDialogComponent
        OverwriteDialog {
            onAnswered: (choice, forAll) => PackController.answerOverwrite(choice, forAll)
        }
    }

    Connections {
        target: PackController
        enabled: root.extracting
        function onExtractSucceeded(destPath, notes) {
            root.extractionEnded(qsTr("Extracted to %1").arg(destPath), false)
        }
        function onExtractFailed(message) { root.extractionEnded(message, true) }
        function onCancelled() { root.extractionEnded("", false) }
    }

    Component {
        id: passwordDialogComponent
        PasswordDialog {
            isForPack: false
            onAccepted: {
                if (root.changeWantsPassword) {
                    root.changeWantsPassword = false
                    root.password = enteredPassword
                    root.session.setPassword(enteredPassword)
                    if (root.editor.retry(enteredPassword))
                        root.changeStarted(qsTr("Changing…"))
                    return
                }
                root.load(enteredPassword)
            }
            onRejected: {
                root.changeWantsPassword = false
                if (!tree.loading && list.count === 0)
                    root.setStatus(qsTr("The archive needs a password to be shown."), true)
            }
        }
    }

    Component {
        id: progressDialogComponent
        ProgressDialog {
            // The work runs on its own; the archive window stays usable behind it (a modal
            // progress window hidden while the chooser's loop unwound left the window deaf).
            modality: Qt.NonModal
            // After the window manager has settled where the focus goes.
            onVisibleChanged: if (!visible) keyboardBackTimer.restart()
        }
    }

    Timer {
        id: keyboardBackTimer
        interval: 150
        onTriggered: root.takeKeyboardBack()
    }

    Shortcut {
        sequences: [StandardKey.Find]
        onActivated: {
            keyboardBackTimer.stop()
            filterField.forceActiveFocus()
        }
    }
    Shortcut {
        sequences: ["Ctrl+Shift+N"]
        enabled: editor.canChange && root.listed
        onActivated: root.newFolder()
    }
    Shortcut {
        sequences: [StandardKey.Close]
        onActivated: root.close()
    }

    component BarButton: Button {
        id: barButton
        property bool primary: false
        Accessible.name: text
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        background: Rectangle {
            implicitHeight: 32
            radius: 8
            color: barButton.primary ? (!barButton.enabled ? root.colorDisabled
                                         : barButton.hovered ? root.colorPrimaryHover : root.colorPrimary)
                                     : (barButton.hovered && barButton.enabled ? root.colorHoverBg : root.colorSurface)
            border.width: barButton.primary ? 0 : 1
            border.color: root.colorBorder
            DesktopVaultPage.FocusRing { control: barButton }
        }
        contentItem: Text {
            text: barButton.text
            color: barButton.primary ? "white"
                 : barButton.enabled ? root.colorTextPrimary : root.colorDisabled
            font.pixelSize: 13
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            leftPadding: 8
            rightPadding: 8
        }
    }

    component ColumnHead: Item {
        id: head
        required property int column
        required property string label
        property int alignment: Text.AlignLeft
        readonly property bool sorted: tree.sortColumn === column
        implicitHeight: 24
        activeFocusOnTab: false
        Accessible.role: Accessible.ColumnHeader
        Accessible.name: label
        Accessible.description: sorted ? (tree.sortDescending ? qsTr("Sorted descending")
                                                              : qsTr("Sorted ascending"))
                                       : qsTr("Click to sort by this column")
        Accessible.onPressAction: sortBy()
        function sortBy() {
            if (sorted)
                tree.sortDescending = !tree.sortDescending
            else {
                tree.sortDescending = false
                tree.sortColumn = column
            }
        }
        Text {
            anchors.fill: parent
            text: head.label + (head.sorted ? (tree.sortDescending ? " \u25be" : " \u25b4") : "")
            horizontalAlignment: head.alignment
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: head.sorted ? root.colorPrimary : root.colorTextSecondary
            elide: Text.ElideRight
        }
        MouseArea {
            anchors.fill: parent
            onClicked: head.sortBy()
        }
    }

    Item {
        id: content
        anchors.fill: parent
        Accessible.role: Accessible.Pane
        Accessible.name: root.title


        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                TextField {
                    id: filterField
                    objectName: "filterField"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 120
                    placeholderText: qsTr("Filter by name")
                    selectByMouse: true
                    font.pixelSize: 13
                    Accessible.name: qsTr("Filter by name")
                    Accessible.description: qsTr("Shows only the entries whose names contain this text")
                    onTextChanged: tree.filterText = text
                    Keys.onEscapePressed: text = ""
                    Keys.onDownPressed: list.forceActiveFocus()
                }
                BarButton {
                    objectName: "extractSelectedButton"
                    text: qsTr("Extract selected…")
                    enabled: root.selectedCount > 0 && !root.extracting
                    Accessible.description: qsTr("Extracts the chosen entries into a folder you pick")
                    onClicked: root.extractSelected()
                }
                BarButton {
                    objectName: "extractAllButton"
                    primary: true
                    text: qsTr("Extract all…")
                    enabled: root.listed && !root.extracting
                    Accessible.description: qsTr("Extracts every entry into a folder you pick")
                    onClicked: root.extractAll()
                }
                BarButton {
                    objectName: "testButton"
                    text: session.testing ? qsTr("Stop test") : qsTr("Test")
                    enabled: root.listed
                    Accessible.description: qsTr("Reads every entry and checks it, writing nothing")
                    onClicked: session.testing ? session.cancelTest() : root.runTest()
                }
                BarButton {
                    objectName: "propertiesButton"
                    text: qsTr("Properties")
                    Accessible.description: qsTr("Kind, size, ratio, entries and encryption of the archive")
                    onClicked: propertiesPopup.open()
                }
            }

            // What changes the archive; greyed where its kind cannot be changed.
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                readonly property bool can: editor.canChange && root.listed && !root.changing

                BarButton {
                    objectName: "addFilesButton"
                    text: qsTr("Add files…")
                    enabled: parent.can
                    Accessible.description: editor.canChange ? qsTr("Adds files into the folder of the current row, or the top") : root.cannotChangeText
                    onClicked: root.addFiles()
                }
                BarButton {
                    objectName: "addFolderButton"
                    text: qsTr("Add folder…")
                    enabled: parent.can
                    Accessible.description: editor.canChange ? qsTr("Adds folders into the folder of the current row, or the top") : root.cannotChangeText
                    onClicked: root.addFolder()
                }
                BarButton {
                    objectName: "newFolderButton"
                    text: qsTr("New folder")
                    enabled: parent.can
                    Accessible.description: editor.canChange ? qsTr("Makes an empty folder and lets you name it") : root.cannotChangeText
                    onClicked: root.newFolder()
                }
                BarButton {
                    objectName: "renameButton"
                    text: qsTr("Rename")
                    enabled: parent.can && root.currentPath !== ""
                    Accessible.description: editor.canChange ? qsTr("Renames the current row in place (F2)") : root.cannotChangeText
                    onClicked: root.startRename()
                }
                BarButton {
                    objectName: "deleteButton"
                    text: qsTr("Delete")
                    enabled: parent.can && root.currentPath !== ""
                    Accessible.description: editor.canChange ? qsTr("Deletes the chosen rows, or the current one, from the archive (Delete)") : root.cannotChangeText
                    onClicked: root.deleteRows()
                }
                Item { Layout.fillWidth: true }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 10
                Layout.rightMargin: 12
                spacing: 8
                ColumnHead { Layout.fillWidth: true; column: 0; label: qsTr("Name") }
                ColumnHead {
                    Layout.preferredWidth: root.sizeWidth; column: 1; label: qsTr("Size")
                    alignment: Text.AlignRight
                }
                ColumnHead {
                    Layout.preferredWidth: root.sizeWidth; column: 2; label: qsTr("Packed")
                    alignment: Text.AlignRight
                }
                ColumnHead { Layout.preferredWidth: root.dateWidth; column: 3; label: qsTr("Modified") }
                ColumnHead { Layout.preferredWidth: root.kindWidth; column: 4; label: qsTr("Kind") }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                radius: 6
                border.width: 1
                border.color: list.activeFocus ? root.colorPrimary : root.colorBorder
                color: root.colorSurface

                ArchiveEntryList {
                    id: list
                    window: root
                    tree: tree
                    anchors.fill: parent
                    anchors.margins: 1
                }

                // Files dropped from the desktop go into the folder of the row under them.
                DropArea {
                    objectName: "entryDrop"
                    anchors.fill: parent
                    enabled: editor.canChange && !root.changing
                    onEntered: (drag) => {
                        // The window's own rows dragged back are told apart by their paths.
                        if (drag.hasUrls)
                            drag.accept(Qt.CopyAction)
                        else
                            drag.accepted = false
                    }
                    onDropped: (drop) => {
                        if (!drop.hasUrls)
                            return
                        drop.accept(Qt.CopyAction)
                        const urls = drop.urls
                        const row = list.indexAt(drop.x, drop.y + list.contentY)
                        // Once the drop has ended: the work shows a window of its own.
                        Qt.callLater(() => root.dropPaths(urls, row))
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10

                ProgressBar {
                    visible: session.testing
                    Layout.preferredWidth: 120
                    from: 0
                    to: 1
                    value: root.testFraction
                    Accessible.name: qsTr("Testing…")
                }
                Text {
                    objectName: "statusText"
                    Layout.fillWidth: true
                    text: {
                        if (root.statusIsError || root.extracting || root.selectedCount === 0)
                            return root.statusText
                        const chosen = qsTr("%1 selected").arg(root.selectedCount)
                        return root.statusText === "" ? chosen : root.statusText + "  \u2022  " + chosen
                    }
                    font.pixelSize: 12
                    color: root.statusIsError ? root.colorError : root.colorTextSecondary
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    Accessible.role: root.statusIsError ? Accessible.AlertMessage : Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }

    ArchiveProperties {
        id: propertiesPopup
        window: root
        tree: tree
        facts: visible ? session.facts() : ({})
    }
}
