// Shows one of the desktop dialogs as the program would, with sample contents, and saves a
// picture of it once it is rendered, for a person to look at (see preview_dialogs.sh):
//
//     dialog_preview about|passwords|nopasswords|pack|unlock|add|update|downloading|master|contents|overwrite zh|en PNG
//
// contents lists the archive named by NUVREL_PREVIEW_ARCHIVE.
//
// It runs in a throw-away home, so the sample passwords never reach anyone's own store.

#include "qmlregistration.h"
#include "userdataexposer.h"

#include <QApplication>
#include <QImage>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>

namespace {

// The update dialog is a popup: it needs a window around it.
const QByteArray updateHost = R"(
import QtQuick
import QtQuick.Window
import Nuvrel 1.0
Window {
    property alias dialog: dialog
    width: 560; height: 380; color: "#f0f2f5"
    UpdateDialog { id: dialog }
}
)";

// The release notes handed to the update dialog's present call, one bullet per line, so the
// preview shows a notes text of several lines.
const QString sampleNotes =
    QStringLiteral("• Packages open faster when the vault holds many items.\n"
                   "• The password manager keeps its order after a restart.\n"
                   "• Fixed: a long file name no longer hides the Extract button.");

} // namespace

int main(int argc, char **argv)
{
    // Static, so the temporary folder is removed only after main returns, once the application and
    // engine are gone.
    static QTemporaryDir home;
    const QByteArray path = home.path().toUtf8();
    // HOME and the XDG folders point into the temporary folder before the application is built, so
    // the sample store and any settings land there.
    qputenv("HOME", path);
    qputenv("XDG_CONFIG_HOME", path + "/.config");
    qputenv("XDG_DATA_HOME", path + "/.local/share");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nuvrel"));
    QApplication::setApplicationVersion(QStringLiteral("2.4.9.51"));
    const QStringList arguments = QApplication::arguments();
    // Exactly three arguments must follow the program name: the dialog, the language and the
    // output PNG path. Any other count prints the usage and exits with 2.
    if (arguments.size() != 4) {
        qWarning("usage: dialog_preview about|passwords|nopasswords|pack|unlock|add|update|downloading|master|contents|overwrite zh|en PNG");
        return 2;
    }
    const QString which = arguments.at(1), output = arguments.at(3);

    QTranslator translator;
    // Only "zh" changes anything; any other language argument keeps the default locale and the
    // untranslated texts. A translation that fails to load only warns and is still installed.
    if (arguments.at(2) == QLatin1String("zh")) {
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        if (!translator.load(QStringLiteral(NUVREL_QM_FILE)))
            qWarning("Cannot load " NUVREL_QM_FILE);
        QApplication::installTranslator(&translator);
    }

    // "nopasswords" is not among these, so its dialog opens on an empty store.
    if (which == QLatin1String("passwords") || which == QLatin1String("pack")
        || which == QLatin1String("unlock")) {
        UserDataExposer passwords;
        passwords.load();
        // The pack dialog opens on a generated password, the unlock one on the long name.
        passwords.setLastIndex(which == QLatin1String("unlock") ? 3 : 0);
        // Every sample name gets the same password. One name is non-ASCII and one is long, so the
        // preview shows how both are laid out.
        for (const QString &name : {QStringLiteral("Work"), QStringLiteral("家庭照片"),
                                    QStringLiteral("Backups on the external drive, 2024 and later"),
                                    QStringLiteral("Tax")})
            passwords.addPassword(name, QStringLiteral("secret"));
    }
    // Types are registered before the engine loads any document, so the dialogs can resolve the
    // module's types and singletons.
    registerQmlTypes(&app);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/")); // the module's documents by type name
    QQuickWindow *window = nullptr;
    QObject *root = nullptr;
    // The update dialog is wrapped in the inline host document. create returns the host Window,
    // and the dialog is reached through the host's dialog alias.
    if (which == QLatin1String("update") || which == QLatin1String("downloading")) {
        QQmlComponent component(&engine);
        component.setData(updateHost, QUrl(QStringLiteral("qrc:/preview/Host.qml")));
        root = component.create();
        if (!root) {
            qWarning().noquote() << component.errorString();
            return 1;
        }
        auto *dialog = qvariant_cast<QObject *>(root->property("dialog"));
        QMetaObject::invokeMethod(dialog, "present", Q_ARG(QVariant, QStringLiteral("2.5.0.0")),
                                  Q_ARG(QVariant, sampleNotes),
                                  Q_ARG(QVariant, QStringLiteral("https://example.invalid/x")));
        if (which == QLatin1String("downloading")) {
            // "downloading" shows the same dialog partway through a download, with progress 0.42.
            dialog->setProperty("downloading", true);
            dialog->setProperty("progress", 0.42);
        }
    } else {
        // Any name not matched here falls through to PreferenceDialog, "passwords" and
        // "nopasswords" included. "settings" and "progress" are accepted although the usage text
        // does not list them.
        const QString document = which == QLatin1String("about")    ? QStringLiteral("AboutDialog")
                                 : which == QLatin1String("master") ? QStringLiteral("ChangeMasterPasswordDialog")
                                 : which == QLatin1String("contents") ? QStringLiteral("ContentsDialog")
                                 : which == QLatin1String("pack") || which == QLatin1String("unlock")
                                     ? QStringLiteral("PasswordDialog")
                                 : which == QLatin1String("add") ? QStringLiteral("AddPasswordDialog")
                                 : which == QLatin1String("settings") ? QStringLiteral("SettingsDialog")
                                 : which == QLatin1String("progress") ? QStringLiteral("ProgressDialog")
                                 : which == QLatin1String("overwrite") ? QStringLiteral("OverwriteDialog")
                                                                    : QStringLiteral("PreferenceDialog");
        QQmlComponent component(&engine,
                                QUrl(QStringLiteral("qrc:/Nuvrel/qml/%1.qml").arg(document)));
        root = component.create();
        if (!root) {
            qWarning().noquote() << component.errorString();
            return 1;
        }
    }
    // The created root must itself be a QQuickWindow, as the host is. Otherwise the program exits
    // with 1 and saves no picture.
    window = qobject_cast<QQuickWindow *>(root);
    if (!window)
        return 1;
    if (which == QLatin1String("progress")) {
        root->setProperty("expectedArchive", QStringLiteral("Quarterly figures.nvx"));
        root->setProperty("expectedIsPack", true);
        root->setProperty("entryName", QStringLiteral("figures/2026/summary.xlsx"));
    }
    if (which == QLatin1String("overwrite")) {
        // Adding a file whose name the archive already holds.
        root->setProperty("archiveName", QStringLiteral("年度报告.zip"));
        QMetaObject::invokeMethod(root, "ask", Q_ARG(QVariant, QStringLiteral("报告/正文.docx")));
    }
    if (which == QLatin1String("unlock")) {
        root->setProperty("isForPack", false);
        root->setProperty("promptName", QStringLiteral("Quarterly report for the board, final version.nvx"));
    }
    if (which == QLatin1String("contents")) {
        const QString archive = qEnvironmentVariable("NUVREL_PREVIEW_ARCHIVE");
        // openPackage gets the archive path, its last path part as the name, and an empty string.
        // For example "/tmp/a/b.nvx" gives the name "b.nvx".
        QMetaObject::invokeMethod(root, "openPackage", Q_ARG(QVariant, archive),
                                  Q_ARG(QVariant, archive.section(QLatin1Char('/'), -1)),
                                  Q_ARG(QVariant, QString()));
        // Two folders opened and two files chosen, the last one current.
        QTimer::singleShot(700, &app, [root] {
            // This runs at 700 ms, after openPackage has had time to fill the list and before the
            // grab at 1500 ms. Rows 0 and 1 are expanded first, then rows 3 and 5 are toggled.
            for (int row : {0, 1})
                QMetaObject::invokeMethod(root, "setExpanded", Q_ARG(QVariant, row),
                                          Q_ARG(QVariant, true));
            for (int row : {3, 5})
                QMetaObject::invokeMethod(root, "toggleSelected", Q_ARG(QVariant, row));
            // The current row moves to 5 only if a child named contentsList exists.
            if (QObject *list = root->findChild<QObject *>(QStringLiteral("contentsList")))
                list->setProperty("currentIndex", 5);
        });
    }
    window->show();
    // One row selected, to show its look (after the showing, which clears the selection).
    QTimer::singleShot(500, &app, [root] {
        // This runs at 500 ms for every dialog. Lists with fewer than two rows, or dialogs without
        // a passwordList child, keep their state.
        QObject *list = root->findChild<QObject *>(QStringLiteral("passwordList"));
        if (list && list->property("count").toInt() > 1)
            list->setProperty("currentIndex", 1);
        // Filled in, with a confirmation that differs: the message under the fields.
        if (root->findChild<QObject *>(QStringLiteral("newField"))) {
            // Only documents with a newField child reach this. Each field gets its own object name
            // as its text, so the confirmation differs from the new password and submit shows the
            // mismatch message.
            for (const char *field : {"currentField", "newField", "confirmField"})
                root->findChild<QObject *>(QLatin1String(field))->setProperty("text", QLatin1String(field));
            QMetaObject::invokeMethod(root, "submit");
        }
    });

    // The picture is taken last, after both earlier timers have fired. The lambda captures window
    // and output by reference, which is safe because they live until exec returns.
    QTimer::singleShot(1500, &app, [&] {
        const QImage picture = window->grabWindow();
        // The exit code is 0 only when the PNG was written; a failed save gives 1.
        QApplication::exit(picture.save(output) ? 0 : 1);
    });
    return QApplication::exec();
}
