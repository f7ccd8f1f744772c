import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Nuvrel 1.0

// Asks what becomes of a file the user already has where an extraction is about to write one:
// replace it (it comes back should the extraction fail), keep both (the new one as
// "name (1).ext") or skip. "Apply to all" answers the rest of the extraction the same way.
// With archiveName set, the same question about an entry of that archive that a file being
// added would take the place of.
Window {
    id: root

    // The full path of the file that is there (an entry's name inside archiveName).
    property string path: ""
    property string archiveName: ""
    readonly property bool adding: archiveName !== ""
    readonly property string fileName: path.substring(path.lastIndexOf("/") + 1)
    readonly property string folder: path.substring(0, Math.max(0, path.lastIndexOf("/")))

    // 0 replace, 1 skip, 2 keep both, as PackController.answerOverwrite takes them.
    signal answered(int choice, bool forAll)

    readonly property int contentMargin: 22
    readonly property color colorPrimary: "#5b7fe2"
    readonly property color colorPrimaryHover: "#4a6bd4"
    readonly property color colorSurface: "#ffffff"
    readonly property color colorBorder: "#e2e6ea"
    readonly property color colorTextPrimary: "#1a1d23"
    readonly property color colorTextSecondary: "#6b7280"
    readonly property color colorHoverBg: "#f5f7fa"

    title: qsTr("File already exists") + " \u2014 " + qsTr("Nuvrel")
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    visible: false
    color: colorSurface
    width: 460
    minimumWidth: 460
    maximumWidth: 460

    function ask(existingPath) {
        path = existingPath
        applyToAll.checked = false
        show()
        raise()
        requestActivate()
        // Skip loses nothing: it is where Return lands unless the user moves.
        skipButton.forceActiveFocus(Qt.TabFocusReason)
        Qt.callLater(applyFixedSize)
    }

    function answer(choice) {
        const forAll = applyToAll.checked
        hide()
        answered(choice, forAll)
    }

    function applyFixedSize() {
        const h = Math.round(content.implicitHeight)
        maximumHeight = 16777215
        minimumHeight = h
        maximumHeight = h
        height = h
    }

    // Closing the window keeps the user's file.
    onClosing: (close) => {
        if (!visible)
            return
        close.accepted = false
        answer(1)
    }

    Item {
        id: content
        width: parent.width
        implicitHeight: body.height + divider.height + footer.height
        onImplicitHeightChanged: Qt.callLater(root.applyFixedSize)

        Accessible.role: Accessible.Dialog
        Accessible.name: qsTr("File already exists")
        Accessible.description: question.text

        Keys.onEscapePressed: root.answer(1)

        Column {
            id: body
            x: root.contentMargin
            width: parent.width - 2 * root.contentMargin
            topPadding: root.contentMargin
            bottomPadding: 16
            spacing: 8

            Text {
                id: question
                objectName: "overwriteQuestion"
                width: parent.width
                text: qsTr("\u201c%1\u201d is already there.").arg(root.fileName)
                wrapMode: Text.Wrap
                font.pixelSize: 15
                font.weight: Font.Medium
                color: root.colorTextPrimary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                width: parent.width
                text: root.adding
                      ? (root.folder === "" ? qsTr("At the top of %1.").arg(root.archiveName)
                                            : qsTr("In %1 of %2.").arg(root.folder).arg(root.archiveName))
                      : qsTr("In %1. Replacing it puts it back should the extraction fail.")
                          .arg(root.folder)
                wrapMode: Text.WrapAnywhere
                font.pixelSize: 13
                color: root.colorTextSecondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            CheckBox {
                id: applyToAll
                objectName: "applyToAll"
                leftPadding: 0
                text: qsTr("Apply to all")
                Accessible.role: Accessible.CheckBox
                Accessible.name: text
                Accessible.checked: checked
                KeyNavigation.tab: replaceButton
            }
        }

        Rectangle {
            id: divider
            anchors.top: body.bottom
            width: parent.width
            height: 1
            color: root.colorBorder
        }

        Item {
            id: footer
            anchors.top: divider.bottom
            width: parent.width
            height: 34 + 24

            Row {
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                ChoiceButton {
                    id: replaceButton
                    objectName: "replaceButton"
                    text: qsTr("Replace")
                    choice: 0
                    Accessible.description: root.adding
                        ? qsTr("The added file takes the entry's place")
                        : qsTr("The file from the archive takes its place")
                }
                ChoiceButton {
                    id: keepBothButton
                    objectName: "keepBothButton"
                    text: qsTr("Keep both")
                    choice: 2
                    Accessible.description: root.adding
                        ? qsTr("The added file gets a number in its name")
                        : qsTr("The file from the archive gets a number in its name")
                }
                // Skip loses nothing: the primary answer.
                ChoiceButton {
                    id: skipButton
                    objectName: "skipButton"
                    text: qsTr("Skip")
                    choice: 1
                    primary: true
                    Accessible.description: root.adding
                        ? qsTr("The entry in the archive stays as it is")
                        : qsTr("The file that is there stays as it is")
                }
            }
        }
    }


    component ChoiceButton: Button {
        id: button
        property int choice: 1
        property bool primary: false
        height: 34
        leftPadding: 14
        rightPadding: 14
        onClicked: root.answer(choice)
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: root.answer(choice)
        background: Rectangle {
            radius: 8
            color: button.primary ? (button.hovered ? root.colorPrimaryHover : root.colorPrimary)
                                  : (button.hovered ? root.colorHoverBg : root.colorSurface)
            border.width: button.primary ? 0 : (button.visualFocus ? 2 : 1)
            border.color: button.visualFocus ? root.colorPrimary : root.colorBorder
            // The ring around the primary button, off the white.
            Rectangle {
                anchors.fill: parent
                anchors.margins: -3
                radius: 10
                color: "transparent"
                border.width: 2
                border.color: root.colorPrimary
                visible: button.primary && button.visualFocus
            }
        }
        contentItem: Text {
            text: button.text
            color: button.primary ? "white" : root.colorTextPrimary
            font.pixelSize: 14
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
}
