// The skeleton of a model: which scene nodes become bones, the bones with
// their nodes' local transforms, their hierarchy, the vertex data moved into
// the pose of the node tree, and the pass through the skeleton file format
// that leaves the skeleton registered under the skeleton asset's name.
#include "OrvaniteOpenAssetImporter.h"

#include "AssetAPI.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "OgreSkeletonAsset.h"
#include "Profiler.h"

#include <assimp/scene.h>

#include <OgreBone.h>
#include <OgreDataStream.h>
#include <OgreException.h>
#include <OgreResourceGroupManager.h>
#include <OgreSkeletonManager.h>
#include <OgreSkeletonSerializer.h>

#include <QFile>

#include <algorithm>
#include <cstring>
#include <memory>

// Builds an Ogre skeleton from the Assimp node tree in passes that share the importer's members.
// Nodes are recorded by name first, then those that bones depend on are flagged, and
// CreateSkeleton makes and links bones for flagged nodes only. Animations follow, since they need
// the bones, and then the binding pose is fixed. The result is written to memory and read back
// under the skeleton asset's name, with the generated skeleton kept as a fallback. GetBasePose
// works on the meshes instead, rewriting their vertices in the space of the scene root.
#define PROFILE(name) ProfilerBlock profilerBlock(framework_ ? framework_->GetProfiler() : nullptr, "OrvaniteOpenAssetImport_" name)

namespace
{
/// Where the engine's skeleton writer puts its bytes: memory that grows as
/// it writes (the pass through the file format needs no file on disk).
class GrowingMemoryStream : public Ogre::DataStream
{
public:
    GrowingMemoryStream() : Ogre::DataStream(Ogre::DataStream::WRITE) {}
    size_t read(void*, size_t) override { return 0; }
    // Writing at the end appends; writing after a seek back overwrites and grows only as needed.
    // With 10 bytes held and the position at 8, a write of 4 resizes to 12 and replaces the last
    // two bytes. A position past the end leaves a gap of zeros.
    size_t write(const void* buf, size_t count) override
    {
        const char* from = static_cast<const char*>(buf);
        if (pos_ == bytes.size())
            bytes.insert(bytes.end(), from, from + count);
        else
        {
            if (pos_ + count > bytes.size())
                bytes.resize(pos_ + count);
            std::memcpy(bytes.data() + pos_, from, count);
        }
        pos_ += count;
        // The base class reports mSize as the stream's size, so it has to follow the vector after
        // each write.
        mSize = bytes.size();
        return count;
    }
    // A negative count moves back but stops at the start: from position 3, skip(-5) gives 0.
    // Moving past the end is allowed.
    void skip(long count) override { pos_ = size_t(std::max<long>(0, long(pos_) + count)); }
    void seek(size_t pos) override { pos_ = pos; }
    size_t tell() const override { return pos_; }
    bool eof() const override { return pos_ >= bytes.size(); }
    void close() override {}

    std::vector<char> bytes;

private:
    size_t pos_ = 0;
};

/// The node's transformation relative to the scene's root: T(root) x ... x T(node).
aiMatrix4x4 GlobalTransform(const aiNode* node)
{
    // Each ancestor is multiplied on the left. For a node C under B under the root A, the product
    // grows from C to B x C to A x B x C.
    aiMatrix4x4 m = node->mTransformation;
    for (const aiNode* p = node->mParent; p; p = p->mParent)
        m = p->mTransformation * m;
    return m;
}

// Allows 0.01 either way per element, translation included. A node shifted by 0.005 counts as
// unmoved, one shifted by 0.02 does not.
bool NearlyIdentity(const aiMatrix4x4& m)
{
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c)
        {
            const float v = m[r][c];
            if (r == c ? (v < 0.99f || v > 1.01f) : (v < -0.01f || v > 0.01f))
                return false;
        }
    return true;
}

// Uses only the upper 3x3 part, because a normal is a direction and must not pick up the
// translation. The result is not normalised.
aiVector3D Rotate(const aiMatrix4x4& m, const aiVector3D& v)
{
    return aiVector3D(m.a1 * v.x + m.a2 * v.y + m.a3 * v.z, m.b1 * v.x + m.b2 * v.y + m.b3 * v.z,
                      m.c1 * v.x + m.c2 * v.y + m.c3 * v.z);
}
}

// Must run before the bone names are gathered, because flagging only finds nodes recorded here.
// Records are keyed by name, so the first of several nodes with one name keeps the record.
void OrvaniteOpenAssetImporter::GrabNodeNamesFromNode(const aiScene* scene, const aiNode* node)
{
    PROFILE("GrabNodeNamesFromNode");
    if (!node)
        return;
    BoneNode record;
    record.node = node;
    record.parent = node->mParent;
    nodeRecords_.emplace(node->mName.C_Str(), record);
    if (debug_)
        LogDebug(LogPrefix + QString("  - Found node %1 %2").arg(int(nodeRecords_.size()) - 1).arg(QString::fromUtf8(node->mName.C_Str())));
    for (unsigned int i = 0; i < node->mNumChildren; ++i)
        GrabNodeNamesFromNode(scene, node->mChildren[i]);
}

