/*
 * Builds the list of shader variants as sets of preprocessor defines, turns each set into a GLSL
 * vertex and fragment program in the Ogre program manager, and binds their default uniforms.
 * Construction reads or takes the graphics mode and shadow quality and fills lookup tables that
 * the later steps share. Generate then walks the variants, and the names of the defines serve as
 * keys into those tables for uniforms, exclusions and name parts. The static functions at the end
 * list the same variants with their alias names without compiling anything. Setup has to run to
 * its end before variants are asked for, since the tables are empty until then.
 */
#include "TravikGPUProgramGenerator.h"

#include "ClientSettings.h"
#include "ConfigAPI.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "TravikSettings.h"

#include <OgreException.h>
#include <OgreHighLevelGpuProgram.h>
#include <OgreHighLevelGpuProgramManager.h>
#include <OgreRenderSystem.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>

const std::string TravikGPUProgramGenerator::ResourceGroup = "Orvanite";
const char* const TravikGPUProgramGenerator::VariantsFileName = "orvaniteShaderVariants.json";

namespace
{
    const QString logPrefix = QStringLiteral("[TravikGPUProgramGenerator]: ");
    const char* const openGLProfileOptions = "-profileopts MaxLocalParams=224";

    // Gives the position of a define in texture unit order, 0 to 6 for the listed ones. Anything
    // else, such as DIFFUSE_LIGHTING, gets 7 and so sorts behind them. A new entry in the array
    // has to keep that last value above the highest index, and it shifts the sampler units of the
    // defines behind it.
    int DefineRank(const QString& define)
    {
        static const char* const order[] = {"WEIGHTED_DIFFUSE", "DIFFUSE_MAPPING",  "MULTI_DIFFUSE", "NORMAL_MAPPING",
                                            "SPECULAR_MAPPING", "LIGHT_MAPPING", "SHADOW_MAPPING"};
        for (int i = 0; i < int(sizeof(order) / sizeof(order[0])); ++i)
            if (define == QLatin1String(order[i]))
                return i;
        return 7;
    }

    // The result becomes both MAX_LIGHT_COUNT in the shader source and the element count of the
    // light arrays, so the two agree. A mode without a case gives -1, which Setup replaces with
    // its fallback.
    int LightCountOfMode(int mode)
    {
        switch (mode)
        {
        case ClientSettings::GraphicsCustom:
        case ClientSettings::GraphicsUltra:
            return 10;
        case ClientSettings::GraphicsHigh:
            return 8;
        case ClientSettings::GraphicsMedium:
            return 4;
        case ClientSettings::GraphicsLow:
            return 3;
        default:
            return -1;
        }
    }
}

// Tells whether a combination can still grow. Only its last element is compared, which works
// because combinations are built in ascending order: with identifiers 1 to 5, [1,3] can take 4 or
// 5, while [2,5] is finished.
bool HasMoreVariations(const QList<int>& combination, const QList<int>& identifiers)
{
    if (combination.isEmpty())
        return !identifiers.isEmpty();
    for (int id : identifiers)
        if (id > combination.last())
            return true;
    return false;
}

bool IsBiggestValue(const QList<int>& combination, int value)
{
    if (combination.isEmpty())
        return value > -1;
    for (int element : combination)
        if (value <= element)
            return false;
    return true;
}

int FirstVariation(const QList<QList<int>>& combinations, const QList<int>& identifiers)
{
    if (combinations.isEmpty() || combinations.last().isEmpty())
        return -1;
    const int last = combinations.last().last();
    for (int id : identifiers)
        if (id > last)
            return id;
    return -1;
}

// Defines outside the ranking compare as equal, so callers use a stable sort to keep those in
// their incoming order.
bool SortOrvaniteShaderDefines(const QString& first, const QString& second)
{
    return DefineRank(first) < DefineRank(second);
}

// Without a framework or a stored setting the values are GraphicsLow and shadow quality 0, which
// also means no CSM shadows.
TravikGPUProgramGenerator::TravikGPUProgramGenerator(Framework* framework) : framework_(framework)
{
    int mode = ClientSettings::GraphicsLow, shadowQuality = 0;
    if (framework_ && framework_->Config())
    {
        mode = framework_->Config()
                   ->Read(TravikSettings::FileClient, TravikSettings::SectionClient, "graphicsmode",
                          int(ClientSettings::GraphicsLow))
                   .toInt();
        shadowQuality =
            framework_->Config()->Read(ConfigAPI::FILE_FRAMEWORK, ConfigAPI::SECTION_RENDERING, "shadow quality", 0).toInt();
    }
    Setup(mode, shadowQuality);
}

