/*
 * Turns an appearance reference into a mesh, a skeleton and materials on the parent entity. A
 * changed reference goes through a listener to OnAvatarAppearanceLoaded, which either reads a JSON
 * description and fetches the files it names, or takes the model file directly. Both ways lead to
 * StartImport, whose importer answers through OnImportCompleted, and Complete then writes the
 * result into the entity's components. A model file whose generated assets already exist skips the
 * import and goes straight to Complete. The build state, the importer and the transfer tables
 * serve one build at a time, so a new build drops the old ones before it starts.
 */
#include "EC_OrvaniteAvatar.h"

#include "AssetAPI.h"
#include "AssetRefListener.h"
#include "BinaryAsset.h"
#include "DariziJson.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "IAssetTransfer.h"
#include "LoggingFunctions.h"
#include "OrvaniteAssimpPlugin.h"
#include "OrvaniteOpenAssetImporter.h"
#include "PositiveSetting.h"

#include <OgreException.h>

#include <QSet>

#include <boost/make_shared.hpp>

#include <cmath>

const QString ORVANITEAVATAR_SUFFIX = QStringLiteral(".orvaniteavatar");
// Each entry keeps its leading dot because IsSupportedRef compares the text from the last dot on,
// dot included.
const QStringList ORVANITEAVATAR_SUFFIXES = {QStringLiteral(".dae"), QStringLiteral(".fbx")};

namespace
{
    const QString kLog = QStringLiteral("OrvaniteAvatar: ");

    bool IsDescriptionRef(const QString& ref)
    {
        return ref.endsWith(ORVANITEAVATAR_SUFFIX, Qt::CaseInsensitive);
    }

    /// A three-element array of numbers (or strings holding numbers); else the default.
    float3 ReadVector(const QVariant& value, const float3& fallback)
    {
        // A missing key arrives here as an invalid QVariant, so it takes the default like any
        // other value that is not a list.
        if (value.type() != QVariant::List)
            return fallback;
        const QVariantList list = value.toList();
        if (list.size() != 3)
            return fallback;
        float v[3];
        for (int i = 0; i < 3; ++i)
        {
            bool ok = false;
            const double d = list[i].toDouble(&ok);
            const bool usable = list[i].type() != QVariant::Bool && list[i].type() != QVariant::List &&
                                list[i].type() != QVariant::Map;
            // A value that is not a number, or not finite, is 0 (as the host's conversion gives).
            v[i] = ok && usable && std::isfinite(d) && std::fabs(d) < 1e30 ? float(d) : 0.f;
        }
        return float3(v[0], v[1], v[2]);
    }

    // An absent key counts as success and leaves out empty, so a caller cannot tell it from an
    // empty string. On failure out is empty as well and *error says why. The error pointer must
    // not be null, which Read ensures by falling back to a local string.
    bool ReadText(const QVariantMap& object, const QString& key, QString& out, QString* error, const QString& where)
    {
        out.clear();
        if (!object.contains(key))
            return true;
        const QVariant value = object.value(key);
        if (value.type() != QVariant::String)
        {
            *error = where + "\"" + key + "\" is not a string";
            return false;
        }
        out = value.toString();
        // The length counts QString's 16-bit units, not bytes, and a text of exactly MaxTextLength
        // units still passes.
        if (out.size() > OrvaniteAvatarJsonData::MaxTextLength)
        {
            *error = where + "\"" + key + "\" is longer than " + QString::number(OrvaniteAvatarJsonData::MaxTextLength) +
                     " characters";
            out.clear();
            return false;
        }
        return true;
    }
}

// Lets go of this build's references only. The generated assets stay registered in the asset
// system until ForgetGenerated or a new build removes them.
void OrvaniteAvatarData::Reset()
{
    appearanceAsset.reset();
    meshAsset.reset();
    skeletonAsset.reset();
}

void OrvaniteAvatarJsonData::Reset()
{
    *this = OrvaniteAvatarJsonData();
}