// Flags the nodes that the bones of each mesh rely on, and needs the records of
// GrabNodeNamesFromNode.
void OrvaniteOpenAssetImporter::GrabBoneNamesFromNode(const aiScene* scene, const aiNode* node)
{
    PROFILE("GrabBoneNamesFromNode");
    if (!node)
        return;
    for (unsigned int i = 0; i < node->mNumMeshes; ++i)
    {
        // A node refers to meshes by index into the scene's list; an index outside it is skipped.
        if (node->mMeshes[i] >= scene->mNumMeshes)
            continue;
        const aiMesh* mesh = scene->mMeshes[node->mMeshes[i]];
        if (!mesh->mBones || mesh->mNumBones == 0)
            continue;
        for (unsigned int b = 0; b < mesh->mNumBones; ++b)
        {
            const aiBone* bone = mesh->mBones[b];
            if (!bone)
                continue;
            // Several meshes can carry a bone of the same name; the one visited last is kept.
            bonesByName_[bone->mName.C_Str()] = bone;
            // Climbs from the bone's node and flags each node on the way, so that the chain of
            // parents has no gaps. It stops after flagging the mesh's node or that node's parent,
            // and goes up to the root when neither lies on the path.
            for (const aiNode* n = scene->mRootNode->FindNode(bone->mName); n; n = n->mParent)
            {
                FlagNodeAsNeeded(n->mName.C_Str());
                if (n == node || n == node->mParent)
                    break;
            }
            // Nodes below a bone are flagged as well, even if no vertex is weighted to them.
            MarkAllChildNodesAsNeeded(scene->mRootNode->FindNode(bone->mName));
        }
    }
    for (unsigned int i = 0; i < node->mNumChildren; ++i)
        GrabBoneNamesFromNode(scene, node->mChildren[i]);
}

void OrvaniteOpenAssetImporter::MarkAllChildNodesAsNeeded(const aiNode* node)
{
    PROFILE("MarkAllChildNodesAsNeeded");
    if (!node)
        return;
    FlagNodeAsNeeded(node->mName.C_Str());
    for (unsigned int i = 0; i < node->mNumChildren; ++i)
        MarkAllChildNodesAsNeeded(node->mChildren[i]);
}

void OrvaniteOpenAssetImporter::FlagNodeAsNeeded(const char* name)
{
    auto it = nodeRecords_.find(name);
    if (it == nodeRecords_.end())
    {
        LogWarning(QString("Flagging as needed failed to find bone: ") + QString::fromUtf8(name));
        return;
    }
    it->second.needed = true;
}

bool OrvaniteOpenAssetImporter::IsNodeNeeded(const char* name) const
{
    auto it = nodeRecords_.find(name);
    // A name without a record counts as not needed.
    return it != nodeRecords_.end() && it->second.needed;
}

// Goes parent first through the tree, so handles rise in depth-first order. The caller sets
// boneHandle_ to 0 before the walk.
void OrvaniteOpenAssetImporter::CreateBonesFromNode(const aiScene* scene, const aiNode* node)
{
    PROFILE("CreateBonesFromNode");
    if (!skeleton_)
    {
        LogError(LogPrefix + "CreateBonesFromNode called when no skeleton has been loaded yet.");
        return;
    }
    if (!node)
        return;
    if (IsNodeNeeded(node->mName.C_Str()))
    {
        try
        {
            Ogre::Bone* bone = skeleton_->createBone(node->mName.C_Str(), Ogre::ushort(boneHandle_ & 0xFFFF));
            aiVector3D scaling, position;
            aiQuaternion rotation;
            node->mTransformation.Decompose(scaling, rotation, position);
            // A node close to identity leaves the bone at its defaults: no offset, no rotation and
            // a scale of one.
            if (!NearlyIdentity(node->mTransformation))
            {
                bone->setPosition(position.x, position.y, position.z);
                bone->setOrientation(Ogre::Quaternion(rotation.w, rotation.x, rotation.y, rotation.z));
                bone->setScale(scaling.x, scaling.y, scaling.z);
            }
            // Counted only after the bone was made and placed, so an unflagged node uses up no
            // handle.
            ++boneHandle_;
        }
        catch (const Ogre::Exception& e)
        {
            LogWarning(QString("Failed to create bone \"%1\" exeption: %2")
                           .arg(QString::fromUtf8(node->mName.C_Str()), QString::fromStdString(e.getDescription())));
            // A refused bone ends this branch: the nodes below it get no bones from this walk.
            return;
        }
    }
    for (unsigned int i = 0; i < node->mNumChildren; ++i)
        CreateBonesFromNode(scene, node->mChildren[i]);
}

