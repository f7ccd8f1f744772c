import QtQuick
import Nuvrel 1.0

// The main window's ways into archive windows: the chooser, dropped archives and the recent
// archives (the last ten opened, newest first), each archive in a window of its own.
QtObject {
    id: opener

    property var recent: []
    // The archive windows open now.
    property var windows: []
    // Every kind the engine reads, by the names it recognises them by.
    readonly property string filter: qsTr("Archives")
        + " (*.nvx *.zip *.7z *.rar *.tar *.tar.gz *.tgz *.tar.bz2 *.tbz2 *.tbz *.tar.xz *.txz"
        + " *.tar.zst *.tzst *.gz *.bz2 *.xz *.zst);;" + qsTr("All files") + " (*)"
    readonly property string recentKey: "recent/archives"

    function refresh() {
        try {
            recent = JSON.parse(AppBackend.getSetting(recentKey, "[]"))
        } catch (e) {
            recent = []
        }
    }

    function open(path) {
        const window = windowComponent.createObject(null)
        windows = windows.concat([window])
        window.closing.connect(() => windows = windows.filter(w => w !== window))
        window.openArchive(path)
        refresh()
        return window
    }

    function choose() {
        const path = AppBackend.getOpenFileName(qsTr("Open archive"), filter)
        if (path !== "")
            open(path)
    }

    function clearRecent() {
        AppBackend.setSetting(recentKey, "[]")
        refresh()
    }

    property Component windowComponent: Component {
        ArchiveWindow {
            // Gone with its copies once closed.
            onClosing: destroy(100)
        }
    }

    Component.onCompleted: refresh()
}
