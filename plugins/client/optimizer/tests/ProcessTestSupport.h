// What the scene processing tests share: asset files that the host's asset
// system loads from a local storage folder, so that the optimizer's records
// find them by the references a scene names ("local://<name>").
#pragma once

#include "TestSupport.h"

#include "AssetAPI.h"
#include "Framework.h"
#include "IAssetTransfer.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>

namespace ProcessTest
{
/// Adds the folder as the local storage "files" of the framework's assets.
inline bool AddFileStorage(Framework* framework, const QString& folder)
{
    return bool(framework->Asset()->DeserializeAssetStorageFromString("src=" + folder + ";name=files"));
}

/// Writes every file into the folder and loads all of them (as "Binary"
/// assets, whatever their suffix); false unless every one was loaded.
inline bool LoadFiles(Framework* framework, const QString& folder, const QMap<QString, QByteArray>& files)
{
    AssetAPI* assets = framework->Asset();
    QList<AssetTransferPtr> transfers;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
    {
        QFile f(QDir(folder).filePath(it.key()));
        if (!f.open(QIODevice::WriteOnly) || f.write(it.value()) != it.value().size())
            return false;
        f.close();
        if (AssetTransferPtr t = assets->RequestAsset("local://" + it.key(), "Binary"))
            transfers << t;
        else
            return false;
    }
    const bool ended = PumpFramesUntil(framework, [&]() {
        for (auto it = files.constBegin(); it != files.constEnd(); ++it)
            if (!assets->FindAsset("local://" + it.key()))
                return false;
        return true;
    });
    return ended;
}
}  // namespace ProcessTest
