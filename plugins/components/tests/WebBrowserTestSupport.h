// What the web surface tests share: a quad mesh with texture coordinates
// that faces the camera, a stand-in program that records its start and
// sleeps (the test then plays the browser on the surface's port), and a
// browser end of the channel that keeps what the surface sent.
#pragma once

#include "ComponentsTestSupport.h"

#include "Application.h"
#include "BrowserProtocol.h"
#include "HelperServer.h"
#include "TestSupport.h"

#include <OgreHardwareBufferManager.h>
#include <OgreMeshManager.h>
#include <OgreMeshSerializer.h>
#include <OgreSubMesh.h>

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace WebTest
{
    /// Lines containing the text.
    inline int Count(const QStringList& lines, const QString& text)
    {
        int n = 0;
        for (const QString& l : lines)
            n += l.contains(text) ? 1 : 0;
        return n;
    }

    /// A 2 x 2 quad in the xy plane centred on the origin, facing +z, with
    /// u from 0 (left) to 1 (right) and v from 0 (top) to 1 (bottom).
    inline void MakeUvQuad(const QString& path)
    {
        Ogre::MeshPtr mesh = Ogre::MeshManager::getSingleton().createManual("web-test-quad", Ogre::RGN_DEFAULT);
        Ogre::SubMesh* sub = mesh->createSubMesh();
        sub->useSharedVertices = false;
        sub->vertexData = new Ogre::VertexData();
        sub->vertexData->vertexCount = 4;
        Ogre::VertexDeclaration* decl = sub->vertexData->vertexDeclaration;
        decl->addElement(0, 0, Ogre::VET_FLOAT3, Ogre::VES_POSITION);
        decl->addElement(0, 12, Ogre::VET_FLOAT3, Ogre::VES_NORMAL);
        decl->addElement(0, 24, Ogre::VET_FLOAT2, Ogre::VES_TEXTURE_COORDINATES, 0);
        const float v[] = {-1, -1, 0, 0, 0, 1, 0, 1, 1, -1, 0, 0, 0, 1, 1, 1,
                           1,  1,  0, 0, 0, 1, 1, 0, -1, 1, 0, 0, 0, 1, 0, 0};
        Ogre::HardwareVertexBufferSharedPtr vb = Ogre::HardwareBufferManager::getSingleton().createVertexBuffer(
            32, 4, Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY);
        vb->writeData(0, vb->getSizeInBytes(), v);
        sub->vertexData->vertexBufferBinding->setBinding(0, vb);
        const Ogre::uint16 idx[] = {0, 1, 2, 0, 2, 3};
        Ogre::HardwareIndexBufferSharedPtr ib = Ogre::HardwareBufferManager::getSingleton().createIndexBuffer(
            Ogre::HardwareIndexBuffer::IT_16BIT, 6, Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY);
        ib->writeData(0, ib->getSizeInBytes(), idx);
        sub->indexData->indexBuffer = ib;
        sub->indexData->indexCount = 6;
        sub->setMaterialName("BaseWhite");
        mesh->_setBounds(Ogre::AxisAlignedBox(-1, -1, -0.01f, 1, 1, 0.01f), false);
        mesh->_setBoundingSphereRadius(1.5f);
        Ogre::MeshSerializer().exportMesh(mesh.get(), path.toStdString());
        Ogre::MeshManager::getSingleton().remove(mesh);
    }

    /// An installation folder whose "TravikWebBrowser" writes its token and
    /// arguments beside itself and sleeps; or (empty body) no program at all.
    struct StandInProgram
    {
        QTemporaryDir dir;
        explicit StandInProgram(bool present = true)
        {
            if (!present)
                return;
            QFile f(dir.filePath("TravikWebBrowser"));
            f.open(QIODevice::WriteOnly);
            f.write(QString("#!/bin/sh\necho \"$TRAVIK_WEBBROWSER_TOKEN\" > '%1/token'\necho \"$@\" > '%1/args'\n"
                            "exec sleep 60\n").arg(dir.path()).toUtf8());
            f.close();
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QString Folder() const { return dir.path() + "/"; }
        QByteArray Read(const char* name) const
        {
            QFile f(dir.filePath(name));
            return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
        }
    };

    /// Puts the host's installation folder somewhere else while alive.
    struct InstallFolder
    {
        QString previous = Application::InstallationDirectory();
        explicit InstallFolder(const QString& folder) { Application::SetInstallationDirectory(folder); }
        ~InstallFolder() { Application::SetInstallationDirectory(previous); }
    };

    /// The browser end, played by the test on the surface's port.
    struct PlayedBrowser
    {
        QTcpServer server;
        QTcpSocket* socket = nullptr;
        BrowserProtocol::Reader reader{BrowserProtocol::Side::Browser};
        QList<BrowserProtocol::Message> received;
        int invalidates = 0;

        bool Listen(quint16 port) { return server.listen(QHostAddress::LocalHost, port); }
        bool Accept(Framework* fw)
        {
            if (!PumpFramesUntil(fw, [this]() { return server.hasPendingConnections(); }, 20000))
                return false;
            socket = server.nextPendingConnection();
            // Whole repaints come whenever the surface enters view or reach; they are counted apart.
            QObject::connect(socket, &QTcpSocket::readyRead, [this]() {
                for (const BrowserProtocol::Message& m : reader.Append(socket->readAll()))
                {
                    if (m.type == BrowserProtocol::TypeInvalidate)
                        ++invalidates;
                    else
                        received << m;
                }
            });
            return true;
        }
        /// Runs frames until `count` messages have come.
        bool WaitFor(Framework* fw, int count)
        {
            return PumpFramesUntil(fw, [this, count]() { return received.size() >= count; }, 20000);
        }
        QList<BrowserProtocol::MessageType> Types() const
        {
            QList<BrowserProtocol::MessageType> out;
            for (const auto& m : received)
                out << m.type;
            return out;
        }
        void Send(const QByteArray& bytes)
        {
            socket->write(bytes);
            socket->flush();
        }
    };
}
