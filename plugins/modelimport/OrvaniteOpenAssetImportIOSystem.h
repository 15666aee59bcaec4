// The library's file access for one model read: every name it asks for is an
// asset reference relative to the model's own reference, mapped to a local file.
#pragma once

#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>

#include <QString>

class Framework;
class QFile;

class OrvaniteOpenAssetImportIOSystem : public Assimp::IOSystem
{
public:
    OrvaniteOpenAssetImportIOSystem(Framework* framework, const QString& baseRef, const QString& baseDiskSource);

    bool Exists(const char* file) const override;
    char getOsSeparator() const override;
    /// A read-only stream; a mode without "r" is refused (null).
    Assimp::IOStream* Open(const char* file, const char* mode = "rb") override;
    void Close(Assimp::IOStream* stream) override;
    bool ComparePaths(const char* one, const char* second) const override;

    /// The local file behind a name; empty when a model from the network may
    /// not read it (an absolute path, or a name that is no neighbour of the
    /// model), or a local model may not (a file outside the local storage
    /// that holds the model, other than the model's own file).
    QString PathForReference(const QString& ref) const;

private:
    /// path when a local model may read it (ref named it), else empty (one warning).
    QString LocalPath(const QString& ref, const QString& path) const;

    Framework* framework_;
    QString baseRef_;
    QString baseDiskSource_;
    bool remoteBase_;
};

class OrvaniteOpenAssetImportIOStream : public Assimp::IOStream
{
public:
    /// Takes the file (null when opening failed).
    explicit OrvaniteOpenAssetImportIOStream(QFile* file);
    ~OrvaniteOpenAssetImportIOStream() override;

    size_t Read(void* buffer, size_t size, size_t count) override;
    size_t Write(const void* buffer, size_t size, size_t count) override;
    aiReturn Seek(size_t offset, aiOrigin origin) override;
    size_t Tell() const override;
    size_t FileSize() const override;
    void Flush() override;

    bool IsOpen() const;

private:
    QFile* file_;
};
