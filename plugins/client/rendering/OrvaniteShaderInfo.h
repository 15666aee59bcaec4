// The description of one generated shader variant, as the material editor
// offers it: names, older names, defines, texture units and parameters.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class OrvaniteShaderInfo
{
public:
    OrvaniteShaderInfo() {}
    OrvaniteShaderInfo(const QString& name, const QStringList& defines);

    QString name;
    /// Older names of the same variant: an old-style one and a Darizi one.
    QStringList aliases;
    /// Sorted in display order (SortOrvaniteShaderDefines).
    QStringList defines;

    QString VertexProgramName() const { return name + "VP"; }
    QString FragmentProgramName() const { return name + "FP"; }
    /// The program name less a trailing "VP" or "FP" equals name.
    bool Matches(QString programName) const;
    /// The program name less a trailing "VP" or "FP" is one of aliases.
    bool MatchesAlias(QString programName) const;

    /// Display type of the texture the define needs; the index changes nothing.
    QString TextureType(const QString& define, int index) const;
    QString TextureUnitName(QString define, int index) const;
    static QString TextureUnitName(const QStringList& defines, QString define, int index);
    /// Display type guessed from an existing unit's name and texture alias.
    static QString TextureTypeFromTextureUnit(const QString& textureUnitName, const QString& textureAlias);
    static QString TilingNamedParameterName(const QString& define);

    QStringList FloatTypeNamedParameters() const;
    float FloatTypeNamedParameterDefaultValue(const QString& parameterName) const;
    static QString UserFriendlyNamedParameterName(const QString& parameterName);
    QString UserFriendlyShaderName() const;
};
