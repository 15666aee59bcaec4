// The submeshes of a model: one per library mesh a node refers to, each with
// its own vertex buffers, index buffer and material asset name.
#include "OrvaniteOpenAssetImporter.h"

#include "AssetAPI.h"
#include "Framework.h"
#include "FrameAPI.h"
#include "LoggingFunctions.h"
#include "OgreMaterialAsset.h"
#include "Profiler.h"

#include <assimp/material.h>
#include <assimp/scene.h>

#include <OgreBone.h>
#include <OgreHardwareBufferManager.h>
#include <OgreMath.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreSkeleton.h>
#include <OgreStringConverter.h>
#include <OgreSubMesh.h>

// Turns the library's node tree into Ogre submeshes, parents before their children. For each mesh
// of a node, CreateSubmeshesFromNode finds or creates the material asset under the name built
// here, and CreateVertexData fills the buffers; a mesh it refuses loses its submesh again.
// Material names go into info_.materials under submeshCounter_, which runs on across the nodes,
// and the bounds grow in the Ogre mesh itself. When the model is skinned, skeleton_ must be ready
// beforehand, as bone weights are matched to it by name.
QString OrvaniteOpenAssetImporter::MaterialAssetName(const QString& meshAssetRef, const QString& materialName,
                                                     uint materialIndex)
{
    QString name = meshAssetRef + ".";
    // A material called "Dark Wood" contributes "Dark_Wood" before sanitation; one without a name
    // contributes its index.
    if (!materialName.isEmpty())
        name += AssetAPI::SanitateAssetRef(QString(materialName).replace(" ", "_"));
    else
        name += QString::number(materialIndex);
    name += ".material";
    if (name.startsWith("local://", Qt::CaseInsensitive) || name.startsWith("https://", Qt::CaseInsensitive))
        name = "generated://" + name.mid(8);
    else if (name.startsWith("http://", Qt::CaseInsensitive))
        name = "generated://" + name.mid(7);
    return name;
}

// A mesh that several nodes refer to gets a submesh of its own for each reference.
void OrvaniteOpenAssetImporter::CreateSubmeshesFromNode(const aiScene* scene, const aiNode* node, const QString& diskSource,
                                                        const QString& meshAssetRef, Ogre::MeshPtr mesh,
                                                        const QString& assetRef)
{
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "OrvaniteOpenAssetImport_CreateSubmeshesFromNode");
    if (!node)
        return;
    if (node->mNumMeshes > 0)
    {
        // Starting from the mesh's present bounds keeps what earlier nodes added; the enlarged box
        // is stored after the loop and picked up by the children.
        Ogre::AxisAlignedBox bounds = mesh->getBounds();
        for (unsigned int i = 0; i < node->mNumMeshes; ++i)
        {
            // An index outside the scene is passed over, yet i still advances, so the later
            // submeshes keep their numbers in the name.
            if (node->mMeshes[i] >= scene->mNumMeshes)
                continue;
            const aiMesh* m = scene->mMeshes[node->mMeshes[i]];
            // With an index out of range there is no material to read, and the name falls back to
            // that index.
            const aiMaterial* mat = m->mMaterialIndex < scene->mNumMaterials ? scene->mMaterials[m->mMaterialIndex] : nullptr;

            aiString matName;
            const bool named = mat && aiGetMaterialString(mat, AI_MATKEY_NAME, &matName) == AI_SUCCESS;
            const QString materialRef =
                MaterialAssetName(meshAssetRef, named ? QString::fromUtf8(matName.C_Str()) : QString(), m->mMaterialIndex);
            // An asset already registered under the name is reused, so submeshes with the same
            // material share one asset.
            AssetPtr materialAsset = assetApi_->FindAsset<OgreMaterialAsset>(materialRef);
            if (!materialAsset)
            {
                auto created = boost::dynamic_pointer_cast<OgreMaterialAsset>(assetApi_->CreateNewAsset("OgreMaterial", materialRef));
                if (created)
                {
                    // A mesh with a first colour set gets a material made from the ref alone; the
                    // library's material and its textures go only into the other branch.
                    created->ogreMaterial = m->HasVertexColors(0) ? CreateVertexColorMaterial(materialRef)
                                                                   : CreateMaterial(materialRef, mat, diskSource, assetRef);
                    if (created->ogreMaterial)
                        materialAsset = created;
                    else
                        assetApi_->ForgetAsset(created, false);  // nothing empty stays registered
                }
            }

            // The second mesh of a node "Wheel" is called "Wheel_1". The same name removes the
            // submesh again when its data is refused.
            const std::string subName = std::string(node->mName.C_Str()) + "_" + Ogre::StringConverter::toString(i);
            Ogre::SubMesh* sub = mesh->createSubMesh(subName);
            if (debug_)
                LogDebug(LogPrefix + QString("Creating Ogre SubMesh %1 %2").arg(submeshCounter_).arg(QString::fromStdString(subName)));
            // The counter moves only for a submesh that is kept, so the material keys have no
            // gaps: of three meshes with the second refused, the keys are 0 and 1.
            if (CreateVertexData(m, sub, bounds))
            {
                // The submesh itself gets this common material; the model's own one is recorded in
                // info_.materials only, and only once it is loaded.
                sub->setMaterialName("LitTextured", Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
                if (materialAsset && materialAsset->IsLoaded())
                    info_.materials[submeshCounter_] = materialAsset->Name();
                ++submeshCounter_;
            }
            else
                mesh->destroySubMesh(subName);
        }
        // The second argument lets Ogre pad the box. If no vertex was merged the box is still
        // null, and the radius below becomes 0.
        mesh->_setBounds(bounds, true);
        // Measured from the mesh origin, so that a model off its origin is not culled while in view.
        mesh->_setBoundingSphereRadius(bounds.isFinite() ? Ogre::Math::boundingRadiusFromAABB(bounds) : 0.0f);
    }
    // A null child is caught by the check at the top of the call.
    for (unsigned int c = 0; c < node->mNumChildren; ++c)
        CreateSubmeshesFromNode(scene, node->mChildren[c], diskSource, meshAssetRef, mesh, assetRef);
}

