import QtQuick
import QtQuick.Controls
import Nuvrel 1.0

// Offers a newer version and follows its download. Escape closes it, also during a download,
// which then carries on: the installer still starts when it ends.
Dialog {
    id: root

    property string versionName: ""
    property string notes: ""
    property string downloadUrl: ""
    property bool downloading: false
    property real progress: 0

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

    readonly property int contentMargin: 22

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 420
    padding: 0
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape

    function present(version, releaseNotes, url) {
        versionName = version
        notes = releaseNotes
        downloadUrl = url
        downloading = false
        progress = 0
        open()
    }

    function later() {
        close()
    }

    function update() {
        if (downloading)
            return
        downloading = true
        progress = 0
        Updater.downloadAndInstall(downloadUrl)
    }

    // Return presses the focused button, else the default one, Update.
    function activateDefault() {
        if (laterButton.activeFocus && laterButton.visible)
            later()
        else if (updateButton.enabled)
            update()
    }

    onOpened: updateButton.forceActiveFocus()

    Connections {
        target: Updater
        // An unknown total (0 or less) leaves the bar where it is.
        function onDownloadProgress(received, total) {
            if (total > 0)
                root.progress = Math.min(1, Math.max(0, received / total))
        }
        function onDownloadFinished(filePath) {
            root.close()
        }
        function onDownloadFailed(message) {
            root.downloading = false
            if (root.opened)
                updateButton.forceActiveFocus()
        }
    }

    background: Rectangle {
        color: root.colorSurface
        radius: 12
        border.width: 1
        border.color: root.colorBorder
    }

    component DialogButton: Button {
        id: control
        property color baseColor
        property color hoverColor
        property color disabledColor: baseColor
        property color textColor
        property int textWeight: Font.Normal
        property bool bordered: false

        height: 34
        leftPadding: 6
        rightPadding: 6
        font.pixelSize: 14
        Accessible.role: Accessible.Button
        Accessible.name: text
        background: Rectangle {
            radius: 8
            color: !control.enabled ? control.disabledColor
                   : control.hovered ? control.hoverColor : control.baseColor
            border.width: control.bordered ? 1 : 0
            border.color: root.colorBorder
            Behavior on color { ColorAnimation { duration: 120 } }

            DesktopVaultPage.FocusRing { control: control }
        }
        contentItem: Text {
            text: control.text
            font.pixelSize: 14
            font.weight: control.textWeight
            color: control.textColor
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            // A longer translation shrinks a little rather than overflow the fixed width.
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 10
        }
    }

    contentItem: Column {
        spacing: 0
        Accessible.role: Accessible.Dialog
        Accessible.name: titleText.text
        Accessible.description: root.downloading ? progressText.text : root.notes
        Keys.onReturnPressed: root.activateDefault()
        Keys.onEnterPressed: root.activateDefault()

        Column {
            x: root.contentMargin
            width: parent.width - 2 * root.contentMargin
            topPadding: root.contentMargin
            bottomPadding: root.contentMargin
            spacing: 10

            Text {
                id: titleText
                objectName: "titleText"
                Accessible.role: Accessible.Heading
                Accessible.name: text
                width: parent.width
                text: qsTr("New version %1 available").arg(root.versionName)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: root.colorTextPrimary
            }

            Flickable {
                id: notesArea
                objectName: "notesArea"
                width: parent.width
                height: Math.min(notesText.implicitHeight, 160)
                visible: root.notes !== ""
                clip: true
                contentWidth: width
                contentHeight: notesText.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                Text {
                    id: notesText
                    objectName: "notesText"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    width: root.width - 44
                    text: root.notes
                    // Text from the server: never interpreted as markup.
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: root.colorTextSecondary
                }
            }

            Column {
                objectName: "progressBlock"
                width: parent.width
                spacing: 6
                visible: root.downloading

                Text {
                    id: progressText
                    objectName: "progressText"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: qsTr("Downloading… %1%").arg(Math.round(root.progress * 100))
                    font.pixelSize: 12
                    color: root.colorTextSecondary
                }

                Rectangle {
                    objectName: "progressTrack"
                    Accessible.role: Accessible.ProgressBar
                    Accessible.name: qsTr("Download progress")
                    Accessible.description: progressText.text
                    width: parent.width
                    height: 6
                    radius: 3
                    color: "#e9ecef"

                    Rectangle {
                        objectName: "progressFill"
                        width: parent.width * root.progress
                        height: parent.height
                        radius: 3
                        color: root.colorPrimary
                        Behavior on width { NumberAnimation { duration: 150 } }
                    }
                }
            }
        }

        Rectangle {
            width: parent.width
            height: 1
            color: root.colorBorder
        }

        Item {
            width: parent.width
            height: 34 + 2 * 12

            Row {
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                DialogButton {
                    id: laterButton
                    objectName: "laterButton"
                    width: 88
                    visible: !root.downloading
                    text: qsTr("Later")
                    Accessible.description: qsTr("Closes this message; the next check offers the update again")
                    baseColor: root.colorSurface
                    hoverColor: "#f5f7fa"
                    textColor: root.colorTextSecondary
                    bordered: true
                    onClicked: root.later()
                }

                DialogButton {
                    id: updateButton
                    objectName: "updateButton"
                    width: 96
                    enabled: !root.downloading
                    text: root.downloading ? qsTr("Downloading…") : qsTr("Update")
                    Accessible.description: qsTr("Downloads the new version and starts its installer")
                    baseColor: root.colorPrimary
                    hoverColor: root.colorPrimaryHover
                    disabledColor: "#9ca3af"
                    textColor: "white"
                    textWeight: Font.Medium
                    onClicked: root.update()
                }
            }
        }
    }
}
