// Materials of a model: colours, shininess, two-sidedness, up to four texture
// units fetched through the asset system and the generated shader programs
// chosen by name; the vertex colour material; colour and enumeration helpers.
#include "OrvaniteOpenAssetImporter.h"

#include "AssetAPI.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "MathTypes.h"
#include "Profiler.h"

#include <assimp/material.h>

#include <OgreException.h>
#include <OgreGpuProgramManager.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreResourceGroupManager.h>
#include <OgreTechnique.h>
#include <OgreTextureUnitState.h>

#include <QDir>

// Turns an Assimp material into an Ogre one and gives back a null pointer when the engine cannot
// supply a usable material. CreateMaterial first copies colours and flags into pass 0, then walks
// four texture slots, where each accepted texture adds both a texture unit and a word of the
// shader program name. Programs are set once all the words are known, and textures are requested
// only after that, by material and unit name. NewMaterial guards the creation step for
// CreateMaterial and CreateVertexColorMaterial alike. The conversion helpers supply unit names,
// addressing modes and log text and keep no state.
void ClampOgreColor(Ogre::ColourValue& colour, float floor, float ceil)
{
    // Only a raise of red, green or blue is reported; alpha, and values cut down to the ceiling,
    // change without a log line.
    if (IsLogChannelEnabled(LogChannel::Debug) && (floor > colour.r || floor > colour.g || floor > colour.b))
        LogDebug(QString("Clamping color to min %1").arg(double(floor), 0, 'f', 2));
    // The pointers let one loop edit the four channels in place. With floor 0.5 and ceil 1, (0.2,
    // 0.7, 1.3, 1) becomes (0.5, 0.7, 1, 1).
    for (float* c : {&colour.r, &colour.g, &colour.b, &colour.a})
    {
        if (*c > ceil)
            *c = ceil;
        else if (*c < floor)
            *c = floor;
    }
}

// The width of -9 pads the name on the right to nine characters, so "Ambient" gets two spaces and
// "Specular" one, and the numbers line up in the log.
QString DumpColorText(const QString& name, const Ogre::ColourValue& colour)
{
    return OrvaniteOpenAssetImporter::LogPrefix + QString("  - %1  %2 %3 %4 %5")
                                                      .arg(name, -9)
                                                      .arg(double(colour.r), 0, 'f', 4)
                                                      .arg(double(colour.g), 0, 'f', 4)
                                                      .arg(double(colour.b), 0, 'f', 4)
                                                      .arg(double(colour.a), 0, 'f', 4);
}

// The channel is tested before the text is built, so a run without debug logging does not pay for
// the formatting.
void DumpColor(const QString& name, const Ogre::ColourValue& colour)
{
    if (IsLogChannelEnabled(LogChannel::Debug))
        LogDebug(DumpColorText(name, colour));
}

// The returned name becomes the name of the Ogre texture unit and is also handed to LoadTexture,
// so both uses must stay in step. A height texture keeps a name of its own even when it fills the
// normal slot. Base colour is not listed and would give a null string, which is why CreateMaterial
// passes the diffuse type in its place.
QString AssimpTextureTypeTextureUnitName(const aiTextureType& type)
{
    switch (type)
    {
    case aiTextureType_DIFFUSE: return "diffuseMap";
    case aiTextureType_SPECULAR: return "specularMap";
    case aiTextureType_HEIGHT: return "normalMapFromAssimpHeight";
    case aiTextureType_NORMALS: return "normalMap";
    case aiTextureType_LIGHTMAP: return "lightMap";
    default: return QString();
    }
}

// Decal has no mode of the same name in Ogre and maps to border addressing. A value outside the
// four known ones falls back to wrap, which is also what CreateMaterial presets before it queries
// a texture.
Ogre::TextureAddressingMode ToOgreTextureAddressingMode(const aiTextureMapMode& mode)
{
    switch (mode)
    {
    case aiTextureMapMode_Wrap: return Ogre::TAM_WRAP;
    case aiTextureMapMode_Clamp: return Ogre::TAM_CLAMP;
    case aiTextureMapMode_Mirror: return Ogre::TAM_MIRROR;
    case aiTextureMapMode_Decal: return Ogre::TAM_BORDER;
    default: return Ogre::TAM_WRAP;
    }
}

