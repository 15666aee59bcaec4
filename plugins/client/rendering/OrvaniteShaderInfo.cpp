/*
 * Describes a shader variant by the list of its defines and derives from that list what a material
 * editor shows: texture types, texture unit names, tiling and float parameters, and a readable
 * title. Program names are matched by cutting the vertex or fragment suffix first, so both
 * programs of a variant lead to the same description. The texture queries share one static table,
 * looked up by define, and a define without a row yields an empty string instead of an error.
 * Nothing here changes the object after construction.
 */
#include "OrvaniteShaderInfo.h"

#include <QRegularExpression>

namespace
{
    const QString cNamedParameterSpecularPower = QStringLiteral("specularPower");
    const QString cNamedParameterSpecularHardness = QStringLiteral("specularHardness");
    const QString cNamedParameterLightMapPower = QStringLiteral("lightMapPower");
    const QString cNamedParameterDiffuseMapTiling = QStringLiteral("diffuseMapTiling");
    const QString cNamedParameterDiffuseMap2Tiling = QStringLiteral("diffuseMap2Tiling");
    const QString cNamedParameterNormalMapTiling = QStringLiteral("normalMapTiling");
    const QString cNamedParameterSpecularMapTiling = QStringLiteral("specularMapTiling");
    const QString cNamedParameterLightMapTiling = QStringLiteral("lightMapTiling");
    const QString cNamedParameterWeightMapTiling = QStringLiteral("weightMapTiling");

    // Cuts at most one suffix and minds the case: "GlowVP" and "GlowFP" both give "Glow", while
    // "Glowvp" comes back whole.
    QString WithoutProgramSuffix(const QString& programName)
    {
        if (programName.endsWith("VP") || programName.endsWith("FP"))
            return programName.left(programName.size() - 2);
        return programName;
    }
}

OrvaniteShaderInfo::OrvaniteShaderInfo(const QString& name_, const QStringList& defines_)
    : name(name_), defines(defines_)
{
}

bool OrvaniteShaderInfo::Matches(QString programName) const
{
    return WithoutProgramSuffix(programName) == name;
}

bool OrvaniteShaderInfo::MatchesAlias(QString programName) const
{
    return aliases.contains(WithoutProgramSuffix(programName));
}

namespace
{
    /// The texture a define needs: display type, unit name and tiling
    /// parameter; the multi-diffuse forms where the variant has two diffuse maps.
    struct TextureRow
    {
        const char* define;
        const char* type;
        // Null where a second diffuse map makes no difference; TextureType then falls back to
        // type.
        const char* multiType;
        // Null for the weighted and shadow defines, whose unit names depend on an index and are
        // built in TextureUnitName before this table is asked.
        const char* unit;
        const char* multiUnit;
        // Points at one of the name constants above; null means that the texture has no tiling
        // parameter.
        const QString* tiling;
    };
    const TextureRow* FindTextureRow(const QString& define)
    {
        // The table is static, so the row pointer handed to the callers stays valid after the
        // return.
        static const TextureRow rows[] = {
            {"WEIGHTED_DIFFUSE", "Weighted Diffuse", nullptr, nullptr, nullptr, &cNamedParameterWeightMapTiling},
            {"DIFFUSE_MAPPING", "Diffuse", "Diffuse 1", "diffuseMap", "diffuseMap1", &cNamedParameterDiffuseMapTiling},
            {"MULTI_DIFFUSE", "Diffuse 2", nullptr, "diffuseMap2", nullptr, &cNamedParameterDiffuseMap2Tiling},
            {"NORMAL_MAPPING", "Normal", nullptr, "normalMap", nullptr, &cNamedParameterNormalMapTiling},
            {"SPECULAR_MAPPING", "Specular", nullptr, "specularMap", nullptr, &cNamedParameterSpecularMapTiling},
            {"LIGHT_MAPPING", "Light map", nullptr, "lightMap", nullptr, &cNamedParameterLightMapTiling},
            {"SHADOW_MAPPING", "Shadow map", nullptr, nullptr, nullptr, nullptr}};
        for (const TextureRow& row : rows)
            if (define == QLatin1String(row.define))
                return &row;
        return nullptr;
    }
}

QString OrvaniteShaderInfo::TextureType(const QString& define, int) const
{
    const TextureRow* row = FindTextureRow(define);
    if (!row)
        return QString();
    // DIFFUSE_MAPPING alone has a second form: with MULTI_DIFFUSE also set it becomes "Diffuse 1",
    // to pair with the "Diffuse 2" of MULTI_DIFFUSE itself.
    return QString::fromLatin1(row->multiType && defines.contains("MULTI_DIFFUSE") ? row->multiType : row->type);
}

QString OrvaniteShaderInfo::TextureUnitName(QString define, int index) const
{
    return TextureUnitName(defines, define, index);
}

