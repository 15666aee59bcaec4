// Fuzz target: an asset library index file as downloaded from a library
// source (OrvaniteAssetLibrary reading the default source's index).
// Properties: every asset read has the index's folder URL in front of its
// reference, a type of the three categories, the source it came from, and is
// what the lookup answers for its reference unless a later record has the
// same one; no more than the record cap are read; clearing leaves none.
#include "FuzzSupport.h"
#include "OrvaniteAssetLibrary.h"

#include <QMetaObject>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::SharedFramework();
    static OrvaniteAssetLibrary library(nullptr);
    const OrvaniteLibrarySource source = OrvaniteAssetLibrary::DefaultSource();
    const QString folder = OrvaniteAsset::FolderUrl(source.second);
    const QByteArray body(reinterpret_cast<const char*>(data), int(size));
    // The reader is the slot a finished download calls.
    FUZZ_CHECK(QMetaObject::invokeMethod(&library, "DeserializeAssetLibrary", Qt::DirectConnection,
                                         Q_ARG(QString, source.second), Q_ARG(QByteArray, body)),
               "the reader is reachable");
    const OrvaniteAssetList assets = library.Assets();
    FUZZ_CHECK(assets.size() <= OrvaniteAssetLibrary::MaxIndexRecords, "the record cap holds");
    for (int i = 0; i < assets.size(); ++i)
    {
        const OrvaniteAsset* a = assets[i];
        FUZZ_CHECK(a->assetRef.startsWith(folder), "references lie below the index's folder");
        FUZZ_CHECK(a->type == OrvaniteAsset::OgreMesh || a->type == OrvaniteAsset::OgreMaterial ||
                       a->type == OrvaniteAsset::Texture,
                   "a category's type");
        FUZZ_CHECK(a->source == source && a->IsLibraryRef(), "the asset knows its source");
        FUZZ_CHECK(a->previewUrl.isEmpty() || a->previewUrl.startsWith(folder), "previews lie below the folder");
        bool later = false;
        for (int j = i + 1; j < assets.size() && !later; ++j)
            later = assets[j]->assetRef == a->assetRef;
        if (!later)
            FUZZ_CHECK(library.FindAsset(a->assetRef) == a || a->assetRef.trimmed().isEmpty(),
                       "the lookup answers the last asset of a reference");
    }
    library.ClearLibrary();
    FUZZ_CHECK(!library.HasAssets(), "clearing leaves no asset");
    return 0;
}