TravikGPUProgramGenerator::TravikGPUProgramGenerator(int graphicsMode, int shadowQuality, Framework* framework)
    : framework_(framework)
{
    Setup(graphicsMode, shadowQuality);
}

// The tables own their constants. Each pointer must therefore be stored in one list only, or it
// would be deleted twice here. Programs already created are unaffected, because binding wrote the
// values into their own parameters.
TravikGPUProgramGenerator::~TravikGPUProgramGenerator()
{
    for (ConstantTable* table : {&vertexConstants_, &fragmentConstants_})
    {
        for (auto& entry : *table)
            qDeleteAll(entry.second);
        table->clear();
    }
    exclusions_.clear();
    nameWords_.clear();
    defineIds_.clear();
}

// Shared by both constructors. The light count has to be settled before FillTables, which stores
// it in the light array constants.
void TravikGPUProgramGenerator::Setup(int graphicsMode, int shadowQuality)
{
    graphicsMode_ = graphicsMode;
    vertexSourceFile_ = "OrvaniteShader.vert";
    fragmentSourceFile_ = "OrvaniteShader.frag";
    vertexEntryPoint_ = "mainVS";
    fragmentEntryPoint_ = "mainPS";
    vertexProfiles_ = "vs_3_0 arbvp1";
    fragmentProfiles_ = "ps_3_0 arbfp1";

    // Leaves before the tables are filled, so a stopped generator has no variants worth asking
    // for. Generate and the static entry points test for this state first.
    if (graphicsMode == ClientSettings::GraphicsNone)
    {
        LogError(logPrefix + "Graphics is set to GraphicsNone mode.");
        stopped_ = true;
        return;
    }
    maximumLightCount_ = LightCountOfMode(graphicsMode);
    if (maximumLightCount_ < 0)
    {
        // A stored value this client never writes: draw as on the lowest level.
        LogWarning(logPrefix + QString("Unknown graphics mode %1, generating for GraphicsLow (%2 lights).")
                                   .arg(graphicsMode)
                                   .arg(FallbackLightCount));
        maximumLightCount_ = FallbackLightCount;
    }

    shadowQuality_ = shadowQuality;
    // Quality 0 and 1 keep the plain shadow path; from 2 on, variants with SHADOW_MAPPING are also
    // given CSM_SHADOWS.
    csmShadows_ = shadowQuality > 1;
    // "--opengl" selects OpenGL, which is the only target anyway.
    openGL_ = true;
    FillTables();
}

// Takes ownership of the constant. The first use of a key creates its list.
void TravikGPUProgramGenerator::AddVertexConstant(const std::string& key, ITravikGPUProgramConstant* c)
{
    vertexConstants_[key].append(c);
}

void TravikGPUProgramGenerator::AddFragmentConstant(const std::string& key, ITravikGPUProgramConstant* c)
{
    fragmentConstants_[key].append(c);
}