// Collects everything in locals and assigns the members only at the end, so a refusal at any step
// leaves this object at its reset values. Both pointers may be null: the error text then goes to a
// local string and the missing animations go unreported.
bool OrvaniteAvatarJsonData::Read(const QByteArray& bytes, QString* errorOut, bool* noAnimations)
{
    Reset();
    QString ignored;
    QString* error = errorOut ? errorOut : &ignored;
    error->clear();
    if (noAnimations)
        *noAnimations = false;
    // Resets and gives false in one expression for the refusals below. The argument is not used,
    // because *error has been written before the call.
    auto refuse = [this](const QString&) {
        Reset();
        return false;
    };
    // Checked before parsing, so an oversized file costs no parse.
    if (bytes.size() > MaxBytes)
    {
        *error = "the description is larger than " + QString::number(MaxBytes) + " bytes";
        return refuse(*error);
    }
    bool ok = false;
    QString parseError;
    const QVariant root = DariziJson::Parse(bytes, &ok, &parseError);
    if (!ok)
    {
        *error = "not JSON (" + parseError + ")";
        return refuse(*error);
    }
    if (root.type() != QVariant::Map)
    {
        *error = "the top level is not an object";
        return refuse(*error);
    }
    const QVariantMap object = root.toMap();
    QString nameText, geometryText;
    if (!ReadText(object, "name", nameText, error, QString()) || !ReadText(object, "geometry", geometryText, error, QString()))
        return refuse(*error);
    int rate = 0;
    if (object.contains("framerate"))
    {
        const QVariant value = object.value("framerate");
        // Only a value the parser hands over as QVariant::Int passes: the string "30" or a number
        // held as a double is refused. An absent key leaves the rate at 0.
        if (value.type() != QVariant::Int)
        {
            *error = "\"framerate\" is not an integer";
            return refuse(*error);
        }
        rate = value.toInt();
    }
    // These defaults stand when "transform" is absent. When it is present, each of the three
    // vectors falls back to its own default without touching the other two.
    float3 p = float3::zero, r = float3::zero, s = float3::one;
    if (object.contains("transform"))
    {
        const QVariant value = object.value("transform");
        if (value.type() != QVariant::Map)
        {
            *error = "\"transform\" is not an object";
            return refuse(*error);
        }
        const QVariantMap transform = value.toMap();
        p = ReadVector(transform.value("pos"), float3::zero);
        r = ReadVector(transform.value("rot"), float3::zero);
        s = ReadVector(transform.value("scale"), float3::one);
    }
    QList<AnimationData> entries;
    if (!object.contains("animations"))
    {
        // Absence is reported apart from the result, because it is worth a warning but no refusal.
        // An empty array does not set the flag.
        if (noAnimations)
            *noAnimations = true;
    }
    else
    {
        const QVariant value = object.value("animations");
        if (value.type() != QVariant::List)
        {
            *error = "\"animations\" is not an array";
            return refuse(*error);
        }
        const QVariantList list = value.toList();
        if (list.size() > MaxAnimations)
        {
            *error = "more than " + QString::number(MaxAnimations) + " animations";
            return refuse(*error);
        }
        for (int i = 0; i < list.size(); ++i)
        {
            if (list[i].type() != QVariant::Map)
            {
                *error = "animation " + QString::number(i) + " is not an object";
                return refuse(*error);
            }
            const QVariantMap entry = list[i].toMap();
            // Puts the entry's position, counted from 0, before the message: a number as "src" in
            // the third entry reads: animation 2: "src" is not a string.
            const QString where = "animation " + QString::number(i) + ": ";
            AnimationData a;
            if (!ReadText(entry, "name", a.name, error, where) || !ReadText(entry, "src", a.src, error, where))
                return refuse(*error);
            entries << a;
        }
    }
    // Nothing can be refused from here on, so the members change only for a description that
    // passed the checks above.
    name = nameText;
    geometry = geometryText;
    framerate = rate;
    pos = p;
    rot = r;
    scale = s;
    animations = entries;
    // The texts are compared as written, before any trimming or resolving. With geometry
    // "body.fbx" and an entry named "Idle" whose src is "body.fbx", the clip inside the geometry
    // file is called "Idle". If several entries match, the last one gives the name.
    for (const AnimationData& a : animations)
        if (a.src == geometry)
            geometryAnimationName = a.name;
    // Complete looks at this flag to choose the description's transform over the one found by the
    // importer.
    loaded = true;
    return true;
}

EC_OrvaniteAvatar::EC_OrvaniteAvatar(Scene* scene)
    : IComponent(scene),
    appearanceRef(this, "appearanceRef", "Appearance ref", AssetReference(QString(), QStringLiteral("Binary")))
{
}

