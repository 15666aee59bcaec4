// Scene files (txml): the reader, scene creation from what it read, and the
// writer. Properties: a file that does not read gives one error naming the
// file and leaves the description as it was; a description that reads,
// written and read again, is equal, and writing it again gives the same
// bytes; a scene made from it, turned back into a description, survives
// write -> read unchanged, and a second scene made from that description
// with its ids gives the same description again. The stream reader (where
// it is used) reads as the document reader does.
#include "FuzzSupport.h"

#include "Scene.h"
#include "SceneAPI.h"
#include "SceneXml.h"

#include <QDomDocument>

namespace
{
ScenePtr FuzzScene(const QString& name)
{
    SceneAPI* api = Fuzz::SharedFramework()->Scene();
    ScenePtr scene = api->GetScene(name);
    if (!scene)
        scene = api->CreateScene(name, false, true, AttributeChange::Disconnected);
    scene->RemoveAllEntities(false, AttributeChange::Disconnected);
    return scene;
}

SceneDesc ReadBack(const QByteArray& bytes, const char* what)
{
    SceneDesc desc;
    QString error;
    const bool ok = SceneXml::ReadSceneDesc(bytes, "fuzz", Fuzz::SharedFramework()->Scene(), desc, error);
    FUZZ_CHECK(ok, std::string(what) + " does not read back: " + error.toStdString() + "\n" + bytes.toStdString());
    return desc;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SceneAPI* api = Fuzz::SharedFramework()->Scene();
    const QByteArray text(reinterpret_cast<const char*>(data), int(size));
    SceneDesc first;
    first.filename = "untouched";
    QString error;
    const bool read = SceneXml::ReadSceneDesc(text, "fuzz", api, first, error);
    // The bytes are read with the stream reader where it reads them as the
    // document reader would: the two agree.
    {
        QDomDocument doc("Scene");
        SceneDesc byDocument;
        byDocument.filename = "untouched";
        QString documentError;
        const bool documentRead = doc.setContent(text, false) &&
                                  SceneXml::ReadSceneDesc(doc, "fuzz", api, byDocument, documentError);
        FUZZ_CHECK(read == documentRead, std::string("the file reads ") + (read ? "" : "not ") +
                                             "but the document reader reads it " + (documentRead ? "" : "not"));
        FUZZ_CHECK(!read || byDocument == first, "the stream reader reads otherwise than the document reader:\n" +
                                                     SceneXml::WriteSceneDesc(first).toStdString() + "\n---\n" +
                                                     SceneXml::WriteSceneDesc(byDocument).toStdString());
    }
    if (!read)
    {
        FUZZ_CHECK(error.startsWith("Scene file fuzz: "), "the error does not name the file: " + error.toStdString());
        FUZZ_CHECK(first.filename == "untouched" && first.entities.isEmpty(), "a failed read changed the description");
        return 0;
    }
    const QByteArray written = SceneXml::WriteSceneDesc(first);
    const SceneDesc second = ReadBack(written, "a written description");
    FUZZ_CHECK(second == first, "write -> read changed the description:\n" + written.toStdString());
    FUZZ_CHECK(SceneXml::WriteSceneDesc(second) == written, "writing the same description twice gives other bytes");

    // Scenes from the description.
    if (first.NumEntities() > 64)
        return 0;
    ScenePtr scene = FuzzScene("fuzz");
    scene->CreateContentFromSceneDesc(first, false, AttributeChange::Disconnected);
    SceneDesc made = scene->ToSceneDesc(true, true);
    made.filename = "fuzz";
    const QByteArray madeText = SceneXml::WriteSceneDesc(made);
    const SceneDesc madeBack = ReadBack(madeText, "a saved scene");
    FUZZ_CHECK(madeBack == made, "a saved scene reads back as another description:\n" + madeText.toStdString());

    ScenePtr copy = FuzzScene("fuzz copy");
    copy->CreateContentFromSceneDesc(madeBack, true, AttributeChange::Disconnected);
    SceneDesc copied = copy->ToSceneDesc(true, true);
    copied.filename = "fuzz";
    FUZZ_CHECK(SceneXml::WriteSceneDesc(copied) == madeText,
               "a scene made from a saved scene saves differently:\n" + madeText.toStdString() + "\n---\n" +
                   SceneXml::WriteSceneDesc(copied).toStdString());
    scene->RemoveAllEntities(false, AttributeChange::Disconnected);
    copy->RemoveAllEntities(false, AttributeChange::Disconnected);
    return 0;
}
