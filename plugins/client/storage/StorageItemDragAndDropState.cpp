/*
 * Turns one storage item being dragged over the 3D view into a live scene preview, and on drop
 * into a lasting change. Init picks the drop type from the suffix. UpdateFromRaycastResult then
 * feeds hits through SetTarget, SetSubmeshIndex and SetPositionAndNormal, which swap a submesh
 * material or move a template mesh entity with LocalOnly changes. Apply repeats the result as a
 * replicated change or creates a script component, and then calls Reset, except when the run mode
 * question gives no mode. The scene, target and target mesh are locked at each use, since they can
 * vanish during the drag.
 */
#include "StorageItemDragAndDropState.h"

#include "TravikNotifications.h"

#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "EC_Script.h"
#include "Entity.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "OgreWorld.h"
#include "Scene.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

// Put on every submesh of the template entity by OnMeshDropMeshChanged, and taken off again by
// Apply before cloning.
const QString StorageItemDragAndDropState::HighlightMaterial = "Ogre Media:BlockPlacer.material";

namespace
{
/// Rich text of a name: escaped, and inner double quotes shown with a
/// backslash.
QString Shown(const QString& text)
{
    QString escaped = text;
    // Must come before the HTML escaping, which turns quotes into entities and would leave none to
    // find: a"b becomes a\"b and then a\&quot;b.
    escaped.replace('"', "\\\"");
    return escaped.toHtmlEscaped();
}

// Opening tag only; each use in TooltipMessage has to append the closing one.
const QString cSpan = "<span style=\"color: rgb(240,240,240);\">";
}

StorageItemDragAndDropState::StorageItemDragAndDropState(Framework* framework_, OrvaniteStorage* storage_,
                                                         TravikNotifications* notifications_)
    : framework(framework_), storage(storage_), notifications(notifications_)
{
    meshSuffixes = QStringList{"mesh", "3d",  "b3d", "blend",   "dae", "bvh", "3ds", "ase",  "obj",     "ply",
                               "dxf",  "nff", "smd", "vta",     "mdl", "md2", "md3", "mdc",  "md5mesh", "x",
                               "q3o",  "q3s", "raw", "ac",      "stl", "irrmesh", "irr", "off", "ter", "hmp",
                               "ms3d", "lwo", "lws", "lxo",     "csm", "cob", "scn", "fbx"};
    Reset();
}

StorageItemDragAndDropState::~StorageItemDragAndDropState()
{
    // The template entity stays where it is; only the hold on it goes.
    templateEntity.reset();
}

// Expects a suffix in lower case without a dot. The material and script comparisons are
// case-sensitive, so IsSupported and Init normalise their input first.
int StorageItemDragAndDropState::TypeFor(const QString& s) const
{
    if (s == "material")
        return MaterialDrop;
    if (s == "js" || s == "webtravikjs")
        return ScriptDrop;
    if (meshSuffixes.contains(s, Qt::CaseInsensitive))
        return MeshDrop;
    return NotSupported;
}

bool StorageItemDragAndDropState::IsSupported(const QString& s) const
{
    // Accepts "mesh", ".mesh" and ".MESH" alike. Just one leading dot is removed, so "..mesh" is
    // not supported.
    QString t = s;
    if (t.startsWith('.'))
        t = t.mid(1);
    return TypeFor(t.toLower()) != NotSupported;
}

void StorageItemDragAndDropState::Init(const QString& relativeRef_, const QString& suffix_)
{
    // Undoes the previous drag before new data is stored. With an unsupported suffix the state
    // therefore stays empty rather than keeping the old item.
    Reset();
    if (!IsSupported(suffix_))
        return;
    relativeRef = relativeRef_;
    suffix = suffix_.startsWith('.') ? suffix_.mid(1).toLower() : suffix_.toLower();
    // With no slash lastIndexOf gives -1, so mid(0) keeps the whole reference.
    fileName = relativeRef.mid(relativeRef.lastIndexOf('/') + 1);
    // Cuts at the first dot, not the last: "props/door.v2.mesh" gives the file name "door.v2.mesh"
    // and the base name "door". The base name later names the template entity or the script
    // component.
    baseName = fileName.left(fileName.indexOf('.') < 0 ? fileName.size() : fileName.indexOf('.'));
}

void StorageItemDragAndDropState::Reset()
{
    // Has to run first: restoring a material needs targetMesh, submeshIndex and the saved
    // material, and the steps below wipe the first two.
    ClearScenePreview();
    target.reset();
    targetMesh.reset();
    submeshIndex = -1;
    DestroyTemplateEntity();
    relativeRef.clear();
    suffix.clear();
    fileName.clear();
    baseName.clear();
}

