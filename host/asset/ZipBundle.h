// Zip bundles: archives whose entries are assets of their own, referenced as
// "<zip>#<entry>".
#pragma once

#include "IAsset.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

/// Reads entries of a zip archive held in memory. Entries are found by their
/// exact name (never as paths: "../x" is only ever the entry called "../x"),
/// nothing is written to disk, and every read is bounded: an archive with
/// more entries than allowed does not open, an entry larger than the caller's
/// limit is not read, and an entry that brings more or other bytes than its
/// directory declares (size, checksum) fails.
///
/// A copy shares the open archive (closing one leaves the others open), and
/// reads of copies on other threads are safe: the archive is read by one
/// thread at a time and lives until its last reader is gone.
class ZipBundleReader
{
public:
    ZipBundleReader();
    ~ZipBundleReader();
    ZipBundleReader(const ZipBundleReader&) = default;
    ZipBundleReader& operator=(const ZipBundleReader&) = default;

    /// Opens the archive in data (kept, shared). False with Error() when the
    /// bytes are not a readable zip archive or hold more than maxEntries entries.
    bool Open(const QByteArray& data, qint64 maxEntries);
    void Close();
    bool IsOpen() const { return archive_ != nullptr; }
    QString Error() const { return error_; }
    QByteArray Data() const;

    qint64 EntryCount() const;
    /// The names of the entries, in the archive's order.
    QStringList EntryNames() const;
    /// The bytes of the entry named exactly name. False with the reason when
    /// there is none, it is a folder, it is larger than maxBytes, or its data
    /// is damaged or encrypted.
    bool ReadEntry(const QString& name, qint64 maxBytes, QByteArray& out, QString& error) const;

private:
    struct Archive;
    std::shared_ptr<Archive> archive_;
    QString error_;
};

/// The asset of a zip bundle itself (type "ZipBundle"): fetched once, like
/// any asset, for all of its sub-assets, which AssetAPI reads out of it.
class ZipBundleAsset : public IAsset
{
    Q_OBJECT
public:
    static const char* const TypeName;

    ZipBundleAsset(AssetAPI* owner, const QString& type, const QString& name);
    ~ZipBundleAsset() override;

    bool IsLoaded() const override { return reader_.IsOpen(); }
    bool SerializeTo(std::vector<u8>& data, const QString& serializationParameters = QString()) const override;
    const ZipBundleReader& Reader() const { return reader_; }

protected:
    bool DeserializeFromData(const u8* data, size_t numBytes, bool allowAsynchronous) override;
    void DoUnload() override;

private:
    ZipBundleReader reader_;
};
