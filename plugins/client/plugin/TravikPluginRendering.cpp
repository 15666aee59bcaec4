// The plug-in's rendering preparation: its resource group, the instancing
// variants of its vertex programs and the persistent materials.
#include "TravikPlugin.h"

#include "Application.h"
#include "AssetAPI.h"
#include "Framework.h"
#include "IAssetTransfer.h"
#include "LoggingFunctions.h"
#include "OgreMaterialAsset.h"
#include "OgreRenderingModule.h"
#include "Renderer.h"
#include "TravikGPUProgramGenerator.h"
#include "kNet/Clock.h"

#include <OgreArchive.h>
#include <OgreArchiveManager.h>
#include <OgreException.h>
#include <OgreGpuProgramParams.h>
#include <OgreHighLevelGpuProgram.h>
#include <OgreHighLevelGpuProgramManager.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreScriptCompiler.h>

#include <QDir>

namespace
{
    const char* const defaultMaterialRef = "Ogre Media:OrvaniteEmptyMaterial.material";
    const char* const errorMaterialRef = "Ogre Media:OrvaniteErrorMaterial.material";
    // Appended to a program's name for its clone, so "orvanite/FooVP" becomes
    // "orvanite/FooVP/Instanced". The word in it also makes a later run recognise the clone and
    // not clone it again.
    const char* const instancedSuffix = "/Instanced";
    /// Vertex programs never given an instancing variant.
    const QStringList instancingExclusions = {"orvanite/MultiDiffShadowVP"};
    /// The compile settings of a GLSL vertex program that its clone keeps.
    const QStringList copiedParameters = {"attach", "column_major_matrices"};

    // Converts to double before dividing, so fractions of a millisecond survive. 5000 ticks at
    // 2000000 ticks per second give 2.5.
    double MsecSince(kNet::tick_t start)
    {
        return double(kNet::Clock::Tick() - start) * 1000.0 / double(kNet::Clock::TicksPerSec());
    }

    // Fixed notation with four decimals: 2.5 becomes "2.5000".
    QString Msec(double msec)
    {
        return QString("%1").arg(msec, 0, 'f', 4);
    }

    // One test for all that rendering work needs: a framework that is not headless, the rendering
    // module, its renderer and an Ogre root. If one is missing the result is null and the callers
    // return early.
    OgreRenderer::Renderer* RendererWithRoot(Framework* framework)
    {
        if (!framework || framework->IsHeadless())
            return nullptr;
        OgreRenderer::OgreRenderingModule* module = framework->GetModule<OgreRenderer::OgreRenderingModule>();
        OgreRenderer::Renderer* renderer = module ? module->GetRenderer().get() : nullptr;
        return renderer && renderer->OgreRoot() ? renderer : nullptr;
    }

    void AddLocation(const QString& path, const std::string& group)
    {
        // The last two arguments make the location non-recursive and read-only. Subfolders are
        // therefore not found through their parent and have to be added one by one.
        Ogre::ResourceGroupManager::getSingleton().addResourceLocation(
            QDir::toNativeSeparators(path).toStdString(), "FileSystem", group, false, true);
    }

    /// The engine parses no scripts of a location added to a group that is
    /// already initialised: the location's scripts are handed to the script
    /// compiler here, pattern by pattern in the compiler's order, as the
    /// group's initialisation would have done.
    void ParseLocationScripts(const QString& path, const std::string& group)
    {
        // The archive manager finds archives by name, so the path is spelled exactly as in
        // AddLocation to get the archive that is already open.
        Ogre::Archive* archive =
            Ogre::ArchiveManager::getSingleton().load(QDir::toNativeSeparators(path).toStdString(), "FileSystem", true);
        Ogre::ScriptCompilerManager& compiler = Ogre::ScriptCompilerManager::getSingleton();
        // Patterns form the outer loop: all files of one script type are parsed before the next
        // type, so definitions that later types refer to already exist.
        for (const Ogre::String& pattern : compiler.getScriptPatterns())
        {
            Ogre::StringVectorPtr names = archive->find(pattern, false);
            for (const Ogre::String& name : *names)
            {
                // Caught per file, so one broken script costs only its own definitions and the
                // loop goes on.
                try
                {
                    Ogre::DataStreamPtr stream = archive->open(name);
                    compiler.parseScript(stream, group);
                }
                catch (const std::exception& e)
                {
                    LogError(QString("[Travik]: Could not parse %1: %2").arg(QString::fromStdString(name), e.what()));
                }
            }
        }
    }
}