// The template entity sits at the hit position, so a ray can strike the preview itself. Callers
// can use this to skip such hits; UpdateFromRaycastResult does not check for them.
bool StorageItemDragAndDropState::ShouldIgnoreRaycastResult(const OgreRenderer::RaycastResult* r) const
{
    return r && templateEntity && r->entity == templateEntity.get();
}

// The order matters: the scene must be set before a template entity can be created in it, and
// SetTarget resets submeshIndex, so the index has to follow it. A null result leaves the current
// preview as it is, while a result without an entity clears the target.
void StorageItemDragAndDropState::UpdateFromRaycastResult(const ScenePtr& scene_, const OgreRenderer::RaycastResult* r)
{
    if (!r)
        return;
    scene = scene_;
    EntityPtr entity = r->entity ? r->entity->shared_from_this() : EntityPtr();
    SetTarget(entity);
    SetSubmeshIndex(int(r->submesh));
    SetPositionAndNormal(r->pos, r->normal);
}

void StorageItemDragAndDropState::SetTarget(const EntityPtr& entity, IComponent* /*component*/)
{
    EntityPtr current = target.lock();
    // Staying on the same entity keeps the preview, so SetSubmeshIndex can detect an unchanged
    // index. A change of entity restores the old target's material before its mesh pointer is
    // dropped.
    if (current && current == entity)
        return;
    ClearScenePreview();
    target.reset();
    targetMesh.reset();
    submeshIndex = -1;
    if (entity)
    {
        target = entity;
        targetMesh = entity->Component<EC_Mesh>();
    }
}

// Previews the dragged material on one submesh, keeping the replaced reference in previousMaterial
// so that ClearScenePreview can put it back. At most one submesh is changed at a time.
void StorageItemDragAndDropState::SetSubmeshIndex(int index)
{
    boost::shared_ptr<EC_Mesh> mesh = targetMesh.lock();
    if (Type() != MaterialDrop || !mesh)
        return;
    if (index < 0 || index >= int(mesh->NumSubMeshes()))
    {
        ClearScenePreview();
        return;
    }
    // Without this exit, a repeated hit would save the preview material as the previous one and
    // the original would be lost.
    if (index == submeshIndex)
        return;
    // Moving from submesh 0 to 1 restores 0 first. This must precede the read of the material list
    // below, or the copy would still hold the preview in slot 0.
    if (submeshIndex != -1)
        ClearScenePreview();
    AssetReferenceList materials = mesh->meshMaterial.Get();
    if (index < materials.Size())
        previousMaterial = materials[index].ref;
    else
        previousMaterial.ref.clear();
    // The list may be shorter than the number of submeshes. For index 2 and an empty list, three
    // empty references are added so that slot 2 exists.
    while (materials.Size() <= index)
        materials.refs.append(AssetReference());
    materials.refs[index] = AssetReference(relativeRef, "OgreMaterial");
    mesh->meshMaterial.Set(materials, AttributeChange::LocalOnly);
    submeshIndex = index;
}

// Moves the mesh preview to the hit point, creating the template entity on the first hit. Losing
// the scene or the target ends the preview.
void StorageItemDragAndDropState::SetPositionAndNormal(const float3& position, const float3& /*normal*/)
{
    if (Type() != MeshDrop)
        return;
    if (!scene.lock() || !target.lock())
    {
        DestroyTemplateEntity();
        return;
    }
    if (!templateEntity)
        CreateTemplateEntity(baseName, {EC_Name::TypeNameStatic(), EC_Placeable::TypeNameStatic(),
                                        EC_Mesh::TypeNameStatic()});
    if (!templateEntity)
        return;
    if (auto mesh = templateEntity->Component<EC_Mesh>())
    {
        // Connected before meshRef is set, so the change that follows is not missed. This runs on
        // every hit; UniqueConnection keeps repeated calls from stacking up connections.
        connect(mesh.get(), &EC_Mesh::MeshChanged, this, &StorageItemDragAndDropState::OnMeshDropMeshChanged,
                Qt::UniqueConnection);
        // Set only when different, so moving the cursor does not assign the same mesh again on
        // each hit.
        if (mesh->meshRef.Get().ref != relativeRef)
            mesh->meshRef.Set(AssetReference(relativeRef, "OgreMesh"), AttributeChange::LocalOnly);
    }
    if (auto placeable = templateEntity->Component<EC_Placeable>())
    {
        // ClearScenePreview hides the entity instead of removing it, so it has to be shown again
        // when the cursor reaches a new target.
        if (!placeable->visible.Get())
            placeable->visible.Set(true, AttributeChange::LocalOnly);
        // Only the position is replaced; rotation and scale keep their values.
        Transform t = placeable->transform.Get();
        t.pos = position;
        placeable->transform.Set(t, AttributeChange::LocalOnly);
    }
}

