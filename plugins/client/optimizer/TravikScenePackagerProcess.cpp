// Scene processing: generated materials, mesh references and material lists
// rewritten to bundle references. Every rewrite is applied without
// notification (neither local listeners nor the network hear of it) and
// recorded with the attribute's previous text, for a stop's restore and for
// the replication once the bundles are uploaded.
#include "TravikScenePackager.h"

#include "AssetAPI.h"
#include "EC_DynamicComponent.h"
#include "EC_Material.h"
#include "EC_Mesh.h"
#include "EC_Script.h"
#include "Entity.h"
#include "Framework.h"
#include "IAttribute.h"
#include "IComponent.h"
#include "Scene.h"

#include <QCoreApplication>

#include <type_traits>

namespace
{
const QString cSceneGone = "The scene being processed is no longer valid. Aborting...";
const QString cTitleColor = "green";
const QString cTexturePrefix = "texture = ";

}  // namespace

// Targets

template <typename T>
std::vector<boost::shared_ptr<T>> TravikScenePackager::GetTargets(
    const std::vector<boost::shared_ptr<T>>& components) const
{
    std::vector<boost::shared_ptr<T>> targets;
    for (const boost::shared_ptr<T>& comp : components)
    {
        if (!comp || comp->IsTemporary() || !comp->IsReplicated())
            continue;
        Entity* ent = comp->ParentEntity();
        if (!ent || ent->IsTemporary() || ent->IsLocal())
            continue;
        if (!state.processScriptEntities && ent->Component(EC_Script::TypeNameStatic()))
            continue;
        if (!state.processContentToolsEntities &&
            ent->Component(EC_DynamicComponent::TypeNameStatic(), contentToolsComponentName))
            continue;
        targets.push_back(comp);
    }
    return targets;
}

template std::vector<boost::shared_ptr<EC_Material>> TravikScenePackager::GetTargets<EC_Material>(
    const std::vector<boost::shared_ptr<EC_Material>>&) const;
template std::vector<boost::shared_ptr<EC_Mesh>> TravikScenePackager::GetTargets<EC_Mesh>(
    const std::vector<boost::shared_ptr<EC_Mesh>>&) const;

// Passes

template <typename T>
bool TravikScenePackager::RunPass(const QString& title, int underline, const std::vector<boost::weak_ptr<T>>& targets,
                                  void (TravikScenePackager::*operation)(Entity*, T*))
{
    if (scene.expired())
        return true;  // the end of the passes reports it
    // A run ended by anything else meanwhile has reset its state: nothing
    // more may be copied or rewritten.
    const bool wasRunning = running;
    Log(title, false, false, false, cTitleColor);
    if (state.logDebug)
        Log(QString(underline, '='), false, false, false, cTitleColor);
    const int n = int(targets.size());
    for (int i = 0; i < n; ++i)
    {
        LogProgress(title, (i + 1) * 100 / n, true);
        // Frames have run since the targets were taken: the server may have
        // removed an entity or a component, or the scene may be gone. Only
        // what is still in the scene is touched; it is held while it is
        // processed, as the operations let frames run too.
        ScenePtr current = scene.lock();
        if (!current)
            return true;  // the end of the passes reports it
        boost::shared_ptr<T> comp = targets[size_t(i)].lock();
        EntityPtr ent;
        if (comp && comp->ParentEntity())
        {
            ent = current->EntityById(comp->ParentEntity()->Id());
            if (ent.get() != comp->ParentEntity())
                ent.reset();
        }
        current.reset();
        if (ent)
            (this->*operation)(ent.get(), comp.get());
        else
            Log("Skipping a component that was removed from the scene while processing.", true, false, true);
        ent.reset();
        comp.reset();

        QCoreApplication::processEvents();
        framework->ProcessOneFrame();
        if (CheckStopping() || (wasRunning && !running))
            return false;
    }
    if (state.logDebug)
        Log(" ");
    return true;
}