// Fills the tables keyed by define name, plus the keys DEFAULT and JITTER_SHADOWS that
// ConstantKeys adds. A uniform listed under a key is bound in the variants that carry the key,
// unless an exclusion removes it.
void TravikGPUProgramGenerator::FillTables()
{
    typedef Ogre::GpuProgramParameters P;
    const int L = maximumLightCount_;
    AddVertexConstant("DEFAULT", new TravikGPUProgramAutoConstant("worldViewProjMatrix", P::ACT_WORLDVIEWPROJ_MATRIX, 0));
    AddVertexConstant("DEFAULT", new TravikGPUProgramAutoConstant("worldMatrix", P::ACT_WORLD_MATRIX, 0));

    AddFragmentConstant("DEFAULT", new TravikGPUProgramAutoConstant("ambientLight", P::ACT_AMBIENT_LIGHT_COLOUR, 0));
    AddFragmentConstant("DIFFUSE_LIGHTING",
                        new TravikGPUProgramAutoConstant("lightDirections", P::ACT_LIGHT_POSITION_ARRAY, L));
    AddFragmentConstant("DIFFUSE_LIGHTING",
                        new TravikGPUProgramAutoConstant("lightAttenuations", P::ACT_LIGHT_ATTENUATION_ARRAY, L));
    AddFragmentConstant("DIFFUSE_LIGHTING",
                        new TravikGPUProgramAutoConstant("lightDiffuseColors", P::ACT_LIGHT_DIFFUSE_COLOUR_ARRAY, L));
    AddFragmentConstant("SPECULAR_LIGHTING",
                        new TravikGPUProgramAutoConstant("cameraPosition", P::ACT_CAMERA_POSITION, 0));
    AddFragmentConstant("SPECULAR_LIGHTING",
                        new TravikGPUProgramAutoConstant("lightSpecularColors", P::ACT_LIGHT_SPECULAR_COLOUR_ARRAY, L));
    AddFragmentConstant("SPECULAR_LIGHTING", new TravikGPUProgramConstant<float>("specularHardness", 10.0f));
    AddFragmentConstant("SPECULAR_LIGHTING", new TravikGPUProgramConstant<float>("specularPower", 1.0f));
    AddFragmentConstant("DIFFUSE_MAPPING", new TravikGPUProgramConstant<float2>("diffuseMapTiling", float2(1.f, 1.f)));
    AddFragmentConstant("NORMAL_MAPPING", new TravikGPUProgramConstant<float2>("normalMapTiling", float2(1.f, 1.f)));
    AddFragmentConstant("SPECULAR_MAPPING",
                        new TravikGPUProgramConstant<float2>("specularMapTiling", float2(1.f, 1.f)));
    AddFragmentConstant("LIGHT_MAPPING", new TravikGPUProgramConstant<float2>("lightMapTiling", float2(1.f, 1.f)));
    AddFragmentConstant("LIGHT_MAPPING", new TravikGPUProgramConstant<float>("lightMapPower", 1.0f));
    AddFragmentConstant("JITTER_SHADOWS", new TravikGPUProgramConstant<float>("jitterSize", 1.0f));
    // A local array is enough here, because the array constant copies both elements.
    const float4 tilings[2] = {float4(10.f, 10.f, 10.f, 10.f), float4(10.f, 10.f, 10.f, 10.f)};
    AddFragmentConstant("WEIGHTED_DIFFUSE", new TravikGPUProgramArrayConstant<float4>("diffuseMapTilings", tilings, 2));
    AddFragmentConstant("WEIGHTED_DIFFUSE", new TravikGPUProgramConstant<float2>("weightMapTiling", float2(1.f, 1.f)));
    // The pass's colours, refreshed by the engine for each pass.
    AddFragmentConstant("DEFAULT",
                        new TravikGPUProgramAutoConstant("surfaceAmbientColour", P::ACT_SURFACE_AMBIENT_COLOUR, 0));
    AddFragmentConstant("DEFAULT",
                        new TravikGPUProgramAutoConstant("surfaceDiffuseColour", P::ACT_SURFACE_DIFFUSE_COLOUR, 0));
    AddFragmentConstant("DEFAULT",
                        new TravikGPUProgramAutoConstant("surfaceEmissiveColour", P::ACT_SURFACE_EMISSIVE_COLOUR, 0));
    AddFragmentConstant("SPECULAR_LIGHTING",
                        new TravikGPUProgramAutoConstant("surfaceSpecularColour", P::ACT_SURFACE_SPECULAR_COLOUR, 0));

    // A variant with LIGHT_MAPPING does not get ambientLight bound, even though the DEFAULT list
    // contains it.
    exclusions_["LIGHT_MAPPING"].append("ambientLight");

    // The ids must be unique, as ShaderName maps them back to defines, and their order decides the
    // order of the optional defines in a variant and thus in its name. A define with both an id
    // and a name word that is not in the base set becomes optional, so adding one doubles the 32
    // regular variants to 64.
    defineIds_["DIFFUSE_MAPPING"] = 0;
    defineIds_["MULTI_DIFFUSE"] = 1;
    defineIds_["NORMAL_MAPPING"] = 2;
    defineIds_["SPECULAR_MAPPING"] = 3;
    defineIds_["LIGHT_MAPPING"] = 4;
    defineIds_["SHADOW_MAPPING"] = 5;
    nameWords_["DIFFUSE_MAPPING"] = "Diffuse";
    nameWords_["MULTI_DIFFUSE"] = "Multi";
    nameWords_["NORMAL_MAPPING"] = "NormalMap";
    nameWords_["SPECULAR_MAPPING"] = "SpecularMap";
    nameWords_["LIGHT_MAPPING"] = "LightMap";
    nameWords_["SHADOW_MAPPING"] = "Shadow";
}