// Runs after the bones exist and links each to the bone of its direct parent node. Where the
// parent has no bone, the bone stays a root of the skeleton.
void OrvaniteOpenAssetImporter::CreateBoneHiearchy(const aiScene* scene, const aiNode* node) const
{
    PROFILE("CreateBoneHiearchy");
    if (!skeleton_)
    {
        LogError(LogPrefix + "CreateBoneHiearchy called when no skeleton has been loaded yet.");
        return;
    }
    if (!node)
        return;
    if (IsNodeNeeded(node->mName.C_Str()) && node->mParent && skeleton_->hasBone(node->mParent->mName.C_Str()) &&
        skeleton_->hasBone(node->mName.C_Str()))
    {
        Ogre::Bone* parent = skeleton_->getBone(node->mParent->mName.C_Str());
        Ogre::Bone* bone = skeleton_->getBone(node->mName.C_Str());
        // A bone reached twice (nodes of one name) keeps its first parent, and
        // no bone becomes a child of itself or of one of its children.
        bool cycle = false;
        // The climb starts at the parent itself, so it also catches a bone that would be its own
        // parent. With nodes A, B and a second A in one line, the second A finds bone A above B
        // and is not attached.
        for (Ogre::Node* up = parent; up && !cycle; up = up->getParent())
            cycle = up == bone;
        if (!bone->getParent() && !cycle)
            parent->addChild(bone);
    }
    for (unsigned int i = 0; i < node->mNumChildren; ++i)
        CreateBoneHiearchy(scene, node->mChildren[i]);
}

// Rewrites positions and normals in place so the vertices fit the pose of the node tree. The sums
// are gathered over all bones first, because each bone must read the vertices as they were.
void OrvaniteOpenAssetImporter::GetBasePose(const aiScene* scene, const aiNode* node)
{
    PROFILE("GetBasePose");
    if (!node)
        return;
    for (unsigned int i = 0; i < node->mNumMeshes; ++i)
    {
        if (node->mMeshes[i] >= scene->mNumMeshes)
            continue;
        // The library's scene is ours to change while the import runs.
        aiMesh* mesh = scene->mMeshes[node->mMeshes[i]];
        // Moved once, also when several nodes name the mesh.
        if (std::find(posedMeshes_.begin(), posedMeshes_.end(), mesh) != posedMeshes_.end())
            continue;
        posedMeshes_.push_back(mesh);
        if (!mesh->mBones || mesh->mNumBones == 0)
        {
            LogWarning("[OrvaniteOpenAssetImport]: Zero bones in mesh " + QString::fromUtf8(mesh->mName.C_Str()) + ", skipping.");
            continue;
        }
        const unsigned int n = mesh->mNumVertices;
        std::vector<aiVector3D> positions(n), normals(n);
        std::vector<float> weightSums(n, 0.f);
        for (unsigned int b = 0; b < mesh->mNumBones; ++b)
        {
            const aiBone* bone = mesh->mBones[b];
            aiMatrix4x4 m;
            const aiNode* boneNode = bone ? scene->mRootNode->FindNode(bone->mName) : nullptr;
            if (!boneNode)
                LogError("PLAH");
            else
                m = GlobalTransform(boneNode) * bone->mOffsetMatrix;
            if (!bone)
                continue;
            for (unsigned int w = 0; w < bone->mNumWeights; ++w)
            {
                const unsigned int v = bone->mWeights[w].mVertexId;
                const float weight = bone->mWeights[w].mWeight;
                if (v >= n)
                    continue;
                // Adds up the weighted positions. If two bones put a vertex at x = 2 and x = 6
                // with weights 0.75 and 0.25, the sum is 3.
                positions[v] += weight * (m * mesh->mVertices[v]);
                if (mesh->mNormals)
                    normals[v] += weight * Rotate(m, mesh->mNormals[v]);
                weightSums[v] += weight;
            }
        }
        // A vertex that no bone weighs stays where its node's pose puts it.
        const aiMatrix4x4 nodePose = GlobalTransform(node);
        // Faces share vertices, and nodePose is applied in place, so a vertex met a second time
        // would be transformed twice without this mark.
        std::vector<bool> moved(n, false);
        for (unsigned int f = 0; f < mesh->mNumFaces; ++f)
            for (unsigned int k = 0; k < mesh->mFaces[f].mNumIndices; ++k)
            {
                const unsigned int v = mesh->mFaces[f].mIndices[k];
                if (v >= n || moved[v])
                    continue;
                moved[v] = true;
                if (weightSums[v] == 0.f)
                {
                    mesh->mVertices[v] = nodePose * mesh->mVertices[v];
                    if (mesh->mNormals)
                        mesh->mNormals[v] = Rotate(nodePose, mesh->mNormals[v]);
                    continue;
                }
                mesh->mVertices[v] = positions[v];
                if (mesh->mNormals)
                    mesh->mNormals[v] = normals[v];
            }
    }
    for (unsigned int i = 0; i < node->mNumChildren; ++i)
        GetBasePose(scene, node->mChildren[i]);
}