void TravikScenePackager::Process()
{
    if (scene.expired())
    {
        Log(cSceneGone, true, true);
        Stop();
        return;
    }
    Log("All assets ready. Processing scene...");
    Log(" ");
    generatedMaterialNames_.clear();

    // The targets are held weakly: a pass never keeps a removed entity alive
    // nor touches it.
    auto weakTargets = [this](auto* type) {
        using T = std::remove_pointer_t<decltype(type)>;
        std::vector<boost::weak_ptr<T>> targets;
        if (ScenePtr current = scene.lock())
            for (const boost::shared_ptr<T>& comp : GetTargets(current->Components<T>()))
                targets.push_back(comp);
        return targets;
    };
    if (state.bundleGeneratedMaterials)
    {
        const std::vector<boost::weak_ptr<EC_Material>> targets = weakTargets((EC_Material*)nullptr);
        if (!targets.empty())
        {
            state.processedEntities = uint(targets.size());
            if (!RunPass("Processing Generated Materials", 30, targets,
                         &TravikScenePackager::ProcessGeneratedMaterial))
                return;
        }
    }

    if ((state.bundleMeshes || state.bundleMaterials) && !scene.expired())
    {
        const std::vector<boost::weak_ptr<EC_Mesh>> targets = weakTargets((EC_Mesh*)nullptr);
        if (!targets.empty())
        {
            state.processedEntities = qMax(state.processedEntities, uint(targets.size()));
            if (state.bundleMeshes &&
                !RunPass("Processing Meshes", 17, targets, &TravikScenePackager::ProcessMeshRef))
                return;
            if (state.bundleMaterials &&
                !RunPass("Processing Materials", 20, targets, &TravikScenePackager::ProcessMaterialRefs))
                return;
        }
    }
    Log(" ");

    if (CheckStopping() || !running)
        return;
    if (scene.expired())
    {
        Log(cSceneGone, true, true);
        Stop();
        return;
    }
    if (state.totalRefsConverted == 0)
    {
        Log("Scene was processed without finding anything to convert to your asset bundle. Finished because "
            "there is nothing to do!",
            true, false, true);
        // Generated materials may have been renamed (not counted): the scene
        // keeps no reference that no bundle backs.
        RestoreAndStop(QString());
        return;
    }
    StartPackaging();
}

// Rewrites

TravikScenePackager::AssetFileInfo* TravikScenePackager::BundleRecord(const QString& ref, const QString& type)
{
    QString basePath, fileName, subAssetName;
    const AssetAPI::AssetRefType refType =
        AssetAPI::ParseAssetRef(ref, nullptr, nullptr, &basePath, nullptr, &fileName, &subAssetName);
    // A reference into a zip bundle (an earlier run's) is bundled already:
    // it stays as it is.
    if (!subAssetName.isEmpty() && fileName.endsWith(".zip", Qt::CaseInsensitive))
    {
        Log("Keeping " + ref + ", it is in an asset bundle already.", true);
        return nullptr;
    }
    AssetFileInfo* info = GetOrCreateAssetFileInfo(ref, type, refType, basePath, fileName, subAssetName);
    return info && !info->ignored ? info : nullptr;
}

TravikScenePackager::AssetFileInfo* TravikScenePackager::MaterialRecord(const QString& ref, const QString& type)
{
    AssetFileInfo* info = BundleRecord(ref, type);
    if (!info)
        return nullptr;
    if (!info->texturesProcessed)
    {
        // Also with no texture found: the material's units are checked.
        ProcessTextures(info, GetTextures(ref));
        info->texturesProcessed = true;
    }
    // Texture processing may have given the material up: it keeps its reference.
    return info->ignored ? nullptr : info;
}

void TravikScenePackager::RecordRewrite(IComponent* component, IAttribute* attribute, const QString& previous)
{
    state.changedAttributes.append(
        qMakePair(AttributeWeakPtr(component->shared_from_this(), attribute), previous));
}

QString TravikScenePackager::GeneratedMaterialRef(const QString& outputMaterial)
{
    // Components sharing one output material share its generated one.
    const QString known = state.generatedMaterialRefs.value(outputMaterial);
    if (!known.isEmpty())
        return known;
    QString fileName;
    AssetAPI::ParseAssetRef(outputMaterial, nullptr, nullptr, nullptr, nullptr, &fileName);
    const QString name = fileName.isEmpty() ? NewUuidName() : fileName;
    auto form = [](const QString& base) {
        QString ref = "generated://" + base;
        if (!ref.toLower().endsWith(".material"))
            ref += ".material";
        return ref.replace(' ', '_');
    };
    QString ref = form(name);
    // Materials of one file name in different folders stay apart.
    while (generatedMaterialNames_.contains(ref))
        ref = form(NewUuidName());
    generatedMaterialNames_.insert(ref);
    return ref;
}

