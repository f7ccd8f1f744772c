import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Nuvrel 1.0

// The password manager: the saved passwords in their stored order, with buttons to move, delete
// and add them. Every change goes through UserData, which saves it at once.
Window {
    id: root

    readonly property color colorPrimary: "#5b7fe2"
    readonly property color colorPrimaryHover: "#4a6bd4"
    readonly property color colorSuccess: "#52c47e"
    readonly property color colorSurface: "#ffffff"
    readonly property color colorBorder: "#e2e6ea"
    readonly property color colorTextPrimary: "#1a1d23"
    readonly property color colorTextSecondary: "#6b7280"
    readonly property color colorHoverBg: "#f5f7fa"
    readonly property color colorSelectedBg: "#eef2ff"
    readonly property color colorDisabled: "#9ca3af"

    readonly property int cellInset: 14
    readonly property int cellSpacing: 12
    readonly property int nameWidth: 180
    readonly property font headerFont: Qt.font({ pixelSize: 12, weight: Font.DemiBold,
                                                 letterSpacing: 0.3 })

    title: qsTr("Password Manager")
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    visible: false
    color: colorSurface
    // Never larger than the screen leaves, at any scale.
    property int screenRoomWidth: Screen.desktopAvailableWidth > 0
                                  ? Screen.desktopAvailableWidth - 16 : 16777215
    property int screenRoom: Screen.desktopAvailableHeight > 0
                             ? Screen.desktopAvailableHeight - 48 : 16777215
    width: Math.min(480, screenRoomWidth)
    height: Math.min(380, screenRoom)
    minimumWidth: Math.min(360, screenRoomWidth)
    minimumHeight: Math.min(300, screenRoom)

    function moveUp() {
        const from = list.currentIndex
        if (from <= 0)
            return
        UserData.movePassword(from, from - 1)
        list.currentIndex = from - 1
    }

    function moveDown() {
        const from = list.currentIndex
        if (from < 0 || from >= list.count - 1)
            return
        UserData.movePassword(from, from + 1)
        list.currentIndex = from + 1
    }

    // Asked first, by the password's name only; No is the default. Then the list shows what
    // is left and nothing is selected.
    function deleteCurrent() {
        const index = list.currentIndex
        if (index < 0)
            return
        const name = UserData.passwordModel.nameAt(index)
        const yes = AppBackend.confirm(qsTr("Delete password"),
                                       qsTr("Delete the saved password \"%1\"? This cannot be undone.").arg(name))
        if (visible) {
            requestActivate()
            list.forceActiveFocus()
        }
        if (!yes)
            return
        UserData.removePassword(index)
        list.currentIndex = -1
    }

    function addPassword() {
        addDialog.show()
    }

    // Return presses the focused button; with none focused it closes, as there is nothing to
    // confirm: every change is already saved.
    function activateDefault() {
        const buttons = [upButton, downButton, deleteButton, addButton]
        for (const button of buttons) {
            if (button.activeFocus && button.enabled) {
                button.clicked()
                return
            }
        }
        hide()
    }

    onVisibleChanged: {
        if (visible) {
            list.currentIndex = -1
            list.forceActiveFocus()
        }
    }

    AddPasswordDialog {
        id: addDialog
        objectName: "addPasswordDialog"
        onAccepted: {
            UserData.addPassword(passwordName, passwordValue)
            list.currentIndex = list.count - 1
        }
        // The keyboard comes back to where it was.
        onVisibleChanged: {
            if (!visible && root.visible) {
                root.requestActivate()
                addButton.forceActiveFocus()
            }
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: root.activateDefault()
    }

    Shortcut {
        sequence: "Escape"
        onActivated: root.hide()
    }

    component Cells: Item {
        id: cells
        property alias name: nameCell
        property alias value: valueCell

        Text {
            id: nameCell
            x: root.cellInset
            width: root.nameWidth
            anchors.verticalCenter: parent.verticalCenter
            elide: Text.ElideRight
            textFormat: Text.PlainText
            // A cut name shows whole on hover.
            HoverHandler { id: nameHover }
            ToolTip.visible: nameHover.hovered && truncated
            ToolTip.text: text
            ToolTip.delay: 600
        }
        Text {
            id: valueCell
            x: root.cellInset + root.nameWidth + root.cellSpacing
            width: Math.max(0, cells.width - x - root.cellInset)
            anchors.verticalCenter: parent.verticalCenter
            elide: Text.ElideRight
            textFormat: Text.PlainText
        }
    }

    component ActionButton: Button {
        id: control
        property color baseColor: "#ffffff"
        property color hoverColor: root.colorHoverBg
        property color disabledColor: "#f9fafb"
        property color borderColor: root.colorBorder
        property color disabledBorderColor: root.colorBorder
        property color textColor: root.colorTextPrimary
        property int textWeight: Font.Normal

        height: 36
        font.pixelSize: 13
        Accessible.role: Accessible.Button
        Accessible.name: text
        ToolTip.visible: hovered && buttonText.truncated
        ToolTip.text: text
        ToolTip.delay: 600
        background: Rectangle {
            radius: 8
            color: !control.enabled ? control.disabledColor
                   : control.hovered ? control.hoverColor : control.baseColor
            border.width: control.borderColor.a > 0 ? 1 : 0
            border.color: control.enabled ? control.borderColor : control.disabledBorderColor
            Behavior on color { ColorAnimation { duration: 120 } }

            DesktopVaultPage.FocusRing { control: control }
        }
        contentItem: Text {
            id: buttonText
            text: control.text
            font.pixelSize: 13
            font.weight: control.textWeight
            color: control.enabled ? control.textColor : root.colorDisabled
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }

    Item {
        anchors.fill: parent
        anchors.margins: 16
        Accessible.role: Accessible.Dialog
        Accessible.name: root.title

        Rectangle {
            id: card
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: sealNote.visible ? sealNote.top : buttons.top
            anchors.bottomMargin: sealNote.visible ? 8 : 12
            color: "#ffffff"
            border.width: 1
            border.color: root.colorBorder
            radius: 8

            ListView {
                id: list
                objectName: "passwordList"
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                activeFocusOnTab: true
                currentIndex: -1
                highlightFollowsCurrentItem: false
                model: UserData.passwordModel
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Saved passwords")
                Accessible.description: qsTr("Use the arrow keys to choose a password, then the buttons below to move or delete it.")
                headerPositioning: ListView.OverlayHeader
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                header: Rectangle {
                    objectName: "listHeader"
                    z: 2
                    width: ListView.view.width
                    height: 40
                    color: "#f8f9fb"
                    radius: 7

                    // Square lower corners under the rounded upper ones.
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: parent.radius
                        color: parent.color
                    }

                    Cells {
                        anchors.fill: parent
                        name.text: qsTr("Password Name")
                        value.text: qsTr("Password")
                        name.font: root.headerFont
                        value.font: root.headerFont
                        name.color: root.colorTextSecondary
                        value.color: root.colorTextSecondary
                    }

                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 1
                        color: root.colorBorder
                    }
                }

                delegate: Rectangle {
                    id: row
                    required property int index
                    required property string passwordName

                    objectName: "passwordRow" + index
                    width: ListView.view.width
                    height: 40
                    Accessible.role: Accessible.ListItem
                    Accessible.name: passwordName
                    Accessible.selectable: true
                    Accessible.selected: ListView.isCurrentItem
                    color: ListView.isCurrentItem ? root.colorSelectedBg
                           : pointer.containsMouse ? root.colorHoverBg
                           : index % 2 === 0 ? "#ffffff" : "#f9fafb"
                    Behavior on color { ColorAnimation { duration: 120 } }

                    Cells {
                        anchors.fill: parent
                        name.text: row.passwordName
                        name.font.pixelSize: 13
                        name.color: root.colorTextPrimary
                        // The password itself is never shown, nor its length.
                        value.text: "\u2022\u2022\u2022\u2022\u2022\u2022"
                        value.font.pixelSize: 12
                        value.color: root.colorDisabled
                    }

                    // The current row while the list has the keyboard.
                    Rectangle {
                        anchors.fill: parent
                        color: "transparent"
                        border.width: 2
                        border.color: root.colorPrimary
                        visible: row.ListView.isCurrentItem && list.activeFocus
                    }

                    MouseArea {
                        id: pointer
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: {
                            list.currentIndex = row.index
                            list.forceActiveFocus()
                        }
                    }
                }
            }

            Text {
                objectName: "emptyText"
                anchors.centerIn: parent
                anchors.verticalCenterOffset: 20
                width: parent.width - 32
                visible: list.count === 0
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTr("No saved passwords yet. Add one to offer it whenever a password is asked for.")
                font.pixelSize: 13
                color: root.colorTextSecondary
            }
        }

        // Until a master password exists the saved passwords are kept as they are typed.
        Text {
            id: sealNote
            objectName: "sealNote"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: buttons.top
            anchors.bottomMargin: 12
            visible: !VaultAuth.hasMasterPassword
            wrapMode: Text.Wrap
            text: qsTr("Saved passwords are sealed once a master password is set.")
            font.pixelSize: 12
            color: root.colorTextSecondary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Row {
            id: buttons
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 36
            spacing: 8

            readonly property real buttonWidth: (width - 3 * spacing) / 4

            ActionButton {
                id: upButton
                objectName: "upButton"
                width: buttons.buttonWidth
                text: qsTr("Up")
                Accessible.description: qsTr("Moves the chosen password up")
                enabled: list.currentIndex > 0 && list.currentIndex < list.count
                onClicked: root.moveUp()
            }

            ActionButton {
                id: downButton
                objectName: "downButton"
                width: buttons.buttonWidth
                text: qsTr("Down")
                Accessible.description: qsTr("Moves the chosen password down")
                enabled: list.currentIndex >= 0 && list.currentIndex < list.count - 1
                onClicked: root.moveDown()
            }

            ActionButton {
                id: deleteButton
                objectName: "deleteButton"
                width: buttons.buttonWidth
                text: qsTr("Delete")
                Accessible.description: qsTr("Deletes the chosen password, after asking")
                enabled: list.currentIndex >= 0
                hoverColor: "#fef2f2"
                borderColor: "#fecaca"
                textColor: "#dc4a57"
                onClicked: root.deleteCurrent()
            }

            ActionButton {
                id: addButton
                objectName: "addButton"
                width: buttons.buttonWidth
                text: qsTr("Add")
                Accessible.description: qsTr("Adds a new saved password")
                baseColor: root.colorPrimary
                hoverColor: root.colorPrimaryHover
                disabledColor: root.colorPrimary
                borderColor: "transparent"
                disabledBorderColor: "transparent"
                textColor: "white"
                textWeight: Font.Medium
                onClicked: root.addPassword()
            }
        }
    }
}
