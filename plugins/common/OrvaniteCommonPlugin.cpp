// The common plug-in's module and its entry.
#include "OrvaniteCommonPlugin.h"
#include "OrvaniteCommon.h"
#include "OrvaniteLayers.h"
#include "OrvaniteNetworkMessages.h"
#include "OrvaniteSpaceLoader.h"
#include "OrvaniteSpaces.h"

#include "DariziLogicModule.h"
#include "Server.h"

#include "Framework.h"
#include "ScriptWrapping.h"

#include <QScriptEngine>
#include <QScriptValue>
#include <QScriptValueIterator>

namespace
{
    // Hooks the space loader into the host and converts layers for scripts. DariziPluginMain
    // declares the options and registers the module; Initialize creates the loader only when a URL
    // was given and then, on a server, subscribes to client messages. OnServerMessage checks each
    // layer request and hands it to the loader's registry. A SceneLayer crosses into scripts as a
    // copy in a plain object, while Layer and Space pointers stay wrapped QObjects.
    QScriptValue SceneLayerToString(QScriptContext* context, QScriptEngine*)
    {
        // The text is built from the object's current properties, so a name changed by the script
        // shows up here; no SceneLayer stands behind the object.
        const QScriptValue self = context->thisObject();
        return QString("name = %1 id = %2").arg(self.property("name").toString()).arg(self.property("id").toUInt32());
    }

    QScriptValue SceneLayerToScriptValue(QScriptEngine* engine, const Orvanite::SceneLayer& layer)
    {
        QScriptValue obj = engine->newObject();
        obj.setProperty("name", layer.name);
        obj.setProperty("iconUrl", layer.iconUrl);
        obj.setProperty("id", layer.id);
        obj.setProperty("visible", layer.visible);
        obj.setProperty("defaultVisible", layer.defaultVisible);
        obj.setProperty("txmlUrl", layer.txmlUrl.toString(QUrl::FullyEncoded));
        QScriptValue pos = engine->newObject();
        pos.setProperty("x", double(layer.position.x));
        pos.setProperty("y", double(layer.position.y));
        pos.setProperty("z", double(layer.position.z));
        obj.setProperty("position", pos);
        obj.setProperty("downloaded", layer.downloaded);
        obj.setProperty("loaded", layer.loaded);
        // Scripts get only the number of entity references. SceneLayerFromScriptValue reads
        // neither this nor any scene data, so a layer that comes back from a script has an empty
        // entity list and empty sceneData.
        obj.setProperty("numEntities", layer.entities.size());
        obj.setProperty("toString", engine->newFunction(SceneLayerToString));
        return obj;
    }

    void SceneLayerFromScriptValue(const QScriptValue& obj, Orvanite::SceneLayer& layer)
    {
        // Starting from the defaults means a value that is no object yields an invalid layer with
        // id 0, not whatever the caller's layer held before.
        layer = Orvanite::SceneLayer();
        if (!obj.isObject())
            return;
        layer.name = obj.property("name").toString();
        layer.iconUrl = obj.property("iconUrl").toString();
        layer.id = obj.property("id").toUInt32();
        layer.visible = obj.property("visible").toBool();
        layer.defaultVisible = obj.property("defaultVisible").toBool();
        layer.txmlUrl = QUrl(obj.property("txmlUrl").toString());
        const QScriptValue pos = obj.property("position");
        // Without a position object the layer keeps the zero position set by the constructor.
        if (pos.isObject())
            layer.position = float3(float(pos.property("x").toNumber()), float(pos.property("y").toNumber()),
                                    float(pos.property("z").toNumber()));
        layer.downloaded = obj.property("downloaded").toBool();
        layer.loaded = obj.property("loaded").toBool();
    }
}

void RegisterOrvaniteCommonMetaTypes(QScriptEngine* engine)
{
    if (!engine)
        return;
    qRegisterMetaType<Orvanite::SceneLayer>("Orvanite::SceneLayer");
    qRegisterMetaType<Orvanite::SceneLayerList>("Orvanite::SceneLayerList");
    qScriptRegisterMetaType<Orvanite::SceneLayer>(engine, SceneLayerToScriptValue, SceneLayerFromScriptValue);
    // A layer list becomes a script array, and its elements go through the SceneLayer conversion
    // registered above.
    qScriptRegisterSequenceMetaType<Orvanite::SceneLayerList>(engine);

    // Space and layer records reach scripts as the objects they are.
    qScriptRegisterMetaType<Orvanite::Layer*>(
        engine, [](QScriptEngine* e, Orvanite::Layer* const& l) { return WrapQObjectForScript(e, l); },
        [](const QScriptValue& v, Orvanite::Layer*& l) { l = qobject_cast<Orvanite::Layer*>(v.toQObject()); });
    // As with Layer, a script value that wraps no Space arrives as null: toQObject gives null for
    // plain values and qobject_cast for objects of another class.
    qScriptRegisterMetaType<Orvanite::Space*>(
        engine, [](QScriptEngine* e, Orvanite::Space* const& s) { return WrapQObjectForScript(e, s); },
        [](const QScriptValue& v, Orvanite::Space*& s) { s = qobject_cast<Orvanite::Space*>(v.toQObject()); });
    qScriptRegisterSequenceMetaType<Orvanite::LayerList>(engine);
}

