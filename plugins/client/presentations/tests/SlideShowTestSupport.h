// Shared pieces of the slide show's tests and benchmark: environment and
// presentation folders made on the spot (screens of the rendering tests'
// box mesh, preview positions, a camera), and a mode opened on them. Needs
// the host's rendering module loaded (the meshes are written by Ogre).
#pragma once

#include "RenderTestSupport.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QStringList>

namespace SlideShowTest
{
    /// What an environment holds.
    struct Environment
    {
        int screens = 4;
        int previews = 3;
        bool sceneFile = true;
        bool camera = true;
        bool cameraPlaceable = true;
        bool screen0Mesh = true;
        /// A script component on the camera entity (it must never run).
        bool script = false;
        /// The environment's own "a.png" (never to be shown as a slide); invalid: none.
        QColor ownPicture;
        /// Screens stand this far apart along z, facing +x.
        float spacing = 10;
    };

    inline QString Entity(int id, const QString& name, const QString& components)
    {
        return QString("<entity id=\"%1\" sync=\"1\">"
                       "<component type=\"EC_Name\" sync=\"1\"><attribute value=\"%2\" name=\"Name\" id=\"name\"/></component>"
                       "%3</entity>\n")
            .arg(id)
            .arg(name, components);
    }
    inline QString Placeable(const QString& transform)
    {
        return "<component type=\"EC_Placeable\" sync=\"1\"><attribute value=\"" + transform +
               "\" name=\"Transform\" id=\"transform\"/></component>";
    }
    inline void Write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
    }
    inline void WritePicture(const QString& path, const QColor& colour, const QSize& size = QSize(16, 16))
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!image.save(path, "PNG"))
            qFatal("cannot write %s", qPrintable(path));
    }

    /// Writes the environment into folder: "screen.mesh" (a box), its
    /// material, and "env.txml" with screens "Slide1".. facing +x, preview
    /// positions and a "FreeLookCamera".
    inline void WriteEnvironment(const QString& folder, const Environment& env = Environment())
    {
        QDir().mkpath(folder);
        RenderTest::MakeBox(QDir(folder).filePath("screen.mesh"), "BaseWhite", true);
        Write(QDir(folder).filePath("screen.material"),
              "material screen\n{\n technique\n {\n  pass\n  {\n   lighting off\n   texture_unit\n   {\n   }\n  }\n }\n}\n");
        if (env.ownPicture.isValid())
            WritePicture(QDir(folder).filePath("a.png"), env.ownPicture);
        if (!env.sceneFile)
            return;
        QString scene = "<!DOCTYPE Scene>\n<scene>\n";
        int id = 1;
        for (int i = 0; i < env.screens; ++i)
        {
            const QString transform = QString("0,0,%1,0,0,0,0.2,3,4").arg(-env.spacing * i);
            QString components = Placeable(transform);
            if (i > 0 || env.screen0Mesh)
                components += "<component type=\"EC_Mesh\" sync=\"1\">"
                              "<attribute value=\"screen.mesh\" name=\"Mesh ref\" id=\"meshRef\"/>"
                              "<attribute value=\"screen.material\" name=\"Mesh materials\" id=\"meshMaterial\"/>"
                              "</component>";
            components += "<component type=\"EC_Material\" sync=\"1\">"
                          "<attribute value=\"screen.material\" name=\"Input Material\" id=\"inputMat\"/>"
                          "</component>";
            scene += Entity(id++, "Slide" + QString::number(i + 1), components);
        }
        for (int i = 0; i < env.previews; ++i)
            scene += Entity(id++, "PreviewPosition" + QString::number(i + 1),
                            Placeable(QString("20,4,%1,0,90,0,1,1,1").arg(-env.spacing * i)));
        if (env.camera)
        {
            QString components = env.cameraPlaceable ? Placeable("30,2,0,0,0,0,1,1,1") : QString();
            components += "<component type=\"EC_Camera\" sync=\"1\"/>";
            if (env.script)
                components += "<component type=\"EC_Script\" sync=\"1\">"
                              "<attribute value=\"boom.js\" name=\"Script ref\" id=\"scriptRef\"/>"
                              "<attribute value=\"true\" name=\"Run on load\" id=\"runOnLoad\"/></component>";
            scene += Entity(id++, "FreeLookCamera", components);
        }
        scene += "</scene>\n";
        Write(QDir(folder).filePath("env.txml"), scene.toUtf8());
        if (env.script)
            Write(QDir(folder).filePath("boom.js"), "print('the environment ran its script');\n");
    }

    /// A presentation folder of one PNG per colour ("a.png", "b.png", ...
    /// unless names are given) and its "metadata.json".
    inline void WritePresentation(const QString& folder, const QList<QColor>& colours,
                                  QStringList names = QStringList())
    {
        QDir().mkpath(folder);
        QString json = QString("{\"slidecount\": %1").arg(colours.size());
        for (int i = 0; i < colours.size(); ++i)
        {
            if (names.size() <= i)
                names << QString(QChar('a' + i % 26)) + (i >= 26 ? QString::number(i) : QString()) + ".png";
            WritePicture(QDir(folder).filePath(names[i]), colours[i]);
            json += QString(", \"%1\": \"%2\"").arg(i).arg(names[i]);
        }
        json += "}";
        Write(QDir(folder).filePath("metadata.json"), json.toUtf8());
    }

    inline QList<QColor> Colours(int n)
    {
        QList<QColor> out;
        for (int i = 0; i < n; ++i)
            out << QColor::fromHsv((i * 37) % 360, 255, 255);
        return out;
    }
}
