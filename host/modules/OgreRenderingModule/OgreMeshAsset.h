// Mesh assets ("OgreMesh"): ".mesh" files, and model files converted by a plug-in.
#pragma once

#include "IAsset.h"
#include "MeshTriangles.h"

#include <OgreMesh.h>

#include <boost/shared_ptr.hpp>

namespace OgreRenderer { class Renderer; }

/// ".mesh" bytes are checked (OgreRenderer::CheckMeshData) and read by
/// Ogre::MeshSerializer into ogreMesh, named by AssetAPI::SanitateAssetRef(Name()).
/// Model files (IsAssimpFileType) are handed to a converter through
/// ExternalConversionRequested; the asset waits for OnAssimpConversionDone.
class OgreMeshAsset : public IAsset
{
    Q_OBJECT
public:
    OgreMeshAsset(AssetAPI* owner, const QString& type, const QString& name);
    ~OgreMeshAsset() override;

    /// ".mesh" plus the model formats a converter takes.
    static QStringList Extensions();
    /// The model formats: ".dae", ".obj", ".fbx", ".3ds", ".ply", ".x", ".blend", ".gltf", ".glb".
    static QStringList ModelFileExtensions();

    bool IsLoaded() const override;
    /// True when the name ends with a model format's suffix (a converter loads it).
    bool IsAssimpFileType() const;
    /// The engine name of the mesh this asset makes.
    std::string OgreMeshName() const;
    size_t NumSubmeshes() const;
    /// The skeleton a ".mesh" names (not loaded by the engine; see the skeleton assets).
    QString SkeletonLinkName() const { return skeletonLinkName_; }

    bool SerializeTo(std::vector<u8>& data, const QString& serializationParameters = QString()) const override;

    /// The mesh; a converter sets it before OnAssimpConversionDone(true).
    Ogre::MeshPtr ogreMesh;
    /// The mesh's triangles for ray casts, copied from the engine's buffers
    /// at the first call (a ray reaching the mesh's box), not when it loads,
    /// and kept until the mesh goes; null without a mesh, and for a mesh
    /// beyond MeshTriangles::maxTriangles (picked by its box; warned of at load).
    OgreRenderer::MeshTrianglesPtr Triangles() const;
    /// True once Triangles() has made (or given up on) the copy.
    bool TrianglesCopied() const { return copy_ == TriangleCopy::Made; }

public slots:
    /// A converter's answer to ExternalConversionRequested: true once ogreMesh
    /// holds the converted mesh (the asset emits Loaded), false when the
    /// conversion failed (the load fails; a non-empty error is added to the
    /// transfer's reason).
    void OnAssimpConversionDone(bool success, const QString& error = QString());

signals:
    /// A model file to convert; the bytes are valid during the call only.
    void ExternalConversionRequested(OgreMeshAsset* asset, const u8* data, size_t numBytes);

protected:
    bool DeserializeFromData(const u8* data, size_t numBytes, bool allowAsynchronous) override;
    void DoUnload() override;

private:
    void RemoveOgreMesh();
    /// After ogreMesh is set: the cap's warning now, the copy at the first ray.
    void ExpectTriangles();
    enum class TriangleCopy { None, Pending, Made };
    mutable TriangleCopy copy_ = TriangleCopy::None;
    mutable OgreRenderer::MeshTrianglesPtr triangles_;
    QString skeletonLinkName_;
    bool converting_ = false;
    const bool modelFile_;
    const std::string engineName_;
};
typedef boost::shared_ptr<OgreMeshAsset> OgreMeshAssetPtr;
