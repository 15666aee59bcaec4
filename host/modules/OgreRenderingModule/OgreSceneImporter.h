// Reads an Ogre dotscene file (".scene") into a scene description: one
// entity per node that carries a mesh (name, placement in world space, mesh
// and the materials of its submeshes), and every material of the material
// files the scene lists under <externals> as an asset held in memory.
#pragma once

#include "SceneDesc.h"

#include <QByteArray>
#include <QString>

#include <functional>

class Scene;

class OgreSceneImporter
{
public:
    /// Larger scene files are refused unread.
    static const qint64 MaxSceneFileSize = 16 * 1024 * 1024;
    /// Larger material files are left out.
    static const qint64 MaxMaterialFileSize = 4 * 1024 * 1024;
    /// Nodes below this depth are left out.
    static const int MaxNodeDepth = 64;
    /// Nodes beyond this count are left out.
    static const int MaxNodes = 100000;

    /// scene: where the content will go (may be null; the reader needs none).
    explicit OgreSceneImporter(Scene* scene);

    /// The description of the file at path; empty with LastError() set when
    /// the file cannot be read or is no dotscene (XML errors name line and
    /// column).
    SceneDesc CreateSceneDescFromScene(const QString& path);
    QString LastError() const { return lastError; }
    /// What was left out of the last read (material files that could not be
    /// read or lie outside the scene's folder, too deep or too many nodes).
    QStringList Warnings() const { return warnings; }

    /// The reader itself: xml is the dotscene text; readFile gives the bytes
    /// of a file the scene names relative to its folder (empty when there is
    /// none). The material descriptions' sources are the names as written.
    static bool ReadDotScene(const QByteArray& xml, SceneDesc& desc, QString* error,
                             const std::function<QByteArray(const QString&)>& readFile, QStringList* warnings = nullptr);

    /// The material blocks of a material script: (name, text of the block).
    static QList<QPair<QString, QByteArray>> SplitMaterials(const QByteArray& script);

private:
    Scene* scene;
    QString lastError;
    QStringList warnings;
};