EC_OrvaniteAvatar::~EC_OrvaniteAvatar()
{
    // Outstanding transfers are disconnected first, so none of them can answer a component that is
    // being taken apart.
    DropTransfers();
    data.Reset();
    jsonData.Reset();
    appearanceListener.reset();
    // If the component is destroyed from within the importer's own call, deleting the importer at
    // once would destroy an object still in use on the stack. The counter tells that case from the
    // ordinary one.
    DropImporter(inImporter_ > 0);
}

bool EC_OrvaniteAvatar::IsSupportedRef(const QString& ref)
{
    const int dot = ref.lastIndexOf('.');
    const QString suffix = dot < 0 ? ref : ref.mid(dot);
    return IsDescriptionRef(ref) || ORVANITEAVATAR_SUFFIXES.contains(suffix, Qt::CaseInsensitive);
}

QString EC_OrvaniteAvatar::GeneratedRef(const QString& modelRef, const QString& suffix)
{
    QString base;
    AssetAPI::ParseAssetRef(modelRef, nullptr, nullptr, nullptr, &base);
    if (base.isEmpty())
        base = modelRef;
    const int dot = base.lastIndexOf('.');
    return "generated://" + (dot < 0 ? base : base.left(dot)) + suffix;
}

OrvaniteAssimpPlugin* EC_OrvaniteAvatar::ImportModule() const
{
    if (Framework* fw = GetFramework())
        for (IModule* module : fw->Modules())
            if (auto* plugin = qobject_cast<OrvaniteAssimpPlugin*>(module))
                return plugin;
    return nullptr;
}

void EC_OrvaniteAvatar::AttributesChanged()
{
    Framework* fw = GetFramework();
    if (!fw || fw->IsHeadless() || !fw->Asset())
        return;
    // This runs for a change of any attribute, so without this check an unrelated change would
    // load the appearance again.
    if (!appearanceRef.ValueChanged())
        return;
    const QString ref = appearanceRef.Get().ref.trimmed();
    // An empty reference starts nothing, and the components filled by an earlier build stay as
    // they are.
    if (ref.isEmpty())
        return;
    if (!IsSupportedRef(ref))
    {
        LogWarning(kLog + "Avatar appearance ref support: " + ORVANITEAVATAR_SUFFIX + ", " +
                   ORVANITEAVATAR_SUFFIXES.join(", "));
        return;
    }
    // Made on first use and kept for later references, so its signals are connected just once.
    if (!appearanceListener)
    {
        appearanceListener = boost::make_shared<AssetRefListener>();
        connect(appearanceListener.get(), &AssetRefListener::Loaded, this, &EC_OrvaniteAvatar::OnAvatarAppearanceLoaded,
                Qt::UniqueConnection);
        connect(appearanceListener.get(), &AssetRefListener::TransferFailed, this,
                &EC_OrvaniteAvatar::OnAvatarAppearanceFailed);
    }
    appearanceListener->HandleAssetRefChange(fw->Asset(), ref, "Binary");
}

// Only logs and changes no state, so what an earlier appearance has built stays in place. The
// transfer may be null, and then its address is left out of the message.
void EC_OrvaniteAvatar::OnAvatarAppearanceFailed(IAssetTransfer* transfer, QString /*reason*/)
{
    // The asset system's warning names the reference and the reason.
    LogWarning(kLog + "Cannot instantiate avatar, source asset could not be loaded." +
               (transfer ? " (" + transfer->SourceUrl() + ")" : QString()));
}

void EC_OrvaniteAvatar::DropTransfers()
{
    // Disconnecting before the table is cleared keeps a late answer from reaching this component.
    // The requests themselves are not cancelled here.
    for (const AssetTransferPtr& t : transfers_)
        if (t)
            t->disconnect(this);
    transfers_.clear();
    // Clearing the list lets the next description request the same files again.
    requested_.clear();
    pendingTransfers = 0;
}

void EC_OrvaniteAvatar::DropImporter(bool later)
{
    if (!importer)
        return;
    // The member is set to null before the object goes away, so a completion that still arrives
    // fails the comparison with importer in OnImportCompleted. With later set, the object lives
    // until control is back in the event loop, as it must when its own signal is being handled.
    OrvaniteOpenAssetImporter* old = importer;
    importer = nullptr;
    old->disconnect(this);
    if (later)
        old->deleteLater();
    else
        delete old;
}

