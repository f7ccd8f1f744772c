import QtQuick

// A square badge naming a file's type by its extension; packages show the product logo.
Item {
    id: root

    property string ext: ""
    property int size: 30

    readonly property string lowerExt: ext.toLowerCase()
    readonly property var kind: kindOf(lowerExt)
    readonly property string label: kind.label
    readonly property color badgeColor: kind.color

    function kindOf(e) {
        // Theme exists only in the touch layout; the package badge never draws its colour.
        if (e === "nvx")
            return { label: "NVX", color: (typeof Theme !== "undefined" && Theme) ? Theme.accent : "#007aff" }
        const table = [
            [["zip"], "ZIP", "#7d8590"],
            [["rar"], "RAR", "#9b59d0"],
            [["7z"], "7Z", "#7d8590"],
            [["pdf"], "PDF", "#ff3b30"],
            [["doc", "docx"], "DOC", "#2b6cff"],
            [["xls", "xlsx", "csv"], "XLS", "#1f9e55"],
            [["ppt", "pptx"], "PPT", "#e8682c"],
            [["txt", "md", "rtf", "log"], "TXT", "#8e8e93"],
            [["jpg", "jpeg", "png", "gif", "heic", "webp", "bmp"], "IMG", "#34c759"],
            [["mp4", "mov", "avi", "mkv", "m4v"], "VID", "#ff2d55"],
            [["mp3", "wav", "m4a", "flac", "aac"], "AUD", "#ff9500"]
        ]
        for (const row of table) {
            if (row[0].indexOf(e) >= 0)
                return { label: row[1], color: row[2] }
        }
        if (e === "")
            return { label: "\u00b7\u00b7\u00b7", color: "#8e8e93" }
        return { label: e.toUpperCase().substring(0, 4), color: "#8e8e93" }
    }

    implicitWidth: size
    implicitHeight: size

    Image {
        anchors.fill: parent
        visible: root.lowerExt === "nvx"
        source: visible ? "qrc:/Nuvrel/LOGO.png" : ""
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
    }

    Rectangle {
        objectName: "badge"
        anchors.fill: parent
        visible: root.lowerExt !== "nvx"
        radius: root.size * 0.22
        color: root.badgeColor

        Text {
            objectName: "badgeLabel"
            anchors.centerIn: parent
            text: root.label
            color: "white"
            font.bold: true
            font.pixelSize: root.size * (root.label.length >= 4 ? 0.26 : 0.32)
        }
    }
}
