// What a zip archive holds, as the 7-Zip tool lists it: for tests that check
// the archives the client makes.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

/// The paths of the entries of archive, sorted, as "7za l -slt" lists them
/// with the given tool (the system's by default); empty when it cannot.
inline QStringList ZipArchiveEntries(const QString& archive, const QString& sevenZip = "/usr/bin/7za")
{
    QProcess p;
    p.start(sevenZip, QStringList{"l", "-slt", "-ba", archive});
    p.waitForFinished(60000);
    QStringList entries;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n'))
        if (line.startsWith("Path = ") && line.mid(7).trimmed() != archive)
            entries << line.mid(7).trimmed();
    entries.sort();
    return entries;
}
