/*
 * Turns asset bytes into an Ogre mesh registered under a name derived from the asset's own. The
 * file extension picks one of two paths: native mesh data is checked and imported before the load
 * call returns, while other model formats are handed out by signal and finish in
 * OnAssimpConversionDone. Until that answer comes, converting_ keeps the asset from counting as
 * loaded. Both paths end in ExpectTriangles, which only notes whether a triangle copy is allowed;
 * Triangles makes it on first request. Replacing, failing and unloading go through RemoveOgreMesh,
 * so mesh, copy and copy state are dropped together.
 */
#include "OgreMeshAsset.h"
#include "MeshCheck.h"
#include "OgreAssetSupport.h"

#include "AssetAPI.h"
#include "LoggingFunctions.h"

#include <OgreDataStream.h>
#include <OgreMeshManager.h>
#include <OgreMeshSerializer.h>

#include <QMetaMethod>

namespace
{
    const char* const kMeshFailure = "Failed to load mesh asset from raw data";
}

namespace
{
    // Judges by the innermost file name: a sub-asset "models/Chair.DAE?v=2" is cut to
    // "Chair.DAE?v=2", then "Chair.DAE", and its ".dae" is in the list. A name without a dot is no
    // model file.
    bool NamesModelFile(const QString& name)
    {
        QString filename, sub;
        AssetAPI::ParseAssetRef(name, nullptr, nullptr, nullptr, nullptr, &filename, &sub);
        QString file = sub.isEmpty() ? filename : sub.mid(sub.lastIndexOf('/') + 1);
        file = file.left(file.indexOf('?') < 0 ? file.size() : file.indexOf('?'));
        const int dot = file.lastIndexOf('.');
        return dot >= 0 && OgreMeshAsset::ModelFileExtensions().contains(file.mid(dot).toLower());
    }
}

// The name never changes: what it names is worked out once, not at every load.
OgreMeshAsset::OgreMeshAsset(AssetAPI* owner, const QString& type, const QString& name) :
    IAsset(owner, type, name),
    modelFile_(NamesModelFile(name)),
    engineName_(AssetAPI::SanitateAssetRef(name.toStdString()))
{
}

OgreMeshAsset::~OgreMeshAsset()
{
    RemoveOgreMesh();
}

QStringList OgreMeshAsset::ModelFileExtensions()
{
    return {".dae", ".obj", ".fbx", ".3ds", ".ply", ".x", ".blend", ".gltf", ".glb"};
}

QStringList OgreMeshAsset::Extensions()
{
    return QStringList({".mesh"}) + ModelFileExtensions();
}

// A converter may have set ogreMesh before it reports back, so the pointer alone does not prove a
// finished load.
bool OgreMeshAsset::IsLoaded() const
{
    return bool(ogreMesh) && !converting_;
}

bool OgreMeshAsset::IsAssimpFileType() const
{
    return modelFile_;
}

std::string OgreMeshAsset::OgreMeshName() const
{
    return ogreMesh ? ogreMesh->getName() : engineName_;
}

size_t OgreMeshAsset::NumSubmeshes() const
{
    return ogreMesh ? ogreMesh->getNumSubMeshes() : 0;
}

