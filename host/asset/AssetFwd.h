// Forward declarations and shared-pointer names of the asset system.
#pragma once

#include <QMap>
#include <QMetaType>
#include <QString>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <vector>

class AssetAPI;
class AssetCache;
class IAsset;
class IAssetTransfer;
class IAssetTypeFactory;
class AssetStorage;
class LocalAssetStorage;
class HttpAssetStorage;
class BinaryAsset;
class AssetRefListener;

typedef boost::shared_ptr<IAsset> AssetPtr;
typedef boost::weak_ptr<IAsset> AssetWeakPtr;
typedef boost::shared_ptr<IAssetTransfer> AssetTransferPtr;
typedef boost::weak_ptr<IAssetTransfer> AssetTransferWeakPtr;
typedef boost::shared_ptr<AssetStorage> AssetStoragePtr;
typedef boost::weak_ptr<AssetStorage> AssetStorageWeakPtr;
typedef boost::shared_ptr<IAssetTypeFactory> AssetTypeFactoryPtr;
typedef boost::shared_ptr<BinaryAsset> BinaryAssetPtr;
typedef boost::shared_ptr<AssetRefListener> AssetRefListenerPtr;

/// Loaded and known assets by their name (the reference they were requested or created under).
typedef QMap<QString, AssetPtr> AssetMap;
/// Transfers under way, by source URL.
typedef QMap<QString, AssetTransferPtr> AssetTransferMap;
typedef std::vector<AssetStoragePtr> AssetStorageVector;

Q_DECLARE_METATYPE(AssetPtr)
Q_DECLARE_METATYPE(AssetTransferPtr)
