import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Nuvrel 1.0

// The files of one package, as a tree of rows (folders open and close in place), from which all
// of them or the chosen ones are extracted into a folder the user picks. A package that needs a
// password is listed with its record's password when that opens it, else with a saved one that
// does, else with one the user types.
Window {
    id: root

    property string archivePath: ""
    property string archiveName: ""
    // The password the listing used; extraction uses it as well. Dropped when the window closes.
    property string password: ""

    // Every folder and file, and the rows shown: the tree walked through the open folders.
    // A row is the tree's own node (name, path, depth, isFolder, expanded, children, up, size,
    // modified); the view is given the count only, so that nothing converts the tree.
    property var tree: null
    property var rows: []
    // Told to the rows' bindings when a folder opens or closes: the nodes change in place.
    property int rowsRevision: 0
    // Paths of the chosen rows, as keys; selectionRevision tells bindings that it changed.
    property var selected: Object.create(null)
    property int selectionRevision: 0
    readonly property int selectedCount: { selectionRevision; return Object.keys(selected).length }
    // An extraction started here is running: its end is reported here.
    property bool extracting: false
    property string statusText: ""
    property alias passwordDialogWindow: passwordDialog
    property bool statusIsError: false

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

    title: (archiveName === "" ? qsTr("Contents") : qsTr("Contents of \"%1\"").arg(archiveName))
           + " \u2014 " + qsTr("Nuvrel")
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    visible: false
    color: colorSurface
    // Never larger than the screen leaves, at any scale.
    property int screenRoomWidth: Screen.desktopAvailableWidth > 0
                                  ? Screen.desktopAvailableWidth - 16 : 16777215
    property int screenRoom: Screen.desktopAvailableHeight > 0
                             ? Screen.desktopAvailableHeight - 48 : 16777215
    width: Math.min(640, screenRoomWidth)
    height: Math.min(480, screenRoom)
    minimumWidth: Math.min(520, screenRoomWidth)
    minimumHeight: Math.min(360, screenRoom)

    // Lists the package at `path`; `recordPassword` is the one its vault record keeps, or "".
    function openPackage(path, name, recordPassword) {
        archivePath = path
        archiveName = name
        password = ""
        tree = null
        rows = []
        clearSelection()
        setStatus("", false)
        show()
        raise()
        requestActivate()
        list.forceActiveFocus()
        if (!AppBackend.fileExists(path)) {
            setStatus(qsTr("The package is not there any more."), true)
            return
        }
        if (!PackController.archiveNeedsPassword(path)) {
            load("")
            return
        }
        if (recordPassword !== "" && PackController.passwordOpens(path, recordPassword)) {
            load(recordPassword)
            return
        }
        const fitting = PackController.savedPasswordFor(path)
        if (fitting !== "") {
            load(fitting)
            return
        }
        askPassword(recordPassword)
    }

    function askPassword(prefill) {
        passwordDialog.isForPack = false
        passwordDialog.promptName = archiveName
        passwordDialog.prefillPassword = prefill
        passwordDialog.show()
    }

    function load(pwd) {
        password = pwd
        tree = null
        rows = []
        clearSelection()
        setStatus(qsTr("Reading the package…"), false)
        contents.load(archivePath, pwd)
    }

    function setStatus(text, isError) {
        statusText = text
        statusIsError = isError
    }

    // Folders first, then files, each by name as people sort.
    function sortChildren(node) {
        node.children.sort((a, b) => a.isFolder !== b.isFolder ? (a.isFolder ? -1 : 1)
                                                                 : a.name.localeCompare(b.name))
        for (let i = 0; i < node.children.length; ++i)
            sortChildren(node.children[i])
    }

    // The tree of the listed entries; a folder only named on the way to an entry is made up.
    function buildTree() {
        const top = { path: "", name: "", isFolder: true, expanded: true, children: [],
                      depth: -1, size: -1, modified: null, up: null }
        // Without a prototype: a folder may well be called "constructor".
        const byPath = Object.create(null)
        byPath[""] = top
        function folderFor(path) {
            if (byPath[path])
                return byPath[path]
            const slash = path.lastIndexOf("/")
            const folder = folderFor(slash < 0 ? "" : path.substring(0, slash))
            const node = { path: path, name: path.substring(slash + 1), isFolder: true,
                           expanded: false, children: [], depth: folder.depth + 1,
                           size: -1, modified: null, up: folder }
            folder.children.push(node)
            byPath[path] = node
            return node
        }
        for (let i = 0; i < contents.count; ++i) {
            const index = contents.index(i, 0)
            const name = contents.data(index, 257)
            const path = name.split("/").filter(part => part !== "" && part !== ".").join("/")
            if (path === "")
                continue
            const isFolder = contents.data(index, 258) === "folder"
            const modified = contents.data(index, 261)
            let node = byPath[path]
            if (isFolder) {
                node = folderFor(path)
            } else if (!node) {
                const slash = path.lastIndexOf("/")
                const folder = folderFor(slash < 0 ? "" : path.substring(0, slash))
                node = { path: path, name: path.substring(slash + 1), isFolder: false,
                         expanded: false, children: [], depth: folder.depth + 1,
                         up: folder, size: -1, modified: null }
                folder.children.push(node)
                byPath[path] = node
            }
            node.size = isFolder ? -1 : contents.data(index, 259)
            node.modified = modified
        }
        sortChildren(top)
        // A package of one folder opens on it.
        if (top.children.length === 1 && top.children[0].isFolder)
            top.children[0].expanded = true
        tree = top
        refreshRows()
    }

    function refreshRows(keepPath) {
        const shown = []
        function walk(node) {
            for (let i = 0; i < node.children.length; ++i) {
                const child = node.children[i]
                shown.push(child)
                if (child.isFolder && child.expanded)
                    walk(child)
            }
        }
        if (tree)
            walk(tree)
        const current = keepPath !== undefined ? keepPath
                      : (list.currentIndex >= 0 && list.currentIndex < rows.length
                         ? rows[list.currentIndex].path : "")
        rows = shown
        ++rowsRevision
        let at = shown.findIndex(node => node.path === current)
        list.currentIndex = at >= 0 ? at : (shown.length > 0 ? 0 : -1)
    }

    function rowIndexOf(path) {
        return rows.findIndex(node => node.path === path)
    }

    function setExpanded(row, expanded) {
        const node = rows[row]
        if (!node || !node.isFolder || node.expanded === expanded)
            return
        node.expanded = expanded
        refreshRows(node.path)
    }

    // Left closes an open folder, or goes to the folder a row lies in.
    function collapseOrUp() {
        const node = rows[list.currentIndex]
        if (!node)
            return
        if (node.isFolder && node.expanded)
            setExpanded(list.currentIndex, false)
        else if (node.up && node.up.depth >= 0)
            list.currentIndex = rowIndexOf(node.up.path)
    }

    // Right opens a closed folder, or goes to the first row inside an open one.
    function expandOrDown() {
        const node = rows[list.currentIndex]
        if (!node || !node.isFolder)
            return
        if (!node.expanded)
            setExpanded(list.currentIndex, true)
        else if (node.children.length > 0)
            list.currentIndex = list.currentIndex + 1
    }

    function isSelected(path) {
        return path in selected
    }

    function clearSelection() {
        selected = Object.create(null)
        ++selectionRevision
    }

    function toggleSelected(row) {
        const node = rows[row]
        if (!node)
            return
        if (node.path in selected)
            delete selected[node.path]
        else
            selected[node.path] = true
        ++selectionRevision
    }

    function selectOnly(row) {
        const node = rows[row]
        selected = Object.create(null)
        if (node)
            selected[node.path] = true
        ++selectionRevision
    }

    // The names to extract: each chosen row as the package names it (a folder stands for all
    // that lies below it).
    function selectedNames() {
        const names = []
        for (const path in selected)
            names.push(path)
        return names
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

    function busy() {
        if (!PackController.isRunning)
            return false
        AppBackend.showMessageBox("", qsTr("Another operation is running. Wait for it to end or cancel it first."), "warning")
        return true
    }

    function extractAll() {
        const dest = AppBackend.getExistingDirectory(qsTr("Extract all files to"))
        if (dest !== "")
            extractInto(dest, [])
    }

    function extractSelected() {
        if (selectedCount === 0)
            return
        const dest = AppBackend.getExistingDirectory(qsTr("Extract the selected files to"))
        if (dest !== "")
            extractInto(dest, selectedNames())
    }

    // `names` empty: the whole package.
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
        progressDialog.showForWork()
        return true
    }

    onClosing: {
        contents.cancel()
        password = ""
        passwordDialog.hide()
    }

    ContentsModel {
        id: contents
        onFinished: (result) => {
            if (result === 0) {
                root.buildTree()
                root.setStatus(root.rows.length === 0 ? qsTr("The package is empty.")
                                                      : contents.count === 1 ? qsTr("1 item")
                                                      : qsTr("%1 items").arg(contents.count),
                               false)
            } else if (result === 2) {
                root.setStatus(qsTr("Wrong password, or the package is damaged."), true)
                // Asked again with the wrong one selected: typing replaces it.
                if (root.visible)
                    root.askPassword(root.password)
            } else if (result === 4 && !root.visible) {
                root.setStatus("", false)
            } else {
                root.setStatus(qsTr("The package could not be read."), true)
            }
        }
    }

    // The progress window took the keyboard: it comes back here.
    function extractionEnded(text, isError) {
        extracting = false
        setStatus(text, isError)
        if (visible) {
            requestActivate()
            list.forceActiveFocus()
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

    PasswordDialog {
        id: passwordDialog
        isForPack: false
        onAccepted: root.load(enteredPassword)
        onRejected: {
            if (root.tree === null && !contents.loading)
                root.setStatus(qsTr("The package needs a password to be listed."), true)
        }
    }

    ProgressDialog {
        id: progressDialog
    }

    Item {
        id: content
        anchors.fill: parent

        Keys.onEscapePressed: root.close()
        Accessible.role: Accessible.Dialog
        Accessible.name: root.title
        Accessible.description: qsTr("Arrow keys move through the files, Space chooses one, Return opens or closes a folder.")

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 16
            spacing: 10

            // Column heads.
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 10
                Layout.rightMargin: 10
                spacing: 8
                Text {
                    Layout.fillWidth: true
                    text: qsTr("Name")
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: root.colorTextSecondary
                }
                Text {
                    Layout.preferredWidth: 80
                    horizontalAlignment: Text.AlignRight
                    text: qsTr("Size")
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: root.colorTextSecondary
                }
                Text {
                    Layout.preferredWidth: 130
                    text: qsTr("Modified")
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: root.colorTextSecondary
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                radius: 6
                border.width: 1
                border.color: list.activeFocus ? root.colorPrimary : root.colorBorder
                color: root.colorSurface

                ListView {
                    id: list
                    objectName: "contentsList"
                    Accessible.role: Accessible.Tree
                    Accessible.name: qsTr("Files in the package")
                    anchors.fill: parent
                    anchors.margins: 1
                    clip: true
                    focus: true
                    activeFocusOnTab: true
                    model: root.rows.length
                    currentIndex: -1
                    boundsBehavior: Flickable.StopAtBounds
                    keyNavigationEnabled: true
                    highlightMoveDuration: 0
                    ScrollBar.vertical: ScrollBar {}

                    Keys.onLeftPressed: root.collapseOrUp()
                    Keys.onRightPressed: root.expandOrDown()
                    Keys.onSpacePressed: root.toggleSelected(currentIndex)
                    Keys.onReturnPressed: {
                        const node = root.rows[currentIndex]
                        if (node && node.isFolder)
                            root.setExpanded(currentIndex, !node.expanded)
                    }

                    delegate: Rectangle {
                        id: row
                        objectName: "contentsRow"
                        required property int index
                        readonly property var node: {
                            root.rowsRevision
                            return root.rows[index] || ({ path: "", name: "", depth: 0,
                                                          isFolder: false, size: -1 })
                        }
                        readonly property bool expanded: {
                            root.rowsRevision
                            return node.expanded === true
                        }
                        readonly property bool chosen: {
                            root.selectionRevision
                            return root.isSelected(node.path)
                        }
                        readonly property bool current: ListView.isCurrentItem

                        // What a screen reader hears of a folder: that it opens, and whether it is.
                        readonly property bool accessibleExpandable: node.isFolder === true
                        readonly property bool accessibleExpanded: expanded

                        width: ListView.view.width
                        height: 30
                        Accessible.role: Accessible.TreeItem
                        Accessible.name: node.name
                        Accessible.description: node.isFolder ? qsTr("Folder")
                                                              : root.formatSize(node.size)
                        Accessible.selectable: true
                        Accessible.selected: chosen
                        color: chosen ? root.colorSelectedBg
                             : rowHover.hovered ? root.colorHoverBg : "transparent"
                        border.width: current && list.activeFocus ? 1 : 0
                        border.color: root.colorPrimary

                        HoverHandler { id: rowHover }

                        MouseArea {
                            anchors.fill: parent
                            onClicked: (mouse) => {
                                list.currentIndex = row.index
                                list.forceActiveFocus()
                                if (mouse.modifiers & Qt.ControlModifier)
                                    root.toggleSelected(row.index)
                                else
                                    root.selectOnly(row.index)
                            }
                            onDoubleClicked: {
                                if (row.node.isFolder)
                                    root.setExpanded(row.index, !row.expanded)
                            }
                        }

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 8 + row.node.depth * 18
                            anchors.rightMargin: 10
                            spacing: 6

                            Item {
                                objectName: "disclosure"
                                Layout.preferredWidth: 16
                                Layout.preferredHeight: 16
                                Icon {
                                    anchors.centerIn: parent
                                    visible: row.node.isFolder
                                    name: row.expanded ? "chevron-down" : "chevron-right"
                                    size: 14
                                    color: root.colorTextSecondary
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    enabled: row.node.isFolder
                                    onClicked: {
                                        list.currentIndex = row.index
                                        root.setExpanded(row.index, !row.expanded)
                                    }
                                }
                            }
                            Icon {
                                name: row.node.isFolder ? "folder" : "doc"
                                size: 16
                                color: row.node.isFolder ? root.colorPrimary
                                                              : root.colorTextSecondary
                            }
                            Text {
                                id: nameText
                                Layout.fillWidth: true
                                text: row.node.name
                                textFormat: Text.PlainText
                                font.pixelSize: 13
                                color: root.colorTextPrimary
                                elide: Text.ElideMiddle
                                // A cut name shows whole on hover.
                                HoverHandler { id: nameHover }
                                ToolTip.visible: nameHover.hovered && truncated
                                ToolTip.text: text
                                ToolTip.delay: 600
                            }
                            Text {
                                Layout.preferredWidth: 80
                                horizontalAlignment: Text.AlignRight
                                text: root.formatSize(row.node.size)
                                font.pixelSize: 12
                                color: root.colorTextSecondary
                            }
                            Text {
                                Layout.preferredWidth: 130
                                text: root.formatDate(row.node.modified)
                                font.pixelSize: 12
                                color: root.colorTextSecondary
                            }
                        }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10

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
                    elide: Text.ElideMiddle
                    textFormat: Text.PlainText
                    Accessible.role: root.statusIsError ? Accessible.AlertMessage : Accessible.StaticText
                    Accessible.name: text
                    HoverHandler { id: statusHover }
                    ToolTip.visible: statusHover.hovered && truncated
                    ToolTip.text: text
                    ToolTip.delay: 600
                }

                Button {
                    id: selectedButton
                    objectName: "extractSelectedButton"
                    text: qsTr("Extract selected…")
                    enabled: root.selectedCount > 0 && !root.extracting
                    onClicked: root.extractSelected()
                    Accessible.name: text
                    Accessible.description: qsTr("Extracts the chosen files into a folder you pick")
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    background: Rectangle {
                        implicitHeight: 34
                        radius: 8
                        color: selectedButton.hovered && selectedButton.enabled ? root.colorHoverBg
                                                                                : root.colorSurface
                        border.width: 1
                        border.color: root.colorBorder
                        DesktopVaultPage.FocusRing { control: selectedButton }
                    }
                    contentItem: Text {
                        text: selectedButton.text
                        color: selectedButton.enabled ? root.colorTextPrimary : root.colorDisabled
                        font.pixelSize: 14
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        leftPadding: 10
                        rightPadding: 10
                    }
                }

                Button {
                    id: allButton
                    objectName: "extractAllButton"
                    text: qsTr("Extract all…")
                    enabled: root.tree !== null && !root.extracting
                    onClicked: root.extractAll()
                    Accessible.name: text
                    Accessible.description: qsTr("Extracts every file into a folder you pick")
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    background: Rectangle {
                        implicitHeight: 34
                        radius: 8
                        color: !allButton.enabled ? root.colorDisabled
                             : allButton.hovered ? root.colorPrimaryHover : root.colorPrimary
                        DesktopVaultPage.FocusRing { control: allButton }
                    }
                    contentItem: Text {
                        text: allButton.text
                        color: "white"
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        leftPadding: 10
                        rightPadding: 10
                    }
                }
            }
        }
    }
}