void StorageItemDragAndDropState::CreateTemplateEntity(const QString& name, const QStringList& components)
{
    ScenePtr s = scene.lock();
    if (s && !templateEntity)
        templateEntity = s->CreateLocalEntity(components, AttributeChange::LocalOnly, true, true);
    if (templateEntity && templateEntity->Name() != name)
        templateEntity->SetName(name);
}

// Runs when the template's mesh changes, as the number of highlight entries depends on the mesh's
// submesh count: three submeshes give three entries.
void StorageItemDragAndDropState::OnMeshDropMeshChanged()
{
    if (!templateEntity)
        return;
    auto mesh = templateEntity->Component<EC_Mesh>();
    if (!mesh)
        return;
    AssetReferenceList materials;
    for (uint i = 0; i < mesh->NumSubMeshes(); ++i)
        materials.refs.append(AssetReference(HighlightMaterial, "OgreMaterial"));
    mesh->meshMaterial.Set(materials, AttributeChange::LocalOnly);
}

void StorageItemDragAndDropState::DestroyTemplateEntity()
{
    ScenePtr s = scene.lock();
    if (!s || !templateEntity)
        return;
    // The id is read while the entity is still held, because removal from the scene goes by id.
    const entity_id_t id = templateEntity->Id();
    templateEntity.reset();
    s->RemoveEntity(id, AttributeChange::Default);
}

// Undoes what the user sees without forgetting the dragged item. A mesh preview is just hidden; a
// material preview gets its saved reference back and submeshIndex returns to -1, so a second call
// changes nothing.
void StorageItemDragAndDropState::ClearScenePreview()
{
    switch (Type())
    {
    case MeshDrop:
        if (templateEntity)
            if (auto placeable = templateEntity->Component<EC_Placeable>())
                placeable->visible.Set(false, AttributeChange::LocalOnly);
        break;
    case MaterialDrop:
    {
        boost::shared_ptr<EC_Mesh> mesh = targetMesh.lock();
        if (submeshIndex != -1 && mesh)
        {
            AssetReferenceList materials = mesh->meshMaterial.Get();
            // The material list may have become shorter since the preview was set; then there is
            // no slot to restore.
            if (submeshIndex < materials.Size())
            {
                materials.refs[submeshIndex] = previousMaterial;
                mesh->meshMaterial.Set(materials, AttributeChange::LocalOnly);
            }
        }
        submeshIndex = -1;
        previousMaterial.ref.clear();
        break;
    }
    default:
        break;
    }
}

// Unlike Reset, this keeps the item's reference and suffix and the hidden template entity, so the
// same drag can go on with the next raycast result.
void StorageItemDragAndDropState::ResetSceneModifications()
{
    ClearScenePreview();
    target.reset();
    targetMesh.reset();
    submeshIndex = -1;
}

QString StorageItemDragAndDropState::TargetLabel() const
{
    EntityPtr t = target.lock();
    if (!t)
        return QString();
    return t->Name().isEmpty() ? "Entity " + QString::number(t->Id()) : t->Name();
}

QString StorageItemDragAndDropState::TooltipMessage() const
{
    if (!HasSupportedAsset())
        return QString();
    switch (Type())
    {
    case MeshDrop:
    {
        QString text = "<b>Create Mesh</b> " + cSpan + Shown(fileName) + "</span>";
        if (templateEntity)
            if (auto placeable = templateEntity->Component<EC_Placeable>())
            {
                const float3 p = placeable->WorldPosition();
                // Two decimals per axis, for example (1.50, 0.00, -3.25).
                text += " <b>to</b> " + cSpan +
                        QString("(%1, %2, %3)").arg(p.x, 0, 'f', 2).arg(p.y, 0, 'f', 2).arg(p.z, 0, 'f', 2) + "</span>";
            }
        return text;
    }
    case MaterialDrop:
    {
        QString text = "<b>Apply Material</b> " + cSpan + Shown(fileName) + "</span>";
        if (target.lock() && submeshIndex != -1)
            text += " <b>to</b> " + cSpan + Shown(TargetLabel()) + " index " + QString::number(submeshIndex) +
                    "</span>";
        return text;
    }
    case ScriptDrop:
        if (!target.lock())
            return QString();
        return "<b>Attach Script</b> " + cSpan + Shown(fileName) + "</span> <b>to</b> " + cSpan +
               Shown(TargetLabel()) + "</span>";
    default:
        return QString();
    }
}

// Looks for a free name among the target's components of the given type. If "door" is taken it
// tries "door 1", then "door 2", up to 9999. Without a target the name comes back unchanged.
QString StorageItemDragAndDropState::UniqueComponentName(uint typeId, const QString& name) const
{
    EntityPtr t = target.lock();
    if (!t || !t->Component(typeId, name))
        return name;
    for (int n = 1; n <= 9999; ++n)
    {
        const QString candidate = QString("%1 %2").arg(name).arg(n);
        if (!t->Component(typeId, candidate))
            return candidate;
    }
    return name + " 9999";
}