// Prepares the media in a fixed order: programs and scripts first, then the generated shaders,
// then the instancing clones of both, then the materials, which can refer to any of these programs
// by name. The persistent materials come last. Without a renderer nothing happens. Failures while
// adding locations are logged and the later steps still run.
void TravikPlugin::InitializeRendering()
{
    OgreRenderer::Renderer* renderer = RendererWithRoot(framework_);
    if (!renderer)
        return;

    const std::string group = ORVANITE_RESOURCE_GROUP;
    const QString root = QDir(Application::InstallationDirectory() + "media/orvanite").absolutePath();
    // Without the folder the location steps are skipped with a warning, but shader generation,
    // cloning and the persistent materials are still attempted.
    const bool hasRoot = QDir(root).exists();
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();

    kNet::tick_t start = kNet::Clock::Tick();
    if (hasRoot)
    {
        // Exactly one shadow folder joins the group: 0 picks shadows_off, 2 picks shadows_high and
        // any other value shadows_low. The choice is made when the group is created; a later run
        // finds the group and adds no locations.
        const int quality = renderer->ShadowQuality();
        const QString shadows = quality == 0 ? "scripts/shadows_off"
                                             : (quality == 2 ? "scripts/shadows_high" : "scripts/shadows_low");
        const QStringList locations = {root, root + "/meshes", root + "/textures", root + "/programs",
                                       root + "/scripts", root + "/" + shadows};
        try
        {
            // A second run finds the group with its locations.
            if (!groups.resourceGroupExists(group))
            {
                // False keeps the group out of Ogre's global pool, so its resources are found only
                // by lookups that name the group.
                groups.createResourceGroup(group, false);
                for (const QString& location : locations)
                    AddLocation(location, group);
            }
            // Parses the scripts of the locations added above. For a group that is already
            // initialised the call does nothing.
            groups.initialiseResourceGroup(group);
        }
        catch (const std::exception& e)
        {
            LogError(logPrefix_ + "Orvanite media locations failed: " + QString(e.what()));
        }
    }
    else
        LogWarning(logPrefix_ + "Orvanite resource location does not exist: " + root);
    LogDebug(logPrefix_ + "Orvanite media locations added in " + Msec(MsecSince(start)) + " msec");

    start = kNet::Clock::Tick();
    // Must come before the cloning step, which only sees programs that exist when it runs.
    TravikGPUProgramGenerator::CreateShaders(framework_);
    LogDebug(logPrefix_ + "Orvanite shaders generated in " + Msec(MsecSince(start)) + " msec");

    start = kNet::Clock::Tick();
    RenderingCreateInstancingShaders();
    LogDebug(logPrefix_ + "Orvanite instanced shaders generated in " + Msec(MsecSince(start)) + " msec");

    if (hasRoot)
    {
        start = kNet::Clock::Tick();
        const QString materials = root + "/materials";
        const std::string materialsPath = QDir::toNativeSeparators(materials).toStdString();
        try
        {
            // Guards against a second run, which would parse the same scripts again and define
            // their materials twice.
            if (!groups.resourceLocationExists(materialsPath, group))
            {
                AddLocation(materials, group);
                ParseLocationScripts(materials, group);
            }
            groups.initialiseResourceGroup(group);
        }
        catch (const std::exception& e)
        {
            LogError(logPrefix_ + "Orvanite material location failed: " + QString(e.what()));
        }
        LogDebug(logPrefix_ + "Orvanite material location added in " + Msec(MsecSince(start)) + " msec");
    }

    LoadPersistentMedia();
}

// Gives the group's GLSL vertex programs a second version compiled with INSTANCING defined.
// Programs are collected first and then cloned one by one; a failure is logged and the next
// program follows. It can run again, since existing clones are skipped.
void TravikPlugin::RenderingCreateInstancingShaders()
{
    if (!RendererWithRoot(framework_))
        return;
    Ogre::HighLevelGpuProgramManager& programs = Ogre::HighLevelGpuProgramManager::getSingleton();

    // Cloning adds to the manager's resources: walk a copy.
    std::vector<Ogre::HighLevelGpuProgramPtr> candidates;
    Ogre::ResourceManager::ResourceMapIterator it = programs.getResourceIterator();
    while (it.hasMoreElements())
    {
        Ogre::HighLevelGpuProgramPtr program = Ogre::static_pointer_cast<Ogre::HighLevelGpuProgram>(it.getNext());
        // Other groups, fragment programs and other shader languages are left alone.
        if (!program || program->getGroup() != ORVANITE_RESOURCE_GROUP || program->getType() != Ogre::GPT_VERTEX_PROGRAM
            || program->getLanguage() != "glsl")
            continue;
        candidates.push_back(program);
    }

    for (const Ogre::HighLevelGpuProgramPtr& program : candidates)
    {
        const QString name = QString::fromStdString(program->getName());
        // Leaves out programs that are already meant for instancing, among them the clones of an
        // earlier run.
        if (name.contains("instanced", Qt::CaseInsensitive) || name.contains("instancing", Qt::CaseInsensitive))
            continue;
        const std::string cloneName = program->getName() + instancedSuffix;
        if (programs.resourceExists(cloneName, program->getGroup()) || instancingExclusions.contains(name))
            continue;

        try
        {
            Ogre::HighLevelGpuProgramPtr clone =
                programs.createProgram(cloneName, program->getGroup(), "glsl", Ogre::GPT_VERTEX_PROGRAM);
            if (!clone)
            {
                LogError(logPrefix_ + "Could not clone vertex program " + name + " for instancing");
                continue;
            }
            // Source, parameters and defines must all be set before load(), which compiles the
            // program with what it has at that moment.
            clone->setSourceFile(program->getSourceFile());
            // The program's compile settings; its defines gain INSTANCING.
            for (const Ogre::ParameterDef& def : program->getParameters())
                if (copiedParameters.contains(QString::fromStdString(def.name)))
                    clone->setParameter(def.name, program->getParameter(def.name));
            const std::string defines = program->getPreprocessorDefines();
            // The define is added at the end of the comma-separated list: "SHADOWS,FOG" becomes
            // "SHADOWS,FOG,INSTANCING", and an empty list becomes just "INSTANCING", without a
            // leading comma.
            clone->setPreprocessorDefines(defines.empty() ? std::string("INSTANCING") : defines + ",INSTANCING");
            clone->load();
            if (clone->hasCompileError())
            {
                LogError(logPrefix_ + "Could not clone vertex program " + name + " for instancing");
                continue;
            }

            // Taken only after a successful load, because the named constants are known once the
            // program is compiled.
            Ogre::GpuProgramParametersSharedPtr params = clone->getDefaultParameters();
            // Carries over constants that both versions have under the same name. It comes before
            // the bindings below so that those take precedence.
            params->copyMatchingNamedConstantsFrom(*program->getDefaultParameters());
            if (params->_findNamedConstantDefinition("viewProjMatrix"))
                params->setNamedAutoConstant("viewProjMatrix", Ogre::GpuProgramParameters::ACT_VIEWPROJ_MATRIX, 0);
            // Binds lightViewProj0, 1 and 2 to the texture projectors of the same index. Each name
            // is looked up first, since binding a constant the program does not have would throw.
            for (size_t i = 0; i < 3; ++i)
            {
                const std::string constant = "lightViewProj" + std::to_string(i);
                if (params->_findNamedConstantDefinition(constant))
                    params->setNamedAutoConstant(constant, Ogre::GpuProgramParameters::ACT_TEXTURE_VIEWPROJ_MATRIX, i);
            }
        }
        catch (const std::exception& e)
        {
            LogError(logPrefix_ + "Could not clone vertex program " + name + " for instancing: " + QString(e.what()));
        }
    }
}