QString OrvaniteShaderInfo::TextureUnitName(const QStringList& defines, QString define, int index)
{
    // The indexed defines must be answered before the table lookup, since their rows hold no unit
    // name. For WEIGHTED_DIFFUSE index 0 is the weight map and the diffuse maps count from 1, so
    // index 2 gives "diffuseMap2"; shadow maps count from 0.
    if (define == "WEIGHTED_DIFFUSE")
        return index == 0 ? QString("weightMap") : "diffuseMap" + QString::number(index);
    if (define == "SHADOW_MAPPING")
        return "shadowMap" + QString::number(index);
    const TextureRow* row = FindTextureRow(define);
    if (!row)
        return QString();
    return QString::fromLatin1(row->multiUnit && defines.contains("MULTI_DIFFUSE") ? row->multiUnit : row->unit);
}

QString OrvaniteShaderInfo::TextureTypeFromTextureUnit(const QString& textureUnitName, const QString& textureAlias)
{
    struct Row
    {
        const char* exact;
        const char* word;
        const char* result;
    };
    // Row order settles names that fit more than one row: "specularLight" contains two of the
    // words and gives "Specular", because that row comes before the light one.
    static const Row rows[] = {{"baseMap", "diffuse", "Diffuse"},
                               {"specularMap", "specular", "Specular"},
                               {"normalMap", "normal", "Normal"},
                               {"lightMap", "light", "Light map"}};
    for (const Row& row : rows)
    {
        const QString exact = QString::fromLatin1(row.exact), word = QString::fromLatin1(row.word);
        // The full-name test matters for "baseMap", which does not contain "diffuse"; the other
        // full names already contain their row's word.
        if (textureUnitName.compare(exact, Qt::CaseInsensitive) == 0 ||
            textureAlias.compare(exact, Qt::CaseInsensitive) == 0 ||
            textureUnitName.contains(word, Qt::CaseInsensitive) || textureAlias.contains(word, Qt::CaseInsensitive))
            return QString::fromLatin1(row.result);
    }
    return QString();
}

QString OrvaniteShaderInfo::TilingNamedParameterName(const QString& define)
{
    const TextureRow* row = FindTextureRow(define);
    // An unknown define and a texture without tiling, such as SHADOW_MAPPING, both give an empty
    // string.
    return row && row->tiling ? *row->tiling : QString();
}

QStringList OrvaniteShaderInfo::FloatTypeNamedParameters() const
{
    QStringList result;
    if (defines.contains("SPECULAR_LIGHTING"))
        result << cNamedParameterSpecularPower << cNamedParameterSpecularHardness;
    if (defines.contains("LIGHT_MAPPING"))
        result << cNamedParameterLightMapPower;
    return result;
}

float OrvaniteShaderInfo::FloatTypeNamedParameterDefaultValue(const QString& parameterName) const
{
    // Unknown names get 1 as well, so the value does not tell whether the parameter exists.
    return parameterName == cNamedParameterSpecularHardness ? 10.0f : 1.0f;
}

QString OrvaniteShaderInfo::UserFriendlyNamedParameterName(const QString& parameterName)
{
    if (parameterName == cNamedParameterSpecularPower)
        return "Specular Power";
    if (parameterName == cNamedParameterSpecularHardness)
        return "Specular Hardness";
    if (parameterName == cNamedParameterLightMapPower)
        return "Light Map Power";
    return parameterName;
}

// Splits the part after the first slash into words and replaces it with labels if the words are
// all accounted for. "Any/DiffuseNormalMap" leaves Diffuse and Normal once Map is dropped, and
// gives "Diffuse + Normal".
QString OrvaniteShaderInfo::UserFriendlyShaderName() const
{
    QString text = name;
    const int slash = text.indexOf('/');
    if (slash >= 0)
        text = text.mid(slash + 1);

    // The lookahead matches the empty place before a capital, so the split consumes no letter.
    static const QRegularExpression beforeUpper("(?=[A-Z])");
    QStringList words = text.split(beforeUpper, Qt::SkipEmptyParts);
    words.removeAll("Map");
    if (words.isEmpty())
        return text;

    auto has = [&words](const char* word) { return words.contains(QString::fromLatin1(word), Qt::CaseInsensitive); };
    QStringList labels;
    // Counts the second word of a two-word label, so that labels and words can be compared below.
    int extra = 0;
    if (has("Weighted") && has("Diffuse"))
    {
        labels << "Weighted Diffuse";
        ++extra;
    }
    else if (has("Multi") && has("Diffuse"))
    {
        labels << "Multi Diffuse";
        ++extra;
    }
    else if (has("Diffuse"))
        labels << "Diffuse";
    if (has("Normal"))
        labels << "Normal";
    if (has("Specular"))
        labels << "Specular";
    if (has("Light"))
        labels << "Light";
    if (has("Shadow"))
        labels << "Shadows";

    // A word without a label upsets the balance, and the raw text is returned rather than a title
    // that hides it: "DiffuseGlow" has one label for two words. "WeightedDiffuse" has one label
    // plus one extra for two words and passes.
    if (labels.size() + extra == words.size())
        return labels.join(" + ");
    return text;
}
