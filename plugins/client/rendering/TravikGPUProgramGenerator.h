// The client's shader variants: one vertex and one fragment GLSL source,
// compiled once per set of defines at start-up, with the default values and
// engine bindings of their uniforms.
#pragma once

#include "OrvaniteShaderInfo.h"
#include "TravikGPUProgramConstants.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <map>
#include <string>
#include <utility>

class Framework;

/// True when some identifier is greater than the combination's last element.
bool HasMoreVariations(const QList<int>& combination, const QList<int>& identifiers);
/// True when value is greater than every element (an empty combination: greater than -1).
bool IsBiggestValue(const QList<int>& combination, int value);
/// The first identifier greater than the last element of the last combination; -1 when none.
int FirstVariation(const QList<QList<int>>& combinations, const QList<int>& identifiers);
/// Less-than of the display order of defines: WEIGHTED_DIFFUSE, DIFFUSE_MAPPING,
/// MULTI_DIFFUSE, NORMAL_MAPPING, SPECULAR_MAPPING, LIGHT_MAPPING,
/// SHADOW_MAPPING, then every other word (all equivalent).
bool SortOrvaniteShaderDefines(const QString& first, const QString& second);

class TravikGPUProgramGenerator
{
public:
    /// A variant: its defines in compile order.
    typedef QList<std::string> DefineList;
    typedef std::map<std::string, QList<ITravikGPUProgramConstant*>> ConstantTable;

    /// The resource group every program is created in (the plug-in's "Orvanite").
    static const std::string ResourceGroup;
    /// Written into the working directory on "--outputshadervariants".
    static const char* const VariantsFileName;
    /// Maximum light count of a stored graphics mode outside 0-5 (that of Low).
    static const int FallbackLightCount = 3;

    /// Creates the programs of every variant (nothing for a null framework,
    /// graphics mode None or a render system without GLSL).
    static void CreateShaders(Framework* framework);
    /// One description per variant in generation order, with the older names
    /// the engine knows as aliases; empty for a null framework or mode None.
    static QList<OrvaniteShaderInfo> OrvaniteShaders(Framework* framework);
    /// The old-style name of a variant name when the engine knows its "…VP", else empty.
    static QString OldOrvaniteShaderAlias(const QString& name);
    /// "darizi/…" for an "orvanite/…" name when the engine knows its "…VP", else empty.
    static QString DariziShaderAlias(const QString& name);

    /// Reads graphics mode and shadow quality from the framework's configuration.
    explicit TravikGPUProgramGenerator(Framework* framework);
    /// The same set-up with the two values given.
    TravikGPUProgramGenerator(int graphicsMode, int shadowQuality, Framework* framework = nullptr);
    ~TravikGPUProgramGenerator();
    TravikGPUProgramGenerator(const TravikGPUProgramGenerator&) = delete;
    TravikGPUProgramGenerator& operator=(const TravikGPUProgramGenerator&) = delete;

    /// Creates the programs of all variants; on request writes the variants file.
    /// Returns the number of programs that failed.
    int Generate();

    /// " -D<define>"… " -DMAX_LIGHT_COUNT=<n> -profileopts MaxLocalParams=224", trimmed.
    static std::string CompilerArguments(const QList<std::string>& defines, int maximumLightCount, bool openGL);
    /// The same defines as GLSL preprocessor defines: "A,B,…,MAX_LIGHT_COUNT=<n>[,CSM_SHADOWS]".
    static std::string PreprocessorDefines(const QList<std::string>& defines, int maximumLightCount, bool csm);

    QList<DefineList> GenerateShaderDefineCombinations();
    void GenerateAdditionalShaderDefineCombinations(QList<DefineList>& variants);
    QList<QList<int>> GenerateCombinations(const QList<QList<int>>& level, const QList<int>& identifiers);
    /// The define with this identifier; empty when none.
    std::string ShaderName(int identifier) const;
    /// "orvanite/" and the name words of the defines.
    std::string VariantName(const DefineList& defines) const;
    /// The variants: the combined ones, then the weighted ones.
    QList<DefineList> Variants();
    /// The constant-table keys of a variant: its defines, "DEFAULT", and for
    /// shadow mapping "JITTER_SHADOWS" (and "CSM_SHADOWS" with cascades).
    QList<std::string> ConstantKeys(const DefineList& defines) const;
    /// The samplers of a variant with their texture units, as the material
    /// editor lays the units out: in display order of the defines, five for
    /// weighted diffuse (weightMap, diffuseMap1-4) and five for shadow
    /// mapping (shadowKernelRotation, shadowMap1-4).
    static QList<std::pair<std::string, int>> SamplerUnits(const DefineList& defines);
    /// True when the render system compiles GLSL; else logs one warning naming it.
    static bool CanCompile();
    /// The variants file's text for these variants.
    QByteArray VariantsFile(const QList<DefineList>& variants) const;

    /// Binds every constant of the keys, but those excluded, to params.
    void SetConstants(const QList<std::string>& keys, Ogre::GpuProgramParametersSharedPtr params, bool fragment);
    bool IsConstantExluded(const std::string& name, const QList<std::string>& keys) const;

    /// True when set-up stopped for graphics mode None (all tables empty).
    bool SetupStopped() const { return stopped_; }
    int GraphicsMode() const { return graphicsMode_; }
    int MaximumLightCount() const { return maximumLightCount_; }
    int ShadowQuality() const { return shadowQuality_; }
    bool CascadedShadows() const { return csmShadows_; }
    bool OpenGL() const { return openGL_; }
    const ConstantTable& VertexConstants() const { return vertexConstants_; }
    const ConstantTable& FragmentConstants() const { return fragmentConstants_; }
    const std::map<std::string, QList<std::string>>& ConstantExclusions() const { return exclusions_; }
    const std::map<std::string, std::string>& NameWords() const { return nameWords_; }
    const std::map<std::string, int>& DefineIdentifiers() const { return defineIds_; }

    // Kept from the compile set-up of the engine's older shader language; a
    // GLSL program takes no entry point or profile and gets none of them.
    const std::string& VertexEntryPoint() const { return vertexEntryPoint_; }
    const std::string& FragmentEntryPoint() const { return fragmentEntryPoint_; }
    const std::string& VertexProfiles() const { return vertexProfiles_; }
    const std::string& FragmentProfiles() const { return fragmentProfiles_; }
    const std::string& VertexSourceFile() const { return vertexSourceFile_; }
    const std::string& FragmentSourceFile() const { return fragmentSourceFile_; }

private:
    void Setup(int graphicsMode, int shadowQuality);
    void FillTables();
    void AddVertexConstant(const std::string& key, ITravikGPUProgramConstant* c);
    void AddFragmentConstant(const std::string& key, ITravikGPUProgramConstant* c);
    void DebugListing(const std::string& name, const std::string& arguments) const;
    bool CreateProgram(const std::string& name, const DefineList& defines, const QList<std::string>& keys,
                       const std::string& arguments, bool fragment);

    Framework* framework_ = nullptr;
    bool stopped_ = false;
    int graphicsMode_ = 5;
    int maximumLightCount_ = FallbackLightCount;
    int shadowQuality_ = 0;
    bool csmShadows_ = false;
    bool openGL_ = true;
    std::string vertexSourceFile_, fragmentSourceFile_;
    std::string vertexEntryPoint_, fragmentEntryPoint_;
    std::string vertexProfiles_, fragmentProfiles_;
    ConstantTable vertexConstants_, fragmentConstants_;
    std::map<std::string, QList<std::string>> exclusions_;
    std::map<std::string, std::string> nameWords_;
    std::map<std::string, int> defineIds_;
};