void EC_OrvaniteAvatar::OnAvatarAppearanceLoaded(AssetPtr asset)
{
    Framework* fw = GetFramework();
    if (!asset || !fw || fw->IsHeadless())
        return;
    AssetAPI* assets = fw->Asset();
    const QString ref = asset->Name();
    // AttributesChanged checked the text of the attribute; this checks the name the loaded asset
    // carries, which decides between the two kinds of build below.
    if (!IsSupportedRef(ref))
    {
        data.Reset();
        jsonData.Reset();
        LogWarning(kLog + "Avatar appearance ref is not valid file: " + ref);
        assets->ForgetAsset(asset, false);
        return;
    }
    if (IsDescriptionRef(ref))
    {
        // Read first: a description that is refused changes nothing of the avatar there is.
        OrvaniteAvatarJsonData read;
        QString error;
        bool noAnimations = false;
        const QByteArray bytes = asset->RawData(QString());
        if (!read.Read(bytes, &error, &noAnimations))
        {
            LogWarning(kLog + "Cannot load JSON data: " + ref + ": " + error);
            return;
        }
        if (noAnimations)
            LogWarning(kLog + "No animations: " + ref);
        // The previous build is cut off before jsonData is replaced, so none of its files or
        // results can end up in the new description.
        DropTransfers();
        DropImporter(inImporter_ > 0);
        data.Reset();
        jsonData = read;
        BuildFromDescription(asset, ref);
        return;
    }
    DropTransfers();
    DropImporter(inImporter_ > 0);
    data.Reset();
    jsonData.Reset();
    // An empty descriptionRef_ marks a build from a model file, and OnImportCompleted relies on it
    // to name the right source when the import fails.
    descriptionRef_.clear();
    BuildFromModelFile(asset, ref);
}

// The pointer handed back leads into the asset itself or into holder, so the caller has to keep
// both alive for as long as it reads the bytes. holder stays unset when the asset is raw data
// already.
bool EC_OrvaniteAvatar::RawBytes(const AssetPtr& asset, AssetPtr& holder, const std::vector<u8>*& bytes)
{
    bytes = nullptr;
    if (auto* binary = dynamic_cast<BinaryAsset*>(asset.get()))
    {
        bytes = &binary->data;
        return true;
    }
    // Loaded as another type already: its file, read into raw data of our own (not registered).
    if (asset->DiskSource().isEmpty())
        return false;
    auto copy = boost::make_shared<BinaryAsset>(asset->GetAssetAPI(), QStringLiteral("Binary"), asset->Name());
    if (!copy->LoadFromFile(asset->DiskSource()))
        return false;
    holder = copy;
    bytes = &copy->data;
    return true;
}

