import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nuvrel 1.0

// The archive as a whole: kind, size on disk, the size of what it holds and the ratio, how many
// files and folders, whether anything is encrypted, where it lies.
Popup {
    id: popup
    objectName: "propertiesPopup"

    required property var window
    required property ArchiveTreeModel tree
    property var facts: ({})

    readonly property real ratio: tree.totalSize > 0 ? (facts.size || 0) / tree.totalSize : 0

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(380, parent ? parent.width - 24 : 380)
    modal: true
    focus: true
    padding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onOpened: closeButton.forceActiveFocus()
    onClosed: window.contentItem.forceActiveFocus()

    background: Rectangle {
        radius: 12
        color: popup.window.colorSurface
        border.width: 1
        border.color: popup.window.colorBorder
    }

    contentItem: ColumnLayout {
        spacing: 10
        Accessible.role: Accessible.Dialog
        Accessible.name: qsTr("Properties")

        Text {
            text: qsTr("Properties")
            font.pixelSize: 16
            font.bold: true
            color: popup.window.colorTextPrimary
        }
        ColumnLayout {
            objectName: "propertiesGrid"
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: [
                    [qsTr("Name"), popup.window.archiveName],
                    [qsTr("Kind"), (popup.facts.kind || "").toUpperCase()],
                    [qsTr("Size"), popup.window.formatSize(popup.facts.size)],
                    [qsTr("Unpacked size"), popup.window.formatSize(popup.tree.totalSize)],
                    [qsTr("Ratio"), popup.tree.totalSize > 0 ? Math.round(popup.ratio * 100) + " %" : ""],
                    [qsTr("Entries"), popup.window.countText(popup.tree.fileCount,
                                                                       popup.tree.folderCount)],
                    [qsTr("Encrypted"), popup.window.password !== "" || popup.tree.anyEncrypted
                                        ? qsTr("Yes") : qsTr("No")],
                    [qsTr("Folder"), popup.facts.folder || ""]
                ]
                delegate: RowLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 14
                    Text {
                        Layout.preferredWidth: 100
                        Layout.alignment: Qt.AlignTop
                        text: modelData[0]
                        font.pixelSize: 13
                        color: popup.window.colorTextSecondary
                        elide: Text.ElideRight
                    }
                    Text {
                        Layout.fillWidth: true
                        text: modelData[1]
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: popup.window.colorTextPrimary
                        wrapMode: Text.WrapAnywhere
                        Accessible.role: Accessible.StaticText
                        Accessible.name: modelData[0] + ": " + text
                    }
                }
            }
        }
        Button {
            id: closeButton
            Layout.alignment: Qt.AlignRight
            text: qsTr("Close")
            Accessible.name: text
            onClicked: popup.close()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
        }
    }
}
