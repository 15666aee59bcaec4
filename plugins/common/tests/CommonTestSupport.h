// Shared set-up of the common plug-in's tests: an in-process host framework
// with its own user data folder, the HTTP plug-in and the common module. Log
// capture and the frame pump come from the shared test support.
#pragma once

#include "Framework.h"
#include "OrvaniteCommonPlugin.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

/// A framework built from a command line ("--headless" is always added).
/// With loadPlugins, the HTTP plug-in is loaded from the plug-ins folder and
/// the common module registered, as the host's start-up configuration does.
class TestHost
{
public:
    explicit TestHost(const QStringList& args, bool loadPlugins = true)
    {
        qputenv("DARIZI_USER_DATA_DIR", userData.path().toUtf8());
        QStringList all = QStringList() << "test" << "--headless" << args;
        for (const QString& a : all)
            storage.push_back(a.toUtf8());
        for (QByteArray& b : storage)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        framework.reset(new Framework(int(storage.size()), argv.data()));
        if (loadPlugins)
        {
            const QString dir = QString::fromUtf8(qgetenv("TRAVIK_PLUGIN_DIR"));
            framework->LoadPlugin(dir + "/libOrvaniteHttpPlugin.so");
            module = new OrvaniteCommonPlugin();
            framework->RegisterModule(module);
        }
    }

    ~TestHost()
    {
        framework.reset();
    }

    void Start() { framework->InitializeModules(); }

    /// Runs frames until done() holds or the time is up.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        return PumpFramesUntil(framework.get(), done, timeoutMs);
    }
    void Pump(int ms) { PumpFrames(framework.get(), ms); }

    QTemporaryDir userData;
    std::vector<QByteArray> storage;
    std::vector<char*> argv;
    std::unique_ptr<Framework> framework;
    OrvaniteCommonPlugin* module = nullptr;
};

/// Scene file text helpers (the host's txml form).
namespace Txml
{
    inline QString Attr(const QString& id, const QString& value)
    {
        return QString("   <attribute id=\"%1\" value=\"%2\"/>\n").arg(id, value.toHtmlEscaped());
    }
    inline QString Component(const QString& type, const QString& attributes, const QString& typeId = QString())
    {
        QString head = QString("  <component type=\"%1\" sync=\"1\"").arg(type);
        if (!typeId.isNull())
            head += QString(" typeId=\"%1\"").arg(typeId);
        return head + ">\n" + attributes + "  </component>\n";
    }
    inline QString Name(const QString& name)
    {
        return Component("EC_Name", Attr("name", name));
    }
    inline QString Placeable(const QString& pos, const QString& parent = QString())
    {
        return Component("EC_Placeable", Attr("transform", pos + ",0,0,0,1,1,1") + Attr("parentRef", parent));
    }
    inline QString Entity(const QString& id, const QString& components)
    {
        return QString(" <entity id=\"%1\">\n").arg(id) + components + " </entity>\n";
    }
    inline QByteArray Scene(const QString& entities)
    {
        return ("<!DOCTYPE Scene>\n<scene>\n" + entities + "</scene>\n").toUtf8();
    }
    /// count entities named <prefix><i>, each with a placeable.
    inline QByteArray Boxes(const QString& prefix, int count)
    {
        QString entities;
        for (int i = 1; i <= count; ++i)
            entities += Entity(QString::number(i), Name(prefix + QString::number(i)) + Placeable(QString("%1,0,0").arg(i)));
        return Scene(entities);
    }
}
