// What the user reads when a pack or an extraction fails: which archive, and
// why in words of their language, from the engine's result code and its
// English failure detail (whose few fixed forms name a path or an entry).
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

struct FailureFacts {
    bool pack = false;
    bool change = false; // a change to the archive rather than an extraction
    QString archive; // the archive written (pack) or read (extract)
    int result = 0;
    QString detail;          // nvx::lastFailureDetail() of the call
    bool archiveMissing = false;
    // Extraction only: the password is not what failed (nothing encrypted, or
    // the archive's own check accepts it), so a 2 means damage.
    bool passwordProven = false;
};

class FailureMessage {
    Q_DECLARE_TR_FUNCTIONS(FailureMessage)

  public:
    static QString of(const FailureFacts &facts);
    // Why a single-stream kind (gz, bz2, xz, zst) refuses what it was given.
    static QString ofSingleStream(const QString &dest);
    // The entries an extraction refused for safety, one per line, for the result.
    static QString ofRefusals(const QStringList &lines);

  private:
    static QString reason(const FailureFacts &facts);
    static QString singleStreamText(const QString &extension, const QString &tarName);
};