OrvaniteCommonPlugin::OrvaniteCommonPlugin() :
    IModule("OrvaniteCommonPlugin"),
    loader(nullptr)
{
}

OrvaniteCommonPlugin::~OrvaniteCommonPlugin()
{
    // Uninitialize only stops the loader, so the pointer from Loader() stays valid until the
    // module itself is destroyed.
    delete loader;
    loader = nullptr;
}

void OrvaniteCommonPlugin::Initialize()
{
    Framework* fw = GetFramework();
    // Without the option the loader stays null, a state that Uninitialize and OnServerMessage both
    // test for.
    if (!fw || !fw->HasCommandLineParameter("--orvaniteLoadSpaces"))
        return;
    const QStringList values = fw->CommandLineParameters("--orvaniteLoadSpaces");
    if (values.isEmpty())
        return;
    // Only the first value is used; a blank one leaves the module idle as if the option were
    // absent.
    const QString url = values.first().trimmed();
    if (url.isEmpty())
        return;
    // Created before the connection below, so the message handler has a registry to work with from
    // the first request.
    loader = new OrvaniteSpaceLoader(fw, url);

    DariziLogic::DariziLogicModule* logic = fw->GetModule<DariziLogic::DariziLogicModule>();
    // Reached only with a loader and on a server; a client process never takes layer requests.
    if (logic && logic->IsServer() && logic->GetServer())
        connect(logic->GetServer(), &DariziLogic::Server::MessageReceived, this, &OrvaniteCommonPlugin::OnServerMessage);
}

void OrvaniteCommonPlugin::Uninitialize()
{
    if (loader)
        loader->Stop();
}

void OrvaniteCommonPlugin::OnServerMessage(UserConnection* source, u32, u32 messageId, const char* data,
                                           size_t numBytes)
{
    // Other message ids leave here before any decoding is tried on their bytes.
    if (messageId != Orvanite::Network::MsgLayerUpdate::messageID || !loader || !source)
        return;
    Orvanite::Network::MsgLayerUpdate msg;
    if (!Orvanite::Network::TryDecode(data, numBytes, msg))
        return;
    const Orvanite::SceneLayer layer = loader->Registry()->Layer(msg.layerId);
    // Both tests count: a request for layer 0 would match the id of a default layer, and only
    // IsValid turns it away.
    if (!layer.IsValid() || layer.id != msg.layerId)
    {
        const QString who = QString("connection %1").arg(source->ConnectionId());
        // The connection's address in hex is the limiter's key, so warnings are counted per
        // connection; the connection id goes into the text for the reader of the log.
        layerWarnings.Warn(QString::number(quintptr(source), 16), who,
                           QString("[OrvaniteCommon]: %1 asked to %2 layer %3, which does not exist")
                               .arg(who).arg(msg.visible ? "show" : "hide").arg(msg.layerId));
        return;
    }
    // Any nonzero byte means show. The change is made for the requesting connection, not for the
    // layer as a whole.
    loader->Registry()->UpdateClientLayerState(source, msg.layerId, msg.visible != 0);
}

void OrvaniteCommonPlugin::Update(double /*frametime*/)
{
    layerWarnings.Flush();
}

void OrvaniteCommonPlugin::OnScriptEngineCreated(QScriptEngine* engine)
{
    RegisterOrvaniteCommonMetaTypes(engine);
}

DARIZI_PLUGIN_EXPORT void DariziPluginMain(Framework* framework)
{
    Framework::instance = framework;
    framework->AddCommandLineOption("--orvaniteLoadSpaces", "<url>",
                                    "space description (JSON) whose layers a world server loads at start");
    framework->AddCommandLineOption("--orvaniteDownloadTimeout", "<seconds>",
                                    "time a space description or scene file download may take (default 30)");
    framework->RegisterModule(new OrvaniteCommonPlugin());
}
