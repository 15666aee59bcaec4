// Shared pieces of the rendering tests: a host framework with the rendering
// module, meshes and skeletons made with Ogre, and a log recorder.
#pragma once

#include "AssetAPI.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "OgreRenderingModule.h"
#include "Renderer.h"

#include <OgreAnimation.h>
#include <OgreAnimationTrack.h>
#include <OgreBone.h>
#include <OgreKeyFrame.h>
#include <OgreHardwareBufferManager.h>
#include <OgreMesh.h>
#include <OgreMeshManager.h>
#include <OgreMeshSerializer.h>
#include <OgreSkeleton.h>
#include <OgreSkeletonManager.h>
#include <OgreSkeletonSerializer.h>
#include <OgreSubMesh.h>

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

/// A non-headless framework (no display of Qt's: QT_QPA_PLATFORM=offscreen)
/// in a private user-data folder, with the rendering module loaded as run() does.
class RenderTestFramework
{
public:
    /// before: runs between the framework's creation and the module's loading.
    explicit RenderTestFramework(bool headless = false, const std::function<void(Framework*)>& before = nullptr)
    {
        qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
        static char arg0[] = "render-test";
        static char arg1[] = "--headless";
        static char* argv[] = {arg0, arg1, nullptr};
        fw.reset(new Framework(headless ? 2 : 1, argv));
        if (before)
            before(fw.get());
        if (!fw->LoadPlugin(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/libOgreRenderingModule.so"))
            qFatal("the rendering module does not load");
    }
    ~RenderTestFramework()
    {
        if (fw->Asset())
            fw->Asset()->ForgetAllAssets();
        fw->UninitializeModules();
    }
    AssetAPI* Assets() const { return fw->Asset(); }
    OgreRenderer::Renderer* Renderer() const { return fw->Renderer(); }

    QTemporaryDir userData;
    std::unique_ptr<Framework> fw;
};

/// Keeps the host's log lines while it lives.
class LogRecorder
{
public:
    LogRecorder()
    {
        SetLogSink([this](int channel, const QString& line) {
            if (channel == LogChannel::Warning)
                warnings << line;
            if (channel == LogChannel::Error)
                errors << line;
        });
    }
    ~LogRecorder() { SetLogSink(LogSink()); }
    int WarningsContaining(const QString& text) const
    {
        int n = 0;
        for (const QString& w : warnings)
            n += w.contains(text) ? 1 : 0;
        return n;
    }
    QStringList warnings, errors;
};

namespace RenderTest
{
    /// A vertex block of positions and the indices into it.
    struct Part
    {
        std::vector<float> positions;
        std::vector<Ogre::uint16> indices;
    };

    inline Ogre::VertexData* MakeVertices(const std::vector<float>& positions)
    {
        Ogre::VertexData* data = new Ogre::VertexData();
        data->vertexCount = positions.size() / 3;
        data->vertexDeclaration->addElement(0, 0, Ogre::VET_FLOAT3, Ogre::VES_POSITION);
        Ogre::HardwareVertexBufferSharedPtr vb = Ogre::HardwareBufferManager::getSingleton().createVertexBuffer(
            3 * sizeof(float), data->vertexCount, Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY);
        vb->writeData(0, vb->getSizeInBytes(), positions.data());
        data->vertexBufferBinding->setBinding(0, vb);
        return data;
    }

    /// A 16-bit index buffer of the indices for a submesh.
    inline void SetIndices(Ogre::SubMesh* sub, const std::vector<Ogre::uint16>& indices)
    {
        Ogre::HardwareIndexBufferSharedPtr ib = Ogre::HardwareBufferManager::getSingleton().createIndexBuffer(
            Ogre::HardwareIndexBuffer::IT_16BIT, indices.size(), Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY);
        ib->writeData(0, ib->getSizeInBytes(), indices.data());
        sub->indexData->indexBuffer = ib;
        sub->indexData->indexCount = indices.size();
    }

    /// A mesh of three submeshes: two on shared vertices (a quad's two
    /// triangles), one with vertices of its own; written by Ogre's
    /// MeshSerializer in the given version. extraIndex, when set, is added to
    /// the last submesh's indices (to make a bad mesh).
    inline QByteArray MakeThreeSubmeshMesh(const QString& path, Ogre::MeshVersion version = Ogre::MESH_VERSION_LATEST,
                                           int extraIndex = -1, bool ghostName = false)
    {
        Ogre::MeshPtr mesh = Ogre::MeshManager::getSingleton().createManual("render-test-source", Ogre::RGN_DEFAULT);
        mesh->sharedVertexData = MakeVertices({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
        const std::vector<std::vector<Ogre::uint16>> sharedParts = {{0, 1, 2}, {0, 2, 3}};
        for (const auto& part : sharedParts)
        {
            Ogre::SubMesh* sub = mesh->createSubMesh();
            sub->useSharedVertices = true;
            Ogre::HardwareIndexBufferSharedPtr ib = Ogre::HardwareBufferManager::getSingleton().createIndexBuffer(
                Ogre::HardwareIndexBuffer::IT_16BIT, part.size(), Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY);
            ib->writeData(0, ib->getSizeInBytes(), part.data());
            sub->indexData->indexBuffer = ib;
            sub->indexData->indexCount = part.size();
            sub->setMaterialName("BaseWhite");
        }
        Ogre::SubMesh* own = mesh->createSubMesh();
        own->useSharedVertices = false;
        own->vertexData = MakeVertices({0, 0, 1, 1, 0, 1, 0, 1, 1});
        std::vector<Ogre::uint16> indices = {0, 1, 2};
        if (extraIndex >= 0)
            indices.insert(indices.end(), {0, 1, Ogre::uint16(extraIndex)});
        Ogre::HardwareIndexBufferSharedPtr ib = Ogre::HardwareBufferManager::getSingleton().createIndexBuffer(
            Ogre::HardwareIndexBuffer::IT_16BIT, indices.size(), Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY);
        ib->writeData(0, ib->getSizeInBytes(), indices.data());
        own->indexData->indexBuffer = ib;
        own->indexData->indexCount = indices.size();
        own->setMaterialName("BaseWhite");
        mesh->nameSubMesh("top", 2);
        if (ghostName)
            mesh->nameSubMesh("ghost", 7);
        mesh->_setBounds(Ogre::AxisAlignedBox(0, 0, 0, 1, 1, 1), false);
        mesh->_setBoundingSphereRadius(2);
        Ogre::MeshSerializer().exportMesh(mesh.get(), path.toStdString(), version);
        Ogre::MeshManager::getSingleton().remove(mesh);
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    /// A unit cube centred on the origin (positions and normals, 24 vertices)
    /// whose submesh names the given Ogre material, written by MeshSerializer.
    /// With texture coordinates each face holds the whole texture, upright.
    inline QByteArray MakeBox(const QString& path, const std::string& material = "BaseWhite",
                              bool textureCoordinates = false)
    {
        const size_t stride = textureCoordinates ? 32 : 24;
        Ogre::MeshPtr mesh = Ogre::MeshManager::getSingleton().createManual("render-test-box", Ogre::RGN_DEFAULT);
        Ogre::SubMesh* sub = mesh->createSubMesh();
        sub->useSharedVertices = false;
        sub->vertexData = new Ogre::VertexData();
        sub->vertexData->vertexCount = 24;
        Ogre::VertexDeclaration* decl = sub->vertexData->vertexDeclaration;
        decl->addElement(0, 0, Ogre::VET_FLOAT3, Ogre::VES_POSITION);
        decl->addElement(0, 12, Ogre::VET_FLOAT3, Ogre::VES_NORMAL);
        if (textureCoordinates)
            decl->addElement(0, 24, Ogre::VET_FLOAT2, Ogre::VES_TEXTURE_COORDINATES, 0);
        const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        std::vector<float> v;
        std::vector<Ogre::uint16> idx;
        const float n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (int f = 0; f < 6; ++f)
        {
            const Ogre::Vector3 normal(n[f][0], n[f][1], n[f][2]);
            const Ogre::Vector3 u = normal.perpendicular(), w = normal.crossProduct(u);
            const Ogre::Vector3 corners[4] = {normal * 0.5f - u * 0.5f - w * 0.5f, normal * 0.5f + u * 0.5f - w * 0.5f,
                                              normal * 0.5f + u * 0.5f + w * 0.5f, normal * 0.5f - u * 0.5f + w * 0.5f};
            for (int c = 0; c < 4; ++c)
            {
                v.insert(v.end(), {corners[c].x, corners[c].y, corners[c].z, normal.x, normal.y, normal.z});
                if (textureCoordinates)
                    v.insert(v.end(), {uv[c][0], uv[c][1]});
            }
            const Ogre::uint16 b = Ogre::uint16(f * 4);
            // Counter-clockwise seen from outside.
            if (u.crossProduct(w).dotProduct(normal) > 0)
                idx.insert(idx.end(), {b, Ogre::uint16(b + 1), Ogre::uint16(b + 2), b, Ogre::uint16(b + 2), Ogre::uint16(b + 3)});
            else
                idx.insert(idx.end(), {b, Ogre::uint16(b + 2), Ogre::uint16(b + 1), b, Ogre::uint16(b + 3), Ogre::uint16(b + 2)});
        }
        Ogre::HardwareVertexBufferSharedPtr vb = Ogre::HardwareBufferManager::getSingleton().createVertexBuffer(
            stride, 24, Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY, true);
        vb->writeData(0, vb->getSizeInBytes(), v.data());
        sub->vertexData->vertexBufferBinding->setBinding(0, vb);
        Ogre::HardwareIndexBufferSharedPtr ib = Ogre::HardwareBufferManager::getSingleton().createIndexBuffer(
            Ogre::HardwareIndexBuffer::IT_16BIT, idx.size(), Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY, true);
        ib->writeData(0, ib->getSizeInBytes(), idx.data());
        sub->indexData->indexBuffer = ib;
        sub->indexData->indexCount = idx.size();
        sub->setMaterialName(material);
        mesh->_setBounds(Ogre::AxisAlignedBox(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f), false);
        mesh->_setBoundingSphereRadius(0.87f);
        Ogre::MeshSerializer().exportMesh(mesh.get(), path.toStdString());
        Ogre::MeshManager::getSingleton().remove(mesh);
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    /// A 2 x 2 square in the xy plane facing +z, as two submeshes: x < 0 and
    /// x > 0, each of two triangles. Texture coordinates: u = x + 1 on the
    /// left, u = x on the right, v = (1 - y) / 2.
    inline QByteArray MakeSquare(const QString& path)
    {
        Ogre::MeshPtr mesh = Ogre::MeshManager::getSingleton().createManual("raycast-square", Ogre::RGN_DEFAULT);
        for (int side = 0; side < 2; ++side)
        {
            Ogre::SubMesh* sub = mesh->createSubMesh();
            sub->useSharedVertices = false;
            sub->vertexData = new Ogre::VertexData();
            sub->vertexData->vertexCount = 4;
            Ogre::VertexDeclaration* decl = sub->vertexData->vertexDeclaration;
            decl->addElement(0, 0, Ogre::VET_FLOAT3, Ogre::VES_POSITION);
            decl->addElement(0, 12, Ogre::VET_FLOAT2, Ogre::VES_TEXTURE_COORDINATES, 0);
            const float x0 = side == 0 ? -1.f : 0.f, x1 = x0 + 1.f, du = side == 0 ? 1.f : 0.f;
            std::vector<float> v;
            const float corners[4][2] = {{x0, -1}, {x1, -1}, {x1, 1}, {x0, 1}};
            for (const auto& c : corners)
                v.insert(v.end(), {c[0], c[1], 0.f, c[0] + du, (1.f - c[1]) / 2.f});
            Ogre::HardwareVertexBufferSharedPtr vb = Ogre::HardwareBufferManager::getSingleton().createVertexBuffer(
                20, 4, Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY);
            vb->writeData(0, vb->getSizeInBytes(), v.data());
            sub->vertexData->vertexBufferBinding->setBinding(0, vb);
            const std::vector<Ogre::uint16> idx = {0, 1, 2, 0, 2, 3};
            Ogre::HardwareIndexBufferSharedPtr ib = Ogre::HardwareBufferManager::getSingleton().createIndexBuffer(
                Ogre::HardwareIndexBuffer::IT_16BIT, idx.size(), Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY);
            ib->writeData(0, ib->getSizeInBytes(), idx.data());
            sub->indexData->indexBuffer = ib;
            sub->indexData->indexCount = idx.size();
            sub->setMaterialName("BaseWhite");
        }
        mesh->_setBounds(Ogre::AxisAlignedBox(-1, -1, -0.01f, 1, 1, 0.01f), false);
        mesh->_setBoundingSphereRadius(1.5f);
        Ogre::MeshSerializer().exportMesh(mesh.get(), path.toStdString());
        Ogre::MeshManager::getSingleton().remove(mesh);
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    /// One triangle: two corners on bone 0, one on bone 1; its submesh names
    /// "BaseWhite". Written by MeshSerializer.
    inline void MakeSkinnedTriangle(const QString& path)
    {
        Ogre::MeshPtr mesh = Ogre::MeshManager::getSingleton().createManual("skinned-source", Ogre::RGN_DEFAULT);
        Ogre::SubMesh* sub = mesh->createSubMesh();
        sub->useSharedVertices = false;
        sub->vertexData = MakeVertices({0, 0, 0, 1, 0, 0, 0, 1, 0});
        SetIndices(sub, {0, 1, 2});
        sub->setMaterialName("BaseWhite");
        for (unsigned v = 0; v < 3; ++v)
        {
            Ogre::VertexBoneAssignment a;
            a.vertexIndex = v;
            a.boneIndex = v == 2 ? 1 : 0;
            a.weight = 1.f;
            sub->addBoneAssignment(a);
        }
        mesh->_setBounds(Ogre::AxisAlignedBox(0, 0, 0, 1, 1, 0.01f), false);
        mesh->_setBoundingSphereRadius(1.5f);
        Ogre::MeshSerializer().exportMesh(mesh.get(), path.toStdString());
        Ogre::MeshManager::getSingleton().remove(mesh);
    }

    /// A skeleton of a root bone and one child, written by SkeletonSerializer.
    inline QByteArray MakeSkeleton(const QString& path)
    {
        Ogre::SkeletonPtr skeleton = Ogre::SkeletonManager::getSingleton().create("render-test-skeleton",
                                                                                   Ogre::RGN_DEFAULT, true);
        Ogre::Bone* root = skeleton->createBone("root", 0);
        Ogre::Bone* child = skeleton->createBone("child", 1);
        root->addChild(child);
        child->setPosition(0, 1, 0);
        child->setScale(2, 2, 2);
        skeleton->setBindingPose();
        Ogre::Animation* wave = skeleton->createAnimation("wave", 1);
        Ogre::NodeAnimationTrack* track = wave->createNodeTrack(1, child);
        track->createNodeKeyFrame(0)->setTranslate(Ogre::Vector3(0, 0, 0));
        track->createNodeKeyFrame(1)->setScale(Ogre::Vector3(1, 2, 1));
        Ogre::SkeletonSerializer().exportSkeleton(skeleton.get(), path.toStdString());
        Ogre::SkeletonManager::getSingleton().remove(skeleton);
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    /// Waits for the transfer's end: "ok", or the failure reason.
    inline QString WaitForTransfer(const AssetTransferPtr& transfer, int ms = 10000)
    {
        // A transfer that ended before the call counts as well.
        QElapsedTimer timer;
        timer.start();
        while (!transfer->IsFinished() && timer.elapsed() < ms)
            QTest::qWait(5);
        if (!transfer->IsFinished())
            return "(no end)";
        return transfer->HasFailed() ? transfer->FailureReason() : QString("ok");
    }

    inline void WriteFile(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    /// Starts Xvfb on a free display of its own and returns ":N", or "" (with a
    /// QSKIP-able reason in why) when it cannot.
    inline QString StartXvfb(QProcess& xvfb, QString& why)
    {
        const QString program = QStandardPaths::findExecutable("Xvfb");
        if (program.isEmpty())
        {
            why = "Xvfb is not installed";
            return QString();
        }
        xvfb.start(program, {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
        if (!xvfb.waitForStarted())
        {
            why = "Xvfb does not start";
            return QString();
        }
        QString number;
        QElapsedTimer wait;
        wait.start();
        while (!number.contains('\n') && wait.elapsed() < 20000)
            if (xvfb.waitForReadyRead(200))
                number += QString::fromLatin1(xvfb.readAllStandardOutput());
        if (!number.contains('\n'))
        {
            why = "Xvfb named no display";
            return QString();
        }
        return ":" + number.trimmed();
    }

    /// For tests under Ogre's GL render system: Xvfb on a free display of
    /// its own (DISPLAY set to it) and a framework on it; Stop() ends both.
    class GLDisplay
    {
    public:
        ~GLDisplay() { Stop(); }
        /// Empty on success, else why the tests cannot run (a reason to skip).
        QString Start()
        {
            const QString why = StartDisplay();
            if (why.isEmpty())
                framework.reset(new RenderTestFramework);
            return why;
        }
        /// Only the display (e.g. before a QApplication on Qt's xcb platform
        /// is made on it); a second call keeps the first display.
        QString StartDisplay()
        {
            if (xvfb.state() != QProcess::NotRunning)
                return QString();
            QString why;
            const QString display = StartXvfb(xvfb, why);
            if (display.isEmpty())
                return why;
            qputenv("DISPLAY", display.toLocal8Bit());
            return QString();
        }
        void Stop()
        {
            framework.reset();
            if (xvfb.state() != QProcess::NotRunning)
            {
                xvfb.terminate();
                if (!xvfb.waitForFinished(10000))
                    xvfb.kill();
            }
        }
        QProcess xvfb;
        std::unique_ptr<RenderTestFramework> framework;
    };

    /// Runs a test class in a QApplication made with args. With xcb, Qt's
    /// xcb platform on the display's Xvfb, started before the application
    /// that connects to it (one "SKIP" line and status 0 when it cannot
    /// start). The display is stopped at the end.
    template <typename Test> int RunOnDisplay(GLDisplay& display, bool xcb, std::vector<char*> args)
    {
        int count = int(args.size());
        if (xcb)
        {
            const QString why = display.StartDisplay();
            if (!why.isEmpty())
            {
                std::printf("SKIP: %s\n", qPrintable(why));
                return 0;
            }
            qputenv("QT_QPA_PLATFORM", "xcb");
        }
        int result = 0;
        {
            QApplication app(count, args.data());
            Test test;
            result = QTest::qExec(&test, count, args.data());
        }
        display.Stop();
        return result;
    }

    /// The same from main's arguments: "-xcb" sets xcb and goes to no one,
    /// the rest goes to QtTest.
    template <typename Test> int RunOnDisplay(GLDisplay& display, bool& xcb, int argc, char** argv)
    {
        std::vector<char*> args;
        for (int i = 0; i < argc; ++i)
        {
            if (QByteArray(argv[i]) == "-xcb")
                xcb = true;
            else
                args.push_back(argv[i]);
        }
        return RunOnDisplay<Test>(display, xcb, args);
    }

    /// A pixel near a colour (rendering on llvmpipe is exact enough for 40).
    inline bool IsColour(QRgb c, int r, int g, int b)
    {
        return qAbs(qRed(c) - r) < 40 && qAbs(qGreen(c) - g) < 40 && qAbs(qBlue(c) - b) < 40;
    }
}
