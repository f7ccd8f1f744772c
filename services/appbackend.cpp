/*
 * Carries out the requests of the QML screens on Qt Widgets dialogs and the settings store. Every
 * chooser and message box goes through runDialog. runDialog picks an owner window, makes the
 * dialog transient for it and keeps it centred with a DialogPlacer until the user touches it. It
 * then runs the dialog modally and gives the keyboard back to the owner. Choosers open in
 * startFolder, and an accepted choice stores a folder through rememberFolder under lastFolderKey,
 * in the same store that getSetting and setSetting use.
 */
#include "appbackend.h"

#include "settingsstore.h"
#include "windowplacement.h"

#include <cmath>
#include <memory>

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>

#include <zxcvbn.h>
#include <QTreeView>
#include <QWindow>

// generateRandomPassword draws from this string uniformly, using its size as the bound, so adding
// or removing characters changes the range without other edits.
const QString AppBackend::passwordAlphabet =
    QStringLiteral("23456789abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ~!@#$%^&*_+=<>?");

namespace {

// Keeps a dialog over the centre of its owner, inside the owner's screen, while it settles: a
// chooser grows once its folder is read. Once the user has touched it, it stays where it is.
class DialogPlacer : public QObject {
  public:
    // adjustSize runs first so that frameGeometry already has the dialog's size at the first
    // placement. The filter is installed afterwards, so only later Show and Resize events place
    // the dialog again.
    DialogPlacer(QDialog *dialog, QWindow *owner) : m_dialog(dialog), m_owner(owner)
    {
        dialog->adjustSize();
        place();
        dialog->installEventFilter(this);
    }

    // Only watches and never consumes an event. Any mouse press, key press or title-bar press sets
    // m_touched for good, after which Resize and Show no longer move the dialog, so a later resize
    // does not undo the user's drag.
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::KeyPress:
        case QEvent::NonClientAreaMouseButtonPress:
            m_touched = true;
            break;
        case QEvent::Resize:
        case QEvent::Show:
            if (!m_touched)
                place();
            break;
        default:
            break;
        }
        return false;
    }

  private:
    // Centres the frame's size on the owner's centre, then lets centredInside pull it into the
    // available area of the owner's screen. When the owner has been destroyed, the QPointer reads
    // null and the dialog stays where it is.
    void place()
    {
        if (!m_owner)
            return;
        QRect frame(QPoint(), m_dialog->frameGeometry().size());
        frame.moveCenter(m_owner->geometry().center());
        if (QScreen *screen = m_owner->screen())
            frame = windowplacement::centredInside(frame.size(), frame.center(),
                                                   screen->availableGeometry());
        // Moves only when the position really changes.
        if (m_dialog->pos() != frame.topLeft())
            m_dialog->move(frame.topLeft());
    }

    QDialog *m_dialog;
    // The owner may close while the dialog is still open. place then returns early instead of
    // reading a dangling pointer.
    QPointer<QWindow> m_owner;
    bool m_touched = false;
};

// Empty for no choice: QFileInfo would make the working directory of it.
QString folderHolding(const QString &path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
}

} // namespace

const QString AppBackend::lastFolderKey = QStringLiteral("dialogs/lastFolder");

AppBackend::AppBackend(QObject *parent) : QObject(parent) {}

AppBackend::~AppBackend() = default;

void AppBackend::setMainWindow(QQuickWindow *window)
{
    // If the same window is set again, no signal is sent, so bindings on mainWindow are not
    // evaluated again.
    if (m_mainWindow == window)
        return;
    m_mainWindow = window;
    emit mainWindowChanged();
}

void AppBackend::placeWindow(QQuickWindow *window)
{
    // At most one WindowPlacement per window: finding one as a direct child means placement was
    // already set up, so calling this on every show adds nothing.
    if (window && !window->findChild<WindowPlacement *>(QString(), Qt::FindDirectChildrenOnly))
        new WindowPlacement(window);
}

// With neither a visible focus window nor a visible main window, this returns nullptr, and
// runDialog then runs the dialog with no transient parent and no placer.
QWindow *AppBackend::dialogOwner() const
{
    // A dialog asked for from one of our dialogs belongs to that one.
    if (QWindow *focus = QGuiApplication::focusWindow(); focus && focus->isVisible())
        return focus;
    if (m_mainWindow && m_mainWindow->isVisible())
        return m_mainWindow;
    return nullptr;
}

