#include "appbackend.h"

#include "settingsstore.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QListView>
#include <QFileInfo>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QTreeView>

const QString AppBackend::passwordAlphabet =
    QStringLiteral("23456789abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ~!@#$%^&*_+=<>?");

AppBackend::AppBackend(QObject *parent)
    : QObject(parent), m_dialogParent(new QWidget(nullptr, Qt::WindowStaysOnTopHint))
{
}

AppBackend::~AppBackend()
{
    delete m_dialogParent;
}

void AppBackend::setMainWindow(QQuickWindow *window)
{
    if (m_mainWindow == window)
        return;
    m_mainWindow = window;
    emit mainWindowChanged();
}

QStringList AppBackend::getOpenFileNames(const QString &caption)
{
    return QFileDialog::getOpenFileNames(m_dialogParent,
                                         caption.isEmpty() ? tr("Select files to pack") : caption,
                                         QString(), tr("All files (*.*)"));
}

QStringList AppBackend::getExistingDirectories(const QString &caption)
{
    QFileDialog dialog(m_dialogParent,
                       caption.isEmpty() ? tr("Select directories to pack") : caption, QString(),
                       QString());
    dialog.setFileMode(QFileDialog::Directory);
    // Qt's own dialog: the native ones cannot select several folders.
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (auto *list = dialog.findChild<QListView *>(QStringLiteral("listView")))
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (auto *tree = dialog.findChild<QTreeView *>())
        tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (dialog.exec() == QDialog::Accepted)
        return dialog.selectedFiles();
    return {};
}

QString AppBackend::getSaveFileName(const QString &caption, const QString &filter)
{
    return QFileDialog::getSaveFileName(
        m_dialogParent, caption.isEmpty() ? tr("Save packed file") : caption, QString(),
        filter.isEmpty() ? tr("nvx pack file (*.nvx);;zip file (*.zip)") : filter);
}

QString AppBackend::getExistingDirectory(const QString &caption, const QString &dir)
{
    return QFileDialog::getExistingDirectory(m_dialogParent,
                                             caption.isEmpty() ? tr("Choose directory") : caption,
                                             dir, QFileDialog::ShowDirsOnly);
}

QString AppBackend::generateRandomPassword() const
{
    QRandomGenerator *random = QRandomGenerator::system();
    QString password;
    password.reserve(16);
    for (int i = 0; i < 16; ++i)
        password.append(
            passwordAlphabet.at(int(random->bounded(quint32(passwordAlphabet.size())))));
    return password;
}

bool AppBackend::isStrongPassword(const QString &pw) const
{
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
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void AppBackend::showMessageBox(const QString &title, const QString &message, const QString &type)
{
    if (type == QLatin1String("warning"))
        QMessageBox::warning(m_dialogParent, title, message);
    else if (type == QLatin1String("critical"))
        QMessageBox::critical(m_dialogParent, title, message);
    else
        QMessageBox::information(m_dialogParent, title, message);
}

bool AppBackend::confirm(const QString &title, const QString &message)
{
    return QMessageBox::question(m_dialogParent, title, message,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

bool AppBackend::fileExists(const QString &path) const
{
    return QFileInfo::exists(path);
}

QString AppBackend::getSetting(const QString &key, const QString &defaultValue) const
{
    return settingsstore::open()->value(key, defaultValue).toString();
}

void AppBackend::setSetting(const QString &key, const QString &value)
{
    settingsstore::openForWriting()->setValue(key, value);
}
