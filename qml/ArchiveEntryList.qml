import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nuvrel 1.0

// The rows of an archive window: a tree walked through its open folders, by keyboard and mouse.
// Arrows move, Left/Right close and open folders, Return opens, Space chooses, Ctrl+A chooses
// all, the Menu key opens the row menu, F2 renames in place, Delete deletes (after asking);
// rows drag out as files.
ListView {
    id: list
    objectName: "entryList"

    required property var window
    required property ArchiveTreeModel tree

    Accessible.role: Accessible.Tree
    Accessible.name: qsTr("Entries of the archive")
    Accessible.description: window.editor.canChange
        ? qsTr("Arrow keys move, Return opens, Space chooses, F2 renames, Delete deletes, the Menu key shows actions.")
        : qsTr("Arrow keys move, Return opens, Space chooses, the Menu key shows actions.")
    clip: true
    focus: true
    activeFocusOnTab: true
    model: tree
    currentIndex: -1
    boundsBehavior: Flickable.StopAtBounds
    keyNavigationEnabled: true
    highlightMoveDuration: 0
    reuseItems: true
    ScrollBar.vertical: ScrollBar {}

    onCurrentIndexChanged: if (currentIndex >= 0) window.currentPath = tree.pathAt(currentIndex)

    Keys.onLeftPressed: window.collapseOrUp()
    Keys.onRightPressed: window.expandOrDown()
    Keys.onSpacePressed: window.toggleSelected(currentIndex)
    Keys.onReturnPressed: window.activate(currentIndex)
    Keys.onEnterPressed: window.activate(currentIndex)
    Keys.onDeletePressed: (event) => {
        event.accepted = true
        // Once the key is done with: the question runs an event loop of its own.
        if (window.editor.canChange)
            Qt.callLater(window.deleteRows)
    }
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_F2) {
            window.startRename()
            event.accepted = true
        } else if (event.matches(StandardKey.SelectAll)) {
            window.selectAll()
            event.accepted = true
        } else if (event.key === Qt.Key_Menu
                   || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
            if (currentItem)
                rowMenu.openFor(currentIndex, currentItem, 24, currentItem.height)
            event.accepted = true
        }
    }

    Menu {
        id: rowMenu
        objectName: "rowMenu"
        property int row: -1
        function openFor(row, item, x, y) {
            rowMenu.row = row
            popup(item, x, y)
        }
        onClosed: list.forceActiveFocus()
        Action {
            text: list.tree.isFolderAt(rowMenu.row) ? qsTr("Open folder") : qsTr("Open")
            onTriggered: list.window.activate(rowMenu.row)
        }
        Action {
            text: qsTr("Extract…")
            // Once the menu is gone: the chooser runs an event loop of its own.
            onTriggered: Qt.callLater(list.window.extractRows, list.window.namesFor(rowMenu.row))
        }
        Action {
            text: qsTr("Choose")
            onTriggered: list.window.toggleSelected(rowMenu.row)
        }
        MenuSeparator {}
        Action {
            text: qsTr("Rename")
            enabled: list.window.editor.canChange && !list.window.changing
            onTriggered: {
                list.window.setCurrent(rowMenu.row)
                Qt.callLater(list.window.startRename)
            }
        }
        Action {
            text: qsTr("Delete")
            enabled: list.window.editor.canChange && !list.window.changing
            onTriggered: {
                list.window.setCurrent(rowMenu.row)
                Qt.callLater(list.window.deleteRows)
            }
        }
    }

    delegate: Rectangle {
        id: row
        objectName: "entryRow"
        required property int index
        required property string name
        required property string path
        required property int depth
        required property bool isFolder
        required property bool expanded
        required property bool hasChildren
        required property double size
        required property double packedSize
        required property var modified
        required property string suffix
        readonly property bool chosen: {
            list.window.selectionRevision
            return path in list.window.selected
        }
        readonly property bool current: ListView.isCurrentItem
        readonly property bool renaming: list.window.renamingPath !== "" && list.window.renamingPath === path
        // The list's focus scope would hand the keyboard back to the hidden field.
        onRenamingChanged: if (!renaming) nameField.focus = false

        // What a screen reader hears of a folder: that it opens, and whether it is.
        readonly property bool accessibleExpandable: isFolder
        readonly property bool accessibleExpanded: isFolder && expanded

        width: ListView.view.width
        height: 28
        Accessible.role: Accessible.TreeItem
        Accessible.name: name
        // A folder says it in its description too, for readers that show no states.
        Accessible.description: isFolder ? (expanded ? qsTr("Folder, open") : qsTr("Folder, closed"))
                                : list.window.kindText(false, suffix) + ", " + list.window.formatSize(size)
        Accessible.selectable: true
        Accessible.selected: chosen
        color: chosen ? list.window.colorSelectedBg
             : rowHover.hovered ? list.window.colorHoverBg : "transparent"
        border.width: current && list.activeFocus ? 1 : 0
        border.color: list.window.colorPrimary

        // Dragged out as files: copies made in the window's private folder as the drag starts.
        Drag.dragType: Drag.Automatic
        Drag.supportedActions: Qt.CopyAction
        Drag.mimeData: ({})

        HoverHandler { id: rowHover }

        DragHandler {
            id: dragHandler
            target: null
            onActiveChanged: {
                if (!active)
                    return
                const urls = list.window.session.copyUrls(list.window.namesFor(row.index))
                if (urls.length === 0)
                    return
                row.Drag.mimeData = { "text/uri-list": urls.join("\r\n") + "\r\n" }
                row.Drag.active = true
            }
        }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onClicked: (mouse) => {
                list.currentIndex = row.index
                list.forceActiveFocus()
                if (mouse.button === Qt.RightButton) {
                    if (!row.chosen)
                        list.window.selectOnly(row.index)
                    rowMenu.openFor(row.index, row, mouse.x, mouse.y)
                } else if (mouse.modifiers & Qt.ControlModifier) {
                    list.window.toggleSelected(row.index)
                } else {
                    list.window.selectOnly(row.index)
                }
            }
            onDoubleClicked: list.window.activate(row.index)
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8 + Math.max(0, row.depth) * 18
            anchors.rightMargin: 10
            spacing: 6

            Item {
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                Icon {
                    anchors.centerIn: parent
                    visible: row.isFolder
                    name: row.expanded ? "chevron-down" : "chevron-right"
                    size: 14
                    color: list.window.colorTextSecondary
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: row.isFolder
                    onClicked: {
                        list.currentIndex = row.index
                        list.tree.setExpanded(row.index, !row.expanded)
                    }
                }
            }
            Icon {
                name: row.isFolder ? "folder" : "doc"
                size: 16
                color: row.isFolder ? list.window.colorPrimary : list.window.colorTextSecondary
            }
            Text {
                Layout.fillWidth: true
                visible: !row.renaming
                text: row.name
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: list.window.colorTextPrimary
                elide: Text.ElideMiddle
                HoverHandler { id: nameHover }
                ToolTip.visible: nameHover.hovered && truncated
                ToolTip.text: text
                ToolTip.delay: 600
            }
            // The new name, typed over the old: Return keeps it, Escape gives it up.
            TextField {
                id: nameField
                objectName: "renameField"
                Layout.fillWidth: true
                Layout.preferredHeight: 26
                visible: row.renaming
                font.pixelSize: 13
                topPadding: 2
                bottomPadding: 2
                selectByMouse: true
                Accessible.name: qsTr("New name of “%1”").arg(row.name)
                onVisibleChanged: {
                    if (!visible)
                        return
                    text = row.name
                    // The name without its extension is what is usually retyped.
                    const dot = row.isFolder ? -1 : text.lastIndexOf(".")
                    select(0, dot > 0 ? dot : text.length)
                    forceActiveFocus()
                }
                Keys.onReturnPressed: list.window.commitRename(text)
                Keys.onEnterPressed: list.window.commitRename(text)
                Keys.onEscapePressed: list.window.cancelRename()
                onActiveFocusChanged: if (!activeFocus && row.renaming) list.window.cancelRename()
            }
            Text {
                Layout.preferredWidth: list.window.sizeWidth
                horizontalAlignment: Text.AlignRight
                text: row.isFolder ? "" : list.window.formatSize(row.size)
                font.pixelSize: 12
                color: list.window.colorTextSecondary
            }
            Text {
                Layout.preferredWidth: list.window.sizeWidth
                horizontalAlignment: Text.AlignRight
                text: row.isFolder ? "" : list.window.formatSize(row.packedSize)
                font.pixelSize: 12
                color: list.window.colorTextSecondary
            }
            Text {
                Layout.preferredWidth: list.window.dateWidth
                text: list.window.formatDate(row.modified)
                font.pixelSize: 12
                color: list.window.colorTextSecondary
            }
            Text {
                Layout.preferredWidth: list.window.kindWidth
                text: list.window.kindText(row.isFolder, row.suffix)
                font.pixelSize: 12
                color: list.window.colorTextSecondary
                elide: Text.ElideRight
            }
        }
    }
}
