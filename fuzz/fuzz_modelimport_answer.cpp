// Fuzz target: the reader of the model importer child's answer
// (ImporterChannel::DecodeAnswer), which takes the scene the child program
// read back into the client. The input is the answer's payload.
// Properties:
// - a refused answer gives a reason and no scene; an accepted one a scene;
// - in an accepted scene every face corner and bone weight names a vertex of
//   its mesh, every node's mesh index a mesh, every mesh's material index a
//   material; every node's parent holds it; the tree is at most
//   MaxNodeDepth deep; every name ends within its characters;
// - every string property of a material reads with the library's own
//   accessor within its bytes;
// - an accepted scene written again reads again, and writing that gives the
//   same bytes (one pass makes the encoding settle: a repeated material
//   property replaces the earlier one).
// Link with ModelImportChannel.
#include "FuzzSupport.h"

#include "ImporterChannel.h"

#include <assimp/material.h>
#include <assimp/scene.h>

#include <cstring>
#include <vector>

namespace
{
void CheckName(const aiString& s)
{
    FUZZ_CHECK(s.length < MAXLEN && s.data[s.length] == '\0', "a name of " + std::to_string(s.length) + " bytes");
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ImporterChannel::Answer answer;
    std::string why;
    const bool ok = ImporterChannel::DecodeAnswer(reinterpret_cast<const char*>(data), size, answer, why);
    FUZZ_CHECK(ok == why.empty(), "accepted " + std::to_string(ok) + ", reason \"" + why + "\"");
    if (!ok)
    {
        FUZZ_CHECK(!answer.scene, "a refused answer left a scene");
        return 0;
    }
    const aiScene* scene = answer.scene.get();
    if (!scene)
        return 0;

    for (unsigned i = 0; i < scene->mNumMaterials; ++i)
    {
        const aiMaterial* m = scene->mMaterials[i];
        FUZZ_CHECK(m, "material " + std::to_string(i) + " is missing");
        for (unsigned p = 0; p < m->mNumProperties; ++p)
        {
            const aiMaterialProperty* prop = m->mProperties[p];
            CheckName(prop->mKey);
            if (prop->mType != aiPTI_String)
                continue;
            aiString text;
            FUZZ_CHECK(aiGetMaterialString(m, prop->mKey.C_Str(), prop->mSemantic, prop->mIndex, &text) == AI_SUCCESS,
                       "a string property does not read");
            CheckName(text);
        }
    }
    for (unsigned i = 0; i < scene->mNumMeshes; ++i)
    {
        const aiMesh* m = scene->mMeshes[i];
        FUZZ_CHECK(m && m->mMaterialIndex < scene->mNumMaterials, "mesh " + std::to_string(i));
        CheckName(m->mName);
        for (unsigned f = 0; f < m->mNumFaces; ++f)
            for (unsigned k = 0; k < m->mFaces[f].mNumIndices; ++k)
                FUZZ_CHECK(m->mFaces[f].mIndices[k] < m->mNumVertices, "a face corner past the vertices");
        for (unsigned b = 0; b < m->mNumBones; ++b)
        {
            CheckName(m->mBones[b]->mName);
            for (unsigned w = 0; w < m->mBones[b]->mNumWeights; ++w)
                FUZZ_CHECK(m->mBones[b]->mWeights[w].mVertexId < m->mNumVertices, "a weight past the vertices");
        }
    }
    for (unsigned i = 0; i < scene->mNumAnimations; ++i)
    {
        CheckName(scene->mAnimations[i]->mName);
        for (unsigned c = 0; c < scene->mAnimations[i]->mNumChannels; ++c)
            CheckName(scene->mAnimations[i]->mChannels[c]->mNodeName);
    }
    FUZZ_CHECK(scene->mRootNode && !scene->mRootNode->mParent, "the root");
    std::vector<std::pair<const aiNode*, unsigned>> pending{{scene->mRootNode, 1u}};
    while (!pending.empty())
    {
        const aiNode* node = pending.back().first;
        const unsigned depth = pending.back().second;
        pending.pop_back();
        FUZZ_CHECK(depth <= ImporterChannel::MaxNodeDepth, "a node at depth " + std::to_string(depth));
        CheckName(node->mName);
        for (unsigned k = 0; k < node->mNumMeshes; ++k)
            FUZZ_CHECK(node->mMeshes[k] < scene->mNumMeshes, "a node's mesh index");
        for (unsigned c = 0; c < node->mNumChildren; ++c)
        {
            FUZZ_CHECK(node->mChildren[c] && node->mChildren[c]->mParent == node, "a child's parent");
            pending.emplace_back(node->mChildren[c], depth + 1);
        }
    }

    const std::string again = ImporterChannel::EncodeAnswer(scene, answer.error);
    ImporterChannel::Answer second;
    FUZZ_CHECK(ImporterChannel::DecodeAnswer(again.data(), again.size(), second, why) && second.scene,
               "an accepted scene written again does not read: " + why);
    FUZZ_CHECK(ImporterChannel::EncodeAnswer(second.scene.get(), second.error) == again,
               "write -> read -> write changed the bytes");
    return 0;
}
