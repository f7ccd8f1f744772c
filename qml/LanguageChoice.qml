import QtQuick
import QtQuick.Controls
import Nuvrel 1.0

// The language choice in one line, each entry written so that it reads in either script; the
// current choice is marked. A fresh start (nothing chosen) is Chinese.
Row {
    id: root

    property color colorPrimary: "#5b7fe2"
    property color colorText: "#6b7280"
    // Off where a label beside it already says what it is.
    property bool showLabel: true
    readonly property string current: Language.preference === "" ? "zh" : Language.preference
    readonly property var choices: [
        { code: "zh", label: "中文" },
        { code: "en", label: "English" },
        { code: "auto", label: "Automatic / 跟随系统" },
    ]

    spacing: 2

    // The keyboard on the current choice.
    function focusCurrent() {
        for (let i = 0; i < choiceRepeater.count; ++i) {
            const choice = choiceRepeater.itemAt(i)
            if (choice && choice.chosen)
                choice.forceActiveFocus(Qt.TabFocusReason)
        }
    }
    Accessible.role: Accessible.Grouping
    Accessible.name: label.text

    Text {
        id: label
        visible: root.showLabel
        anchors.verticalCenter: parent.verticalCenter
        rightPadding: 4
        text: "Language / 语言"
        font.pixelSize: 12
        color: root.colorText
    }

    Repeater {
        id: choiceRepeater
        model: root.choices

        delegate: AbstractButton {
            id: choice
            objectName: "language_" + modelData.code
            readonly property bool chosen: root.current === modelData.code
            anchors.verticalCenter: parent.verticalCenter
            padding: 4
            leftPadding: 6
            rightPadding: 6
            focusPolicy: Qt.StrongFocus
            text: modelData.label
            checkable: false
            checked: chosen
            Accessible.role: Accessible.RadioButton
            Accessible.name: text
            Accessible.checkable: true
            Accessible.checked: chosen
            onClicked: Language.choose(modelData.code)
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()

            contentItem: Text {
                text: choice.text
                font.pixelSize: 12
                font.weight: choice.chosen ? Font.DemiBold : Font.Normal
                font.underline: !choice.chosen && choice.hovered
                color: choice.chosen ? root.colorPrimary : root.colorText
            }
            background: Rectangle {
                radius: 6
                color: choice.chosen ? "#eef2ff" : "transparent"
                DesktopVaultPage.FocusRing { control: choice; anchors.margins: -2; radius: 8 }
            }
        }
    }
}
