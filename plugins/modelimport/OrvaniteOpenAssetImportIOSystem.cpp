/*
 * Turns the names found in a model into local files and opens them as read-only streams.
 * PathForReference makes the decision for Exists, Open and ComparePaths alike, and an empty path
 * means that the name is refused. Names are resolved against the model's own reference: network
 * references lead to the asset cache, local ones pass through LocalPath, which checks them against
 * the model's storage. A stream owns its QFile from Open until Close deletes it.
 */
#include "OrvaniteOpenAssetImportIOSystem.h"

#include "AssetAPI.h"
#include "AssetCache.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "OrvaniteOpenAssetImporter.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace
{
bool IsHttp(const QString& ref)
{
    return ref.startsWith("http://") || ref.startsWith("https://");
}
}

OrvaniteOpenAssetImportIOSystem::OrvaniteOpenAssetImportIOSystem(Framework* framework, const QString& baseRef,
                                                                 const QString& baseDiskSource)
    : framework_(framework), baseRef_(baseRef), baseDiskSource_(baseDiskSource),
      remoteBase_(baseRef.startsWith("http://", Qt::CaseInsensitive) || baseRef.startsWith("https://", Qt::CaseInsensitive))
{
}

QString OrvaniteOpenAssetImportIOSystem::PathForReference(const QString& ref) const
{
    // The model's own reference needs no resolving and no storage check: it is the file the import
    // was started with.
    if (ref.startsWith("local://", Qt::CaseInsensitive) && ref == baseRef_)
        return baseDiskSource_;
    if (QFileInfo(ref).isAbsolute() && !IsHttp(ref))
    {
        // A model from the network names only its neighbours, never a file of this machine.
        if (remoteBase_)
        {
            // The model's own disk file is the one absolute name a remote model may use; the
            // importer's second read attempt passes exactly that name.
            if (!baseDiskSource_.isEmpty() && QFileInfo(ref).absoluteFilePath() == QFileInfo(baseDiskSource_).absoluteFilePath())
                return baseDiskSource_;
            LogWarning(OrvaniteOpenAssetImporter::LogPrefix + "Refused the local file name " + ref + " in the remote model " +
                       baseRef_);
            return QString();
        }
        return LocalPath(ref, QFileInfo(ref).absoluteFilePath());
    }
    const QString resolved = framework_->Asset()->ResolveAssetRef(baseRef_, ref);
    // Decided before the remote test below, so a network neighbour of either kind of model is read
    // from its file in the asset cache.
    if (IsHttp(resolved))
        return QDir::fromNativeSeparators(framework_->Asset()->GetAssetCache()->GetDiskSourceByRef(resolved));
    if (remoteBase_)
    {
        LogWarning(OrvaniteOpenAssetImporter::LogPrefix + "Refused the name " + ref + " in the remote model " + baseRef_);
        return QString();
    }
    if (resolved.startsWith("local://", Qt::CaseInsensitive))
    {
        const QString prefix = baseRef_.left(baseRef_.lastIndexOf('/') + 1);
        QString rest = resolved;
        if (!prefix.isEmpty() && rest.startsWith(prefix, Qt::CaseInsensitive))
            rest = rest.mid(prefix.size());
        else
            rest = rest.mid(8);
        return LocalPath(ref, QFileInfo(baseDiskSource_).absoluteDir().absoluteFilePath(rest));
    }
    return LocalPath(ref, QDir::fromNativeSeparators(resolved));
}

QString OrvaniteOpenAssetImportIOSystem::LocalPath(const QString& ref, const QString& path) const
{
    // The model's own file, or a file of the local storage that holds the model
    // (a model named by its path is that file).
    const QString model = !baseDiskSource_.isEmpty() ? baseDiskSource_ : QFileInfo(baseRef_).isAbsolute() ? baseRef_ : QString();
    // Cleaned before both tests, so that a name with ".." in it is judged by the place it leads to
    // and not by how it is spelled.
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!model.isEmpty() && clean == QDir::cleanPath(QFileInfo(model).absoluteFilePath()))
        return model;
    if (OrvaniteOpenAssetImporter::IsAllowedLocalFile(framework_->Asset(), clean, model))
        return clean;
    LogWarning(OrvaniteOpenAssetImporter::LogPrefix + "Refused the name " + ref + " in the local model " + baseRef_ +
               ": it lies outside the model's storage");
    return QString();
}

