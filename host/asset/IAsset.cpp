/*
 * Drives the loading, saving and unloading of an asset and leaves the format to the virtual
 * DeserializeFromData, SerializeTo and DoUnload. Loads pass through the pointer form of
 * LoadFromFileInMemory. A deserializer that needs more time calls BeginAsynchronousLoad and later
 * FinishAsynchronousLoad or FailAsynchronousLoad; loadPending_ marks that span, and inDeserialize_
 * tells whether such a call comes from within the load call or after it.
 */
#include "IAsset.h"

#include "AssetAPI.h"
#include "LoggingFunctions.h"

#include <QFile>
#include <QSaveFile>

IAsset::IAsset(AssetAPI* owner, const QString& type, const QString& name) :
    assetAPI_(owner), type_(type), name_(name)
{
}

IAsset::~IAsset() = default;

QByteArray IAsset::RawData(const QString& serializationParameters) const
{
    std::vector<u8> bytes;
    if (IsLoaded() && SerializeTo(bytes, serializationParameters))
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
    if (!diskSource_.isEmpty())
    {
        QFile f(diskSource_);
        if (f.open(QIODevice::ReadOnly))
            return f.readAll();
    }
    return QByteArray();
}

bool IAsset::LoadFromFile(const QString& filename)
{
    QFile f(filename);
    if (!f.open(QIODevice::ReadOnly))
    {
        LogError("IAsset::LoadFromFile: cannot open \"" + filename + "\" for asset \"" + name_ + "\": " + f.errorString());
        return false;
    }
    const QByteArray data = f.readAll();
    f.close();
    // A disk source that is already set is kept when another file is loaded. It is set before the
    // load, so it remains even if the load fails.
    if (diskSource_.isEmpty())
    {
        diskSource_ = filename;
        diskSourceType_ = Original;
    }
    return LoadFromFileInMemory(data);
}

bool IAsset::LoadFromFileInMemory(const QByteArray& data, bool allowAsynchronous)
{
    return LoadFromFileInMemory(reinterpret_cast<const u8*>(data.constData()), size_t(data.size()), allowAsynchronous);
}

bool IAsset::LoadFromFileInMemory(const u8* data, size_t numBytes, bool allowAsynchronous)
{
    static const u8 empty = 0;
    if (!data)
    {
        if (numBytes > 0)
            return false;
        // An empty container may give a null pointer; the deserializer gets a valid address with a
        // length of 0 instead.
        data = &empty;
    }
    loadError_.clear();
    loadPending_ = false;
    failedInside_ = false;
    inDeserialize_ = true;
    const bool ok = DeserializeFromData(data, numBytes, allowAsynchronous);
    inDeserialize_ = false;
    if (!ok || failedInside_)
    {
        // This failure is reported by the return value, without LoadFailed. Clearing the pending
        // flag makes a late FinishAsynchronousLoad do nothing.
        loadPending_ = false;
        failedInside_ = false;
        return false;
    }
    // While a load is pending, true only means that it has started; Loaded then comes from
    // FinishAsynchronousLoad.
    if (!loadPending_ && IsLoaded())
        EmitLoaded();
    return true;
}

void IAsset::BeginAsynchronousLoad()
{
    loadPending_ = true;
}

void IAsset::FinishAsynchronousLoad()
{
    // A result that arrives after Unload has cleared the flag is dropped here.
    if (!loadPending_)
        return;
    loadPending_ = false;
    // Inside the load call, LoadFromFileInMemory emits Loaded itself.
    if (!inDeserialize_)
        EmitLoaded();
}

void IAsset::FailAsynchronousLoad(const QString& reason)
{
    if (!loadPending_)
        return;
    loadPending_ = false;
    loadError_ = reason;
    if (inDeserialize_)
    {
        failedInside_ = true;
        return;
    }
    emit LoadFailed(this, reason);
}

void IAsset::EmitLoaded()
{
    AssetPtr self;
    try
    {
        self = shared_from_this();
    }
    catch (const boost::bad_weak_ptr&)
    {
        // Not owned by a shared pointer (e.g. on the stack): listeners get a
        // null pointer rather than one that would delete the asset.
    }
    emit Loaded(self);
}

bool IAsset::SerializeTo(std::vector<u8>& /*data*/, const QString& /*serializationParameters*/) const
{
    // This default makes SaveToFile and Clone fail and RawData fall back to the disk source.
    return false;
}

bool IAsset::SaveToFile(const QString& filename, const QString& serializationParameters) const
{
    std::vector<u8> bytes;
    if (!SerializeTo(bytes, serializationParameters))
    {
        LogError("IAsset::SaveToFile: asset \"" + name_ + "\" of type \"" + type_ + "\" cannot be serialized.");
        return false;
    }
    QSaveFile f(filename);
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()) ||
        !f.commit())
    {
        LogError("IAsset::SaveToFile: cannot write \"" + filename + "\": " + f.errorString());
        return false;
    }
    return true;
}

AssetPtr IAsset::Clone(const QString& newName) const
{
    if (!assetAPI_ || newName.isEmpty() || assetAPI_->FindAsset(newName))
        return AssetPtr();
    // Serialized before the new asset is created, so that a type that cannot do it leaves no empty
    // copy behind.
    std::vector<u8> bytes;
    if (!SerializeTo(bytes))
        return AssetPtr();
    AssetPtr copy = assetAPI_->CreateNewAsset(type_, newName);
    if (!copy)
        return AssetPtr();
    if (!copy->LoadFromFileInMemory(bytes.data(), bytes.size()))
    {
        assetAPI_->ForgetAsset(copy, false);
        return AssetPtr();
    }
    return copy;
}

void IAsset::Unload()
{
    // Both states are read first because the steps below change them. A loaded asset with a reload
    // under way sends both LoadFailed and Unloaded.
    const bool wasLoaded = IsLoaded();
    const bool wasPending = loadPending_;
    loadPending_ = false;
    DoUnload();
    if (wasPending)
    {
        loadError_ = QStringLiteral("the asset was unloaded before it finished loading");
        emit LoadFailed(this, loadError_);
    }
    if (wasLoaded)
        emit Unloaded(this);
}
