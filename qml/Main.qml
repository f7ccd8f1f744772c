import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Window
import Nuvrel 1.0

// The desktop window: everything inside it is MainWindow.
Window {
    id: root

    // The designed sizes; placeWindow fits both into the screen at any scale and brings back
    // the size and place of the last run.
    width: 860
    height: 520
    minimumWidth: 640
    minimumHeight: 400
    visible: true
    title: qsTr("Nuvrel")
    color: "#f0f2f5"

    Material.theme: Material.Light
    Material.accent: "#5b7fe2"

    MainWindow {
        id: mainWindow
        objectName: "mainWindow"
        anchors.fill: parent
    }

    // A running operation is cancelled before the window goes, so its temporary files are
    // removed and no worker outlives the program.
    onClosing: (close) => {
        if (!mainWindow.confirmClose()) {
            close.accepted = false
            return
        }
        mainWindow.shutDown()
    }

    Component.onCompleted: {
        AppBackend.placeWindow(root)
        AppBackend.mainWindow = root
        UserData.load()
        Library.load()
    }
    Component.onDestruction: UserData.save()
}