// Serves log messages only. A type not listed still shows its number, so a value of 99 reads
// "Unknown_aiTextureType_99".
QString AssimpTextureTypeToString(const aiTextureType& type)
{
    switch (type)
    {
    case aiTextureType_NONE: return "aiTextureType_NONE";
    case aiTextureType_DIFFUSE: return "aiTextureType_DIFFUSE";
    case aiTextureType_SPECULAR: return "aiTextureType_SPECULAR";
    case aiTextureType_AMBIENT: return "aiTextureType_AMBIENT";
    case aiTextureType_EMISSIVE: return "aiTextureType_EMISSIVE";
    case aiTextureType_HEIGHT: return "aiTextureType_HEIGHT";
    case aiTextureType_NORMALS: return "aiTextureType_NORMALS";
    case aiTextureType_SHININESS: return "aiTextureType_SHININESS";
    case aiTextureType_OPACITY: return "aiTextureType_OPACITY";
    case aiTextureType_DISPLACEMENT: return "aiTextureType_DISPLACEMENT";
    case aiTextureType_LIGHTMAP: return "aiTextureType_LIGHTMAP";
    case aiTextureType_REFLECTION: return "aiTextureType_REFLECTION";
    case aiTextureType_BASE_COLOR: return "aiTextureType_BASE_COLOR";
    case aiTextureType_NORMAL_CAMERA: return "aiTextureType_NORMAL_CAMERA";
    case aiTextureType_EMISSION_COLOR: return "aiTextureType_EMISSION_COLOR";
    case aiTextureType_METALNESS: return "aiTextureType_METALNESS";
    case aiTextureType_DIFFUSE_ROUGHNESS: return "aiTextureType_DIFFUSE_ROUGHNESS";
    case aiTextureType_AMBIENT_OCCLUSION: return "aiTextureType_AMBIENT_OCCLUSION";
    case aiTextureType_UNKNOWN: return "aiTextureType_UNKNOWN";
    case aiTextureType_SHEEN: return "aiTextureType_SHEEN";
    case aiTextureType_CLEARCOAT: return "aiTextureType_CLEARCOAT";
    case aiTextureType_TRANSMISSION: return "aiTextureType_TRANSMISSION";
    default: return QString("Unknown_aiTextureType_%1").arg(int(type));
    }
}

QString AssimpTextureOpToString(const aiTextureOp& op)
{
    switch (op)
    {
    case aiTextureOp_Multiply: return "aiTextureOp_Multiply";
    case aiTextureOp_Add: return "aiTextureOp_Add";
    case aiTextureOp_Subtract: return "aiTextureOp_Subtract";
    case aiTextureOp_Divide: return "aiTextureOp_Divide";
    case aiTextureOp_SmoothAdd: return "aiTextureOp_SmoothAdd";
    case aiTextureOp_SignedAdd: return "aiTextureOp_SignedAdd";
    default: return QString("Unknown_aiTextureOp_%1").arg(int(op));
    }
}

QString AssimpTextureMapModeToString(const aiTextureMapMode& mode)
{
    switch (mode)
    {
    case aiTextureMapMode_Wrap: return "aiTextureMapMode_Wrap";
    case aiTextureMapMode_Clamp: return "aiTextureMapMode_Clamp";
    case aiTextureMapMode_Mirror: return "aiTextureMapMode_Mirror";
    case aiTextureMapMode_Decal: return "aiTextureMapMode_Decal";
    default: return QString("Unknown_aiTextureMapMode_%1").arg(int(mode));
    }
}

// Trimming comes first so that leading blanks cannot hide the prefix from the tests below. At most
// one prefix is removed: " ./textures/a.png" becomes "textures/a.png", while "././a.png" becomes
// "./a.png".
QString OrvaniteOpenAssetImporter::PrepareTexturePath(const QString& path)
{
    QString prepared = QDir::fromNativeSeparators(path.trimmed());
    // Only "./" or "/" goes: "../" names the parent folder and stays.
    if (prepared.startsWith("./"))
        prepared = prepared.mid(2);
    else if (prepared.startsWith("/"))
        prepared = prepared.mid(1);
    return prepared;
}