// Builds the command line style text used for the debug output; the program itself takes its
// defines from PreprocessorDefines. With DIFFUSE_LIGHTING, 4 lights and openGL false the result is
// "-DDIFFUSE_LIGHTING -DMAX_LIGHT_COUNT=4". Trimming removes the blank before the first define and
// the one left by empty options.
std::string TravikGPUProgramGenerator::CompilerArguments(const QList<std::string>& defines, int maximumLightCount,
                                                         bool openGL)
{
    QString d;
    for (const std::string& define : defines)
        d += " -D" + QString::fromStdString(define);
    return QString("%1 -DMAX_LIGHT_COUNT=%2 %3")
        .arg(d)
        .arg(maximumLightCount)
        .arg(openGL ? QString(openGLProfileOptions) : QString())
        .trimmed()
        .toLatin1()
        .toStdString();
}

// Builds the comma-separated list that Ogre expects. DIFFUSE_LIGHTING and WEIGHTED_DIFFUSE with 4
// lights and CSM give "DIFFUSE_LIGHTING,WEIGHTED_DIFFUSE,MAX_LIGHT_COUNT=4,CSM_SHADOWS". The comma
// after the last define is never left dangling, because the light count always follows.
std::string TravikGPUProgramGenerator::PreprocessorDefines(const QList<std::string>& defines, int maximumLightCount,
                                                           bool csm)
{
    std::string result;
    for (const std::string& define : defines)
        result += define + ",";
    result += "MAX_LIGHT_COUNT=" + std::to_string(maximumLightCount);
    if (csm)
        result += ",CSM_SHADOWS";
    return result;
}

// Reverse lookup by a linear search through the ids; an unknown id gives an empty string.
std::string TravikGPUProgramGenerator::ShaderName(int identifier) const
{
    for (const auto& entry : defineIds_)
        if (entry.second == identifier)
            return entry.first;
    return std::string();
}

// Produces the combinations that are one element longer than those in level. Appending only ids
// above the last element keeps them ascending, so [1,2] appears but [2,1] does not, and no set
// comes up twice.
QList<QList<int>> TravikGPUProgramGenerator::GenerateCombinations(const QList<QList<int>>& level,
                                                                  const QList<int>& identifiers)
{
    QList<QList<int>> next;
    // An empty level means the start and yields the single-element sets. An empty result must
    // therefore not be passed back in, or the enumeration would begin again.
    if (level.isEmpty())
    {
        for (int id : identifiers)
            next.append(QList<int>() << id);
        return next;
    }
    bool extendable = false;
    for (const QList<int>& combination : level)
        extendable = extendable || HasMoreVariations(combination, identifiers);
    if (!extendable)
        return next;
    for (const QList<int>& combination : level)
        for (int id : identifiers)
            if (combination.isEmpty() || id > combination.last())
                next.append(QList<int>(combination) << id);
    return next;
}

// Returns the base set followed by the base extended with every non-empty subset of the optional
// defines. With the five optional ones from FillTables the levels hold 5, 10, 10, 5 and 1 subsets,
// which makes 31, or 32 variants with the base.
QList<TravikGPUProgramGenerator::DefineList> TravikGPUProgramGenerator::GenerateShaderDefineCombinations()
{
    const DefineList base = DefineList() << "DIFFUSE_LIGHTING" << "SPECULAR_LIGHTING" << "DIFFUSE_MAPPING";
    QList<int> optional;
    // Requiring an id as well as a word keeps WEIGHTED_DIFFUSE out. It gets a word but no id, so
    // calling Variants again on the same generator still gives the same list.
    for (const auto& entry : nameWords_)
    {
        auto id = defineIds_.find(entry.first);
        if (id != defineIds_.end() && !base.contains(entry.first))
            optional.append(id->second);
    }
    // The table is walked in its own key order, so the ids are sorted to make names and the
    // variant order follow the numbering.
    std::sort(optional.begin(), optional.end());

    QList<QList<int>> all, level;
    for (;;)
    {
        level = GenerateCombinations(level, optional);
        // Ends after the full set [1,2,3,4,5], which nothing can extend; with no optional ids it
        // ends on the first pass.
        if (level.isEmpty())
            break;
        all += level;
    }

    QList<DefineList> variants;
    variants.append(base);
    for (const QList<int>& combination : all)
    {
        DefineList defines = base;
        for (int id : combination)
            defines.append(ShaderName(id));
        variants.append(defines);
    }
    return variants;
}