void EC_OrvaniteAvatar::BuildFromModelFile(const AssetPtr& asset, const QString& ref)
{
    AssetAPI* assets = GetFramework()->Asset();
    AssetPtr holder;
    const std::vector<u8>* bytes = nullptr;
    if (!RawBytes(asset, holder, bytes))
    {
        LogError(kLog + "Loaded asset is not type of BinaryAsset! (" + ref + ")");
        assets->ForgetAsset(asset, false);
        return;
    }
    const QString meshRef = GeneratedRef(ref, ".mesh");
    const QString skeletonRef = GeneratedRef(ref, ".skeleton");
    AssetPtr mesh = assets->FindAsset(meshRef);
    AssetPtr skeleton = assets->FindAsset(skeletonRef);
    // A generated mesh without content (its import failed) is no import to reuse.
    if (mesh && !mesh->IsLoaded())
    {
        assets->ForgetAsset(mesh, false);
        mesh.reset();
    }
    // Set only for a model file. It makes OnImportCompleted store the import information under the
    // model's name and lets Complete forget the raw file afterwards.
    data.appearanceAsset = asset;
    // Both must be there to skip the import; with only one of them the model is imported again.
    // The skeleton's content is not checked here, because Complete leaves out a skeleton that is
    // not loaded.
    if (mesh && skeleton)
    {
        // Imported before (by this or another entity): the cached import information.
        data.meshAsset = mesh;
        data.skeletonAsset = skeleton;
        // If no information is found, the build still completes with this default value, and
        // Complete then leaves the mesh's material list alone.
        ImportInfo info;
        if (OrvaniteAssimpPlugin* module = ImportModule())
        {
            if (module->HasImportInformation(ref))
                info = module->ImportInformation(ref);
            else
                LogWarning(kLog + "Mesh and Skeleton assets already loaded but could not find materials: " + ref);
        }
        Complete(info);
        return;
    }
    if (mesh)
        LogWarning(kLog + "Mesh already imported once, overwriting current: " + meshRef);
    if (skeleton)
        LogWarning(kLog + "Skeleton already imported once, overwriting current: " + skeletonRef);
    // An asset that is already registered is filled again in place, and only a missing one is
    // created.
    data.meshAsset = mesh ? mesh : assets->CreateNewAsset("OgreMesh", meshRef);
    data.skeletonAsset = skeleton ? skeleton : assets->CreateNewAsset("OgreSkeleton", skeletonRef);
    DropImporter(inImporter_ > 0);
    // A copy of the bytes: a completion inside the call forgets the model file.
    const std::vector<u8> model = *bytes;
    // Copied like the bytes, since these too belong to an asset that may be let go during the
    // call.
    const QString name = asset->Name(), diskSource = asset->DiskSource();
    // StartImport runs the function before it returns, so the locals captured by reference still
    // exist during the call.
    StartImport(ref, [&]() {
        return importer->Import(model.data(), model.size(), name, diskSource, data.meshAsset, data.skeletonAsset);
    });
}

void EC_OrvaniteAvatar::BuildFromDescription(const AssetPtr& asset, const QString& ref)
{
    AssetAPI* assets = GetFramework()->Asset();
    (void)asset;
    descriptionRef_ = ref;
    geometryRef_.clear();
    animationRefs_.clear();
    pendingTransfers = 0;
    const QString geometry = jsonData.geometry.trimmed();
    if (geometry.isEmpty())
    {
        LogWarning(kLog + "Avatar description names no geometry: " + ref);
        return;
    }
    // Resolved against the description's own reference, so a description can name files relative
    // to itself.
    geometryRef_ = assets->ResolveAssetRef(ref, geometry);
    // The files by their resolved references: a file named twice is fetched and counted once.
    LoadAvatarAsset(geometryRef_);
    for (const AnimationData& a : jsonData.animations)
    {
        const QString src = a.src.trimmed();
        const QString resolved = src.isEmpty() ? QString() : assets->ResolveAssetRef(ref, src);
        // An entry is added even for an empty src, so that index i here keeps matching
        // jsonData.animations[i] in FileDone.
        animationRefs_ << resolved;
        // A clip that lives in the geometry file needs no request of its own. The resolved
        // references are compared too, because two different spellings can lead to the same file.
        if (a.src == jsonData.geometry || resolved.isEmpty() || resolved == geometryRef_)
            continue;
        LoadAvatarAsset(resolved);
    }
    // When none of the requests gave a transfer, no signal will come to call FileDone, so the next
    // step is taken from here.
    if (pendingTransfers <= 0)
        AssetsLoaded();
}

void EC_OrvaniteAvatar::LoadAvatarAsset(const QString& ref)
{
    if (requested_.contains(ref))
        return;
    // Noted before the request is made, so a reference whose request gives no transfer is not
    // tried again for another entry.
    requested_ << ref;
    AssetAPI* assets = GetFramework()->Asset();
    // An asset already registered under this reference is forgotten first, so that the file is
    // requested anew as "Binary".
    if (AssetPtr loaded = assets->FindAsset(ref))
        assets->ForgetAsset(loaded, false);
    AssetTransferPtr transfer = assets->RequestAsset(ref, "Binary", false);
    // A file without a transfer is not counted, so the build does not wait for it. AssetsLoaded
    // gives up later if that file was the geometry.
    if (!transfer)
        return;
    connect(transfer.get(), &IAssetTransfer::Succeeded, this, &EC_OrvaniteAvatar::OnTransferSucceeded,
            Qt::UniqueConnection);
    connect(transfer.get(), &IAssetTransfer::Failed, this, &EC_OrvaniteAvatar::OnTransferFailed, Qt::UniqueConnection);
    // The table holds a shared pointer, which keeps the transfer alive until FileDone or
    // DropTransfers removes it.
    transfers_[transfer.get()] = transfer;
    pendingTransfers = transfers_.size();
}

