// Shared pieces of the rendering preparation tests: an installation folder
// holding a copy of the client's media, and a plug-in on a framework.
#pragma once

#include "RenderTestSupport.h"
#include "TravikPlugin.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

namespace RenderingTest
{
    /// Copies a folder tree.
    inline bool CopyTree(const QString& from, const QString& to)
    {
        QDir().mkpath(to);
        QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
        {
            const QString path = it.next();
            const QString target = to + "/" + QDir(from).relativeFilePath(path);
            if (it.fileInfo().isDir())
                QDir().mkpath(target);
            else if (!QFile::copy(path, target))
                return false;
        }
        return true;
    }

    /// An installation folder with the repository's media (DARIZI_INSTALL_DIR
    /// points at it while it lives); withOrvanite false leaves out the
    /// client's media root.
    class Installation
    {
    public:
        explicit Installation(bool withOrvanite = true)
        {
            CopyTree(QString(TRAVIK_MEDIA_DIR), Media());
            if (!withOrvanite)
                QDir(Media() + "orvanite").removeRecursively();
            qputenv("DARIZI_INSTALL_DIR", dir.path().toLocal8Bit());
        }
        ~Installation() { qunsetenv("DARIZI_INSTALL_DIR"); }
        QString Media() const { return dir.path() + "/media/"; }
        QString Root() const { return QDir(dir.path() + "/media/orvanite").absolutePath(); }
        void Write(const QString& relative, const QByteArray& bytes) const
        {
            QDir().mkpath(QFileInfo(Media() + relative).absolutePath());
            QFile f(Media() + relative);
            f.open(QIODevice::WriteOnly);
            f.write(bytes);
        }
        QTemporaryDir dir;
    };

    /// Clears what the renderer's persistent material names hold.
    inline void ResetMaterialNames()
    {
        OgreRenderer::Renderer::DefaultMaterialName.clear();
        OgreRenderer::Renderer::ErrorMaterialName.clear();
    }
}