// Appends the four weighted variants, which are spelled out because they replace DIFFUSE_MAPPING
// and SPECULAR_LIGHTING instead of extending the base set.
void TravikGPUProgramGenerator::GenerateAdditionalShaderDefineCombinations(QList<DefineList>& variants)
{
    // The word has to be registered before VariantName sees these sets; without it the first one
    // would be called just "orvanite/".
    nameWords_["WEIGHTED_DIFFUSE"] = "WeightedDiffuse";
    const DefineList weighted = DefineList() << "DIFFUSE_LIGHTING" << "WEIGHTED_DIFFUSE";
    variants.append(weighted);
    variants.append(DefineList(weighted) << "LIGHT_MAPPING");
    variants.append(DefineList(weighted) << "SHADOW_MAPPING");
    variants.append(DefineList(weighted) << "LIGHT_MAPPING" << "SHADOW_MAPPING");
}

QList<TravikGPUProgramGenerator::DefineList> TravikGPUProgramGenerator::Variants()
{
    QList<DefineList> variants = GenerateShaderDefineCombinations();
    GenerateAdditionalShaderDefineCombinations(variants);
    return variants;
}

// Joins the words in define order and skips defines without one, such as DIFFUSE_LIGHTING. The
// base set becomes "orvanite/Diffuse" and with LIGHT_MAPPING "orvanite/DiffuseLightMap". A
// different order would give a different name, so callers pass the list as Variants made it.
std::string TravikGPUProgramGenerator::VariantName(const DefineList& defines) const
{
    std::string name = "orvanite/";
    for (const std::string& define : defines)
    {
        auto word = nameWords_.find(define);
        if (word != nameWords_.end())
            name += word->second;
    }
    return name;
}

// Extends the defines with the table keys that are not variant defines themselves. CSM_SHADOWS has
// no constants in the tables; Generate looks for it to extend the argument text.
QList<std::string> TravikGPUProgramGenerator::ConstantKeys(const DefineList& defines) const
{
    QList<std::string> keys = defines;
    keys.append("DEFAULT");
    if (defines.contains("SHADOW_MAPPING"))
    {
        keys.append("JITTER_SHADOWS");
        if (csmShadows_)
            keys.append("CSM_SHADOWS");
    }
    return keys;
}

// Writes the JSON by hand, with a comma after every entry except the last. Nothing is escaped, so
// defines and name words must not contain quotes or backslashes.
QByteArray TravikGPUProgramGenerator::VariantsFile(const QList<DefineList>& variants) const
{
    QByteArray out = "{\n\t\"Variants\" : [\n";
    for (int v = 0; v < variants.size(); ++v)
    {
        const DefineList& defines = variants[v];
        out += "\t\t{\n";
        out += "\t\t\t\"Name\" : \"" + QByteArray::fromStdString(VariantName(defines)) + "\",\n";
        out += "\t\t\t\"Defines\" : [\n";
        for (int d = 0; d < defines.size(); ++d)
            out += "\t\t\t\t\"" + QByteArray::fromStdString(defines[d]) + "\"" + (d + 1 < defines.size() ? ",\n" : "\n");
        out += "\t\t\t]\n";
        out += v + 1 < variants.size() ? "\t\t},\n\n" : "\t\t}\n";
    }
    out += "\t]\n}\n";
    return out;
}

// Any key of the variant can veto a constant, whichever key the constant itself is listed under.
bool TravikGPUProgramGenerator::IsConstantExluded(const std::string& name, const QList<std::string>& keys) const
{
    for (const std::string& key : keys)
    {
        auto entry = exclusions_.find(key);
        if (entry != exclusions_.end() && entry->second.contains(name))
            return true;
    }
    return false;
}

