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

    component HeaderCell: Text {
        font.pixelSize: 12
        font.weight: Font.DemiBold
        font.letterSpacing: 0.3
        color: page.main.colorTextSecondary
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        height: 40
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

                            delegate: Rectangle {
                                id: fileRow
                                width: ListView.view.width
                                height: 38
                                color: ListView.isCurrentItem ? main.colorSelectedBg
                                       : rowMouse.containsMouse ? main.colorHoverBg
                                       : main.alternateColor(index)
                                Behavior on color { ColorAnimation { duration: 120 } }

                                MouseArea {
                                    id: rowMouse
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    onClicked: fileList.currentIndex = index
                                }

                                Row {
                                    x: 16
                                    height: parent.height
                                    spacing: 8

                                    Text {
                                        width: main.colNameW
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: model.fileName
                                        font.pixelSize: 13
                                        color: main.colorTextPrimary
                                        elide: Text.ElideRight
                                    }
                                    Text {
                                        width: listArea.pathWidth
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: model.filePath
                                        font.pixelSize: 12
                                        color: main.colorTextSecondary
                                        elide: Text.ElideMiddle
                                    }
                                    Text {
                                        width: main.colSizeW
                                        anchors.verticalCenter: parent.verticalCenter
                                        horizontalAlignment: Text.AlignRight
                                        rightPadding: 10
                                        text: model.fileSize
                                        font.pixelSize: 12
                                        color: main.colorTextSecondary
                                        elide: Text.ElideRight
                                    }
                                    Text {
                                        width: main.colKindW
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: model.fileKind
                                        font.pixelSize: 12
                                        color: main.colorTextSecondary
                                        elide: Text.ElideRight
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
                    onClicked: {
                        const paths = AppBackend.getOpenFileNames(qsTr("Select files to pack"))
                        for (let i = 0; i < paths.length; ++i)
                            fileModel.addFile(paths[i])
                    }
                }
                ToolbarButton {
                    objectName: "foldersButton"
                    compact: toolbar.compact
                    text: qsTr("Folders")
                    onClicked: {
                        const paths = AppBackend.getExistingDirectories(qsTr("Select directories to pack"))
                        for (let i = 0; i < paths.length; ++i)
                            fileModel.addDirectory(paths[i])
                    }
                }
                ToolbarButton {
                    objectName: "deleteButton"
                    text: qsTr("Delete")
                    sign: "\u2212"
                    signSize: 16
                    gap: 4
                    compact: toolbar.compact
                    signOnly: toolbar.compact
                    enabled: fileList.currentIndex >= 0
                    textColor: enabled ? "#dc4a57" : main.colorDisabled
                    fill: !enabled ? "#f9fafb" : hovered ? "#fef2f2" : main.colorSurface
                    edge: enabled ? "#fecaca" : main.colorBorder
                    onClicked: {
                        fileModel.removeRow(fileList.currentIndex)
                        fileList.currentIndex = -1
                    }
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
                    onClicked: {
                        fileModel.clear()
                        fileList.currentIndex = -1
                    }
                }
            }

            Item { Layout.fillWidth: true }

            RowLayout {
                spacing: 8

                ComboBox {
                    id: formatBox
                    objectName: "formatBox"
                    Layout.preferredWidth: toolbar.compact ? 140 : 168
                    Layout.preferredHeight: 34
                    topInset: 0
                    bottomInset: 0
                    font.pixelSize: 13
                    model: main.offeredPackFormats.map(f => f.label)
                    currentIndex: main.packFormatIndex
                    onActivated: (index) => main.selectPackFormat(index)
                    hoverEnabled: true
                    ToolTip.visible: hovered && !popup.visible
                    ToolTip.text: qsTr("Compress format")
                    ToolTip.delay: 500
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
