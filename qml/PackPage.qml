import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Nuvrel 1.0

// The Pack page: the list of files and folders to pack, its columns, and the toolbar with the
// format box and the Pack button. The pack state and the flow itself live in the main window.
Item {
    id: page

    // The main window: its palette, the pack state and the pack flow.
    required property Item main
    required property FileModel fileModel
    property alias fileList: fileList
    property alias formatBox: formatBox
    // Where a Shift selection starts: the row last clicked or chosen without Shift.
    property int anchorRow: -1

    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Pack")

    // Adds chosen paths; the number added. A choice made only of rows already in the list is
    // answered briefly, so that the user sees why nothing came.
    function addPaths(paths, asFolders) {
        let added = 0
        let duplicates = 0
        for (let i = 0; i < paths.length; ++i) {
            if (fileModel.contains(paths[i]))
                ++duplicates
            else if (asFolders ? fileModel.addDirectory(paths[i]) : fileModel.addFile(paths[i]))
                ++added
        }
        if (added === 0 && duplicates > 0)
            main.showToast(qsTr("Already in the list"))
        return added
    }

    // With the keyboard the place in the list stays where the rows went; with the button no
    // row is current afterwards.
    function removeSelection(keepPlace) {
        const rows = fileModel.selectedRows()
        if (rows.length === 0)
            return
        fileModel.removeSelected()
        anchorRow = -1
        fileList.currentIndex = keepPlace && fileModel.count > 0
                ? Math.min(rows[0], fileModel.count - 1) : -1
    }

    // A long list is not emptied by one slip: more than a handful of rows asks first.
    function clearList() {
        if (fileModel.count > 5
                && !main.keepingFocus(() => AppBackend.confirm(
                    qsTr("Clear list"),
                    qsTr("Remove all %1 items from the list? The files themselves are not touched.")
                    .arg(fileModel.count))))
            return
        fileModel.clear()
        anchorRow = -1
        fileList.currentIndex = -1
    }

    // Click alone selects the row; Ctrl adds or takes it away; Shift selects from the anchor.
    function clickRow(row, modifiers) {
        if ((modifiers & Qt.ShiftModifier) && anchorRow >= 0) {
            if (!(modifiers & Qt.ControlModifier))
                fileModel.clearSelection()
            fileModel.selectRange(anchorRow, row)
        } else if (modifiers & Qt.ControlModifier) {
            fileModel.setSelected(row, !fileModel.isSelected(row))
            anchorRow = row
        } else {
            fileModel.clearSelection()
            fileModel.setSelected(row, true)
            anchorRow = row
        }
        fileList.currentIndex = row
    }

    // Arrows, Home, End and the page keys move; alone they select the row reached, with Shift
    // they stretch the selection, with Ctrl they move without selecting. Space selects the
    // current row and Ctrl+Space toggles it; Delete removes the selection; Ctrl+A selects all.
    function listKey(event) {
        const count = fileModel.count
        const current = fileList.currentIndex
        const ctrl = (event.modifiers & Qt.ControlModifier) !== 0
        const shift = (event.modifiers & Qt.ShiftModifier) !== 0
        const pageRows = Math.max(1, Math.floor(fileList.height / 38) - 1)
        let target = -1
        switch (event.key) {
        case Qt.Key_Up: target = Math.max(0, current - 1); break
        case Qt.Key_Down: target = Math.min(count - 1, current + 1); break
        case Qt.Key_PageUp: target = Math.max(0, current - pageRows); break
        case Qt.Key_PageDown: target = Math.min(count - 1, current + pageRows); break
        case Qt.Key_Home: target = 0; break
        case Qt.Key_End: target = count - 1; break
        case Qt.Key_Space:
            if (current < 0)
                return
            fileModel.setSelected(current, ctrl ? !fileModel.isSelected(current) : true)
            anchorRow = current
            event.accepted = true
            return
        case Qt.Key_Delete:
            removeSelection(true)
            event.accepted = true
            return
        case Qt.Key_A:
            if (!ctrl)
                return
            fileModel.selectAll()
            event.accepted = true
            return
        default:
            return
        }
        event.accepted = true
        if (count === 0)
            return
        if (shift) {
            if (anchorRow < 0)
                anchorRow = Math.max(0, current)
            if (!ctrl)
                fileModel.clearSelection()
            fileModel.selectRange(anchorRow, target)
        } else if (!ctrl) {
            fileModel.clearSelection()
            fileModel.setSelected(target, true)
            anchorRow = target
        }
        fileList.currentIndex = target
        fileList.positionViewAtIndex(target, ListView.Contain)
    }

    // A text cut with "…" when it does not fit; hovering it then shows `whole`.
    component CutText: Text {
        property string whole: text
        anchors.verticalCenter: parent.verticalCenter
        elide: Text.ElideRight
        HoverHandler { id: cutHover }
        ToolTip.visible: cutHover.hovered && truncated
        ToolTip.text: whole
        ToolTip.delay: 600
    }

    component HeaderCell: CutText {
        font.pixelSize: 12
        font.weight: Font.DemiBold
        font.letterSpacing: 0.3
        color: page.main.colorTextSecondary
        verticalAlignment: Text.AlignVCenter
        height: 40
        Accessible.role: Accessible.ColumnHeader
        Accessible.name: text
    }

    // Drag handle on a header cell's right edge; the width follows the pointer in window
    // coordinates, within [minimum, maximum].
    component ResizeHandle: MouseArea {
        id: handle
        property real minimum
        property real maximum
        property real value
        signal resized(real width)
        property real startX: 0
        property real startWidth: 0

        width: 10
        height: 40
        anchors.right: parent.right
        anchors.rightMargin: -5
        cursorShape: Qt.SplitHCursor
        preventStealing: true
        onPressed: (mouse) => {
            startX = mapToItem(null, mouse.x, 0).x
            startWidth = value
        }
        onPositionChanged: (mouse) => {
            if (!pressed)
                return
            const delta = mapToItem(null, mouse.x, 0).x - startX
            resized(Math.max(minimum, Math.min(maximum, startWidth + delta)))
        }

        Rectangle {
            anchors.centerIn: parent
            width: 1
            height: 20
            color: page.main.colorBorder
        }
    }

    // The toolbar's plain buttons: "+ Files", "+ Folders", "× Clear".
    component ToolbarButton: Button {
        id: toolButton
        property string sign: "+"
        property int signSize: 15
        property bool signBold: true
        property int gap: 6
        property color textColor: page.main.colorTextPrimary
        property color fill: toolButton.hovered ? page.main.colorHoverBg : page.main.colorSurface
        property color edge: page.main.colorBorder
        property bool compact: false

        Layout.preferredHeight: page.main.toolbarButtonHeight
        implicitHeight: page.main.toolbarButtonHeight
        // Narrow windows: tighter padding; with `signOnly` the word moves to the tool tip.
        property bool signOnly: false
        leftPadding: compact ? 10 : page.main.toolbarButtonHorizontalPadding
        rightPadding: compact ? 10 : page.main.toolbarButtonHorizontalPadding
        topPadding: 0
        bottomPadding: 0
        topInset: 0
        bottomInset: 0
        leftInset: 0
        rightInset: 0
        Material.elevation: 0
        hoverEnabled: true
        ToolTip.visible: signOnly && hovered
        ToolTip.text: text
        ToolTip.delay: 500

        contentItem: Row {
            spacing: toolButton.signOnly ? 0 : toolButton.gap
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: toolButton.sign
                font.pixelSize: toolButton.signSize
                font.bold: toolButton.signBold
                color: toolButton.textColor
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: !toolButton.signOnly
                text: toolButton.text
                font.pixelSize: 13
                color: toolButton.textColor
            }
        }
        background: Rectangle {
            radius: 8
            color: toolButton.fill
            border.width: 1
            border.color: toolButton.edge
            Behavior on color { ColorAnimation { duration: 150 } }
            DesktopVaultPage.FocusRing { control: toolButton }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Rectangle {
                anchors.fill: parent
                anchors.topMargin: 1
                anchors.bottomMargin: -1
                radius: 10
                color: "#08000000"
            }

            Rectangle {
                id: listCard
                anchors.fill: parent
                radius: 10
                color: main.colorSurface
                border.width: 1
                border.color: main.colorBorder

                Item {
                    id: listArea
                    anchors.fill: parent
                    anchors.margins: 1

                    readonly property real pathWidth:
                        Math.max(60, width - 32 - 3 * 8 - main.colNameW - main.colSizeW - main.colKindW)

                    Rectangle {
                        id: header
                        width: parent.width
                        height: 40
                        radius: 10
                        color: "#f8f9fb"

                        Rectangle {
                            anchors.bottom: parent.bottom
                            width: parent.width
                            height: 10
                            color: "#f8f9fb"
                        }
                        Rectangle {
                            anchors.bottom: parent.bottom
                            width: parent.width
                            height: 1
                            color: main.colorBorder
                        }

                        Row {
                            x: 16
                            spacing: 8

                            HeaderCell {
                                objectName: "nameHeader"
                                width: main.colNameW
                                text: qsTr("File Name")
                                ResizeHandle {
                                    objectName: "nameHandle"
                                    minimum: 120
                                    maximum: 600
                                    value: main.colNameW
                                    onResized: (w) => main.colNameW = w
                                }
                            }
                            HeaderCell {
                                width: listArea.pathWidth
                                text: qsTr("Path")
                            }
                            HeaderCell {
                                objectName: "sizeHeader"
                                width: main.colSizeW
                                horizontalAlignment: Text.AlignRight
                                rightPadding: 10
                                text: qsTr("Size")
                                ResizeHandle {
                                    objectName: "sizeHandle"
                                    minimum: 60
                                    maximum: 200
                                    value: main.colSizeW
                                    onResized: (w) => main.colSizeW = w
                                }
                            }
                            HeaderCell {
                                width: main.colKindW
                                text: qsTr("Kind")
                            }
                        }
                    }

                    ScrollView {
                        anchors.top: header.bottom
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        clip: true
                        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                        ListView {
                            id: fileList
                            objectName: "fileList"
                            model: fileModel
                            currentIndex: -1
                            boundsBehavior: Flickable.StopAtBounds
                            clip: true
                            // Reached with Tab; the keys below move and select as in a file manager.
                            activeFocusOnTab: true
                            keyNavigationEnabled: false
                            Accessible.role: Accessible.List
                            Accessible.name: qsTr("Files to pack")
                            Accessible.description: qsTr("%1 items, %2 selected")
                                                    .arg(fileModel.count).arg(fileModel.selectedCount)
                            onActiveFocusChanged: {
                                if (activeFocus && currentIndex < 0 && count > 0)
                                    currentIndex = 0
                            }
                            Keys.onPressed: (event) => page.listKey(event)

                            delegate: Rectangle {
                                id: fileRow
                                objectName: "fileRow"
                                readonly property bool selected: model.selected
                                readonly property bool focusShown: ListView.isCurrentItem
                                                                   && fileList.activeFocus
                                width: ListView.view.width
                                height: 38
                                color: selected ? main.colorSelectedBg
                                       : rowMouse.containsMouse ? main.colorHoverBg
                                       : main.alternateColor(index)
                                Behavior on color { ColorAnimation { duration: 120 } }

                                Accessible.role: Accessible.ListItem
                                Accessible.name: model.fileName
                                Accessible.description: model.fileKind + ", " + model.filePath
                                Accessible.selectable: true
                                Accessible.selected: selected
                                Accessible.focusable: true
                                Accessible.focused: focusShown

                                // The selection's mark: an accent bar at the row's start.
                                Rectangle {
                                    objectName: "selectionBar"
                                    visible: fileRow.selected
                                    width: 3
                                    height: parent.height
                                    color: main.colorPrimary
                                }
                                // The keyboard's place in the list.
                                Rectangle {
                                    objectName: "rowFocus"
                                    anchors.fill: parent
                                    anchors.margins: 1
                                    visible: fileRow.focusShown
                                    color: "transparent"
                                    radius: 3
                                    border.width: 2
                                    border.color: main.colorPrimary
                                }

                                MouseArea {
                                    id: rowMouse
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    onClicked: (mouse) => {
                                        page.clickRow(index, mouse.modifiers)
                                        fileList.forceActiveFocus(Qt.MouseFocusReason)
                                    }
                                }

                                Row {
                                    x: 16
                                    height: parent.height
                                    spacing: 8

                                    CutText {
                                        objectName: "nameCell"
                                        width: main.colNameW
                                        text: model.fileName
                                        whole: model.filePath + "/" + model.fileName
                                        font.pixelSize: 13
                                        color: main.colorTextPrimary
                                    }
                                    CutText {
                                        objectName: "pathCell"
                                        width: listArea.pathWidth
                                        text: model.filePath
                                        font.pixelSize: 12
                                        color: main.colorTextSecondary
                                        elide: Text.ElideMiddle
                                    }
                                    CutText {
                                        width: main.colSizeW
                                        horizontalAlignment: Text.AlignRight
                                        rightPadding: 10
                                        text: model.fileSize
                                        font.pixelSize: 12
                                        color: main.colorTextSecondary
                                    }
                                    CutText {
                                        width: main.colKindW
                                        text: model.fileKind
                                        font.pixelSize: 12
                                        color: main.colorTextSecondary
                                    }
                                }
                            }
                        }
                    }

                    Column {
                        objectName: "packEmptyState"
                        anchors.centerIn: parent
                        anchors.verticalCenterOffset: 20
                        width: parent.width - 32
                        spacing: 12
                        visible: fileModel.count === 0

                        Text {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: "\u{1F4C2}"
                            font.pixelSize: 40
                            opacity: 0.6
                        }
                        Text {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            text: qsTr("No files added yet")
                            font.pixelSize: 15
                            font.weight: Font.Medium
                            color: main.colorTextSecondary
                        }
                        Text {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            text: qsTr("Drag & drop files here, or use the buttons below")
                            font.pixelSize: 13
                            color: main.colorDisabled
                        }
                    }
                }
            }
        }

        RowLayout {
            id: toolbar
            Layout.fillWidth: true
            spacing: 8
            // In a narrow window (below 800 pixels; the minimum is 640) Delete and Clear keep
            // only their signs and the other parts draw closer, so that the row fits in either
            // language with the Encrypt box shown.
            readonly property bool compact: page.width < 800

            Item {
                Layout.preferredWidth: 34
                Layout.preferredHeight: 34
            }

            RowLayout {
                spacing: 8

                ToolbarButton {
                    objectName: "filesButton"
                    compact: toolbar.compact
                    text: qsTr("Files")
                    Accessible.description: qsTr("Add files to the list")
                    onClicked: page.addPaths(main.keepingFocus(
                        () => AppBackend.getOpenFileNames(qsTr("Select files to pack"))), false)
                }
                ToolbarButton {
                    objectName: "foldersButton"
                    compact: toolbar.compact
                    text: qsTr("Folders")
                    Accessible.description: qsTr("Add folders to the list")
                    onClicked: page.addPaths(main.keepingFocus(
                        () => AppBackend.getExistingDirectories(qsTr("Select directories to pack"))), true)
                }
                ToolbarButton {
                    objectName: "deleteButton"
                    text: qsTr("Delete")
                    sign: "\u2212"
                    signSize: 16
                    gap: 4
                    compact: toolbar.compact
                    signOnly: toolbar.compact
                    enabled: fileModel.selectedCount > 0
                    textColor: enabled ? "#dc4a57" : main.colorDisabled
                    fill: !enabled ? "#f9fafb" : hovered ? "#fef2f2" : main.colorSurface
                    edge: enabled ? "#fecaca" : main.colorBorder
                    Accessible.description: qsTr("Remove the selected items from the list")
                    onClicked: page.removeSelection(false)
                }
                ToolbarButton {
                    objectName: "clearButton"
                    text: qsTr("Clear")
                    sign: "\u00d7"
                    signSize: 16
                    signBold: false
                    gap: 4
                    compact: toolbar.compact
                    signOnly: toolbar.compact
                    textColor: main.colorTextSecondary
                    Accessible.description: qsTr("Remove every item from the list")
                    onClicked: page.clearList()
                }
            }

            Item { Layout.fillWidth: true }

            RowLayout {
                spacing: 8

                ComboBox {
                    id: formatBox
                    objectName: "formatBox"
                    // Never narrower than the first format's whole label: the others may be cut.
                    Layout.preferredWidth: Math.max(toolbar.compact ? 140 : 168,
                                                    Math.ceil(firstLabel.advanceWidth)
                                                    + formatText.leftPadding + leftPadding
                                                    + rightPadding + 4)
                    Layout.preferredHeight: 34
                    topInset: 0
                    bottomInset: 0
                    font.pixelSize: 13
                    model: main.offeredPackFormats.map(f => f.label)
                    currentIndex: main.packFormatIndex
                    onActivated: (index) => main.selectPackFormat(index)
                    hoverEnabled: true
                    ToolTip.visible: hovered && !popup.visible
                    // A cut label is shown whole.
                    readonly property string toolTipText: formatText.truncated
                                                          ? displayText : qsTr("Compress format")
                    ToolTip.text: toolTipText
                    ToolTip.delay: 600
                    Accessible.role: Accessible.ComboBox
                    Accessible.name: qsTr("Compress format")
                    Accessible.description: displayText

                    TextMetrics {
                        id: firstLabel
                        font: formatBox.font
                        text: main.packFormats[0].label
                    }

                    contentItem: Text {
                        id: formatText
                        objectName: "formatText"
                        leftPadding: 12
                        rightPadding: 0
                        text: formatBox.displayText
                        font: formatBox.font
                        color: formatBox.enabled ? main.colorTextPrimary : main.colorDisabled
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }

                    DesktopVaultPage.FocusRing { control: formatBox; radius: 7 }
                }

                CheckBox {
                    id: encryptBox
                    objectName: "encryptBox"
                    Layout.preferredHeight: 34
                    topInset: 0
                    bottomInset: 0
                    topPadding: 0
                    bottomPadding: 0
                    leftPadding: 0
                    rightPadding: 0
                    spacing: 6
                    visible: main.packFormatOptionalEncrypt
                    text: qsTr("Encrypt")
                    font.pixelSize: 13
                    checked: main.packEncrypt
                    onToggled: main.packEncrypt = checked
                    Accessible.description: qsTr("Protect the archive with a password")

                    DesktopVaultPage.FocusRing { control: encryptBox; radius: 6 }
                }

                Button {
                    id: packButton
                    objectName: "packButton"
                    Layout.preferredHeight: 34
                    leftPadding: main.toolbarButtonHorizontalPadding
                    rightPadding: main.toolbarButtonHorizontalPadding
                    topPadding: 0
                    bottomPadding: 0
                    topInset: 0
                    bottomInset: 0
                    leftInset: 0
                    rightInset: 0
                    Material.elevation: 0
                    hoverEnabled: true
                    enabled: fileModel.count > 0 && !PackController.isRunning
                    text: qsTr("Pack")
                    Accessible.description: qsTr("Choose where to save the archive and pack the list")
                    onClicked: main.startPack()
                    contentItem: Text {
                        text: packButton.text
                        color: "white"
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: 8
                        color: !packButton.enabled ? main.colorDisabled
                               : packButton.hovered ? main.colorPrimaryHover : main.colorPrimary
                        Behavior on color { ColorAnimation { duration: 150 } }
                        DesktopVaultPage.FocusRing { control: packButton }
                    }
                }
            }
        }
    }
}