// Keys without an entry are normal, since most defines have no vertex constants, and are skipped.
void TravikGPUProgramGenerator::SetConstants(const QList<std::string>& keys, Ogre::GpuProgramParametersSharedPtr params,
                                             bool fragment)
{
    const ConstantTable& table = fragment ? fragmentConstants_ : vertexConstants_;
    for (const std::string& key : keys)
    {
        auto entry = table.find(key);
        if (entry == table.end())
            continue;
        for (ITravikGPUProgramConstant* constant : entry->second)
        {
            if (!constant || IsConstantExluded(constant->Name(), keys))
                continue;
            // Caught per constant, so one that the program refuses costs a warning while the
            // remaining ones are still bound and the program still counts as created.
            try
            {
                constant->SetOgreConstant(params);
            }
            catch (const Ogre::Exception& e)
            {
                LogWarning(logPrefix + QString("Exception when setting Ogre Constant '%1': %2")
                                           .arg(QString::fromStdString(constant->Name()),
                                                QString::fromStdString(e.getFullDescription())));
            }
        }
    }
}

// Prints one argument per line and a heading whenever the category changes.
void TravikGPUProgramGenerator::DebugListing(const std::string& name, const std::string& arguments) const
{
    qDebug() << "";
    qDebug() << name.c_str();
    QString previous;
    for (QString part : QString::fromStdString(arguments).split(' '))
    {
        if (part.startsWith("-D"))
            part = part.mid(2);
        QString category;
        if (part == "DIFFUSE_LIGHTING" || part == "SPECULAR_LIGHTING")
            category = "Lighting";
        else if (part.endsWith("_COLOR"))
            category = "Coloring";
        else if (part.endsWith("_MAPPING"))
            category = "Texturing";
        else if (part.contains("_COUNT"))
            category = "Limits";
        if (!category.isEmpty() && category != previous)
            qDebug() << (" -" + category).toUtf8().constData();
        // An argument without a category also resets this. MULTI_DIFFUSE between DIFFUSE_MAPPING
        // and NORMAL_MAPPING therefore makes the Texturing heading appear twice.
        previous = category;
        qDebug() << ("    " + part).toUtf8().constData();
    }
}

// Numbers the samplers from 0 without gaps, in rank order and not in define order. The weighted
// variant with SHADOW_MAPPING gets weightMap 0, diffuseMap1 to diffuseMap4 on 1 to 4,
// shadowKernelRotation 5 and shadowMap1 to shadowMap4 on 6 to 9. Materials must list their texture
// units in the same order.
QList<std::pair<std::string, int>> TravikGPUProgramGenerator::SamplerUnits(const DefineList& defines)
{
    QStringList sorted;
    for (const std::string& define : defines)
        sorted << QString::fromStdString(define);
    std::stable_sort(sorted.begin(), sorted.end(), SortOrvaniteShaderDefines);

    QList<std::pair<std::string, int>> units;
    int unit = 0;
    for (const QString& define : sorted)
    {
        if (define == "WEIGHTED_DIFFUSE")
        {
            units.append({"weightMap", unit++});
            for (int i = 1; i <= 4; ++i)
                units.append({"diffuseMap" + std::to_string(i), unit++});
        }
        else if (define == "SHADOW_MAPPING")
        {
            units.append({"shadowKernelRotation", unit++});
            for (int i = 1; i <= 4; ++i)
                units.append({"shadowMap" + std::to_string(i), unit++});
        }
        else
        {
            const QString name = OrvaniteShaderInfo::TextureUnitName(sorted, define, 0);
            // A define without a texture takes no number, so the units behind it do not shift.
            if (!name.isEmpty())
                units.append({name.toStdString(), unit++});
        }
    }
    return units;
}

