// The program's command line: which launch mode it selects and the destination names that the
// shell-launched operations write to. Pure decisions, no windows.
#pragma once

#include <QString>
#include <QStringList>

struct LaunchRequest {
    enum Mode {
        Window,       // the desktop window
        Quit,         // nothing to do: end at once with exit code 0
        Extract,      // one archive into a new folder (the one-argument form, "-x")
        ExtractBatch, // "-xc" / "-xs"
        Pack,         // "-p", "-z", "-pk"
        Browse,       // an archive window of its own ("--open", the one-argument form)
    };

    Mode mode = Window;
    QString folder;           // D, trimmed; for the one-argument form the archive's own folder
    QString archive;          // Extract, Browse
    QStringList archives;     // ExtractBatch
    bool subfolder = false;   // ExtractBatch: each archive into its own folder ("-xs")
    QStringList files;        // Pack
    QString extension;        // Pack: ".nvx", ".zip" or E of "-pk"
    bool askPassword = false; // Pack
};

// `arguments` as the application object leaves them, the program's path first.
LaunchRequest parseCommandLine(const QStringList &arguments);

// folder + "/" + the archive's complete base name, with " (n)" added while a directory of that
// path exists. A plain file of the same name does not count as taken.
QString uniqueExtractDir(const QString &folder, const QString &archive);

// The first free path "folder/name extension", "folder/name (1)extension", ... An empty folder
// stands for the home directory; an empty name for the folder's own name.
QString uniquePackagePath(const QString &folder, const QString &name, const QString &extension);

// Where a request's operation writes: the new folder of Extract, the new archive of Pack.
QString extractDestination(const LaunchRequest &request);
QString packDestination(const LaunchRequest &request);

// The package name the pack forms derive from their paths: the single path's complete base
// name, or empty for several paths.
QString packageNameFor(const QStringList &files);