namespace
{
/// A new engine material of the sanitised name with technique 0 and pass 0;
/// null (with a warning) when the engine holds the name already.
Ogre::MaterialPtr NewMaterial(const QString& name)
{
    // Later lookups must use this sanitised name and not the one passed in; CreateMaterial reads
    // it back from the material for that reason.
    const std::string ogreName = AssetAPI::SanitateAssetRef(name.toStdString());
    Ogre::MaterialManager& manager = Ogre::MaterialManager::getSingleton();
    // Ogre throws when a name is created twice in a group, so asking first turns the common clash
    // into a clear warning. The catch below covers the remaining refusals.
    if (manager.resourceExists(ogreName, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME))
    {
        LogWarning(OrvaniteOpenAssetImporter::LogPrefix + "An engine material named " + QString::fromStdString(ogreName) +
                   " exists already; the material " + name + " is not made");
        return Ogre::MaterialPtr();
    }
    Ogre::MaterialPtr material;
    try
    {
        material = manager.create(ogreName, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    }
    catch (const Ogre::Exception& e)
    {
        LogWarning(OrvaniteOpenAssetImporter::LogPrefix + "The engine refused the material " + name + ": " +
                   QString::fromStdString(e.getDescription()));
        return Ogre::MaterialPtr();
    }
    // A new Ogre material can start with a technique and pass copied from the manager's defaults,
    // so each is added only when the count is zero. Adding them regardless would leave a second
    // technique beside the one that callers fill in.
    if (material && material->getNumTechniques() == 0)
        material->createTechnique();
    if (material && material->getTechnique(0) && material->getTechnique(0)->getNumPasses() == 0)
        material->getTechnique(0)->createPass();
    return material;
}

// Tests only that a program of this name is registered, not that it compiles or suits the pass.
// The group is auto-detected, so the programs may live in any resource group.
bool ProgramExists(const std::string& name)
{
    // A render system without programs (the windowless one) has no program manager.
    Ogre::GpuProgramManager* programs = Ogre::GpuProgramManager::getSingletonPtr();
    return programs && bool(programs->getByName(name, Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME));
}

// Pairs the Assimp type whose first texture fills the slot with the word that the slot adds to the
// shader program name.
struct TextureSlot
{
    aiTextureType type;
    const char* word;
};
}

// Returns null when the name is taken or no pass can be made; otherwise the caller gets the
// material even if textures or programs were left out. A null Assimp material gives one with
// default settings, loaded at once. The texture work runs in a fixed order: units, then programs,
// then requests.
Ogre::MaterialPtr OrvaniteOpenAssetImporter::CreateMaterial(const QString& name, const aiMaterial* material,
                                                            const QString& diskSource, const QString& assetRef)
{
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "OrvaniteOpenAssetImport_CreateMaterial");
    Ogre::MaterialPtr ogreMaterial = NewMaterial(name);
    if (!ogreMaterial)
        return ogreMaterial;
    Ogre::Pass* pass = ogreMaterial->getTechnique(0) ? ogreMaterial->getTechnique(0)->getPass(0) : nullptr;
    if (!pass)
    {
        LogError(LogPrefix + "Failed to create technique 0 and pass 0 to Ogre::Material in CreateMaterial()");
        // The material is already registered at this point. Leaving it there would make
        // NewMaterial refuse the same name on the next attempt.
        Ogre::MaterialManager::getSingleton().remove(ogreMaterial);
        return Ogre::MaterialPtr();
    }
    // This is the sanitised name, used below as the key for texture requests and for the count of
    // pending textures.
    const QString materialName = QString::fromStdString(ogreMaterial->getName());
    if (debug_)
        LogDebug(LogPrefix + "Created material " + name);
    if (!material)
    {
        LoadMaterial(ogreMaterial);
        return ogreMaterial;
    }

