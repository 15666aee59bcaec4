// Fuzz target: particle script bytes through OgreParticleAsset as a world's
// file is loaded (the systems renamed after the asset, the rest of the
// script left out, Ogre's script compiler) under the windowless render
// system with Ogre's ParticleFX plug-in. No exception leaves the asset; a
// refusal gives a reason and leaves no template; a loaded asset registers
// exactly its templates, each named after the asset, a second load of the
// same bytes the same ones, and unloading takes them all away. The asset has
// no asset service, so its materials are never fetched. Link with
// OgreRenderingModule.
#include "FuzzSupport.h"
#include "HeadlessOgre.h"
#include "OgreParticleAsset.h"

#include <OgreParticleSystem.h>
#include <OgreParticleSystemManager.h>

#include <QSet>

#include <boost/make_shared.hpp>

namespace
{
    void Engine()
    {
        // One engine for the whole run; it is never shut down (the process ends).
        static OgreRenderer::HeadlessOgre* ogre = nullptr;
        if (ogre)
            return;
        SetLogSink([](int, const QString&) {});
        ogre = new OgreRenderer::HeadlessOgre;
        ogre->LoadEnginePlugin("Plugin_ParticleFX");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Engine();
    const QString name = QStringLiteral("http://fuzz.invalid/a b/fuzz.particle");
    const QSet<QString> before = OgreParticleAsset::RegisteredTemplates();
    auto asset = boost::make_shared<OgreParticleAsset>(nullptr, QStringLiteral("OgreParticle"), name);
    for (int pass = 0; pass < 2; ++pass)
    {
        bool ok = false;
        try
        {
            ok = asset->LoadFromFileInMemory(data, size);
        }
        catch (...)
        {
            FUZZ_CHECK(false, "an exception left the asset");
        }
        const QSet<QString> made = OgreParticleAsset::RegisteredTemplates() - before;
        if (!ok)
        {
            FUZZ_CHECK(pass == 0, "the same bytes loaded once and then not");
            FUZZ_CHECK(!asset->LoadError().isEmpty(), "a refusal without a reason");
            FUZZ_CHECK(made.isEmpty() && OgreParticleAsset::RegisteredTemplates().size() == before.size(), "a refused script left a template");
            FUZZ_CHECK(!asset->IsLoaded(), "refused but loaded");
            return 0;
        }
        FUZZ_CHECK(asset->IsLoaded() && asset->NumTemplates() > 0, "loaded without a template");
        FUZZ_CHECK(asset->NumTemplates() <= OgreParticleAsset::MaxSystems, "more systems than the bound");
        FUZZ_CHECK(made.size() == asset->NumTemplates(), "the templates registered are not the asset's");
        for (int i = 0; i < asset->NumTemplates(); ++i)
        {
            FUZZ_CHECK(asset->GetTemplateName(i) == OgreParticleAsset::TemplateNameFor(name, i),
                       asset->GetTemplateName(i).toStdString());
            FUZZ_CHECK(made.contains(asset->GetTemplateName(i)), "a template name that is not registered");
        }
    }
    asset->Unload();
    FUZZ_CHECK(OgreParticleAsset::RegisteredTemplates() == before, "unloading left a template");
    return 0;
}