// Returns 0 for server and clients, 1 for only clients, 2 for only server and -1 for no choice. A
// set runModeAnswer replaces the dialog; with neither it nor notifications, the empty text gives
// -1.
int StorageItemDragAndDropState::AskRunMode()
{
    QString clicked;
    if (runModeAnswer)
        clicked = runModeAnswer(fileName);
    else if (notifications)
    {
        QMessageBox* dialog = notifications->ShowSplashDialog(
            "Select script execution mode for <b>" + fileName.toHtmlEscaped() + "</b>", QString(),
            QMessageBox::NoButton, QMessageBox::NoButton, nullptr, false);
        if (!dialog)
            return -1;
        // The clicked button is read after exec returns, so closing must not delete the dialog;
        // deleteLater does that at the end.
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->setWindowTitle("Script Execution Mode");
        for (QAbstractButton* b : dialog->buttons())
            dialog->removeButton(b);
        QPushButton* both = dialog->addButton("Server and Clients", QMessageBox::YesRole);
        both->setAutoDefault(true);
        both->setDefault(true);
        both->setMinimumWidth(140);
        dialog->addButton("Only Clients", QMessageBox::ActionRole)->setMinimumWidth(120);
        dialog->addButton("Only Server", QMessageBox::AcceptRole)->setMinimumWidth(120);
        dialog->addButton("Cancel", QMessageBox::RejectRole)->setMinimumWidth(120);
        dialog->show();
        dialog->setFocus();
        dialog->activateWindow();
        notifications->CenterToMainWindow(dialog);
        QApplication::processEvents();
        dialog->exec();
        if (dialog->clickedButton())
            clicked = dialog->clickedButton()->text();
        dialog->deleteLater();
    }
    // The answer is matched by button text, so these strings must stay equal to the labels above.
    // Any other non-empty text counts as "Server and Clients".
    if (clicked.isEmpty() || clicked == "Cancel")
        return -1;
    if (clicked == "Only Clients")
        return 1;
    if (clicked == "Only Server")
        return 2;
    return 0;
}

void StorageItemDragAndDropState::Apply()
{
    switch (Type())
    {
    case MeshDrop:
        if (templateEntity)
        {
            // Drops the highlight materials before cloning, so that the replicated entity does not
            // inherit them.
            if (auto mesh = templateEntity->Component<EC_Mesh>())
                mesh->meshMaterial.Set(AssetReferenceList("OgreMaterial"), AttributeChange::LocalOnly);
            EntityPtr clone = templateEntity->Clone(false, false, templateEntity->Name(), AttributeChange::Replicate);
            if (!clone)
                LogError("Orvanite Storage Drag and Drop: Failed to create mesh entity from template!");
            DestroyTemplateEntity();
        }
        break;
    case MaterialDrop:
    {
        boost::shared_ptr<EC_Mesh> mesh = targetMesh.lock();
        if (submeshIndex != -1 && mesh)
        {
            // The preview already put the new material in the list, but only locally. Setting the
            // same list again with Replicate sends it out.
            mesh->meshMaterial.Set(mesh->meshMaterial.Get(), AttributeChange::Replicate);
            // Marks the preview as finished; otherwise the Reset below would put the old material
            // back.
            submeshIndex = -1;
            previousMaterial.ref.clear();
        }
        break;
    }
    case ScriptDrop:
    {
        EntityPtr t = target.lock();
        if (!t)
            break;
        // A "webtravikjs" script always runs on clients only, so the user is not asked.
        const int runMode = suffix == "webtravikjs" ? 1 : AskRunMode();
        if (runMode < 0)
            return;
        // The question ran a modal loop: the target may be gone.
        t = target.lock();
        if (!t)
            break;
        const QString name = UniqueComponentName(EC_Script::TypeIdStatic(), baseName);
        auto script = boost::dynamic_pointer_cast<EC_Script>(
            t->CreateComponent(EC_Script::TypeIdStatic(), name, AttributeChange::Replicate, true));
        if (script)
        {
            // The run settings are set before scriptRef, so they are in place when the script
            // reference arrives.
            script->runOnLoad.Set(true, AttributeChange::Replicate);
            script->runMode.Set(runMode, AttributeChange::Replicate);
            AssetReferenceList refs("Script");
            refs.refs.append(AssetReference(relativeRef, "Script"));
            script->scriptRef.Set(refs, AttributeChange::Replicate);
        }
        break;
    }
    default:
        break;
    }
    Reset();
}
