// travik_import_model FILE: imports one model through the model import
// plug-in in a host under the windowless render system and prints the import
// information, the submeshes and their vertex layout, the skeleton (bones
// and parents) and the animations with their lengths.
#include "AssetAPI.h"
#include "Framework.h"
#include "OgreMeshAsset.h"
#include "OrvaniteOpenAssetImporter.h"

#include <OgreAnimation.h>
#include <OgreBone.h>
#include <OgreSkeleton.h>
#include <OgreSubMesh.h>
#include <OgreVertexIndexData.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <map>

namespace
{
// Turns a vertex element's meaning into the word the layout lines below print. Meanings outside
// the listed cases come out as "other", so an unexpected element still gets its line.
const char* SemanticName(Ogre::VertexElementSemantic s)
{
    switch (s)
    {
    case Ogre::VES_POSITION: return "position";
    case Ogre::VES_BLEND_WEIGHTS: return "blend weights";
    case Ogre::VES_BLEND_INDICES: return "blend indices";
    case Ogre::VES_NORMAL: return "normal";
    case Ogre::VES_DIFFUSE: return "diffuse";
    case Ogre::VES_SPECULAR: return "specular";
    case Ogre::VES_TEXTURE_COORDINATES: return "texture coordinates";
    case Ogre::VES_BINORMAL: return "binormal";
    case Ogre::VES_TANGENT: return "tangent";
    default: return "other";
    }
}

// Names only the float vectors and the normalised four-byte format. For "other", the distance to
// the next element's offset in the same source still shows how wide the element is.
const char* TypeName(Ogre::VertexElementType t)
{
    switch (t)
    {
    case Ogre::VET_FLOAT1: return "float1";
    case Ogre::VET_FLOAT2: return "float2";
    case Ogre::VET_FLOAT3: return "float3";
    case Ogre::VET_FLOAT4: return "float4";
    case Ogre::VET_UBYTE4_NORM: return "ubyte4 norm";
    default: return "other";
    }
}
}