    aiColor4D c;
    if (aiGetMaterialColor(material, AI_MATKEY_COLOR_AMBIENT, &c) == AI_SUCCESS)
    {
        Ogre::ColourValue colour(c.r, c.g, c.b, c.a);
        // An ambient colour of black, within 0.0001 per channel, is replaced by opaque white.
        // Others are clamped to 0.5 to 1, so (0.2, 0.6, 0.9) becomes (0.5, 0.6, 0.9). Either way
        // the ambient term cannot leave the surface black.
        if (EqualAbsF(c.r, 0.f, 1e-4f) && EqualAbsF(c.g, 0.f, 1e-4f) && EqualAbsF(c.b, 0.f, 1e-4f))
            colour = Ogre::ColourValue(1, 1, 1, 1);
        else
            ClampOgreColor(colour, 0.5f, 1.0f);
        pass->setAmbient(colour);
        DumpColor("Ambient", colour);
    }
    if (aiGetMaterialColor(material, AI_MATKEY_COLOR_DIFFUSE, &c) == AI_SUCCESS)
    {
        // Unlike ambient, the diffuse, specular and emissive colours go to the pass as the model
        // gives them, with no clamping. A colour missing from the model leaves the pass's own
        // default in place.
        const Ogre::ColourValue colour(c.r, c.g, c.b, c.a);
        pass->setDiffuse(colour);
        DumpColor("Diffuse", colour);
    }
    if (aiGetMaterialColor(material, AI_MATKEY_COLOR_SPECULAR, &c) == AI_SUCCESS)
    {
        const Ogre::ColourValue colour(c.r, c.g, c.b, c.a);
        pass->setSpecular(colour);
        DumpColor("Specular", colour);
    }
    if (aiGetMaterialColor(material, AI_MATKEY_COLOR_EMISSIVE, &c) == AI_SUCCESS)
    {
        const Ogre::ColourValue colour(c.r, c.g, c.b, c.a);
        pass->setSelfIllumination(colour);
        DumpColor("Emissive", colour);
    }
    float shininess = 0;
    // Assimp uses count both ways: it takes the room in the output and returns the number of
    // values written. It is therefore checked after the call and set back to 1 before the next
    // query.
    unsigned int count = 1;
    if (aiGetMaterialFloatArray(material, AI_MATKEY_SHININESS, &shininess, &count) == AI_SUCCESS && count == 1)
    {
        pass->setShininess(shininess);
        if (debug_)
            LogDebug(LogPrefix + QString("  - Shininess %1").arg(double(shininess)));
    }
    int twoSided = 0;
    count = 1;
    if (aiGetMaterialIntegerArray(material, AI_MATKEY_TWOSIDED, &twoSided, &count) == AI_SUCCESS && count == 1 && twoSided > 0)
    {
        // Ogre culls back faces by default, so a two-sided surface needs culling switched off.
        // This is set on the material and reaches its techniques and passes.
        ogreMaterial->setCullingMode(Ogre::CULL_NONE);
        if (debug_)
            LogDebug(LogPrefix + QString("  - Two sided rendering %1 with Ogre::CULL_NONE").arg(twoSided));
    }
    if (debug_)
    {
        LogDebug(LogPrefix + "  Available Assimp textures");
        // Types with a count of zero are left out. The list is wider than the four slots used
        // below, so the log also shows textures that the import does not use.
        for (aiTextureType type : {aiTextureType_DIFFUSE, aiTextureType_NORMALS, aiTextureType_SPECULAR, aiTextureType_LIGHTMAP,
                                   aiTextureType_AMBIENT, aiTextureType_EMISSIVE, aiTextureType_HEIGHT, aiTextureType_SHININESS,
                                   aiTextureType_OPACITY, aiTextureType_DISPLACEMENT, aiTextureType_REFLECTION,
                                   aiTextureType_BASE_COLOR, aiTextureType_NORMAL_CAMERA, aiTextureType_EMISSION_COLOR,
                                   aiTextureType_METALNESS, aiTextureType_DIFFUSE_ROUGHNESS, aiTextureType_AMBIENT_OCCLUSION,
                                   aiTextureType_UNKNOWN, aiTextureType_SHEEN, aiTextureType_CLEARCOAT, aiTextureType_TRANSMISSION})
            if (const unsigned int n = aiGetMaterialTextureCount(material, type))
                LogDebug(LogPrefix + QString("    %1 %2").arg(n).arg(AssimpTextureTypeToString(type)));
    }