void TravikScenePackager::ProcessGeneratedMaterial(Entity* ent, EC_Material* comp)
{
    if (!ent || !comp)
        return;
    AssetAPI* assets = framework->Asset();

    // Output material.
    const QString outputMat = comp->outputMat.Get();
    if (!outputMat.trimmed().isEmpty())
    {
        const QString newRef = GeneratedMaterialRef(outputMat.trimmed());
        state.generatedMaterialRefs.insert(outputMat.trimmed(), newRef);
        comp->outputMat.Set(newRef, AttributeChange::Disconnected);
        RecordRewrite(comp, &comp->outputMat, outputMat);
        state.oldAssetRefs.insert(outputMat);
    }

    // Texture entries of the parameter list. An entry whose file cannot be
    // bundled stays as it is; the other entries and the input material go on.
    const QString previousParameters = comp->parameters.ToString();
    QVariantList parameters = comp->parameters.Get();
    bool changed = false;
    for (int i = 0; i < parameters.size(); ++i)
    {
        const QString entry = parameters[i].toString().trimmed();
        if (!entry.startsWith(cTexturePrefix))
            continue;
        const QString textureRef = entry.mid(entry.lastIndexOf("= ") + 2).trimmed();
        if (textureRef.isEmpty())
            continue;
        AssetFileInfo* info = BundleRecord(textureRef, "TextureGenerated");
        if (!info)
            continue;
        if (!info->postProcessed)
        {
            PostProcessTexture(info, "TextureGenerated");
            info->postProcessed = true;
        }
        parameters[i] = cTexturePrefix + info->bundleRef;
        state.oldAssetRefs.insert(textureRef);
        state.totalRefsConverted++;
        changed = true;
    }
    if (changed)
    {
        comp->parameters.Set(parameters, AttributeChange::Disconnected);
        RecordRewrite(comp, &comp->parameters, previousParameters);
    }

    // Input material.
    const QString inputMat = comp->inputMat.Get();
    const QString inputRef = inputMat.trimmed();
    if (inputRef.isEmpty())
        return;
    AssetFileInfo* info = MaterialRecord(inputRef, assets ? assets->ResourceTypeForAssetRef(inputRef) : QString());
    if (!info)
        return;
    comp->inputMat.Set(info->bundleRef, AttributeChange::Disconnected);
    RecordRewrite(comp, &comp->inputMat, inputMat);
    state.oldAssetRefs.insert(inputMat);
    state.totalRefsConverted++;
}

void TravikScenePackager::ProcessMeshRef(Entity* ent, EC_Mesh* comp)
{
    if (!ent || !comp)
        return;
    const AssetReference previous = comp->meshRef.Get();
    const QString ref = previous.ref.trimmed();
    if (ref.isEmpty())
        return;
    QString type = previous.type.trimmed();
    const bool typeWasEmpty = type.isEmpty();
    if (typeWasEmpty && framework->Asset())
        type = framework->Asset()->ResourceTypeForAssetRef(ref);
    AssetFileInfo* info = BundleRecord(ref, type);
    if (!info)
        return;
    AssetReference rewritten = previous;
    rewritten.ref = info->bundleRef;
    if (typeWasEmpty)
        rewritten.type = type;
    comp->meshRef.Set(rewritten, AttributeChange::Disconnected);
    RecordRewrite(comp, &comp->meshRef, previous.ref);
    state.oldAssetRefs.insert(previous.ref);
    state.totalRefsConverted++;
}

void TravikScenePackager::ProcessMaterialRefs(Entity* ent, EC_Mesh* comp)
{
    if (!ent || !comp)
        return;
    AssetAPI* assets = framework->Asset();
    const QString previousText = comp->meshMaterial.ToString();
    AssetReferenceList materials = comp->meshMaterial.Get();
    bool changed = false;
    for (int i = 0; i < materials.Size(); ++i)
    {
        // A stop requested meanwhile: this component keeps its list.
        if (stopping)
            return;
        const QString previousRef = materials[i].ref;
        const QString ref = previousRef.trimmed();
        if (ref.isEmpty())
            continue;
        QString type = materials[i].type.trimmed();
        if (type.isEmpty() && assets)
            type = assets->ResourceTypeForAssetRef(ref);

        const auto generated = state.generatedMaterialRefs.constFind(ref);
        if (generated != state.generatedMaterialRefs.constEnd())
        {
            materials.Set(i, AssetReference(generated.value(), type));
            changed = true;
            continue;
        }
        AssetFileInfo* info = MaterialRecord(ref, type);
        if (!info)
            continue;
        materials.Set(i, AssetReference(info->bundleRef, type));
        state.oldAssetRefs.insert(previousRef);
        state.totalRefsConverted++;
        changed = true;
    }
    if (!changed)
        return;
    comp->meshMaterial.Set(materials, AttributeChange::Disconnected);
    RecordRewrite(comp, &comp->meshMaterial, previousText);
}