int AppBackend::runDialog(QDialog &dialog)
{
    QPointer<QWindow> owner = dialogOwner();
    std::unique_ptr<DialogPlacer> placer;
    if (owner) {
        // Transient for the owner: the window manager keeps it above that window. It has no
        // parent widget, so it is placed here.
        dialog.winId();
        dialog.windowHandle()->setTransientParent(owner);
        placer = std::make_unique<DialogPlacer>(&dialog, owner);
    }
    // exec blocks in a nested event loop. The placer lives through it and is destroyed before the
    // owner is activated again.
    const int result = dialog.exec();
    placer.reset();
    // The owner may have closed during exec; the QPointer then reads null and nothing is
    // activated.
    if (owner && owner->isVisible())
        owner->requestActivate();
    return result;
}

QString AppBackend::startFolder() const
{
    // A remembered folder that was deleted, or is no longer a folder, falls back to home: if
    // "/tmp/x" was removed, the chooser opens in QDir::homePath().
    const QString last = getSetting(lastFolderKey);
    return !last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath();
}

void AppBackend::rememberFolder(const QString &folder)
{
    // An empty folder means nothing usable was chosen, and it is not stored. cleanPath removes "."
    // and ".." parts and a trailing separator, so one folder is always stored the same way.
    if (!folder.isEmpty())
        setSetting(lastFolderKey, QDir::cleanPath(folder));
}

