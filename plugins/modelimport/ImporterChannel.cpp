/*
 * Packs read requests and whole imported scenes into flat byte strings and rebuilds them at the
 * other end. Writer appends values in the machine's own representation, and Reader takes them off
 * in the same order, so each Write function and its Read partner must change together. The writing
 * side turns null arrays into zero counts. The reading side checks counts against the bytes left
 * before it allocates, and indices against what was read earlier, which is why materials come
 * before meshes and meshes before nodes. A scene under construction belongs to one owner
 * throughout, so a refusal at any point frees what was built.
 */
#include "ImporterChannel.h"

#include <assimp/material.h>
#include <assimp/mesh.h>
#include <assimp/scene.h>

#include <cstring>
#include <utility>
#include <vector>

// Arrays of these types are copied as raw blocks, so their size must equal that of their packed
// floats. A library built with double precision would have larger types and stops the build here.
static_assert(sizeof(aiVector3D) == 12, "positions travel as three floats");
static_assert(sizeof(aiColor4D) == 16, "colours travel as four floats");
static_assert(sizeof(aiMatrix4x4) == 64, "matrices travel as sixteen floats");

namespace ImporterChannel
{
namespace
{
/// Appends the native representation of plain values.
class Writer
{
public:
    std::string out;
    // The pointer may be null when n is 0, as it is for a mesh without vertices.
    void Bytes(const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }
    void U32(uint32_t v) { Bytes(&v, 4); }
    void U64(uint64_t v) { Bytes(&v, 8); }
    void F32(float v) { Bytes(&v, 4); }
    void F64(double v) { Bytes(&v, 8); }
    // A 32-bit length and then the characters, with no terminating zero: "abc" takes 4 + 3 = 7
    // bytes.
    void Str(const std::string& s)
    {
        U32(uint32_t(s.size()));
        Bytes(s.data(), s.size());
    }
    void Str(const aiString& s)
    {
        U32(s.length);
        Bytes(s.data, s.length);
    }
    void Matrix(const aiMatrix4x4& m) { Bytes(&m, sizeof m); }
};

/// Takes plain values off a byte range; every read checks what is left.
class Reader
{
public:
    // Neither copies nor owns the bytes. They must outlive the reader and any pointer that View
    // hands out.
    Reader(const char* p, size_t n) : p_(p), left_(n) {}
    size_t Left() const { return left_; }
    bool Bytes(void* to, size_t n)
    {
        // A refused read consumes nothing and leaves the target as it was.
        if (n > left_)
            return false;
        // memcpy must not be given null pointers, even for zero bytes.
        if (n > 0)
            std::memcpy(to, p_, n);
        p_ += n;
        left_ -= n;
        return true;
    }
    /// The next n bytes where they lie (no copy).
    bool View(const char*& at, size_t n)
    {
        if (n > left_)
            return false;
        at = p_;
        p_ += n;
        left_ -= n;
        return true;
    }
    bool U32(uint32_t& v) { return Bytes(&v, 4); }
    bool U64(uint64_t& v) { return Bytes(&v, 8); }
    bool F32(float& v) { return Bytes(&v, 4); }
    bool F64(double& v) { return Bytes(&v, 8); }
    /// A count of items of at least eachBytes bytes each, which the rest can hold.
    bool Count(uint32_t& n, size_t eachBytes)
    {
        // The product is formed in 64 bits, because a 32-bit count times the item size could wrap
        // and pass. With 500 bytes left, a count of 1000 vectors of 12 bytes is refused here,
        // before the caller allocates 12000 bytes for them.
        return U32(n) && (eachBytes == 0 || uint64_t(n) * eachBytes <= left_);
    }
    bool Str(std::string& s, uint64_t limit)
    {
        uint32_t n = 0;
        if (!U32(n) || n > limit || n > left_)
            return false;
        s.assign(p_, n);
        p_ += n;
        left_ -= n;
        return true;
    }
    bool Str(aiString& s)
    {
        uint32_t n = 0;
        // The length stays below MAXLEN so that the terminating zero written at data[n] still fits
        // in the string's fixed array.
        if (!U32(n) || n >= MAXLEN || !Bytes(s.data, n))
            return false;
        s.length = n;
        s.data[n] = '\0';
        return true;
    }
    bool Matrix(aiMatrix4x4& m) { return Bytes(&m, sizeof m); }
    /// Counts one more object that carries a name (each costs about a kilobyte
    /// in the library's structures, whatever its encoding's size).
    bool Object() { return ++objects_ <= MaxNamedObjects; }

private:
    const char* p_;
    size_t left_;
    // One Reader goes through a whole answer, so materials, properties, meshes, bones, animations,
    // channels and child nodes all draw on the same allowance.
    size_t objects_ = 0;
};

// Presence bits of a mesh's vertex arrays.
constexpr uint32_t HasNormals = 1u << 0;
constexpr uint32_t HasTangents = 1u << 1;
constexpr uint32_t HasBitangents = 1u << 2;
// The second colour set (k = 1) has bit 9 and the third texture coordinate set (k = 2) has bit 18.
// More than eight colour sets would run into the texture coordinate bits, which the assertion
// below rules out.
constexpr uint32_t ColourBit = 8;     // bits 8 .. 15: colour sets
constexpr uint32_t TexCoordBit = 16;  // bits 16 .. 23: texture coordinate sets
static_assert(AI_MAX_NUMBER_OF_COLOR_SETS <= 8 && AI_MAX_NUMBER_OF_TEXTURECOORDS <= 8, "presence bits");

// The smallest encodings, for counts checked against the bytes left.
constexpr size_t MinMeshBytes = 4 * 6;
// A corner count and one index, as faces without corners are not sent. A minimum must never exceed
// the smallest real encoding, or Count would refuse well-formed answers, so lower it when a field
// is dropped.
constexpr size_t MinFaceBytes = 8;
// Name length, offset matrix and weight count.
constexpr size_t MinBoneBytes = 4 + 64 + 4;
constexpr size_t WeightBytes = 8;
constexpr size_t MinMaterialBytes = 4;
// Key length, semantic, index, type and data size, each 32 bits.
constexpr size_t MinPropertyBytes = 4 * 5;
constexpr size_t MinAnimationBytes = 4 + 8 + 8 + 4;
// Name length, the two behaviours outside the keys, and the three key counts.
constexpr size_t MinChannelBytes = 4 * 6;
// A double for the time and three floats. The quaternion key below has four.
constexpr size_t VectorKeyBytes = 8 + 12;
constexpr size_t QuatKeyBytes = 8 + 16;
// Name length, transformation, mesh count and child count.
constexpr size_t MinNodeBytes = 4 + 64 + 4 + 4;

void WriteMesh(Writer& w, const aiMesh* m)
{
    // Without positions the mesh counts as having no vertices. The mask then stays 0 and no other
    // vertex array is sent, which matches ReadMesh, where a mask without vertices is refused.
    const unsigned n = m->mVertices ? m->mNumVertices : 0;
    w.Str(m->mName);
    w.U32(m->mPrimitiveTypes);
    w.U32(m->mMaterialIndex);
    w.U32(n);
    uint32_t mask = 0;
    if (n && m->mNormals)
        mask |= HasNormals;
    if (n && m->mTangents)
        mask |= HasTangents;
    if (n && m->mBitangents)
        mask |= HasBitangents;
    for (unsigned k = 0; k < AI_MAX_NUMBER_OF_COLOR_SETS; ++k)
        if (n && m->mColors[k])
            mask |= 1u << (ColourBit + k);
    for (unsigned k = 0; k < AI_MAX_NUMBER_OF_TEXTURECOORDS; ++k)
        if (n && m->mTextureCoords[k])
            mask |= 1u << (TexCoordBit + k);
    // The mask goes ahead of the arrays, because it alone tells the reader which of them follow.
    w.U32(mask);
    w.Bytes(m->mVertices, n * sizeof(aiVector3D));
    if (mask & HasNormals)
        w.Bytes(m->mNormals, n * sizeof(aiVector3D));
    if (mask & HasTangents)
        w.Bytes(m->mTangents, n * sizeof(aiVector3D));
    if (mask & HasBitangents)
        w.Bytes(m->mBitangents, n * sizeof(aiVector3D));
    for (unsigned k = 0; k < AI_MAX_NUMBER_OF_COLOR_SETS; ++k)
        if (mask & (1u << (ColourBit + k)))
            w.Bytes(m->mColors[k], n * sizeof(aiColor4D));
    for (unsigned k = 0; k < AI_MAX_NUMBER_OF_TEXTURECOORDS; ++k)
        if (mask & (1u << (TexCoordBit + k)))
        {
            w.U32(m->mNumUVComponents[k]);
            w.Bytes(m->mTextureCoords[k], n * sizeof(aiVector3D));
        }
    // Faces without corners are left out.
    const unsigned faces = m->mFaces ? m->mNumFaces : 0;
    // The count precedes the faces, so they are gone through twice. The condition here and the one
    // in the writing loop must agree, or the reader would lose its place.
    unsigned kept = 0;
    for (unsigned f = 0; f < faces; ++f)
        kept += m->mFaces[f].mIndices && m->mFaces[f].mNumIndices > 0 ? 1 : 0;
    w.U32(kept);
    for (unsigned f = 0; f < faces; ++f)
    {
        const aiFace& face = m->mFaces[f];
        const unsigned k = face.mIndices ? face.mNumIndices : 0;
        if (k == 0)
            continue;
        w.U32(k);
        w.Bytes(face.mIndices, k * sizeof(unsigned int));
    }
    const unsigned bones = m->mBones ? m->mNumBones : 0;
    w.U32(bones);
    for (unsigned b = 0; b < bones; ++b)
    {
        const aiBone* bone = m->mBones[b];
        // A null entry goes out as an empty bone, so the number of bones already written stays
        // true.
        static const aiBone none;
        if (!bone)
            bone = &none;
        w.Str(bone->mName);
        w.Matrix(bone->mOffsetMatrix);
        const unsigned weights = bone->mWeights ? bone->mNumWeights : 0;
        w.U32(weights);
        for (unsigned i = 0; i < weights; ++i)
        {
            w.U32(bone->mWeights[i].mVertexId);
            w.F32(bone->mWeights[i].mWeight);
        }
    }
}

bool ReadVectors(Reader& r, aiVector3D*& to, unsigned n)
{
    // Checked before the allocation, so a false count cannot claim more memory than the answer has
    // bytes for. The array is assigned to its mesh before it is filled, and a failed read leaves
    // it for the mesh to free.
    if (uint64_t(n) * sizeof(aiVector3D) > r.Left())
        return false;
    to = new aiVector3D[n];
    return r.Bytes(to, n * sizeof(aiVector3D));
}

// Rebuilds one mesh in the order WriteMesh uses. For an index out of range, why is filled in; for
// other refusals it stays empty and DecodeAnswer supplies a general reason.
bool ReadMesh(Reader& r, aiMesh* m, unsigned numMaterials, std::string& why)
{
    uint32_t n = 0, mask = 0;
    if (!r.Str(m->mName) || !r.U32(m->mPrimitiveTypes) || !r.U32(m->mMaterialIndex) || !r.Count(n, sizeof(aiVector3D)) ||
        !r.U32(mask))
        return false;
    // Usable only because the materials are decoded first. With 3 materials, the indices 0 to 2
    // pass.
    if (m->mMaterialIndex >= numMaterials)
    {
        why = "a mesh names a material the scene does not have";
        return false;
    }
    if (n == 0 && mask != 0)
        return false;
    m->mNumVertices = n;
    if (!ReadVectors(r, m->mVertices, n))
        return false;
    if ((mask & HasNormals) && !ReadVectors(r, m->mNormals, n))
        return false;
    if ((mask & HasTangents) && !ReadVectors(r, m->mTangents, n))
        return false;
    if ((mask & HasBitangents) && !ReadVectors(r, m->mBitangents, n))
        return false;
    for (unsigned k = 0; k < AI_MAX_NUMBER_OF_COLOR_SETS; ++k)
        if (mask & (1u << (ColourBit + k)))
        {
            if (uint64_t(n) * sizeof(aiColor4D) > r.Left())
                return false;
            m->mColors[k] = new aiColor4D[n];
            if (!r.Bytes(m->mColors[k], n * sizeof(aiColor4D)))
                return false;
        }
    for (unsigned k = 0; k < AI_MAX_NUMBER_OF_TEXTURECOORDS; ++k)
        if (mask & (1u << (TexCoordBit + k)))
        {
            // A coordinate is stored in a vector of three floats, so more than three components
            // cannot be meant.
            if (!r.U32(m->mNumUVComponents[k]) || m->mNumUVComponents[k] > 3 || uint64_t(n) * 12 > r.Left() ||
                !ReadVectors(r, m->mTextureCoords[k], n))
                return false;
        }
    uint32_t faces = 0;
    if (!r.Count(faces, MinFaceBytes))
        return false;
    m->mFaces = new aiFace[faces];
    m->mNumFaces = faces;
    for (unsigned f = 0; f < faces; ++f)
    {
        uint32_t k = 0;
        // WriteMesh leaves out faces without corners, so a zero here means the bytes are not what
        // it wrote.
        if (!r.Count(k, 4) || k == 0)
            return false;
        aiFace& face = m->mFaces[f];
        face.mIndices = new unsigned int[k];
        face.mNumIndices = k;
        if (!r.Bytes(face.mIndices, k * sizeof(unsigned int)))
            return false;
        // Users of the mesh can index its vertex arrays with these values unchecked. In a mesh
        // without vertices, any face is refused.
        for (unsigned i = 0; i < k; ++i)
            if (face.mIndices[i] >= n)
            {
                why = "a face names a vertex the mesh does not have";
                return false;
            }
    }
    uint32_t bones = 0;
    if (!r.Count(bones, MinBoneBytes))
        return false;
    if (bones > 0)
    {
        // The parentheses set all pointers to null. If a later bone is refused, the mesh's
        // destructor then meets only finished bones, the one being read and nulls, which are
        // harmless to delete.
        m->mBones = new aiBone*[bones]();
        m->mNumBones = bones;
    }
    for (unsigned b = 0; b < bones; ++b)
    {
        if (!r.Object())
            return false;
        aiBone* bone = m->mBones[b] = new aiBone;
        uint32_t weights = 0;
        if (!r.Str(bone->mName) || !r.Matrix(bone->mOffsetMatrix) || !r.Count(weights, WeightBytes))
            return false;
        if (weights > 0)
        {
            bone->mWeights = new aiVertexWeight[weights];
            bone->mNumWeights = weights;
        }
        for (unsigned i = 0; i < weights; ++i)
        {
            if (!r.U32(bone->mWeights[i].mVertexId) || !r.F32(bone->mWeights[i].mWeight))
                return false;
            // Weights follow the same rule as face indices: a vertex id must lie below the mesh's
            // vertex count.
            if (bone->mWeights[i].mVertexId >= n)
            {
                why = "a bone weighs a vertex the mesh does not have";
                return false;
            }
        }
    }
    return true;
}

void WriteMaterial(Writer& w, const aiMaterial* material)
{
    const unsigned n = material->mProperties ? material->mNumProperties : 0;
    w.U32(n);
    for (unsigned i = 0; i < n; ++i)
    {
        const aiMaterialProperty* p = material->mProperties[i];
        w.Str(p->mKey);
        w.U32(p->mSemantic);
        w.U32(p->mIndex);
        w.U32(uint32_t(p->mType));
        const unsigned size = p->mData ? p->mDataLength : 0;
        w.U32(size);
        w.Bytes(p->mData, size);
    }
}

/// A property the library's accessors read within its bytes.
bool PropertyFits(uint32_t type, const char* data, size_t size)
{
    switch (type)
    {
    case aiPTI_Float:
    case aiPTI_Integer:
        // Whole 32-bit values only, and at least one. A colour of three floats has 12 bytes and
        // passes, while 6 bytes are refused.
        return size > 0 && size % 4 == 0;
    case aiPTI_Double:
        return size > 0 && size % 8 == 0;
    case aiPTI_String:
    {
        // A 32-bit length, the characters and a terminating zero.
        if (size < 5 || data[size - 1] != '\0')
            return false;
        uint32_t length = 0;
        // Copied out, because the data can start at any address, not just one aligned for a 32-bit
        // value.
        std::memcpy(&length, data, 4);
        // The stored length must account for exactly the bytes present: "abc" has size 4 + 3 + 1 =
        // 8 and length 8 - 5 = 3. It must also fit the library's fixed string.
        return length == size - 5 && length < MAXLEN;
    }
    case aiPTI_Buffer:
        return size > 0;
    // Types not listed above are refused, so the cast in ReadMaterial yields only known values.
    default:
        return false;
    }
}

bool ReadMaterial(Reader& r, aiMaterial* material, std::string& why)
{
    uint32_t n = 0;
    if (!r.Count(n, MinPropertyBytes))
        return false;
    // The properties go straight into an array of their number (adding them
    // one by one would compare each key with all the keys before it). Each
    // is in the array before it is filled, so that the material frees what a
    // refusal leaves.
    if (n > 0)
    {
        // The material's constructor has already allocated an array of its own, which would leak
        // if it were simply replaced.
        delete[] material->mProperties;
        material->mProperties = new aiMaterialProperty*[n]();
        material->mNumAllocated = n;
        material->mNumProperties = 0;
    }
    for (unsigned i = 0; i < n; ++i)
    {
        aiMaterialProperty* property = new aiMaterialProperty;
        // The count grows with each entry, so it never covers a slot that has not been filled.
        material->mProperties[material->mNumProperties++] = property;
        uint32_t semantic = 0, index = 0, type = 0, size = 0;
        if (!r.Object() || !r.Str(property->mKey) || !r.U32(semantic) || !r.U32(index) || !r.U32(type) || !r.U32(size) ||
            size > r.Left())
            return false;
        if (size > MaxPropertyBytes)
        {
            why = "a material property is too large";
            return false;
        }
        // A view into the answer: the data is judged where it lies and copied only once it has
        // passed.
        const char* data = nullptr;
        if (!r.View(data, size))
            return false;
        // The library takes the key as a C string: one with a NUL inside would lose its tail.
        const aiString& key = property->mKey;
        if (key.length == 0 || std::strlen(key.data) != key.length || !PropertyFits(type, data, size))
        {
            why = "a material property does not match its type";
            return false;
        }
        property->mSemantic = semantic;
        property->mIndex = index;
        property->mType = aiPropertyTypeInfo(type);
        property->mDataLength = size;
        // Allocated as a char array because the property's destructor frees it as one. The size is
        // above zero here, as PropertyFits refuses empty data.
        property->mData = new char[size];
        std::memcpy(property->mData, data, size);
    }
    return true;
}

void WriteAnimation(Writer& w, const aiAnimation* a)
{
    w.Str(a->mName);
    w.F64(a->mDuration);
    w.F64(a->mTicksPerSecond);
    const unsigned channels = a->mChannels ? a->mNumChannels : 0;
    w.U32(channels);
    for (unsigned c = 0; c < channels; ++c)
    {
        const aiNodeAnim* ch = a->mChannels[c];
        // A null channel is sent as one without name or keys, so the channels after it keep their
        // positions.
        static const aiNodeAnim none;
        if (!ch)
            ch = &none;
        w.Str(ch->mNodeName);
        w.U32(uint32_t(ch->mPreState));
        w.U32(uint32_t(ch->mPostState));
        const unsigned np = ch->mPositionKeys ? ch->mNumPositionKeys : 0;
        w.U32(np);
        for (unsigned k = 0; k < np; ++k)
        {
            // Time and value are written separately, because the key structure holds more than
            // these 20 bytes once it is padded.
            w.F64(ch->mPositionKeys[k].mTime);
            w.Bytes(&ch->mPositionKeys[k].mValue, 12);
        }
        const unsigned nr = ch->mRotationKeys ? ch->mNumRotationKeys : 0;
        w.U32(nr);
        for (unsigned k = 0; k < nr; ++k)
        {
            const aiQuaternion& q = ch->mRotationKeys[k].mValue;
            w.F64(ch->mRotationKeys[k].mTime);
            // The order w, x, y, z must match the one in ReadAnimation.
            w.F32(q.w);
            w.F32(q.x);
            w.F32(q.y);
            w.F32(q.z);
        }
        const unsigned ns = ch->mScalingKeys ? ch->mNumScalingKeys : 0;
        w.U32(ns);
        for (unsigned k = 0; k < ns; ++k)
        {
            w.F64(ch->mScalingKeys[k].mTime);
            w.Bytes(&ch->mScalingKeys[k].mValue, 12);
        }
    }
}

// Serves positions and scales alike. With no keys the pointer and count keep the null and zero of
// a new channel. The count is set before the keys are filled, and the channel owns the array from
// the start.
bool ReadVectorKeys(Reader& r, aiVectorKey*& keys, unsigned& count)
{
    uint32_t n = 0;
    if (!r.Count(n, VectorKeyBytes))
        return false;
    if (n == 0)
        return true;
    keys = new aiVectorKey[n];
    count = n;
    for (unsigned k = 0; k < n; ++k)
        if (!r.F64(keys[k].mTime) || !r.Bytes(&keys[k].mValue, 12))
            return false;
    return true;
}

bool ReadAnimation(Reader& r, aiAnimation* a)
{
    uint32_t channels = 0;
    if (!r.Str(a->mName) || !r.F64(a->mDuration) || !r.F64(a->mTicksPerSecond) || !r.Count(channels, MinChannelBytes))
        return false;
    if (channels > 0)
    {
        // Null pointers from the start, as for bones, so that a refusal halfway leaves an array
        // the animation can free.
        a->mChannels = new aiNodeAnim*[channels]();
        a->mNumChannels = channels;
    }
    for (unsigned c = 0; c < channels; ++c)
    {
        if (!r.Object())
            return false;
        aiNodeAnim* ch = a->mChannels[c] = new aiNodeAnim;
        uint32_t pre = 0, post = 0;
        // REPEAT is the highest behaviour. Larger numbers are refused before they are cast to the
        // enumeration.
        if (!r.Str(ch->mNodeName) || !r.U32(pre) || !r.U32(post) || pre > aiAnimBehaviour_REPEAT ||
            post > aiAnimBehaviour_REPEAT)
            return false;
        ch->mPreState = aiAnimBehaviour(pre);
        ch->mPostState = aiAnimBehaviour(post);
        if (!ReadVectorKeys(r, ch->mPositionKeys, ch->mNumPositionKeys))
            return false;
        uint32_t nr = 0;
        if (!r.Count(nr, QuatKeyBytes))
            return false;
        if (nr > 0)
        {
            ch->mRotationKeys = new aiQuatKey[nr];
            ch->mNumRotationKeys = nr;
        }
        for (unsigned k = 0; k < nr; ++k)
        {
            aiQuaternion& q = ch->mRotationKeys[k].mValue;
            if (!r.F64(ch->mRotationKeys[k].mTime) || !r.F32(q.w) || !r.F32(q.x) || !r.F32(q.y) || !r.F32(q.z))
                return false;
        }
        if (!ReadVectorKeys(r, ch->mScalingKeys, ch->mNumScalingKeys))
            return false;
    }
    return true;
}

/// The node tree in pre-order, each node followed by its children, without recursion.
void WriteNodes(Writer& w, const aiNode* root)
{
    // The stack holds nodes still to be written. For a root with children A and B, where A has a
    // child A1, the order is root, A, A1, B, and ReadNodes relies on it to find each node's
    // parent.
    std::vector<const aiNode*> pending{root};
    while (!pending.empty())
    {
        const aiNode* node = pending.back();
        pending.pop_back();
        const unsigned meshes = node->mMeshes ? node->mNumMeshes : 0;
        // Null children are left out of the count and are not pushed below, so the number sent
        // equals the number of nodes that follow.
        unsigned children = 0;
        if (node->mChildren)
            for (unsigned c = 0; c < node->mNumChildren; ++c)
                children += node->mChildren[c] ? 1 : 0;
        w.Str(node->mName);
        w.Matrix(node->mTransformation);
        w.U32(meshes);
        w.Bytes(node->mMeshes, meshes * sizeof(unsigned int));
        w.U32(children);
        // Last first, so that the first child comes out next.
        for (unsigned c = node->mNumChildren; c-- > 0;)
            if (node->mChildren[c])
                pending.push_back(node->mChildren[c]);
    }
}

// Fills in one node but not its children. Their number goes back to the caller, while mNumChildren
// stays 0, so the node never claims a child that has not been attached yet.
bool ReadNode(Reader& r, aiNode* node, unsigned numMeshes, uint32_t& children, std::string& why)
{
    uint32_t meshes = 0;
    if (!r.Str(node->mName) || !r.Matrix(node->mTransformation) || !r.Count(meshes, 4))
        return false;
    if (meshes > 0)
    {
        node->mMeshes = new unsigned int[meshes];
        node->mNumMeshes = meshes;
        if (!r.Bytes(node->mMeshes, meshes * sizeof(unsigned int)))
            return false;
        for (unsigned i = 0; i < meshes; ++i)
            if (node->mMeshes[i] >= numMeshes)
            {
                why = "a node names a mesh the scene does not have";
                return false;
            }
    }
    // Each child takes at least 76 bytes, so 10 children need 760 bytes left. This bounds the
    // pointer array allocated next.
    if (!r.Count(children, MinNodeBytes))
        return false;
    if (children > 0)
        node->mChildren = new aiNode*[children]();
    return true;
}

// Rebuilds the tree from the pre-order list with a stack of its own. For root, A, A1, B the root
// waits for 2 children. A is attached and waits for 1, A1 completes A, which is popped, and B
// completes the root.
bool ReadNodes(Reader& r, aiScene* scene, std::string& why)
{
    uint32_t children = 0;
    // Attached to the scene before it is read, so the scene frees it after a refusal.
    scene->mRootNode = new aiNode;
    if (!ReadNode(r, scene->mRootNode, scene->mNumMeshes, children, why))
        return false;
    // Each node on the stack with the number of children it still waits for.
    std::vector<std::pair<aiNode*, uint32_t>> open;
    if (children > 0)
        open.emplace_back(scene->mRootNode, children);
    while (!open.empty())
    {
        aiNode* parent = open.back().first;
        // A full parent is popped only when it comes back to the top, so while a child is being
        // read the stack holds exactly its chain of ancestors. The depth test below depends on
        // that.
        if (parent->mNumChildren == open.back().second)
        {
            open.pop_back();
            continue;
        }
        if (!r.Object())
        {
            why = "the answer holds too many named objects";
            return false;
        }
        aiNode* child = new aiNode;
        child->mParent = parent;
        // Counted at once, so that a failure below deletes it with its parent.
        parent->mChildren[parent->mNumChildren++] = child;
        if (!ReadNode(r, child, scene->mNumMeshes, children, why))
            return false;
        if (children > 0)
        {
            // The child lies on level open.size() + 1 and its own children one below. Directly
            // under the root, open.size() is 1, so the grandchildren are on level 3. The limit
            // also bounds recursion over the tree, such as that of the library's node destructor.
            if (open.size() + 2 > MaxNodeDepth)
            {
                why = "the node tree is deeper than " + std::to_string(MaxNodeDepth);
                return false;
            }
            open.emplace_back(child, children);
        }
    }
    return true;
}
}

// Two 32-bit words and a 64-bit length, 4 + 4 + 8 = 16 bytes.
std::string EncodeHeader(uint32_t type, uint64_t length)
{
    Writer w;
    w.U32(Magic);
    w.U32(type);
    w.U64(length);
    return w.out;
}

// The caller must supply HeaderSize readable bytes. If the magic number differs, type and length
// keep their old values. Neither value is judged here, only read.
bool DecodeHeader(const char* bytes, uint32_t& type, uint64_t& length)
{
    Reader r(bytes, HeaderSize);
    uint32_t magic = 0;
    return r.U32(magic) && magic == Magic && r.U32(type) && r.U64(length);
}

std::string EncodeReadRequest(uint32_t steps, uint32_t source, uint32_t flags, uint64_t vertexBudget, const std::string& name,
                              const std::string& hint, const void* data, size_t size)
{
    Writer w;
    w.out.reserve(size + name.size() + hint.size() + 32);
    w.U32(steps);
    w.U32(source);
    w.U32(flags);
    w.U64(vertexBudget);
    w.Str(name);
    w.Str(hint);
    // Null data is sent as a length of zero, whatever size says, so the length always matches the
    // bytes that follow.
    w.U64(data ? size : 0);
    if (data)
        w.Bytes(data, size);
    return w.out;
}

bool DecodeReadRequest(const char* bytes, size_t size, ReadRequest& out)
{
    Reader r(bytes, size);
    uint64_t n = 0;
    // The data is the last field and must fill the rest exactly: a cut-off request and one with
    // extra bytes both fail. Fields read before the failure stay in out, so its content counts
    // only when the result is true.
    if (!r.U32(out.steps) || !r.U32(out.source) || out.source > ReadFromMemory || !r.U32(out.flags) ||
        !r.U64(out.vertexBudget) || !r.Str(out.name, MaxNameBytes) ||
        !r.Str(out.hint, MaxNameBytes) || !r.U64(n) || n != r.Left())
        return false;
    out.data.resize(size_t(n));
    return r.Bytes(&out.data[0], size_t(n));
}

namespace
{
/// The answer's first word.
enum AnswerKind : uint32_t
{
    // DecodeAnswer refuses values above the last one, so a new kind belongs at the end, and the
    // check there must follow it.
    AnswerNotRead = 0,
    AnswerRead = 1,
    AnswerOverVertexBudget = 2
};
}

// Counts a mesh once for each node that names it, so a mesh of 1000 vertices used by 3 nodes adds
// 3000. Once the total passes the limit, the walk stops after the current node. A result above the
// limit therefore says only that it was exceeded, not by how much.
uint64_t ExpandedVertices(const aiScene* scene, uint64_t limit)
{
    if (!scene || !scene->mRootNode)
        return 0;
    uint64_t total = 0;
    std::vector<const aiNode*> stack{scene->mRootNode};
    while (!stack.empty() && total <= limit)
    {
        const aiNode* node = stack.back();
        stack.pop_back();
        if (!node)
            continue;
        for (unsigned int i = 0; i < node->mNumMeshes; ++i)
            if (node->mMeshes[i] < scene->mNumMeshes && scene->mMeshes[node->mMeshes[i]])
                total += scene->mMeshes[node->mMeshes[i]]->mNumVertices;
        for (unsigned int c = 0; c < node->mNumChildren; ++c)
            stack.push_back(node->mChildren[c]);
    }
    return total;
}

// Only the kind and an empty error text, 8 bytes in all. DecodeAnswer accepts nothing after them.
std::string EncodeOverVertexBudget()
{
    Writer w;
    w.U32(AnswerOverVertexBudget);
    w.Str(std::string());
    return w.out;
}

// A scene without a root node is sent as not read, with the error text alone. DecodeAnswer takes
// an error of at most MaxNameBytes bytes.
std::string EncodeAnswer(const aiScene* scene, const std::string& error)
{
    Writer w;
    w.U32(scene && scene->mRootNode ? AnswerRead : AnswerNotRead);
    w.Str(error);
    if (!scene || !scene->mRootNode)
        return w.out;
    w.U32(scene->mFlags);
    // Materials first: meshes name them.
    const unsigned materials = scene->mMaterials ? scene->mNumMaterials : 0;
    w.U32(materials);
    for (unsigned i = 0; i < materials; ++i)
    {
        // Null entries go out as empty objects instead of being skipped. Meshes refer to materials
        // by index and nodes to meshes, and leaving one out would shift all that follow.
        static const aiMaterial none;
        WriteMaterial(w, scene->mMaterials[i] ? scene->mMaterials[i] : &none);
    }
    const unsigned meshes = scene->mMeshes ? scene->mNumMeshes : 0;
    w.U32(meshes);
    for (unsigned i = 0; i < meshes; ++i)
    {
        static const aiMesh none;
        WriteMesh(w, scene->mMeshes[i] ? scene->mMeshes[i] : &none);
    }
    const unsigned animations = scene->mAnimations ? scene->mNumAnimations : 0;
    w.U32(animations);
    for (unsigned i = 0; i < animations; ++i)
    {
        static const aiAnimation none;
        WriteAnimation(w, scene->mAnimations[i] ? scene->mAnimations[i] : &none);
    }
    WriteNodes(w, scene->mRootNode);
    return w.out;
}

// True means the bytes were well formed, not that a model was read: out.scene stays null for the
// two kinds without a scene, so callers have to test it. On false, why holds the reason and
// out.scene is null.
bool DecodeAnswer(const char* bytes, size_t size, Answer& out, std::string& why)
{
    out = Answer();
    why.clear();
    Reader r(bytes, size);
    uint32_t read = 0;
    if (!r.U32(read) || read > AnswerOverVertexBudget || !r.Str(out.error, MaxNameBytes))
    {
        why = "the answer does not start as one";
        return false;
    }
    out.overVertexBudget = read == AnswerOverVertexBudget;
    if (read != AnswerRead)
    {
        if (r.Left() == 0)
            return true;
        why = "bytes after the end of the answer";
        return false;
    }
    std::unique_ptr<aiScene> scene(new aiScene);
    // Keeps a more exact reason if one of the Read functions has set it, and otherwise uses the
    // general one.
    auto fail = [&](const char* what) {
        if (why.empty())
            why = what;
        return false;
    };
    uint32_t n = 0;
    if (!r.U32(scene->mFlags) || !r.Count(n, MinMaterialBytes))
        return fail("the materials do not fit the answer");
    if (n > 0)
    {
        scene->mMaterials = new aiMaterial*[n]();
        scene->mNumMaterials = n;
    }
    // Object is asked first, so a refusal by number leaves the slot null. Otherwise the new
    // material is stored in its slot before it is read, and the scene frees it if the reading
    // fails.
    for (unsigned i = 0; i < n; ++i)
        if (!r.Object() || !ReadMaterial(r, scene->mMaterials[i] = new aiMaterial, why))
            return fail("a material does not fit the answer");
    if (!r.Count(n, MinMeshBytes))
        return fail("the meshes do not fit the answer");
    if (n > 0)
    {
        scene->mMeshes = new aiMesh*[n]();
        scene->mNumMeshes = n;
    }
    for (unsigned i = 0; i < n; ++i)
        if (!r.Object() || !ReadMesh(r, scene->mMeshes[i] = new aiMesh, scene->mNumMaterials, why))
            return fail("a mesh does not fit the answer");
    if (!r.Count(n, MinAnimationBytes))
        return fail("the animations do not fit the answer");
    if (n > 0)
    {
        scene->mAnimations = new aiAnimation*[n]();
        scene->mNumAnimations = n;
    }
    for (unsigned i = 0; i < n; ++i)
        if (!r.Object() || !ReadAnimation(r, scene->mAnimations[i] = new aiAnimation))
            return fail("an animation does not fit the answer");
    if (!ReadNodes(r, scene.get(), why))
        return fail("the node tree does not fit the answer");
    // Leftover bytes mean that writer and reader disagree about the layout, so the scene is
    // refused even though each part could be read.
    if (r.Left() != 0)
        return fail("bytes after the end of the answer");
    // Handed over only now, so the caller never sees a partly decoded scene.
    out.scene = std::move(scene);
    return true;
}
}