// The refusals come before anything is allocated in sub, so the caller can simply destroy it. The
// vertices are then split over up to three buffers: 0 for positions and normals, 1 for texture
// coordinates and tangents, 2 for colours.
bool OrvaniteOpenAssetImporter::CreateVertexData(const aiMesh* m, Ogre::SubMesh* sub, Ogre::AxisAlignedBox& bounds)
{
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "OrvaniteOpenAssetImport_CreateVertexData");
    const double start = debug_ && framework_ && framework_->Frame() ? framework_->Frame()->WallClockTime() : 0.0;
    const QString meshName = QString::fromUtf8(m->mName.C_Str());
    if (skeleton_ && !bonesByName_.empty() && (!m->mBones || m->mNumBones == 0))
    {
        LogError(LogPrefix + "Skipping Mesh " + meshName + " with no bone weights");
        return false;
    }
    if (!m->mVertices || m->mNumVertices == 0)
    {
        LogError(LogPrefix + "Skipping Mesh " + meshName + " with no vertices");
        return false;
    }
    // Counting stops at the first missing set, so sets 0, 1 and 3 count as two. The loops below
    // rely on the sets being without gaps.
    unsigned int numUV = 0;
    while (numUV < AI_MAX_NUMBER_OF_TEXTURECOORDS && m->HasTextureCoords(numUV))
        ++numUV;
    unsigned int numColours = 0;
    while (numColours < AI_MAX_NUMBER_OF_COLOR_SETS && m->HasVertexColors(numColours))
        ++numColours;
    const bool normals = m->HasNormals();
    // Tangents share buffer 1 with the texture coordinates, which is made only when there are
    // some, so without them the tangents are dropped.
    const bool tangents = m->HasTangentsAndBitangents() && numUV > 0;
    if (numColours > 0 && (!Ogre::Root::getSingletonPtr() || !Ogre::Root::getSingleton().getRenderSystem()))
    {
        LogError(LogPrefix + "Failed to get current render system for vertex color conversions!");
        // The submesh is refused, but its vertices still count towards the bounds of the mesh.
        for (unsigned int v = 0; v < m->mNumVertices; ++v)
            bounds.merge(Ogre::Vector3(m->mVertices[v].x, m->mVertices[v].y, m->mVertices[v].z));
        return false;
    }

    const size_t n = m->mNumVertices;
    sub->useSharedVertices = false;
    // The submesh owns this object and frees it when destroyed.
    sub->vertexData = new Ogre::VertexData();
    sub->vertexData->vertexStart = 0;
    sub->vertexData->vertexCount = n;
    if (debug_)
        LogDebug(LogPrefix + QString("  - Creating vertex buffer with %1 vertexes").arg(n));

    // Offsets are in bytes and start at 0 again for each buffer: a position and a normal take 12 +
    // 12 = 24 bytes a vertex.
    Ogre::VertexDeclaration* decl = sub->vertexData->vertexDeclaration;
    size_t offset = 0;
    offset += decl->addElement(0, offset, Ogre::VET_FLOAT3, Ogre::VES_POSITION).getSize();
    if (normals)
        offset += decl->addElement(0, offset, Ogre::VET_FLOAT3, Ogre::VES_NORMAL).getSize();
    offset = 0;
    // Only a three-component set is stored as three floats, any other as two. Two flat sets with
    // tangents make 8 + 8 + 12 + 12 = 40 bytes a vertex.
    for (unsigned int k = 0; k < numUV; ++k)
        offset += decl->addElement(1, offset, m->mNumUVComponents[k] == 3 ? Ogre::VET_FLOAT3 : Ogre::VET_FLOAT2,
                                   Ogre::VES_TEXTURE_COORDINATES, ushort(k))
                      .getSize();
    if (tangents)
    {
        offset += decl->addElement(1, offset, Ogre::VET_FLOAT3, Ogre::VES_TANGENT).getSize();
        offset += decl->addElement(1, offset, Ogre::VET_FLOAT3, Ogre::VES_BINORMAL).getSize();
    }
    offset = 0;
    for (unsigned int k = 0; k < numColours; ++k)
        offset += decl->addElement(2, offset, Ogre::VET_UBYTE4_NORM, Ogre::VES_DIFFUSE, ushort(k)).getSize();

    Ogre::HardwareBufferManager& buffers = Ogre::HardwareBufferManager::getSingleton();
    Ogre::VertexBufferBinding* binding = sub->vertexData->vertexBufferBinding;
    {
        auto vb = buffers.createVertexBuffer(decl->getVertexSize(0), n, Ogre::HardwareBuffer::HBU_STATIC, false);
        // One pointer runs through the whole buffer, so the writes must follow the declaration's
        // elements in order and number; one float more or less would shift all vertices after it.
        float* out = static_cast<float*>(vb->lock(Ogre::HardwareBuffer::HBL_WRITE_ONLY));
        for (size_t v = 0; v < n; ++v)
        {
            const aiVector3D& p = m->mVertices[v];
            *out++ = p.x;
            *out++ = p.y;
            *out++ = p.z;
            bounds.merge(Ogre::Vector3(p.x, p.y, p.z));
            if (normals)
            {
                *out++ = m->mNormals[v].x;
                *out++ = m->mNormals[v].y;
                *out++ = m->mNormals[v].z;
            }
        }
        vb->unlock();
        binding->setBinding(0, vb);
    }
    if (numUV > 0)
    {
        if (debug_)
        {
            LogDebug(LogPrefix + QString("  - Creating %1 texture coords").arg(numUV));
            if (tangents)
                LogDebug(LogPrefix + "    with tangents and bitangents");
        }
        auto vb = buffers.createVertexBuffer(decl->getVertexSize(1), n, Ogre::HardwareBuffer::HBU_STATIC, false);
        float* out = static_cast<float*>(vb->lock(Ogre::HardwareBuffer::HBL_WRITE_ONLY));
        for (size_t v = 0; v < n; ++v)
        {
            for (unsigned int k = 0; k < numUV; ++k)
            {
                *out++ = m->mTextureCoords[k][v].x;
                *out++ = m->mTextureCoords[k][v].y;
                // The same test as in the declaration, so the floats written match the size
                // declared for this set.
                if (m->mNumUVComponents[k] == 3)
                    *out++ = m->mTextureCoords[k][v].z;
            }
            if (tangents)
            {
                *out++ = m->mTangents[v].x;
                *out++ = m->mTangents[v].y;
                *out++ = m->mTangents[v].z;
                *out++ = m->mBitangents[v].x;
                *out++ = m->mBitangents[v].y;
                *out++ = m->mBitangents[v].z;
            }
        }
        vb->unlock();
        binding->setBinding(1, vb);
    }
    if (numColours > 0)
    {
        if (debug_)
            LogDebug(LogPrefix + "  - Creating vertex colors");
        auto vb = buffers.createVertexBuffer(decl->getVertexSize(2), n, Ogre::HardwareBuffer::HBU_STATIC, false);
        Ogre::uint32* out = static_cast<Ogre::uint32*>(vb->lock(Ogre::HardwareBuffer::HBL_WRITE_ONLY));
        for (size_t v = 0; v < n; ++v)
            for (unsigned int s = 0; s < numColours; ++s)
            {
                const aiColor4D& c = m->mColors[s][v];
                // The four channels are packed into one 32-bit value, so the buffer is an array of
                // those: with two sets, vertex 3 and set 1 land at 3 * 2 + 1 = 7.
                out[v * numColours + s] =
                    Ogre::VertexElement::convertColourValue(Ogre::ColourValue(c.r, c.g, c.b, c.a), Ogre::VET_UBYTE4_NORM);
            }
        vb->unlock();
        binding->setBinding(2, vb);
    }

    // Widened before multiplying, since more than 1431655765 faces would overflow 32 bits.
    const size_t numIndices = size_t(m->mNumFaces) * 3;
    // 16-bit indices reach 65535, so 65536 vertices still fit. The index count switches too: 21845
    // triangles give 65535 indices and stay narrow, 21846 go wide.
    const bool wide = numIndices > 65535 || n > 65536;
    if (debug_)
        LogDebug(LogPrefix + QString("  - Creating index buffer with %1 indices (%2 index type)").arg(numIndices).arg(wide ? "32bit" : "16bit"));
    auto ib = buffers.createIndexBuffer(wide ? Ogre::HardwareIndexBuffer::IT_32BIT : Ogre::HardwareIndexBuffer::IT_16BIT,
                                        numIndices, Ogre::HardwareBuffer::HBU_STATIC, false);
    void* indices = ib->lock(Ogre::HardwareBuffer::HBL_WRITE_ONLY);
    for (unsigned int f = 0; f < m->mNumFaces; ++f)
    {
        const aiFace& face = m->mFaces[f];
        // Three indices are written whatever the face holds, so the buffer is filled exactly. A
        // two-corner face 4, 7 becomes 4, 7, 7, which has no area; an empty one becomes 0, 0, 0.
        for (unsigned int j = 0; j < 3; ++j)
        {
            // Faces are triangles after the library's post-processing; a shorter one repeats its last corner.
            const unsigned int idx = face.mNumIndices == 0 ? 0 : face.mIndices[std::min(j, face.mNumIndices - 1)];
            if (wide)
                static_cast<Ogre::uint32*>(indices)[f * 3 + j] = idx;
            else
                static_cast<Ogre::uint16*>(indices)[f * 3 + j] = Ogre::uint16(idx);
        }
    }
    ib->unlock();
    sub->indexData->indexBuffer = ib;
    sub->indexData->indexStart = 0;
    sub->indexData->indexCount = numIndices;

    if (m->HasBones() && skeleton_)
    {
        if (debug_)
            LogDebug(LogPrefix + "  - Creating bone weights");
        for (unsigned int b = 0; b < m->mNumBones; ++b)
        {
            const aiBone* bone = m->mBones[b];
            if (!bone)
                continue;
            const std::string boneName = bone->mName.C_Str();
            // Ogre's getBone throws on an unknown name, so the name is checked first and only that
            // bone's weights are lost.
            if (!skeleton_->hasBone(boneName))
            {
                LogWarning(LogPrefix + "Skipping the weights of the bone " + QString::fromStdString(boneName) +
                           ", which the skeleton does not have");
                continue;
            }
            // The assignment needs the skeleton's own handle; b is merely the bone's place in this
            // mesh.
            const unsigned short handle = skeleton_->getBone(boneName)->getHandle();
            for (unsigned int w = 0; w < bone->mNumWeights; ++w)
            {
                Ogre::VertexBoneAssignment vba;
                // The library's vertex number can be used as it is, because the vertices were
                // copied in their order.
                vba.vertexIndex = bone->mWeights[w].mVertexId;
                vba.boneIndex = handle;
                vba.weight = bone->mWeights[w].mWeight;
                sub->addBoneAssignment(vba);
            }
        }
        // Comes after the last assignment, because Ogre builds the blend index and weight buffers
        // from the list collected so far.
        sub->_compileBoneAssignments();
    }
    if (debug_)
        LogDebug(LogPrefix + QString("Done in %1 seconds").arg(framework_ && framework_->Frame() ? framework_->Frame()->WallClockTime() - start : 0.0, 0, 'f', 2));
    return true;
}
