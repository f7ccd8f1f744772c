import QtQuick

// A field for a password: a text input in a frame of its own. Not a Controls text field: the
// screen reader's bridge drops the name of one that hides its text, and a field a screen reader
// cannot name is no use there.
TextInput {
    id: field

    property string placeholderText: ""
    property color borderColor: "#e2e6ea"
    property color focusBorderColor: "#5b7fe2"
    property color placeholderColor: "#9ca3af"

    width: 200
    height: 40
    echoMode: TextInput.Password
    passwordCharacter: "\u2022"
    activeFocusOnTab: true
    selectByMouse: true
    clip: true
    font.pixelSize: 13
    leftPadding: 12
    rightPadding: 12
    verticalAlignment: TextInput.AlignVCenter
    color: "#1a1d23"
    selectionColor: "#5b7fe2"
    selectedTextColor: "#ffffff"
    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                      | Qt.ImhLatinOnly

    Rectangle {
        anchors.fill: parent
        z: -1
        color: "#ffffff"
        radius: 8
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? field.focusBorderColor : field.borderColor
        Behavior on border.color { ColorAnimation { duration: 150 } }
    }

    Text {
        x: field.leftPadding
        width: field.width - field.leftPadding - field.rightPadding
        anchors.verticalCenter: parent.verticalCenter
        visible: field.text === "" && field.preeditText === ""
        text: field.placeholderText
        font: field.font
        color: field.placeholderColor
        elide: Text.ElideRight
        Accessible.ignored: true
    }
}