void EC_OrvaniteAvatar::OnTransferSucceeded(AssetPtr asset)
{
    // The signal carries only the asset, so the transfer is taken from sender(). In a direct call
    // sender() would be null, and FileDone ignores a null transfer.
    FileDone(qobject_cast<IAssetTransfer*>(sender()), asset);
}

void EC_OrvaniteAvatar::OnTransferFailed(IAssetTransfer* transfer, QString /*reason*/)
{
    // The asset system's warning names the file; the build goes on without it.
    FileDone(transfer, AssetPtr());
}

void EC_OrvaniteAvatar::FileDone(IAssetTransfer* transfer, const AssetPtr& asset)
{
    // Only the transfers of the description being built count.
    if (!transfer || !transfers_.contains(transfer))
        return;
    // Taken out of the table first, so a second signal from the same transfer is ignored, while
    // keep holds the object alive to the end of this method.
    const AssetTransferPtr keep = transfers_.take(transfer);
    keep->disconnect(this);
    const QString ref = keep->SourceUrl();
    if (asset)
    {
        if (ref == geometryRef_)
            jsonData.geometryAsset = asset;
        // One file can serve several entries: "Walk" and "Run" with the same src both get this
        // asset after a single request. Entries drawn from the geometry are left out, as their
        // clip comes with the geometry itself. Entries that share a name share one key, and the
        // asset stored last stays.
        for (int i = 0; i < jsonData.animations.size() && i < animationRefs_.size(); ++i)
            if (animationRefs_[i] == ref && ref != geometryRef_ && jsonData.animations[i].src != jsonData.geometry)
                jsonData.animationAssets[jsonData.animations[i].name] = asset;
    }
    pendingTransfers = transfers_.size();
    if (pendingTransfers <= 0)
        AssetsLoaded();
}

void EC_OrvaniteAvatar::AssetsLoaded()
{
    AssetAPI* assets = GetFramework()->Asset();
    const QString ref = descriptionRef_;
    // The names derive from the geometry's reference, not the description's, so two descriptions
    // of one geometry use the same generated names.
    const QString meshRef = GeneratedRef(geometryRef_, ".mesh");
    const QString skeletonRef = GeneratedRef(geometryRef_, ".skeleton");
    // A described avatar is imported afresh and replaces earlier generated assets of its names.
    if (AssetPtr old = assets->FindAsset(meshRef))
        assets->ForgetAsset(old, false);
    if (AssetPtr old = assets->FindAsset(skeletonRef))
        assets->ForgetAsset(old, false);
    DropImporter(inImporter_ > 0);
    AssetPtr holder;
    const std::vector<u8>* geometryBytes = nullptr;
    if (!jsonData.geometryAsset || !RawBytes(jsonData.geometryAsset, holder, geometryBytes))
    {
        LogWarning(kLog + "Cannot build avatar " + ref + ": its geometry " + geometryRef_ + " did not load.");
        return;
    }
    // The clips hold bare pointers, so copies made by RawBytes are kept here until the import call
    // has returned. A null entry means that the asset was raw data itself.
    QList<AssetPtr> holders;
    QList<AnimationAssetData> clips;
    for (auto it = jsonData.animationAssets.constBegin(); it != jsonData.animationAssets.constEnd(); ++it)
    {
        AssetPtr clipHolder;
        const std::vector<u8>* bytes = nullptr;
        // An animation that failed to load is merely absent from the map, but one that loaded and
        // yields no bytes ends the build. The new assets are created only after this loop, so none
        // has to be removed here.
        if (!it.value() || !RawBytes(it.value(), clipHolder, bytes))
        {
            LogWarning(kLog + "Cannot build avatar " + ref + ": its animation file " +
                       (it.value() ? it.value()->Name() : it.key()) + " is not raw data.");
            return;
        }
        holders << clipHolder;
        AnimationAssetData clip;
        clip.data = bytes->data();
        clip.size = bytes->size();
        clip.ref = it.value()->Name();
        clip.diskSource = it.value()->DiskSource();
        clip.name = it.key();
        clips << clip;
    }
    data.meshAsset = assets->CreateNewAsset("OgreMesh", meshRef);
    data.skeletonAsset = assets->CreateNewAsset("OgreSkeleton", skeletonRef);
    // A reference of its own, because Complete resets jsonData and may run while the importer's
    // call is still going on.
    const AssetPtr geometry = jsonData.geometryAsset;
    StartImport(ref, [&]() {
        return importer->ImportWithExternalAnimations(geometryBytes->data(), geometryBytes->size(), geometry->Name(),
                                                      geometry->DiskSource(), data.meshAsset, data.skeletonAsset,
                                                      jsonData.geometryAnimationName, clips);
    });
}