// Returns 2 for a wrong call, 1 when a library does not load, the file cannot be read or the
// import fails, and 0 after a full report. A failed import is reported on stdout with the rest;
// the earlier errors go to stderr.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const QFileInfo model(QString::fromLocal8Bit(argv[1]));
    // QApplication picks its platform plug-in in its constructor, so both variables have to be
    // changed before app is made.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("DISPLAY");
    // Declared before app and framework, so it is destroyed after them: the directory stays there
    // for as long as the framework may write user data. The variable naming it is set before the
    // framework is constructed.
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    QApplication app(argc, argv);
    static char arg0[] = "travik_import_model";
    // The framework gets a command line of its own, with nothing but a program name and the
    // closing null, so FILE is not taken for one of its options. The arrays are static, so they
    // outlive the framework.
    static char* fwArgv[] = {arg0, nullptr};
    Framework framework(1, fwArgv);
    // The rendering module comes first; when it does not load, the || leaves the plug-in untried.
    if (!framework.LoadPlugin(QCoreApplication::applicationDirPath() + "/libOgreRenderingModule.so") ||
        !framework.LoadPlugin("OrvaniteAssimpPlugin"))
    {
        std::fprintf(stderr, "the rendering module or the model import plug-in does not load\n");
        return 1;
    }
    framework.InitializeModules();

    QFile file(model.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly))
    {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QByteArray bytes = file.readAll();
    framework.Asset()->DeserializeAssetStorageFromString("src=" + model.absolutePath() + ";name=model;default=true");
    const QString ref = "local://" + model.fileName();
    // Both assets are made before the import and handed to it as its targets. The skeleton's
    // reference is the mesh's with ".skeleton" added, which keeps the two apart.
    AssetPtr mesh = framework.Asset()->CreateNewAsset("OgreMesh", ref);
    AssetPtr skeleton = framework.Asset()->CreateNewAsset("OgreSkeleton", ref + ".skeleton");

    OrvaniteOpenAssetImporter importer(framework.Asset());
    int done = 0;
    bool success = false;
    ImportInfo info;
    // Connected before Import is called, so that a signal sent from within that call is counted
    // too.
    QObject::connect(&importer, &OrvaniteOpenAssetImporter::ImportDone,
                     [&](OrvaniteOpenAssetImporter*, bool ok, const ImportInfo& i) {
                         ++done;
                         success = ok;
                         info = i;
                     });
    // The importer gets a bare pointer into bytes, which lives until main ends and so stays valid
    // through the wait below.
    importer.Import(reinterpret_cast<const u8*>(bytes.constData()), size_t(bytes.size()), ref, model.absoluteFilePath(), mesh,
                    skeleton);
    QElapsedTimer waited;
    waited.start();
    // No event loop runs here, so events are handled by hand until the signal has come or 120 s
    // are over. After a time-out success is still false, and the run ends as a failed import.
    while (done == 0 && waited.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    QTextStream out(stdout);
    if (!success)
    {
        out << "import failed: " << importer.LastError() << "\n";
        return 1;
    }
    out << "import: " << info.toString() << "\n";
    for (const AnimationInfo& clip : importer.AnimationClips())
        out << "clip: " << clip.toString() << "\n";
    // From here on most of the report is read from the Ogre mesh itself, so it shows what was
    // built and not just what the importer says of it.
    Ogre::MeshPtr ogreMesh = boost::dynamic_pointer_cast<OgreMeshAsset>(mesh)->ogreMesh;
    // Ogre maps names to indices; the loop below needs the reverse. A submesh without a name gets
    // an empty string from names[i].
    std::map<unsigned short, std::string> names;
    for (const auto& entry : ogreMesh->getSubMeshNameMap())
        names[entry.second] = entry.first;
    const Ogre::AxisAlignedBox& box = ogreMesh->getBounds();
    out << "bounds: (" << box.getMinimum().x << "," << box.getMinimum().y << "," << box.getMinimum().z << ") - ("
        << box.getMaximum().x << "," << box.getMaximum().y << "," << box.getMaximum().z << ") radius "
        << ogreMesh->getBoundingSphereRadius() << "\n";
    for (unsigned short i = 0; i < ogreMesh->getNumSubMeshes(); ++i)
    {
        Ogre::SubMesh* sub = ogreMesh->getSubMesh(i);
        out << "submesh " << i << " " << QString::fromStdString(names[i]) << ": " << sub->vertexData->vertexCount
            << " vertices, " << sub->indexData->indexCount << " indices ("
            << (sub->indexData->indexBuffer->getType() == Ogre::HardwareIndexBuffer::IT_32BIT ? "32" : "16")
            << "-bit), material " << QString::fromStdString(sub->getMaterialName()) << " "
            << info.materials.value(i) << "\n";
        const Ogre::VertexDeclaration* decl = sub->vertexData->vertexDeclaration;
        // A float3 position at offset 0 takes 12 bytes, so a normal right after it prints as
        // "source 0 offset 12: normal 0 float3". The number after the meaning tells several sets
        // of one kind apart, such as two texture coordinate sets.
        for (const Ogre::VertexElement& e : decl->getElements())
            out << "  source " << e.getSource() << " offset " << e.getOffset() << ": " << SemanticName(e.getSemantic())
                << " " << e.getIndex() << " " << TypeName(e.getType()) << "\n";
    }
    // A mesh without a skeleton gives a null pointer, and the whole section is left out.
    if (Ogre::SkeletonPtr bones = ogreMesh->getSkeleton())
    {
        out << "skeleton " << QString::fromStdString(bones->getName()) << ": " << bones->getNumBones() << " bones\n";
        for (unsigned short i = 0; i < bones->getNumBones(); ++i)
        {
            const Ogre::Bone* bone = bones->getBone(i);
            // A root bone has no parent node and prints "-".
            const Ogre::Node* parent = bone->getParent();
            out << "  bone " << bone->getHandle() << " " << QString::fromStdString(bone->getName()) << " parent "
                << (parent ? QString::fromStdString(parent->getName()) : QString("-")) << "\n";
        }
        for (unsigned short i = 0; i < bones->getNumAnimations(); ++i)
        {
            const Ogre::Animation* a = bones->getAnimation(i);
            out << "  animation " << QString::fromStdString(a->getName()) << ": " << a->getLength() << " s, "
                << a->getNumNodeTracks() << " tracks\n";
        }
    }
    // The report is written out before the teardown starts, so it is complete whatever happens
    // there.
    out.flush();
    // The assets are let go while the modules are still up, since the Ogre resources behind them
    // need the renderer.
    framework.Asset()->ForgetAllAssets();
    framework.UninitializeModules();
    return 0;
}