// Creates, loads and binds one program. Returns false on a compile error or an engine exception;
// both are logged here, so the caller only has to count.
bool TravikGPUProgramGenerator::CreateProgram(const std::string& name, const DefineList& defines,
                                              const QList<std::string>& keys, const std::string& arguments,
                                              bool fragment)
{
    Ogre::HighLevelGpuProgramPtr program;
    try
    {
        program = Ogre::HighLevelGpuProgramManager::getSingleton().createProgram(
            name, ResourceGroup, "glsl", fragment ? Ogre::GPT_FRAGMENT_PROGRAM : Ogre::GPT_VERTEX_PROGRAM);
        program->setSourceFile(fragment ? fragmentSourceFile_ : vertexSourceFile_);
        program->setPreprocessorDefines(
            PreprocessorDefines(defines, maximumLightCount_, csmShadows_ && defines.contains("SHADOW_MAPPING")));
        if (fragment && IsLogChannelEnabled(LogChannel::Debug))
            LogDebug(QString::fromStdString(name + "  " + arguments));
        // Loaded first, then bound: default parameters made before the load
        // are made again by it and copied over.
        program->load();
        if (program->hasCompileError() || !program->isLoaded())
        {
            LogError(logPrefix + QString("GPU %1 shader %2 did not compile")
                                     .arg(fragment ? "fragment" : "vertex", QString::fromStdString(name)));
            return false;
        }
        Ogre::GpuProgramParametersSharedPtr params = program->getDefaultParameters();
        // These shared sets are not created here and must exist before generation. The vertex
        // program reads the texture matrices, the fragment program the scale, bias and shadow
        // settings.
        if (keys.contains("SHADOW_MAPPING"))
        {
            if (fragment)
            {
                params->addSharedParameters("params_shadowMatrixScaleBias");
                params->addSharedParameters("params_shadowParams");
            }
            else
                params->addSharedParameters("params_shadowTextureMatrix");
        }
        SetConstants(keys, params, fragment);
        // The lookup comes first because a sampler may be missing from the compiled program.
        // Setting it anyway could throw into the outer handler and fail the whole program, unlike
        // a refused constant. A skipped sampler still keeps its number, so the others stay in
        // place.
        if (fragment)
            for (const auto& sampler : SamplerUnits(defines))
                if (params->_findNamedConstantDefinition(sampler.first))
                    params->setNamedConstant(sampler.first, sampler.second);
        return true;
    }
    catch (const Ogre::Exception& e)
    {
        LogError(logPrefix + QString("Exception while creating GPU %1 shader: ").arg(fragment ? "fragment" : "vertex") +
                 QString::fromStdString(e.getFullDescription()));
        // A program left without its settings (e.g. a shared parameter set
        // that does not exist) is not left loaded as if it were whole.
        if (program && program->isLoaded())
            program->unload();
        return false;
    }
}

// Returns the number of failed programs, not variants: 36 variants give 72 programs. A failure
// does not stop the loop. A stopped generator also returns 0, so callers who need the difference
// ask SetupStopped.
int TravikGPUProgramGenerator::Generate()
{
    if (stopped_)
        return 0;
    const QList<DefineList> variants = Variants();

    // Written before any compiling, so the list is complete even when programs fail. It goes to
    // the current working directory and replaces an earlier file; if it cannot be opened,
    // generation continues.
    if (framework_ && framework_->HasCommandLineParameter("--outputshadervariants"))
    {
        const QString path = QDir::current().absoluteFilePath(VariantsFileName);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        {
            file.write(VariantsFile(variants));
            file.close();
            LogInfo(logPrefix + "Shader variants written to " + path);
        }
    }

    int failed = 0;
    for (const DefineList& defines : variants)
    {
        const std::string name = VariantName(defines);
        std::string arguments = CompilerArguments(defines, maximumLightCount_, true);
        if (IsLogChannelEnabled(LogChannel::Debug))
            DebugListing(name, arguments);
        const QList<std::string> keys = ConstantKeys(defines);
        // Added after the debug listing, which therefore does not show it. The define reaches the
        // program separately, through the csm flag in CreateProgram.
        if (keys.contains("CSM_SHADOWS"))
            arguments += " -DCSM_SHADOWS";
        if (!CreateProgram(name + "VP", defines, keys, arguments, false))
            ++failed;
        if (!CreateProgram(name + "FP", defines, keys, arguments, true))
            ++failed;
    }
    if (failed > 0)
        LogError(logPrefix + QString("%1 of %2 shader programs failed").arg(failed).arg(variants.size() * 2));
    return failed;
}

