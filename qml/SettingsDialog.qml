import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Nuvrel 1.0

// Preferences: the language, when the vault locks itself and what locking does with the files
// extracted from it, where those files go, and the code page of names stored without one. Each
// choice is kept at once; Close (or Escape) only closes.
Window {
    id: root

    readonly property color colorPrimary: "#5b7fe2"
    readonly property color colorSurface: "#ffffff"
    readonly property color colorBorder: "#e2e6ea"
    readonly property color colorTextPrimary: "#1a1d23"
    readonly property color colorTextSecondary: "#6b7280"
    readonly property color colorHoverBg: "#f5f7fa"

    readonly property int contentMargin: 20
    readonly property int rowHeight: 34
    readonly property int labelWidth: 190

    // What locking does with extracted files, in the order the box lists them.
    readonly property var lockChoices: ["keep", "ask", "remove"]
    // The code pages by the script they were written for; the code page's own name beside it.
    readonly property var encodingNames: ({
        "GB18030": qsTr("Chinese, simplified"), "BIG5": qsTr("Chinese, traditional"),
        "CP932": qsTr("Japanese"), "CP949": qsTr("Korean"), "CP1251": qsTr("Cyrillic (Windows)"),
        "CP866": qsTr("Cyrillic (DOS)"), "KOI8-R": qsTr("Cyrillic (KOI8-R)"),
        "CP1252": qsTr("Western European (Windows)"), "CP437": qsTr("English (DOS)"),
        "CP850": qsTr("Western European (DOS)")
    })
    readonly property var encodingLabels: [qsTr("Automatic")].concat(
        Preferences.nameEncodings.map(code => (encodingNames[code] || code) + " \u2014 " + code))

    title: qsTr("Preferences")
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    visible: false
    color: colorSurface
    property int screenRoomWidth: Screen.desktopAvailableWidth > 0
                                  ? Screen.desktopAvailableWidth - 16 : 16777215
    property int screenRoom: Screen.desktopAvailableHeight > 0
                             ? Screen.desktopAvailableHeight - 48 : 16777215
    readonly property int dialogHeight: Math.ceil(form.implicitHeight) + 2 * contentMargin
                                        + buttonBar.height
    width: Math.min(560, screenRoomWidth)
    minimumWidth: Math.min(480, screenRoomWidth)
    height: Math.min(dialogHeight, screenRoom)
    minimumHeight: Math.min(dialogHeight, screenRoom)

    function open() {
        show()
        raise()
        requestActivate()
        languageChoice.focusCurrent()
    }

    function chooseFolder() {
        const chosen = AppBackend.getExistingDirectory(qsTr("Where vault extractions go"),
                                                       Preferences.extractionFolder)
        if (visible) {
            requestActivate()
            chooseButton.forceActiveFocus(Qt.TabFocusReason)
        }
        if (chosen !== "")
            Preferences.extractionFolder = chosen
    }

    component FieldLabel: Label {
        Layout.preferredWidth: root.labelWidth
        Layout.maximumWidth: root.labelWidth
        Layout.alignment: Qt.AlignVCenter
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: root.colorTextPrimary
        Accessible.ignored: true // the control beside it carries the words
    }

    component PlainButton: Button {
        id: plain
        implicitHeight: root.rowHeight
        leftPadding: 14
        rightPadding: 14
        Accessible.name: text
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        background: Rectangle {
            radius: 8
            color: plain.hovered ? root.colorHoverBg : root.colorSurface
            border.width: plain.visualFocus ? 2 : 1
            border.color: plain.visualFocus ? root.colorPrimary : root.colorBorder
        }
        contentItem: Text {
            text: plain.text
            color: root.colorTextPrimary
            font.pixelSize: 13
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    Flickable {
        id: scroller
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: buttonBar.top
        contentWidth: width
        contentHeight: form.implicitHeight + 2 * root.contentMargin
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height
        ScrollBar.vertical: ScrollBar { policy: scroller.interactive ? ScrollBar.AsNeeded
                                                                     : ScrollBar.AlwaysOff }
        Accessible.role: Accessible.Dialog
        Accessible.name: root.title

        GridLayout {
            id: form
            x: root.contentMargin
            y: root.contentMargin
            width: scroller.width - 2 * root.contentMargin
            columns: 2
            columnSpacing: 12
            rowSpacing: 14

            Keys.onEscapePressed: root.close()

            FieldLabel { text: qsTr("Language") }
            LanguageChoice {
                id: languageChoice
                objectName: "settingsLanguage"
                Layout.fillWidth: true
                showLabel: false
                colorPrimary: root.colorPrimary
                colorText: root.colorTextSecondary
            }

            FieldLabel { text: idleBox.Accessible.name }
            SpinBox {
                id: idleBox
                objectName: "idleLockBox"
                Layout.preferredWidth: 160
                implicitHeight: root.rowHeight
                from: 0
                to: 120
                editable: false
                value: Preferences.idleLockMinutes
                textFromValue: (value) => value === 0 ? qsTr("Never")
                                                      : qsTr("%1 min").arg(value)
                onValueModified: Preferences.idleLockMinutes = value
                Accessible.name: qsTr("Lock the vault after no use for")
                Accessible.description: textFromValue(value)
            }

            FieldLabel { text: lockBox.Accessible.name }
            ComboBox {
                id: lockBox
                objectName: "lockExtractedBox"
                Layout.fillWidth: true
                implicitHeight: root.rowHeight
                model: [qsTr("Keep them"), qsTr("Ask each time"), qsTr("Remove them")]
                currentIndex: Math.max(0, root.lockChoices.indexOf(Preferences.lockExtracted))
                onActivated: (index) => Preferences.lockExtracted = root.lockChoices[index]
                Accessible.name: qsTr("On locking, files extracted from the vault")
                Accessible.description: displayText
            }

            FieldLabel { text: qsTr("Vault extractions go to") }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    id: folderText
                    objectName: "extractionFolderText"
                    Layout.fillWidth: true
                    text: Preferences.extractionFolder
                    elide: Text.ElideMiddle
                    font.pixelSize: 12
                    color: root.colorTextSecondary
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                PlainButton {
                    id: chooseButton
                    objectName: "chooseExtractionFolder"
                    text: qsTr("Choose…")
                    Accessible.description: qsTr("Where vault extractions go: %1")
                                            .arg(Preferences.extractionFolder)
                    onClicked: root.chooseFolder()
                }
                PlainButton {
                    objectName: "defaultExtractionFolder"
                    text: qsTr("Default")
                    enabled: Preferences.extractionFolder !== Preferences.defaultExtractionFolder
                    Accessible.description: Preferences.defaultExtractionFolder
                    onClicked: Preferences.extractionFolder = ""
                }
            }

            FieldLabel { text: encodingBox.Accessible.name }
            ComboBox {
                id: encodingBox
                objectName: "nameEncodingBox"
                Layout.fillWidth: true
                implicitHeight: root.rowHeight
                model: root.encodingLabels
                currentIndex: Preferences.nameEncoding === ""
                              ? 0 : Preferences.nameEncodings.indexOf(Preferences.nameEncoding) + 1
                onActivated: (index) => Preferences.nameEncoding
                                        = index === 0 ? "" : Preferences.nameEncodings[index - 1]
                Accessible.name: qsTr("Names in archives that do not say their encoding")
                Accessible.description: displayText
            }
        }
    }

    // Outside the scrolled part: Close shows at any scale.
    Rectangle {
        id: buttonBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: closeButton.implicitHeight + 24
        color: root.colorSurface
        Rectangle { width: parent.width; height: 1; color: root.colorBorder }

        PlainButton {
            id: closeButton
            objectName: "closeButton"
            anchors.right: parent.right
            anchors.rightMargin: root.contentMargin
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Close")
            onClicked: root.close()
            Keys.onEscapePressed: root.close()
        }
    }
}
