// Zip bundles for the asset tests, made by the installation's 7-Zip.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

namespace ZipTest
{
    /// The 7-Zip of the installation folder (a link to Debian's), else Debian's.
    inline QString SevenZip()
    {
        const QString installed = qEnvironmentVariable("TRAVIK_BIN_DIR") + "/7za";
        return QFileInfo::exists(installed) ? installed : QStringLiteral("/usr/bin/7za");
    }

    /// The bytes of a zip of the files (name inside the archive → content),
    /// stored uncompressed when store is set; empty on failure.
    inline QByteArray Make(const QMap<QString, QByteArray>& files, bool store = false)
    {
        QTemporaryDir dir;
        const QString content = dir.filePath("content");
        for (auto it = files.begin(); it != files.end(); ++it)
        {
            const QString path = content + "/" + it.key();
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly) || f.write(it.value()) != it.value().size())
                return QByteArray();
        }
        const QString zip = dir.filePath("out.zip");
        QProcess p;
        p.setWorkingDirectory(content);
        QStringList args{"a", "-tzip", zip, "-y", "-r", store ? "-mx0" : "-mx5"};
        args << QDir(content).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        p.start(SevenZip(), args);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QByteArray();
        QFile f(zip);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    /// Replaces every occurrence of from by to (of the same length).
    inline QByteArray Patch(QByteArray zip, const QByteArray& from, const QByteArray& to)
    {
        Q_ASSERT(from.size() == to.size());
        for (int at = zip.indexOf(from); at >= 0; at = zip.indexOf(from, at + to.size()))
            zip.replace(at, to.size(), to);
        return zip;
    }
}
