/*
 * Keeps one avatar component's mesh in step with its appearance reference. A changed reference
 * leads through Refresh to the listener, which requests the file; OnLoaded bounds and parses it,
 * then hands it to Apply, which writes the entity's components. Failures of transfer, size or
 * parsing meet in Fail, which logs, empties the mesh through Clear and signals the module. ref_
 * names the file in logs and signals, and filled_ records whether there is anything for Clear to
 * undo.
 */
#include "AvatarBinding.h"

#include "AssetAPI.h"
#include "AssetRefListener.h"
#include "AvatarAppearance.h"
#include "AvatarModule.h"
#include "BinaryAsset.h"
#include "EC_Avatar.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "IAsset.h"
#include "IAssetTransfer.h"
#include "LoggingFunctions.h"

#include <QFileInfo>

namespace
{
    const QString kLog = QStringLiteral("AvatarModule: ");

    /// The file's bytes, refused (false) beyond the reader's bound before
    /// anything larger is copied.
    bool BoundedBytes(const AssetPtr& asset, QByteArray& out)
    {
        // Data held in memory is measured directly and copied only when within the bound.
        if (auto* binary = dynamic_cast<BinaryAsset*>(asset.get()))
        {
            if (binary->data.size() > size_t(AvatarAppearance::MaxBytes))
                return false;
            out = QByteArray(reinterpret_cast<const char*>(binary->data.data()), int(binary->data.size()));
            return true;
        }
        // Other assets are measured on disk first, which avoids fetching an oversized file.
        // Without a disk source that test is skipped, so the fetched bytes are measured again
        // below.
        if (!asset->DiskSource().isEmpty() && QFileInfo(asset->DiskSource()).size() > AvatarAppearance::MaxBytes)
            return false;
        out = asset->RawData();
        return out.size() <= AvatarAppearance::MaxBytes;
    }
}

// Being a child of the avatar ties the binding's lifetime to it, which is why avatar_ can be a
// plain pointer. It also lets the module find the binding with findChild instead of keeping a
// list.
AvatarBinding::AvatarBinding(AvatarModule* module, EC_Avatar* avatar)
    : QObject(avatar), module_(module), avatar_(avatar), listener_(new AssetRefListener())
{
    listener_->setParent(this);
    connect(avatar, &IComponent::AttributeChanged, this, [this](IAttribute* a, AttributeChange::Type) { OnAttributeChanged(a); });
    connect(listener_, &AssetRefListener::Loaded, this, &AvatarBinding::OnLoaded);
    connect(listener_, &AssetRefListener::TransferFailed, this,
            [this](IAssetTransfer*, QString reason) { OnFailed(reason); });
}

AvatarBinding::~AvatarBinding() = default;

void AvatarBinding::OnAttributeChanged(IAttribute* attribute)
{
    if (attribute == &avatar_->appearanceRef)
        Refresh();
}

void AvatarBinding::Refresh()
{
    const QString ref = avatar_->appearanceRef.Get().ref.trimmed();
    // Compared after trimming, so a change in outer blanks alone requests nothing. ref_ also
    // survives a failure, so setting the same reference again does not retry the file.
    if (ref == ref_)
        return;
    // Stored before the request, because Apply and Fail report the file by this name.
    ref_ = ref;
    Framework* fw = avatar_->GetFramework();
    if (ref.isEmpty() || !fw || !fw->Asset())
    {
        // The listener is given the empty reference too, so that it does not stay on the previous
        // file while the mesh is emptied.
        listener_->HandleAssetRefChange(fw ? fw->Asset() : nullptr, QString());
        Clear();
        return;
    }
    // The present appearance stays until the new one is in (or fails).
    listener_->HandleAssetRefChange(fw->Asset(), ref, "Binary");
}

void AvatarBinding::OnLoaded(AssetPtr asset)
{
    if (!asset)
        return;
    QByteArray bytes;
    AvatarAppearance appearance;
    QString why;
    if (!BoundedBytes(asset, bytes))
        why = "the file is larger than " + QString::number(AvatarAppearance::MaxBytes) + " bytes";
    else
        appearance.Read(bytes, &why);
    // The reason doubles as the result: Read clears it at the start and sets a non-empty text on
    // each refusal, so empty means the appearance is complete.
    if (!why.isEmpty())
    {
        Fail(why, true);
        return;
    }
    // The asset's name becomes the context against which relative references in the file are
    // resolved.
    Apply(appearance, asset->Name());
}