void EC_OrvaniteAvatar::StartImport(const QString& ref, const std::function<bool()>& import)
{
    try
    {
        // The model (and a description's animation files) are read in the
        // importer's child while the client goes on, within one deadline for
        // all of them; ImportDone follows.
        importer = new OrvaniteOpenAssetImporter(GetFramework()->Asset());
        importer->SetAsynchronous(true);
        int deadline = OrvaniteOpenAssetImporter::DefaultAvatarDeadlineSeconds;
        ReadPositiveSetting(GetFramework()->Config(), ConfigAPI::FILE_FRAMEWORK, OrvaniteOpenAssetImporter::ConfigSection,
                            OrvaniteOpenAssetImporter::ConfigAvatarDeadline.toLatin1().constData(), deadline,
                            "OrvaniteAvatar");
        // The seconds are multiplied in 64 bits and capped at 86400000 ms, one day. 60 s gives
        // 60000; 3000000 s would give 3000000000, too large for an int, and is cut to the cap.
        importer->SetDeadline(int(qMin(qint64(deadline) * 1000, qint64(86400000))));
        // This form of connect matches the signatures as text at run time, so a changed parameter
        // type is not caught when compiling, only by a warning when this line runs.
        connect(importer, SIGNAL(ImportDone(OrvaniteOpenAssetImporter*, bool, const ImportInfo&)), this,
                SLOT(OnImportCompleted(OrvaniteOpenAssetImporter*, bool, const ImportInfo&)));
        // Above zero while the importer's call is on the stack. DropImporter callers use it to
        // choose a delayed deletion.
        ++inImporter_;
        const bool started = import();
        --inImporter_;
        // A refusal becomes an exception so that it takes the same cleanup path as a failure
        // inside the engine.
        if (!started)
            throw Ogre::Exception(Ogre::Exception::ERR_INTERNAL_ERROR, "Internal Assimp importer error.",
                                  "EC_OrvaniteAvatar::StartImport");
    }
    catch (const Ogre::Exception& e)
    {
        // An exception thrown by import() skips the decrement above, so the counter is put back
        // here. The call has ended by then, and the importer can be deleted at once.
        inImporter_ = 0;
        LogError(kLog + "Failed to load avatar data from " + ref + ": " + QString::fromStdString(e.getDescription()));
        DropImporter(false);
        ForgetGenerated();
    }
}

void EC_OrvaniteAvatar::ForgetGenerated()
{
    AssetAPI* assets = GetFramework()->Asset();
    for (AssetPtr* generated : {&data.meshAsset, &data.skeletonAsset})
    {
        // Forgotten only if the asset registered under the name is still this very object, so that
        // another one put there since is left in place.
        if (*generated && assets->FindAsset((*generated)->Name()) == *generated)
            assets->ForgetAsset(*generated, false);
        generated->reset();
    }
}

void EC_OrvaniteAvatar::OnImportCompleted(OrvaniteOpenAssetImporter* from, bool success, const ImportInfo& colladaInfo)
{
    // A completion of an importer that is no longer this build's, or with
    // nothing to fill, is left alone.
    if (!from || from != importer || !data.meshAsset)
        return;
    if (!success)
    {
        // Read before DropImporter, which sets importer to null.
        const QString why = importer->LastError();
        DropImporter(true);
        ForgetGenerated();
        LogWarning(kLog + "Avatar import failed: " +
                   (descriptionRef_.isEmpty() ? (data.appearanceAsset ? data.appearanceAsset->Name() : QString())
                                              : descriptionRef_) +
                   (why.isEmpty() ? QString() : ": " + why));
        return;
    }
    // Stored for the shortcut in BuildFromModelFile, which needs the materials and transform
    // without a new import. A build from a description has no appearanceAsset and stores nothing.
    if (data.appearanceAsset)
        if (OrvaniteAssimpPlugin* module = ImportModule())
            if (!module->HasImportInformation(data.appearanceAsset->Name()))
                module->AddImportInformation(data.appearanceAsset->Name(), colladaInfo);
    Complete(colladaInfo);
}

