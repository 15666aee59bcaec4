// The scene file format (txml): reading into and writing from scene
// descriptions. The format is described in host/scene/README.md, "Scene files".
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
/// attribute types of the registered components. Read with a stream reader
/// where it reads as the document reader would, else with the document
/// reader (which also tells what is wrong).
bool ReadSceneDesc(const QByteArray& data, const QString& sourceName, SceneAPI* api, SceneDesc& desc, QString& error);
bool ReadSceneDesc(const QDomDocument& doc, const QString& sourceName, SceneAPI* api, SceneDesc& desc, QString& error);
/// Whether the stream reader reads the text as the document reader does.
/// The document reader keeps tabs and line breaks written as they are
/// inside attribute values (the stream reader turns them into blanks), and
/// document type declarations beyond a bare name are its own, and the two
/// differ on characters XML does not allow and on names beyond ASCII
/// letters, digits and "_:.-": such texts,
/// and texts the stream reader refuses, are read with the document reader.
bool StreamReadsAsDocument(const QByteArray& utf8);
/// Whether the bytes are UTF-8 text as both readers see them: no byte
/// order mark, no UTF-16, and no other encoding declared.
bool ReadsAsUtf8(const QByteArray& data);
bool StreamReadsAsDocument(const QString& text);
/// A detached component of the description's type (by id, else by name),
/// for looking up its attributes; null when api knows neither.
ComponentPtr ProbeComponent(SceneAPI* api, const ComponentDesc& c);
/// The scene file text of a description (UTF-8, indented).
QByteArray WriteSceneDesc(const SceneDesc& desc);
}