QStringList AppBackend::getOpenFileNames(const QString &caption)
{
    QFileDialog dialog(nullptr, caption.isEmpty() ? tr("Select files to pack") : caption,
                       startFolder(), tr("All files (*.*)"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    if (runDialog(dialog) != QDialog::Accepted)
        return {};
    // The folder of the first chosen file is remembered for the whole choice.
    const QStringList chosen = dialog.selectedFiles();
    rememberFolder(folderHolding(chosen.value(0)));
    return chosen;
}

QStringList AppBackend::getExistingDirectories(const QString &caption)
{
    QFileDialog dialog(nullptr, caption.isEmpty() ? tr("Select directories to pack") : caption,
                       startFolder(), QString());
    dialog.setFileMode(QFileDialog::Directory);
    // Qt's own dialog: the native ones cannot select several folders.
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // Both views are found at run time inside the dialog. When a lookup finds nothing, it returns
    // null and that view keeps its own selection mode.
    if (auto *list = dialog.findChild<QListView *>(QStringLiteral("listView")))
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (auto *tree = dialog.findChild<QTreeView *>())
        tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (runDialog(dialog) != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    // The folder they were chosen in, where the next ones are likely to be.
    rememberFolder(folderHolding(chosen.value(0)));
    return chosen;
}

QString AppBackend::getSaveFileName(const QString &caption, const QString &filter)
{
    QFileDialog dialog(nullptr, caption.isEmpty() ? tr("Save packed file") : caption,
                       startFolder(),
                       filter.isEmpty() ? tr("nvx pack file (*.nvx);;zip file (*.zip)") : filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (runDialog(dialog) != QDialog::Accepted)
        return {};
    // value(0) gives an empty string for an empty list, and folderHolding then yields no folder to
    // remember.
    const QString chosen = dialog.selectedFiles().value(0);
    rememberFolder(folderHolding(chosen));
    return chosen;
}

QString AppBackend::getOpenFileName(const QString &caption, const QString &filter)
{
    QFileDialog dialog(nullptr, caption, startFolder(), filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (runDialog(dialog) != QDialog::Accepted)
        return {};
    const QString chosen = dialog.selectedFiles().value(0);
    rememberFolder(folderHolding(chosen));
    return chosen;
}

QString AppBackend::getExistingDirectory(const QString &caption, const QString &dir)
{
    // An explicit dir overrides the remembered start folder, but the folder chosen here is still
    // remembered.
    QFileDialog dialog(nullptr, caption.isEmpty() ? tr("Choose directory") : caption,
                       dir.isEmpty() ? startFolder() : dir);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (runDialog(dialog) != QDialog::Accepted)
        return {};
    const QString chosen = dialog.selectedFiles().value(0);
    // The chosen folder itself is stored, not the folder holding it, so the next chooser opens
    // inside it; getExistingDirectories stores the parent instead.
    rememberFolder(chosen);
    return chosen;
}

QString AppBackend::generateRandomPassword() const
{
    // Draws from the operating system's random source. bounded(n) gives 0 to n-1 with equal
    // chance, so with 71 characters, 16 of them carry about 16 × 6.15 ≈ 98 bits.
    QRandomGenerator *random = QRandomGenerator::system();
    QString password;
    password.reserve(16);
    for (int i = 0; i < 16; ++i)
        password.append(
            passwordAlphabet.at(int(random->bounded(quint32(passwordAlphabet.size())))));
    return password;
}

int AppBackend::passwordStrength(const QString &pw) const
{
    if (pw.isEmpty())
        return 0;
    const QByteArray utf8 = pw.toUtf8();
    // Passes no user dictionary and asks for no match list: only the entropy total is used.
    const double bits = ZxcvbnMatch(utf8.constData(), nullptr, nullptr);
    // zxcvbn's score bands (1e3, 1e6, 1e8 and 1e10 guesses) as bits of entropy.
    const double bands[] = {std::log2(1e3), std::log2(1e6), std::log2(1e8), std::log2(1e10)};
    int score = 0;
    for (const double band : bands)
        score += bits >= band ? 1 : 0;
    return score;
}

bool AppBackend::isStrongPassword(const QString &pw) const
{
    // Under 8 characters, a password fails whatever its mix. Each character counts in one class
    // only, and characters with no case or digit value, such as CJK, count as other. "abcDEF12"
    // has three classes and passes; "abcdefgh" has one and fails.
    if (pw.size() < 8)
        return false;
    bool lower = false, upper = false, digit = false, other = false;
    for (const QChar c : pw) {
        if (c.isLower())
            lower = true;
        else if (c.isUpper())
            upper = true;
        else if (c.isDigit())
            digit = true;
        else
            other = true;
    }
    return int(lower) + int(upper) + int(digit) + int(other) >= 3;
}

void AppBackend::copyToClipboard(const QString &text)
{
    // Sets the system clipboard explicitly, not the X11 selection.
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void AppBackend::showMessageBox(const QString &title, const QString &message, const QString &type)
{
    // Any type other than "warning" or "critical", including the default "info" or a misspelling,
    // shows the information icon.
    QMessageBox::Icon icon = QMessageBox::Information;
    if (type == QLatin1String("warning"))
        icon = QMessageBox::Warning;
    else if (type == QLatin1String("critical"))
        icon = QMessageBox::Critical;
    QMessageBox box(icon, title, message, QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    runDialog(box);
}

bool AppBackend::confirm(const QString &title, const QString &message)
{
    QMessageBox box(QMessageBox::Question, title, message, QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    runDialog(box);
    // Any way of closing the box other than pressing Yes, including Escape or the window's close
    // button, counts as no.
    return box.clickedButton() == box.button(QMessageBox::Yes);
}

int AppBackend::choose(const QString &title, const QString &message, const QStringList &answers)
{
    // Cancel comes from the standard buttons, and each answer is added after it. indexOf finds the
    // pressed button's place among the answers only, so Cancel, which is not in that list, gives
    // -1. With answers ["Replace", "Keep"], pressing Keep returns 1; with no answers, the only
    // result is -1.
    QMessageBox box(QMessageBox::Question, title, message, QMessageBox::Cancel);
    QList<QAbstractButton *> buttons;
    for (const QString &answer : answers)
        buttons.append(box.addButton(answer, QMessageBox::AcceptRole));
    if (!buttons.isEmpty())
        box.setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
    box.setEscapeButton(QMessageBox::Cancel);
    runDialog(box);
    return int(buttons.indexOf(box.clickedButton()));
}

bool AppBackend::fileExists(const QString &path) const
{
    return QFileInfo::exists(path);
}

QString AppBackend::getSetting(const QString &key, const QString &defaultValue) const
{
    // Opens the store on each call. Values come back as strings, with defaultValue when the key is
    // absent.
    return settingsstore::open()->value(key, defaultValue).toString();
}

void AppBackend::setSetting(const QString &key, const QString &value)
{
    settingsstore::openForWriting()->setValue(key, value);
}
