// Base of every asset: a named resource with an optional file on disk behind it.
#pragma once

#include "AssetFwd.h"
#include "AssetReference.h"
#include "CoreTypes.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <boost/enable_shared_from_this.hpp>

#include <vector>

/// An asset is owned through AssetPtr. Its name is exactly the reference it
/// was requested or created under. Subclasses implement DeserializeFromData,
/// IsLoaded and DoUnload; everything else has a working default.
class IAsset : public QObject, public boost::enable_shared_from_this<IAsset>
{
    Q_OBJECT
public:
    /// Where the asset's content came from.
    enum SourceType
    {
        Original = 0,     ///< Read from its own file (a local storage, a local path).
        Cached = 1,       ///< Read from the disk cache copy of a downloaded file.
        Programmatic = 2  ///< Created or filled in memory.
    };

    IAsset(AssetAPI* owner, const QString& type, const QString& name);
    ~IAsset() override;

    const QString& Name() const { return name_; }
    const QString& Type() const { return type_; }
    AssetAPI* GetAssetAPI() const { return assetAPI_; }

    virtual bool IsLoaded() const = 0;
    /// True when the asset holds no content (never loaded, or unloaded).
    bool IsEmpty() const { return !IsLoaded(); }

    QString DiskSource() const { return diskSource_; }
    void SetDiskSource(const QString& path) { diskSource_ = path; }
    SourceType DiskSourceType() const { return diskSourceType_; }
    void SetDiskSourceType(SourceType t) { diskSourceType_ = t; }

    /// The asset's content as bytes: what SerializeTo gives, else the bytes of
    /// its disk source; empty when neither is available.
    QByteArray RawData(const QString& serializationParameters = QString()) const;

    /// Reads the whole file and loads from its bytes. The disk source is set
    /// to the file when it had none.
    bool LoadFromFile(const QString& filename);
    /// Loads from bytes. On success emits Loaded(this asset) once the asset is
    /// complete. Returns false (and stays unloaded) when the bytes are not a
    /// valid asset of this type.
    bool LoadFromFileInMemory(const u8* data, size_t numBytes, bool allowAsynchronous = false);
    bool LoadFromFileInMemory(const QByteArray& data, bool allowAsynchronous = false);

    /// The assets this one refers to (e.g. a material's textures).
    virtual std::vector<AssetReference> FindReferences() const { return std::vector<AssetReference>(); }

    /// Writes the content to bytes; false when the asset cannot do that.
    virtual bool SerializeTo(std::vector<u8>& data, const QString& serializationParameters = QString()) const;
    /// Writes SerializeTo's bytes to a file.
    bool SaveToFile(const QString& filename, const QString& serializationParameters = QString()) const;
    /// A new registered asset of the same type under newName with the same
    /// content; null when the name is taken or the content cannot be copied.
    AssetPtr Clone(const QString& newName) const;

    /// Drops the content; emits Unloaded(this) when the asset was loaded. A
    /// load still waiting (IsLoadPending) ends with LoadFailed.
    void Unload();

    /// True from a LoadFromFileInMemory that returned true until the asset
    /// has finished loading (Loaded) or failed (LoadFailed): e.g. a material
    /// waiting for its textures, a model waiting for its conversion.
    bool IsLoadPending() const { return loadPending_; }
    /// Why the last load failed; empty when it did not.
    QString LoadError() const { return loadError_; }

signals:
    /// The asset is complete, whatever it waited for included.
    void Loaded(AssetPtr asset);
    void Unloaded(IAsset* asset);
    /// A pending load ended in failure; the asset holds no content.
    void LoadFailed(IAsset* asset, QString reason);

protected:
    /// Fills the asset from bytes; true on success.
    virtual bool DeserializeFromData(const u8* data, size_t numBytes, bool allowAsynchronous) = 0;
    virtual void DoUnload() = 0;
    /// Emits Loaded with this asset.
    void EmitLoaded();
    /// Subclasses that finish later call this inside DeserializeFromData
    /// (which then returns true), and later exactly one of
    /// FinishAsynchronousLoad (emits Loaded) or FailAsynchronousLoad (emits
    /// LoadFailed). Either may also come before DeserializeFromData returns.
    void BeginAsynchronousLoad();
    void FinishAsynchronousLoad();
    void FailAsynchronousLoad(const QString& reason);
    /// The reason of a failing DeserializeFromData (shown in the transfer's failure).
    void SetLoadError(const QString& reason) { loadError_ = reason; }

private:
    AssetAPI* assetAPI_;
    QString type_;
    QString name_;
    QString diskSource_;
    SourceType diskSourceType_ = Programmatic;
    QString loadError_;
    bool loadPending_ = false;
    bool inDeserialize_ = false;   // inside LoadFromFileInMemory
    bool failedInside_ = false;    // an asynchronous load failed before DeserializeFromData returned
};
