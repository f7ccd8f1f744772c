import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Nuvrel 1.0

// Shows the running operation's progress, one bar for the whole with the stage it is in, and
// lets the user cancel it. Closing it
// only hides it (the main window then shows that work runs), unless closeCancels, where no other
// window would show the work: then closing asks whether to stop. It closes itself when the
// operation reports its end.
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

    readonly property bool twoStage: PackController.twoStage
    readonly property int dialogHeight: Math.ceil(content.implicitHeight) + 2 * content.anchors.margins
    property bool closeCancels: false
    // The archive and action about to run, named before the work starts (the shell-launched
    // flow shows the window first and starts the work once it is drawn).
    property string expectedArchive: ""
    property bool expectedIsPack: false
    readonly property bool named: PackController.isRunning || expectedArchive === ""
    readonly property string archiveName: {
        const path = named ? PackController.currentArchive : expectedArchive
        return path.substring(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1)
    }
    readonly property string actionText: named && PackController.currentIsChange
        ? qsTr("Changing “%1”").arg(archiveName)
        : (named ? PackController.currentIsPack : expectedIsPack)
        ? qsTr("Packing “%1”").arg(archiveName) : qsTr("Extracting “%1”").arg(archiveName)

    // The whole operation as one fraction: a package's two passes are its halves.
    readonly property real progress: twoStage
        ? (PackController.firstProgress + PackController.secondProgress) / 2
        : PackController.firstProgress
    readonly property bool isPack: named ? PackController.currentIsPack : expectedIsPack
    // What is being done now, in the words of the work itself.
    readonly property string stageText: {
        if (twoStage && PackController.firstProgress >= 1)
            return isPack ? qsTr("Encrypting") : qsTr("Extracting")
        if (twoStage)
            return isPack ? qsTr("Compressing") : qsTr("Decrypting")
        return isPack ? qsTr("Compressing") : qsTr("Extracting")
    }

    // The entry being worked on (a property of its own so that a test can set it).
    property string entryName: PackController.currentEntry
    // The detail lines; empty while there is nothing to say.
    readonly property string bytesText: formatProgressBytes(PackController.bytesDone,
                                                            PackController.bytesTotal)
    readonly property string speedText: PackController.bytesPerSecond > 0
        ? formatSpeed(PackController.bytesPerSecond) : ""
    readonly property string timeLeftText: PackController.secondsLeft >= 0
        ? formatTimeLeft(PackController.secondsLeft) : ""

    // 1024-based units, one decimal below 10 ("1.2 GB", "45 MB", "512 B").
    function formatBytes(bytes) {
        const units = ["B", "KB", "MB", "GB", "TB"]
        let value = Math.max(0, bytes)
        let unit = 0
        while (unit < units.length - 1 && value >= 1024) {
            value /= 1024
            ++unit
        }
        let digits = unit === 0 || value >= 10 ? 0 : 1
        // 1023.97 KB would read "1024 KB": that is the next unit's 1.0.
        if (unit < units.length - 1 && Number(value.toFixed(digits)) >= 1024) {
            value /= 1024
            ++unit
            digits = 1
        }
        return value.toFixed(digits) + " " + units[unit]
    }

    function formatProgressBytes(done, total) {
        if (total > 0)
            return qsTr("%1 of %2").arg(formatBytes(Math.min(done, total))).arg(formatBytes(total))
        return done > 0 ? formatBytes(done) : ""
    }

    function formatSpeed(bytesPerSecond) {
        return qsTr("%1/s").arg(formatBytes(bytesPerSecond))
    }

    // Rounded as a person would say it: seconds in tens, then minutes, then hours.
    function formatTimeLeft(seconds) {
        if (seconds < 10)
            return qsTr("A few seconds left")
        if (seconds < 55)
            return qsTr("About %1 seconds left").arg(Math.ceil(seconds / 10) * 10)
        const minutes = Math.round(seconds / 60)
        if (minutes <= 1)
            return qsTr("About a minute left")
        if (minutes < 60)
            return qsTr("About %1 minutes left").arg(minutes)
        const hours = Math.round(seconds / 360) / 10
        if (hours <= 1)
            return qsTr("About an hour left")
        return qsTr("About %1 hours left").arg(hours >= 10 ? Math.round(hours) : hours)
    }

    title: archiveName === "" ? qsTr("Nuvrel") : actionText + " \u2014 " + qsTr("Nuvrel")
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    visible: false
    color: colorSurface
    width: 480
    minimumWidth: 480
    maximumWidth: 480

    function applyFixedSize() {
        maximumHeight = 16777215
        minimumHeight = dialogHeight
        maximumHeight = dialogHeight
        height = dialogHeight
    }

    onDialogHeightChanged: applyFixedSize()
    Component.onCompleted: applyFixedSize()
    // The focus ring shows at once: Return or Escape stops the work from here.
    // Work that ends within a moment shows no window at all: one that flashes up and goes can
    // leave the keyboard with a window that is no longer there.
    readonly property bool pending: showTimer.running
    function showForWork() {
        if (!visible)
            showTimer.restart()
    }
    function finish() {
        showTimer.stop()
        hide()
    }
    Timer {
        id: showTimer
        interval: 400
        onTriggered: if (PackController.isRunning) root.show()
    }

    // Closed, however soon, the keyboard goes back to the window it came from.
    onVisibleChanged: {
        if (visible) {
            cancelButton.forceActiveFocus(Qt.TabFocusReason)
            return
        }
        const back = transientParent ? transientParent : AppBackend.mainWindow
        if (back && back.visible)
            back.requestActivate()
    }

    function askToCancel() {
        if (!PackController.isRunning)
            return
        const isPack = named ? PackController.currentIsPack : expectedIsPack
        const question = isPack ? qsTr("Stop packing “%1”? Nothing of it is kept.")
                                : qsTr("Stop extracting “%1”? Nothing of it is kept.")
        if (AppBackend.confirm(qsTr("Cancel"), question.arg(archiveName)))
            PackController.cancel()
    }

    // The close button hides the window, or (closeCancels) asks to stop the work. A close request
    // while hidden comes from the application shutting down and is let through.
    onClosing: (close) => {
        if (!visible || !PackController.isRunning)
            return
        close.accepted = false
        if (closeCancels)
            askToCancel()
        else
            hide()
    }

    Connections {
        target: PackController
        function onPackSucceeded() { root.finish() }
        function onExtractSucceeded() { root.finish() }
        function onPackFailed() { root.finish() }
        function onExtractFailed() { root.finish() }
        function onSavedPasswordsRejected() { root.finish() }
        function onCancelled() { root.finish() }
    }

    // A line of text cut with "…" where it does not fit, the whole of it shown on hover then.
    component FittedText: Text {
        id: fitted
        font.pixelSize: 12
        color: root.colorTextSecondary
        elide: Text.ElideRight
        // Whether the whole text shows as a tool tip now, and what it says.
        readonly property bool tipShown: ToolTip.visible
        readonly property string tipText: ToolTip.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        HoverHandler { id: fittedHover }
        ToolTip.visible: fitted.truncated && fittedHover.hovered
        ToolTip.text: fitted.text
        ToolTip.delay: 600
    }

    component StageBlock: Column {
        id: block
        property string label
        property real value
        property color accent
        property color textColor
        spacing: 6

        Item {
            width: parent.width
            height: Math.max(header.implicitHeight, percent.implicitHeight)

            Text {
                id: header
                objectName: "stageLabel"
                text: block.label
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: block.textColor
                Accessible.ignored: true // the bar below carries it
            }
            Text {
                id: percent
                objectName: "stagePercent"
                anchors.right: parent.right
                // Whole percents the bar has filled: 100 % only when it is full.
                text: Math.floor(block.value * 100 + 1e-9) + "%"
                font.pixelSize: 12
                font.weight: Font.Medium
                color: block.accent
                Accessible.ignored: true
            }
        }

        ProgressBar {
            id: bar
            objectName: "stageBar"
            width: parent.width
            from: 0
            to: 1
            value: block.value
            // A screen reader hears the stage and reads the bar's value.
            Accessible.role: Accessible.ProgressBar
            Accessible.name: block.label
            Accessible.description: percent.text
            background: Rectangle {
                implicitWidth: 200
                implicitHeight: 6
                color: "#e9ecef"
                radius: 3
            }
            contentItem: Item {
                implicitWidth: 200
                implicitHeight: 6

                Rectangle {
                    width: bar.visualPosition * parent.width
                    height: parent.height
                    radius: 3
                    color: block.accent
                }
            }
        }
    }

    Column {
        id: content
        objectName: "progressContent"
        anchors.fill: parent
        anchors.margins: 24
        spacing: 14

        Keys.onEscapePressed: root.askToCancel()

        Accessible.role: Accessible.Dialog
        Accessible.name: root.actionText

        // The headline: what is done to which archive.
        Text {
            id: headline
            objectName: "headline"
            width: parent.width
            text: root.archiveName === "" ? "" : root.actionText
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: root.colorTextPrimary
            elide: Text.ElideMiddle
            Accessible.role: Accessible.Heading
            Accessible.name: text
            HoverHandler { id: headlineHover }
            ToolTip.visible: headline.truncated && headlineHover.hovered
            ToolTip.text: headline.text
            ToolTip.delay: 600
        }

        // The entry being worked on: a long path keeps its start and its name.
        FittedText {
            id: entryText
            objectName: "entryText"
            width: parent.width
            // Kept when empty, so the window does not jump as the first entry arrives.
            text: root.entryName
            elide: Text.ElideMiddle
            Accessible.name: qsTr("Current item: %1").arg(text)
        }

        StageBlock {
            objectName: "firstStage"
            width: parent.width
            label: root.stageText
            value: root.progress
            accent: root.colorPrimary
            textColor: root.colorTextSecondary
        }

        // Bytes on the left; speed and time left on the right.
        Item {
            objectName: "detailRow"
            width: parent.width
            height: Math.max(bytesLabel.implicitHeight, rateLabel.implicitHeight)

            FittedText {
                id: bytesLabel
                objectName: "bytesText"
                width: Math.min(implicitWidth, parent.width / 2 - 6)
                text: root.bytesText
            }
            FittedText {
                id: rateLabel
                objectName: "rateText"
                anchors.right: parent.right
                width: Math.min(implicitWidth, parent.width - bytesLabel.width - 12)
                horizontalAlignment: Text.AlignRight
                text: [root.speedText, root.timeLeftText].filter(t => t !== "").join(" \u00b7 ")
            }
        }

        Item {
            width: parent.width
            height: 34

            Button {
                id: cancelButton
                objectName: "cancelButton"
                anchors.right: parent.right
                height: 34
                leftPadding: 18
                rightPadding: 18
                text: qsTr("Cancel")
                enabled: PackController.isRunning
                onClicked: PackController.cancel()
                Keys.onReturnPressed: PackController.cancel()
                Keys.onEnterPressed: PackController.cancel()
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.description: qsTr("Stops the operation; nothing of it is kept.")
                Accessible.onPressAction: PackController.cancel()
                background: Rectangle {
                    radius: 8
                    color: cancelButton.hovered ? root.colorHoverBg : root.colorSurface
                    border.width: cancelButton.visualFocus ? 2 : 1
                    border.color: cancelButton.visualFocus ? root.colorPrimary : root.colorBorder
                }
                contentItem: Text {
                    text: cancelButton.text
                    color: root.colorTextPrimary
                    font.pixelSize: 13
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
    }
}
