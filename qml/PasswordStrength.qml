import QtQuick
import Nuvrel 1.0

// How hard a new master password is to guess, shown while it is typed: four steps and a word.
// The master password guards every package password, so it takes at least eight characters,
// and a weak one is taken only when asked for twice.
Column {
    id: root

    property string password: ""
    readonly property int minimumLength: 8
    readonly property int score: password === "" ? 0 : AppBackend.passwordStrength(password)
    readonly property string verdict: password.length < minimumLength
        ? qsTr("Too short: at least %1 characters").arg(minimumLength)
        : [qsTr("Very weak"), qsTr("Weak"), qsTr("Fair"), qsTr("Strong"), qsTr("Very strong")][score]
    readonly property color stepColor: password.length < minimumLength || score < 2 ? "#d14343"
                                       : score < 3 ? "#e0a030" : "#52c47e"
    // The weak password the user has been warned about once; the same one again is taken.
    property string warnedAbout: ""

    function reset() {
        warnedAbout = ""
    }

    // Empty when `pw` may become the master password; else what to tell the user, who presses
    // `button` again to take a weak one.
    function refusal(pw, button) {
        if (pw.length < minimumLength)
            return qsTr("The master password needs at least %1 characters.").arg(minimumLength)
        if (AppBackend.passwordStrength(pw) >= 3 || warnedAbout === pw)
            return ""
        warnedAbout = pw
        return qsTr("This password is easy to guess. Press “%1” again to use it anyway, or choose a stronger one.").arg(button)
    }

    visible: password !== ""
    spacing: 4
    Accessible.role: Accessible.StaticText
    Accessible.name: qsTr("Password strength: %1").arg(verdict)

    Row {
        width: parent.width
        spacing: 4
        Repeater {
            model: 4
            Rectangle {
                width: (root.width - 3 * 4) / 4
                height: 4
                radius: 2
                color: index < Math.max(1, root.score) && root.password.length >= root.minimumLength
                       ? root.stepColor : (index === 0 ? root.stepColor : "#e2e6ea")
            }
        }
    }
    Text {
        objectName: "strengthText"
        width: parent.width
        text: qsTr("Strength: %1").arg(root.verdict)
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: "#6b7280"
    }
}