    // The diffuse slot also takes a base colour texture (glTF keeps it there);
    // the normal slot a height texture when there is no normal one.
    const aiTextureType diffuseType = aiGetMaterialTextureCount(material, aiTextureType_DIFFUSE) == 0 &&
                                              aiGetMaterialTextureCount(material, aiTextureType_BASE_COLOR) > 0
                                          ? aiTextureType_BASE_COLOR
                                          : aiTextureType_DIFFUSE;
    const aiTextureType normalType = aiGetMaterialTextureCount(material, aiTextureType_NORMALS) == 0 &&
                                             aiGetMaterialTextureCount(material, aiTextureType_HEIGHT) > 0
                                         ? aiTextureType_HEIGHT
                                         : aiTextureType_NORMALS;
    // The order matters twice: it numbers the texture units and it orders the words in the program
    // name. A material with diffuse and specular textures gives "DiffuseSpecularMap" and so asks
    // for "orvanite/DiffuseSpecularMapVP" and "orvanite/DiffuseSpecularMapFP". A height texture
    // standing in for a normal one still adds "NormalMap".
    const TextureSlot textureSlots[] = {{diffuseType, "Diffuse"},
                                 {normalType, "NormalMap"},
                                 {aiTextureType_SPECULAR, "SpecularMap"},
                                 {aiTextureType_LIGHTMAP, "LightMap"}};
    // Collects words only for slots that got a texture unit, so the chosen programs match the
    // units the pass really has.
    QString programWords;
    // Requested once the pass is complete: a texture at hand is bound (and
    // the material loaded) at once.
    QList<QPair<QString, QString>> requests;
    for (const TextureSlot& slot : textureSlots)
    {
        const unsigned int n = aiGetMaterialTextureCount(material, slot.type);
        if (n == 0)
            continue;
        const QString unitName =
            AssimpTextureTypeTextureUnitName(slot.type == aiTextureType_BASE_COLOR ? aiTextureType_DIFFUSE : slot.type);
        // Only the texture at index 0 is queried below; further ones of the same type are ignored
        // after this warning.
        if (n >= 2)
            LogWarning(LogPrefix + "Assimp material has more than one texture of type " + AssimpTextureTypeToString(slot.type));
        aiString path;
        // These presets matter because Assimp does not write values such as the UV index or the
        // map modes when the model does not state them.
        aiTextureMapping mapping = aiTextureMapping_UV;
        unsigned int uvIndex = 0;
        ai_real blend = 1.0;
        aiTextureOp op = aiTextureOp_Multiply;
        aiTextureMapMode modes[2] = {aiTextureMapMode_Wrap, aiTextureMapMode_Wrap};
        if (aiGetMaterialTexture(material, slot.type, 0, &path, &mapping, &uvIndex, &blend, &op, modes, nullptr) != AI_SUCCESS)
        {
            LogError(LogPrefix + QString("Failed to query %1 texture from Assimp material").arg(unitName));
            continue;
        }
        if (debug_)
            LogDebug(LogPrefix + "  Loading " + unitName);
        // The mapping is only reported. The unit is still created and reads the UV set given by
        // uvIndex.
        if (mapping != aiTextureMapping_UV)
            LogWarning(LogPrefix + QString("  - Texture mapping is not UV based: aiTextureMapping %1").arg(int(mapping)));
        const QString prepared = PrepareTexturePath(QString::fromUtf8(path.C_Str()));
        const QString resolved = ResolveTextureRef(assetRef, diskSource, prepared);
        // An empty reference drops the slot before a unit is made, so it adds neither a unit nor a
        // word to the program name.
        if (resolved.isEmpty())
            continue;
        if (debug_)
        {
            LogDebug(LogPrefix + "  - Original ref:");
            LogDebug(LogPrefix + "    " + prepared);
            LogDebug(LogPrefix + "  - Resolved ref:");
            LogDebug(LogPrefix + "    " + resolved);
            LogDebug(LogPrefix + QString("  - UV: %1").arg(uvIndex));
            LogDebug(LogPrefix + "  - Adressing: " + AssimpTextureMapModeToString(modes[0]));
            LogDebug(LogPrefix + "  - Op: " + AssimpTextureOpToString(op) + " (not applied for shader)");
        }
        Ogre::TextureUnitState* unit = pass->createTextureUnitState();
        if (!unit)
        {
            LogError(LogPrefix + "Failed to create texture unit to pass");
            continue;
        }
        unit->setName(unitName.toStdString());
        unit->setTextureCoordSet(uvIndex);
        // The first mode is the one for the U axis, and this Ogre overload applies it to all axes
        // of the unit.
        unit->setTextureAddressingMode(ToOgreTextureAddressingMode(modes[0]));
        programWords += slot.word;
        requests << qMakePair(resolved, unitName);
    }

