// Asset file records: every bundled reference's copy under a UUID name in its
// bundle folder, and its reference into the bundle.
#include "TravikScenePackager.h"

bool QStringCaseInsensitiveLessThan(const QString& s1, const QString& s2)
{
    return s1.toLower() < s2.toLower();
}

TravikScenePackager::AssetFileInfo* TravikScenePackager::GetOrCreateAssetFileInfo(const QString&, const QString&,
                                                                                  AssetAPI::AssetRefType,
                                                                                  const QString&, const QString&,
                                                                                  const QString&)
{
    return nullptr;
}

TravikScenePackager::AssetFileInfo* TravikScenePackager::GetAssetFileInfo(const QString& ref)
{
    for (AssetFileInfo* info : state.assetFiles)
        if (info->ref == ref)
            return info;
    return nullptr;
}