// Points the renderer's default and error material names at the plug-in's materials. It is also
// the slot for a finished transfer: a material that is not loaded is requested, and its success
// runs the whole method again, which then finds it.
void TravikPlugin::LoadPersistentMedia()
{
    if (!framework_ || !framework_->Asset() || !RendererWithRoot(framework_))
        return;
    AssetAPI* assets = framework_->Asset();

    struct Persistent
    {
        const char* ref;
        // Points at the renderer's static name, so the loop below can clear and set it in place.
        std::string* name;
        const char* text;
    };
    const Persistent persistent[] = {
        {defaultMaterialRef, &OgreRenderer::Renderer::DefaultMaterialName, "Setting Renderer default material to '"},
        {errorMaterialRef, &OgreRenderer::Renderer::ErrorMaterialName, "Setting Renderer error material to '"}};

    for (const Persistent& p : persistent)
    {
        // Cleared first, so a material that is not loaded leaves an empty name instead of an
        // outdated one.
        p.name->clear();
        const OgreMaterialAssetPtr material = assets->FindAsset<OgreMaterialAsset>(p.ref);
        if (material && material->IsLoaded())
        {
            const std::string ogreName = material->OgreMaterialName();
            LogDebug(logPrefix_ + p.text + QString::fromStdString(ogreName) + "'");
            *p.name = ogreName;
            // The method runs repeatedly on the same material; the unique connection keeps one
            // unload from calling the slot several times.
            connect(material.get(), SIGNAL(Unloaded(IAsset*)), this, SLOT(ReloadPersistentMedia()),
                    Qt::UniqueConnection);
        }
        else if (const AssetTransferPtr transfer = assets->RequestAsset(p.ref, QString()))
            connect(transfer.get(), SIGNAL(Succeeded(AssetPtr)), this, SLOT(LoadPersistentMedia()),
                    Qt::UniqueConnection);
    }
}

// Reacts to the unloading of a persistent material: drops its name from the renderer and starts
// the timer for a delayed reload.
void TravikPlugin::ReloadPersistentMedia()
{
    // The unloaded material is gone from the engine: until it is back the
    // renderer uses its stand-in rather than a missing name.
    if (const OgreMaterialAsset* material = qobject_cast<OgreMaterialAsset*>(sender()))
    {
        const std::string ogreName = material->OgreMaterialName();
        // Only the name that matches the unloaded material is cleared, so the other material stays
        // in use.
        if (OgreRenderer::Renderer::DefaultMaterialName == ogreName)
            OgreRenderer::Renderer::DefaultMaterialName.clear();
        if (OgreRenderer::Renderer::ErrorMaterialName == ogreName)
            OgreRenderer::Renderer::ErrorMaterialName.clear();
    }
    // Each unload starts the wait afresh, so when both materials go shortly after one another, the
    // full interval counts from the second.
    if (persistentMediaTimer_.isActive())
        persistentMediaTimer_.stop();
    persistentMediaTimer_.start(persistentMediaReloadMsec_);
}