void OrvaniteOpenAssetImporter::CreateSkeleton(const aiScene* scene, const std::function<void()>& addExternal)
{
    PROFILE("CreateSkeleton");
    const std::string ref = AssetAPI::SanitateAssetRef(skeletonAsset->Name().toStdString());
    const std::string generated = "generated-" + ref;
    Ogre::SkeletonManager& manager = Ogre::SkeletonManager::getSingleton();
    // One left by an earlier import of the same skeleton asset (whose pass
    // through the file failed) goes first; whoever holds it keeps it.
    if (manager.resourceExists(generated, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME))
        manager.remove(generated, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    // The skeleton asset's own skeleton of an earlier import makes room for the new one.
    auto asset = boost::dynamic_pointer_cast<OgreSkeletonAsset>(skeletonAsset);
    Ogre::SkeletonPtr earlier = manager.getByName(ref, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    // Removed only when the asset itself holds that skeleton. One registered under the name by
    // something else stays; creating the name again then throws, and the generated skeleton
    // remains in use.
    if (earlier && asset && asset->ogreSkeleton == earlier)
        manager.remove(earlier);
    // Created as a manual resource, since its content comes from the code below and not from a
    // file.
    skeleton_ = manager.create(generated, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, true);

    boneHandle_ = 0;
    CreateBonesFromNode(scene, scene->mRootNode);
    boneHandle_ = 0;
    CreateBoneHiearchy(scene, scene->mRootNode);
    // The flag is up only while the scene's own animations and those from addExternal are added,
    // and is lowered before the tracks are optimised.
    buildingSkeleton_ = true;
    for (unsigned int i = 0; i < scene->mNumAnimations; ++i)
        ParseAnimation(scene, int(i), scene->mAnimations[i]);
    if (addExternal)
        addExternal();
    buildingSkeleton_ = false;
    if (skeleton_->getNumAnimations() > 0)
        skeleton_->optimiseAllAnimations(false);
    // Stores the bones' current transforms as the pose that animations are relative to, so it has
    // to come after the bones are placed and linked.
    skeleton_->setBindingPose();
    PassSkeletonThroughFile(ref);
}

void OrvaniteOpenAssetImporter::PassSkeletonThroughFile(const std::string& ref)
{
    auto asset = boost::dynamic_pointer_cast<OgreSkeletonAsset>(skeletonAsset);
    const std::string generated = "generated-" + ref;
    Ogre::SkeletonManager& manager = Ogre::SkeletonManager::getSingleton();
    Ogre::SkeletonPtr readBack;
    try
    {
        auto written = std::make_shared<GrowingMemoryStream>();
        Ogre::SkeletonSerializer().exportSkeleton(skeleton_.get(), written, Ogre::SKELETON_VERSION_LATEST,
                                                  Ogre::Serializer::ENDIAN_NATIVE);
        std::vector<char>& bytes = written->bytes;
        if (!bytes.empty())
        {
            // The stream neither frees nor changes the buffer; the bytes belong to the writer
            // object, which lives until the end of the try block.
            Ogre::DataStreamPtr stream(new Ogre::MemoryDataStream(bytes.data(), bytes.size(), false, true));
            readBack = manager.create(ref, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, true);
            Ogre::SkeletonSerializer().importSkeleton(stream, readBack.get());
            // Switched only after the import succeeded. Until then skeleton_ still points to the
            // generated skeleton, which is how a failure falls back to it.
            skeleton_ = readBack;
            asset->ogreSkeleton = skeleton_;
            manager.remove(generated, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
        }
    }
    catch (const Ogre::Exception&)
    {
        // A half-read skeleton does not stay registered under the asset's name.
        if (readBack && readBack != skeleton_)
            manager.remove(readBack);
    }
    // Also covers a writer that produced no bytes and threw nothing: the asset then gets the
    // generated skeleton.
    if (!asset->ogreSkeleton || asset->ogreSkeleton != skeleton_)
    {
        LogWarning(LogPrefix + "Failed to export skeleton to temp disk resource. Animations might be corrupted.");
        asset->ogreSkeleton = skeleton_;
    }
}