bool OrvaniteOpenAssetImportIOSystem::Exists(const char* file) const
{
    const QString path = PathForReference(QString::fromUtf8(file));
    return !path.isEmpty() && QFile::exists(path);
}

char OrvaniteOpenAssetImportIOSystem::getOsSeparator() const
{
    return QDir::separator().toLatin1();
}

Assimp::IOStream* OrvaniteOpenAssetImportIOSystem::Open(const char* file, const char* mode)
{
    // A null mode becomes an empty text, which holds no "r" and is refused below.
    const QString modeText = QString::fromLatin1(mode ? mode : "");
    // Reading only: a write-only open would truncate the file, and the library never writes while importing.
    if (!modeText.contains('r'))
    {
        LogWarning(OrvaniteOpenAssetImporter::LogPrefix + "Refused to open " + QString::fromUtf8(file) + " with mode \"" +
                   modeText + "\": files open for reading only");
        return nullptr;
    }
    const QString path = PathForReference(QString::fromUtf8(file));
    if (path.isEmpty())
        return nullptr;
    // The device is read-only whatever else the mode asks for: "r+" passes the test above, but
    // Write on its stream returns 0.
    QIODevice::OpenMode flags = QIODevice::ReadOnly;
    if (modeText.contains('t'))
        flags |= QIODevice::Text;
    QFile* qfile = new QFile(path);
    if (!qfile->open(flags))
    {
        delete qfile;
        return nullptr;
    }
    // The stream takes over the QFile and deletes it in its destructor, which runs when the
    // library hands the stream to Close.
    return new OrvaniteOpenAssetImportIOStream(qfile);
}

void OrvaniteOpenAssetImportIOSystem::Close(Assimp::IOStream* stream)
{
    delete stream;
}

bool OrvaniteOpenAssetImportIOSystem::ComparePaths(const char* one, const char* second) const
{
    return PathForReference(QString::fromUtf8(one)).compare(PathForReference(QString::fromUtf8(second)), Qt::CaseInsensitive) == 0;
}

OrvaniteOpenAssetImportIOStream::OrvaniteOpenAssetImportIOStream(QFile* file) : file_(file)
{
}

OrvaniteOpenAssetImportIOStream::~OrvaniteOpenAssetImportIOStream()
{
    if (file_)
    {
        file_->close();
        delete file_;
    }
}

bool OrvaniteOpenAssetImportIOStream::IsOpen() const
{
    return file_ && file_->isOpen();
}

size_t OrvaniteOpenAssetImportIOStream::Read(void* buffer, size_t size, size_t count)
{
    if (!IsOpen() || size == 0)
        return 0;
    const qint64 n = file_->read(static_cast<char*>(buffer), qint64(size * count));
    // Counts whole items, as fread does: with size 4, count 10 and 22 bytes left, 22 bytes are
    // read and 5 is returned. The file position has then moved by all 22 bytes.
    return n <= 0 ? 0 : size_t(n) / size;
}

size_t OrvaniteOpenAssetImportIOStream::Write(const void* buffer, size_t size, size_t count)
{
    if (!IsOpen() || size == 0 || !file_->isWritable())
        return 0;
    const qint64 n = file_->write(static_cast<const char*>(buffer), qint64(size * count));
    return n <= 0 ? 0 : size_t(n) / size;
}

aiReturn OrvaniteOpenAssetImportIOStream::Seek(size_t offset, aiOrigin origin)
{
    qDebug() << "OrvaniteOpenAssetImportIOStream::Seek: Not implemented" << offset << int(origin);
    return aiReturn_FAILURE;
}

size_t OrvaniteOpenAssetImportIOStream::Tell() const
{
    return IsOpen() ? size_t(file_->pos()) : 0;
}

size_t OrvaniteOpenAssetImportIOStream::FileSize() const
{
    return IsOpen() ? size_t(file_->size()) : 0;
}

void OrvaniteOpenAssetImportIOStream::Flush()
{
    if (IsOpen())
        file_->flush();
}