bool OgreMeshAsset::DeserializeFromData(const u8* data, size_t numBytes, bool /*allowAsynchronous*/)
{
    const QString unavailable = OgreRenderer::EngineUnavailableReason();
    if (!unavailable.isEmpty())
    {
        SetLoadError(unavailable);
        return false;
    }
    if (IsAssimpFileType())
    {
        // With no receiver the signal would go unanswered and the load would stay open, so it
        // fails here, before the old mesh is touched.
        if (!isSignalConnected(QMetaMethod::fromSignal(&OgreMeshAsset::ExternalConversionRequested)))
        {
            SetLoadError("no model converter is loaded for " + Name());
            return false;
        }
        RemoveOgreMesh();
        // Set before the signal: a directly connected converter can answer inside the emit, and
        // OnAssimpConversionDone ignores answers while this is false.
        converting_ = true;
        BeginAsynchronousLoad();
        emit ExternalConversionRequested(this, data, numBytes);
        return true;
    }

    // The check comes first: bytes that fail it leave a loaded mesh as it was.
    OgreRenderer::MeshCheckResult check = OgreRenderer::CheckMeshData(data, numBytes);
    if (!check.ok)
    {
        SetLoadError(QString(kMeshFailure) + ": " + check.reason);
        return false;
    }
    if (!check.leftOut.isEmpty())
        LogWarning("OgreMeshAsset: " + Name() + ": left out " + check.leftOut.join(", ") + " (not read by this host).");

    // The old mesh must go first because the new one takes the same engine name, which Ogre
    // refuses to register twice. An import that fails after this point leaves the asset empty.
    RemoveOgreMesh();
    Ogre::MeshPtr mesh;
    try
    {
        mesh = Ogre::MeshManager::getSingleton().createManual(engineName_, OgreRenderer::AssetResourceGroup);
        u8* bytes = check.rewritten ? check.bytes.data() : const_cast<u8*>(data);
        const size_t size = check.rewritten ? check.bytes.size() : numBytes;
        // The stream neither frees nor writes the buffer (false, true), which makes the const_cast
        // above acceptable; check.bytes outlives it as a local.
        Ogre::DataStreamPtr stream(new Ogre::MemoryDataStream(bytes, size, false, true));
        Ogre::MeshSerializer().importMesh(stream, mesh.get());
        // Edge lists are built again when shadows need them.
        mesh->load();
    }
    catch (const std::exception& e)
    {
        OgreRenderer::RemoveQuietly(Ogre::MeshManager::getSingletonPtr(), mesh);
        SetLoadError(QString(kMeshFailure) + ": " + QString::fromStdString(e.what()));
        return false;
    }
    ogreMesh = mesh;
    ExpectTriangles();
    skeletonLinkName_ = check.skeletonName;
    return true;
}

void OgreMeshAsset::OnAssimpConversionDone(bool success, const QString& error)
{
    // DoUnload clears the flag, so an answer arriving after an unload changes nothing.
    if (!converting_)
        return;
    converting_ = false;
    if (!success)
    {
        RemoveOgreMesh();
        FailAsynchronousLoad("the model conversion of " + Name() + " failed" + (error.isEmpty() ? QString() : ": " + error));
        return;
    }
    if (!ogreMesh)
    {
        FailAsynchronousLoad("the model converter gave no mesh for " + Name());
        return;
    }
    ExpectTriangles();
    FinishAsynchronousLoad();
}

bool OgreMeshAsset::SerializeTo(std::vector<u8>& data, const QString& /*serializationParameters*/) const
{
    if (!IsLoaded())
        return false;
    return OgreRenderer::BytesWrittenByEngine(
        [this](const std::string& path) { Ogre::MeshSerializer().exportMesh(ogreMesh.get(), path); }, data, Name());
}

void OgreMeshAsset::RemoveOgreMesh()
{
    if (!ogreMesh)
        return;
    // This local reference keeps the mesh alive while the members are cleared, so the asset
    // already reads as empty when the manager removes it.
    Ogre::MeshPtr mesh = ogreMesh;
    ogreMesh.reset();
    triangles_.reset();
    copy_ = TriangleCopy::None;
    OgreRenderer::RemoveQuietly(Ogre::MeshManager::getSingletonPtr(), mesh);
}

void OgreMeshAsset::ExpectTriangles()
{
    triangles_.reset();
    copy_ = OgreRenderer::MeshTriangles::WithinCap(ogreMesh, Name()) ? TriangleCopy::Pending : TriangleCopy::None;
}

// Null without a mesh or when the mesh is over the cap. The state becomes Made whatever FromMesh
// returns, so the copy is attempted once per mesh.
OgreRenderer::MeshTrianglesPtr OgreMeshAsset::Triangles() const
{
    if (copy_ == TriangleCopy::Pending && ogreMesh)
    {
        triangles_ = OgreRenderer::MeshTriangles::FromMesh(ogreMesh, Name());
        copy_ = TriangleCopy::Made;
    }
    return triangles_;
}

void OgreMeshAsset::DoUnload()
{
    converting_ = false;
    RemoveOgreMesh();
    skeletonLinkName_.clear();
}