void AvatarBinding::OnFailed(const QString& reason)
{
    // The asset system has warned about the transfer already: one warning per file.
    Fail("it did not load (" + reason + ")", false);
}

void AvatarBinding::Fail(const QString& why, bool warn)
{
    const QString line = kLog + "Avatar appearance " + ref_ + " is not used: " + why + ". The avatar is shown without appearance.";
    if (warn)
        LogWarning(line);
    else
        LogDebug(line);
    // Clear does nothing if no appearance was applied before, so a mesh filled by others survives
    // a failed file.
    Clear();
    if (module_)
        emit module_->AppearanceFailed(avatar_->ParentEntity(), ref_);
}

void AvatarBinding::Apply(const AvatarAppearance& appearance, const QString& context)
{
    Entity* entity = avatar_->ParentEntity();
    Framework* fw = avatar_->GetFramework();
    if (!entity || !fw || !fw->Asset())
        return;
    AssetAPI* assets = fw->Asset();
    // What the appearance fills is this client's own: components made local
    // and temporary when missing, written LocalOnly, so that nothing of it
    // goes to the server or overwrites another client's.
    auto localComponent = [entity](const QString& type, bool temporary) {
        // A component that already exists is used as it stands; only one made here is local, and
        // temporary when asked for.
        ComponentPtr c = entity->Component(type);
        if (!c)
        {
            c = entity->GetOrCreateComponent(type, AttributeChange::LocalOnly, false);
            if (c && temporary)
                c->SetTemporary(true);
        }
        return c;
    };
    auto resolved = [assets, &context](const QString& ref, const QString& type) {
        // An empty reference stays empty instead of being resolved against the file's name, so a
        // material entry left blank still holds its place in the list.
        return ref.isEmpty() ? AssetReference(QString(), type) : AssetReference(assets->ResolveAssetRef(context, ref), type);
    };
    const ComponentPtr placeable = localComponent(EC_Placeable::TypeNameStatic(), true);
    const boost::shared_ptr<EC_Mesh> mesh =
        boost::dynamic_pointer_cast<EC_Mesh>(localComponent(EC_Mesh::TypeNameStatic(), true));
    if (!mesh)
        return;
    // Made only for an appearance with a skeleton, and not marked temporary, unlike the placeable
    // and the mesh.
    if (!appearance.skeleton.isEmpty())
        localComponent("EC_AnimationController", false);
    mesh->SetPlaceable(placeable);
    mesh->nodeTransformation.Set(appearance.transform, AttributeChange::LocalOnly);
    // Copying the present list keeps whatever else it carries; only its references are replaced.
    AssetReferenceList materials(mesh->meshMaterial.Get());
    materials.refs.clear();
    for (const QString& m : appearance.materials)
        materials.refs << resolved(m, "OgreMaterial");
    mesh->meshMaterial.Set(materials, AttributeChange::LocalOnly);
    mesh->skeletonRef.Set(resolved(appearance.skeleton, "OgreSkeleton"), AttributeChange::LocalOnly);
    // Set last, so that the materials and the skeleton are already in place when the mesh
    // reference changes.
    mesh->meshRef.Set(resolved(appearance.mesh, "OgreMesh"), AttributeChange::LocalOnly);
    // From here on Clear may empty the mesh.
    filled_ = true;
    if (module_)
        emit module_->AppearanceApplied(entity, ref_);
}

void AvatarBinding::Clear()
{
    if (!filled_)
        return;
    // Reset before the lookup, so the flag is down even when the entity or its mesh is already
    // gone.
    filled_ = false;
    Entity* entity = avatar_->ParentEntity();
    const boost::shared_ptr<EC_Mesh> mesh = entity ? entity->GetComponent<EC_Mesh>() : boost::shared_ptr<EC_Mesh>();
    if (!mesh)
        return;
    // Undone in the reverse order of Apply, mesh first. The component itself stays on the entity.
    mesh->meshRef.Set(AssetReference(QString(), "OgreMesh"), AttributeChange::LocalOnly);
    mesh->skeletonRef.Set(AssetReference(QString(), "OgreSkeleton"), AttributeChange::LocalOnly);
    AssetReferenceList materials(mesh->meshMaterial.Get());
    materials.refs.clear();
    mesh->meshMaterial.Set(materials, AttributeChange::LocalOnly);
}
