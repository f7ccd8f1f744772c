#pragma once

#include <QByteArray>
#include <QString>

// Replaces a file in one step: a new owner-only file beside it, flushed, renamed over the old
// one, and the folder flushed; a crash leaves the old file or the new one, never a part. False
// when it could not, the old file then being as it was.
bool replaceFileAtomically(const QString &path, const QByteArray &data);