// Reached from a finished import or directly from BuildFromModelFile with cached assets. Without a
// parent entity or a mesh asset it stops early and AvatarReady is not emitted.
void EC_OrvaniteAvatar::Complete(const ImportInfo& info)
{
    Entity* entity = ParentEntity();
    if (!entity || !data.meshAsset)
    {
        DropImporter(true);
        return;
    }
    // The components this build fills are this client's own: made local and
    // temporary when missing, written LocalOnly, so that no build goes to the
    // server or overwrites another client's.
    auto localComponent = [entity](const QString& type, bool temporary) {
        // A component that exists is used as it is; the temporary mark goes only to one created
        // here. The result can be null, which is why mesh is tested before each use below.
        ComponentPtr c = entity->Component(type);
        if (!c)
        {
            c = entity->GetOrCreateComponent(type, AttributeChange::LocalOnly, false);
            if (c && temporary)
                c->SetTemporary(true);
        }
        return c;
    };
    const ComponentPtr placeable = localComponent(EC_Placeable::TypeNameStatic(), true);
    const boost::shared_ptr<EC_Mesh> mesh =
        boost::dynamic_pointer_cast<EC_Mesh>(localComponent(EC_Mesh::TypeNameStatic(), true));
    if (mesh && data.meshAsset->IsLoaded())
    {
        mesh->SetPlaceable(placeable);
        // loaded is true only after a description was read, so a model file's build takes the
        // transform found by the importer.
        mesh->nodeTransformation.Set(jsonData.loaded ? Transform(jsonData.pos, jsonData.rot, jsonData.scale) : info.transform,
                                     AttributeChange::LocalOnly);
        // The current reference is copied and changed, so a type that has been set on it is kept
        // and only an empty one is filled in.
        AssetReference meshRef = mesh->meshRef.Get();
        meshRef.ref = data.meshAsset->Name();
        if (meshRef.type.isEmpty())
            meshRef.type = "OgreMesh";
        mesh->meshRef.Set(meshRef, AttributeChange::LocalOnly);
    }
    if (mesh && data.skeletonAsset && data.skeletonAsset->IsLoaded())
    {
        // Only an avatar with a loaded skeleton gets the controller, and one created here is not
        // marked temporary, unlike the placeable and the mesh.
        localComponent("EC_AnimationController", false);
        AssetReference skeletonRef = mesh->skeletonRef.Get();
        skeletonRef.ref = data.skeletonAsset->Name();
        if (skeletonRef.type.isEmpty())
            skeletonRef.type = "OgreSkeleton";
        mesh->skeletonRef.Set(skeletonRef, AttributeChange::LocalOnly);
    }
    if (mesh && !info.materials.isEmpty())
    {
        // The materials are a map that may have gaps, while the mesh takes a list by position.
        // Keys 0 and 2 therefore give three entries, with an empty reference at position 1.
        uint highest = 0;
        for (auto it = info.materials.constBegin(); it != info.materials.constEnd(); ++it)
            highest = qMax(highest, it.key());
        AssetReferenceList list = mesh->meshMaterial.Get();
        list.refs.clear();
        for (uint i = 0; i <= highest; ++i)
            list.refs << (info.materials.contains(i) ? AssetReference(info.materials.value(i), "OgreMaterial")
                                                     : AssetReference());
        mesh->meshMaterial.Set(list, AttributeChange::LocalOnly);
    }
    // The raw model file is no longer needed once the generated assets are filled, so it is
    // removed from the asset system. The generated assets stay for later reuse.
    if (data.appearanceAsset && data.appearanceAsset->Type() == "Binary" &&
        dynamic_cast<BinaryAsset*>(data.appearanceAsset.get()))
        GetFramework()->Asset()->ForgetAsset(data.appearanceAsset->Name(), false);
    // Cleared before the signal, so a receiver does not meet the data of the finished build.
    data.Reset();
    jsonData.Reset();
    descriptionRef_.clear();
    emit AvatarReady();
    DropImporter(true);
}
