// Fuzz target: material script bytes through OgreMaterialAsset as a world's
// file is loaded (texture lines taken out, the first material kept and
// renamed, Ogre's script compiler) under the windowless render system, then
// written back by SerializeTo (Ogre's material serialiser with the units'
// texture names as given) and loaded again, as saving, IAsset::Clone and
// SaveToFile do. No exception leaves the asset; a refusal gives a reason; a
// loaded material serialises, and its text loads again into the same
// techniques, passes and units with the same texture names. The asset has no
// asset service, so no texture is fetched. Link with OgreRenderingModule.
#include "FuzzSupport.h"
#include "HeadlessOgre.h"
#include "OgreMaterialAsset.h"

#include <boost/make_shared.hpp>

namespace
{
    void Engine()
    {
        static OgreRenderer::HeadlessOgre* ogre = nullptr;
        if (ogre)
            return;
        SetLogSink([](int, const QString&) {});
        ogre = new OgreRenderer::HeadlessOgre;
    }

    bool Load(const boost::shared_ptr<OgreMaterialAsset>& asset, const uint8_t* data, size_t size)
    {
        try
        {
            return asset->LoadFromFileInMemory(data, size);
        }
        catch (...)
        {
            FUZZ_CHECK(false, "an exception left the asset");
        }
        return false;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Engine();
    auto asset = boost::make_shared<OgreMaterialAsset>(nullptr, QStringLiteral("OgreMaterial"),
                                                       QStringLiteral("http://fuzz.invalid/a b/fuzz.material"));
    if (!Load(asset, data, size))
    {
        FUZZ_CHECK(!asset->LoadError().isEmpty(), "a refusal without a reason");
        FUZZ_CHECK(!asset->IsLoaded(), "refused but loaded");
        return 0;
    }
    std::vector<u8> written;
    FUZZ_CHECK(asset->SerializeTo(written), "a loaded material does not serialise");
    auto again = boost::make_shared<OgreMaterialAsset>(nullptr, QStringLiteral("OgreMaterial"),
                                                       QStringLiteral("http://fuzz.invalid/a b/again.material"));
    FUZZ_CHECK(Load(again, written.data(), written.size()), "the written material does not load again");
    FUZZ_CHECK(again->GetNumTechniques() == asset->GetNumTechniques(), "techniques lost");
    for (int t = 0; t < asset->GetNumTechniques(); ++t)
    {
        FUZZ_CHECK(again->GetNumPasses(t) == asset->GetNumPasses(t), "passes lost");
        for (int p = 0; p < asset->GetNumPasses(t); ++p)
        {
            FUZZ_CHECK(again->GetNumTextureUnits(t, p) == asset->GetNumTextureUnits(t, p), "texture units lost");
            for (int u = 0; u < asset->GetNumTextureUnits(t, p); ++u)
                FUZZ_CHECK(again->TextureName(t, p, u) == asset->TextureName(t, p, u), "a texture name changed");
        }
    }
    asset->Unload();
    again->Unload();
    return 0;
}