// Both singletons may be null before the engine is up; that counts as unsupported, and the warning
// then names the render system "none".
bool TravikGPUProgramGenerator::CanCompile()
{
    Ogre::HighLevelGpuProgramManager* manager = Ogre::HighLevelGpuProgramManager::getSingletonPtr();
    if (manager && manager->isLanguageSupported("glsl"))
        return true;
    Ogre::Root* root = Ogre::Root::getSingletonPtr();
    const QString renderSystem = root && root->getRenderSystem()
                                     ? QString::fromStdString(root->getRenderSystem()->getName())
                                     : QString("none");
    LogWarning(logPrefix + "The render system " + renderSystem +
               " compiles no GLSL: no shader programs are generated.");
    return false;
}

// The generator can be a local, because the programs are held by Ogre's manager and outlive it.
void TravikGPUProgramGenerator::CreateShaders(Framework* framework)
{
    if (!framework)
        return;
    LogDebug(logPrefix + "Generating shader programs");
    TravikGPUProgramGenerator generator(framework);
    // The stop test comes first, so a client without graphics gets no additional warning about
    // GLSL.
    if (generator.SetupStopped() || !CanCompile())
        return;
    generator.Generate();
}

// Turns a current name into its older spelling: "orvanite/DiffuseMultiNormalMapSpecularMap"
// becomes "orvanite/MultiDiffSpecmapNormal". Returns an empty string when nothing changes or no
// such program exists.
QString TravikGPUProgramGenerator::OldOrvaniteShaderAlias(const QString& name)
{
    QString result = name;
    // Has to run before the plain Diffuse replacement, which would otherwise leave "DiffMulti" and
    // nothing for this one to match.
    result.replace("DiffuseMulti", "MultiDiff");
    result.replace("Diffuse", "Diff");
    result.replace("SpecularMap", "Specmap");
    result.replace("NormalMap", "Normal");
    result.replace("LightMap", "Lightmap");
    // Swaps the two words, and can match only after both have been shortened by the replacements
    // above.
    result.replace("NormalSpecmap", "SpecmapNormal");
    if (result == name)
        return QString();
    Ogre::HighLevelGpuProgramManager* manager = Ogre::HighLevelGpuProgramManager::getSingletonPtr();
    // The lookup uses the VP suffix that Generate gives vertex programs; the fragment program is
    // not checked.
    if (!manager ||
        !manager->getResourceByName((result + "VP").toStdString(), Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME))
        return QString();
    return result;
}

// Swaps only the prefix, so "orvanite/Diff" becomes "darizi/Diff", again only if that vertex
// program exists.
QString TravikGPUProgramGenerator::DariziShaderAlias(const QString& name)
{
    const QString prefix = "orvanite/";
    if (!name.startsWith(prefix))
        return QString();
    const QString result = "darizi/" + name.mid(prefix.size());
    Ogre::HighLevelGpuProgramManager* manager = Ogre::HighLevelGpuProgramManager::getSingletonPtr();
    if (!manager ||
        !manager->getResourceByName((result + "VP").toStdString(), Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME))
        return QString();
    return result;
}

// Describes the variants of the current settings without creating programs. Aliases depend on what
// the manager holds at the time of the call, so the result can differ before and after such
// programs are loaded.
QList<OrvaniteShaderInfo> TravikGPUProgramGenerator::OrvaniteShaders(Framework* framework)
{
    QList<OrvaniteShaderInfo> result;
    if (!framework)
        return result;
    TravikGPUProgramGenerator generator(framework);
    if (generator.SetupStopped())
        return result;
    for (const DefineList& defines : generator.Variants())
    {
        QStringList sorted;
        for (const std::string& define : defines)
            sorted << QString::fromStdString(define);
        // Only the copy is sorted, into texture unit order. The name below is built from the
        // unsorted list, so it matches the one used by Generate.
        std::stable_sort(sorted.begin(), sorted.end(), SortOrvaniteShaderDefines);
        OrvaniteShaderInfo info(QString::fromStdString(generator.VariantName(defines)), sorted);
        const QString old = OldOrvaniteShaderAlias(info.name);
        if (!old.isEmpty())
        {
            info.aliases << old;
            // Derived from the older spelling, not from the current name, so it is tried only when
            // that older alias was found.
            const QString dz = DariziShaderAlias(old);
            if (!dz.isEmpty())
                info.aliases << dz;
        }
        result << info;
    }
    return result;
}
