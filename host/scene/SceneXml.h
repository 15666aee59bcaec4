// The scene file format (txml): reading into and writing from scene
// descriptions. The format is described in host/README.md, "Scene files".
#pragma once

#include "SceneDesc.h"

#include <QByteArray>
#include <QString>

class QDomDocument;
class SceneAPI;

namespace SceneXml
{
/// Reads the bytes of a scene file. On failure returns false with one line in
/// error naming sourceName, the reason, and the line and column; desc is then
/// left as it was. With api, attribute values are checked against the
/// attribute types of the registered components.
bool ReadSceneDesc(const QByteArray& data, const QString& sourceName, SceneAPI* api, SceneDesc& desc, QString& error);
bool ReadSceneDesc(const QDomDocument& doc, const QString& sourceName, SceneAPI* api, SceneDesc& desc, QString& error);
/// The scene file text of a description (UTF-8, indented).
QByteArray WriteSceneDesc(const SceneDesc& desc);
}