    if (!programWords.isEmpty())
    {
        const QString base = "orvanite/" + programWords;
        LogDebug(LogPrefix + "  Setting Orvanite shader: " + base);
        const std::string vp = (base + "VP").toStdString(), fp = (base + "FP").toStdString();
        bool set = false;
        // Both programs are looked up before either is set, since a vertex program without its
        // fragment partner would leave the pass half programmable.
        if (ProgramExists(vp) && ProgramExists(fp))
        {
            try
            {
                pass->setVertexProgram(vp);
                pass->setFragmentProgram(fp);
                // Reached only when the engine accepted both programs. If either call throws, the
                // flag stays false and the block below clears whatever was set.
                set = true;
            }
            catch (const Ogre::Exception&)
            {
            }
        }
        if (!set)
        {
            // The shader set lacks the combination: the material goes without programs.
            if (Ogre::GpuProgramManager::getSingletonPtr())
            {
                // An empty name removes the program from the pass, including a vertex program set
                // just before the fragment one failed.
                pass->setVertexProgram("");
                pass->setFragmentProgram("");
            }
            LogWarning(LogPrefix + "The shader programs " + base + "VP and " + base + "FP do not exist; the material " +
                       materialName + " has no programs");
        }
    }

    for (const auto& request : requests)
        LoadTexture(request.first, materialName, request.second);

    // LoadTexture may already have loaded the material through a texture at hand, hence the second
    // test. While textures are pending the material is returned without being loaded here. A
    // material without any textures takes this branch too.
    if (NumPendingMaterialTextures(materialName) == 0 && !ogreMaterial->isLoaded())
    {
        if (debug_)
            LogDebug(LogPrefix + "  - No pending texture dependencies, loading material now");
        LoadMaterial(ogreMaterial);
    }
    return ogreMaterial;
}

// Shares the null results of CreateMaterial but reads no Assimp data, adds no texture units or
// programs and does not load the material itself.
Ogre::MaterialPtr OrvaniteOpenAssetImporter::CreateVertexColorMaterial(const QString& name)
{
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "OrvaniteOpenAssetImport_CreateVertexColorMaterial");
    Ogre::MaterialPtr ogreMaterial = NewMaterial(name);
    if (!ogreMaterial)
        return ogreMaterial;
    Ogre::Pass* pass = ogreMaterial->getTechnique(0) ? ogreMaterial->getTechnique(0)->getPass(0) : nullptr;
    if (!pass)
    {
        LogError(LogPrefix + "Failed to create technique 0 and pass 0 to Ogre::Materialin CreateVertexColorMaterial()");
        Ogre::MaterialManager::getSingleton().remove(ogreMaterial);
        return Ogre::MaterialPtr();
    }
    LogWarning(LogPrefix + "Created vertex color material " + name +
               ". Currently this will not render correctly in Orvanite Travik");
    ogreMaterial->setCullingMode(Ogre::CULL_NONE);
    // The pass takes its ambient, diffuse and specular colours from each vertex instead of from
    // the material; emissive is not tracked and stays a material value.
    pass->setVertexColourTracking(Ogre::TVC_AMBIENT | Ogre::TVC_DIFFUSE | Ogre::TVC_SPECULAR);
    return ogreMaterial;
}
