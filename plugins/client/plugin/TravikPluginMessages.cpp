// The hub's custom message dispatch (102, 103 and 400 to 404 from the world
// server) and the script conversions of the client's types.
#include "TravikPlugin.h"

#include "AssetAPI.h"
#include "Client.h"
#include "Entity.h"
#include "Framework.h"
#include "IAsset.h"
#include "JavascriptModule.h"
#include "KnetProtocolModule.h"
#include "LoggingFunctions.h"
#include "OrvaniteCommonPlugin.h"
#include "OrvaniteLayers.h"
#include "OrvaniteNetworkMessages.h"
#include "OrvaniteUser.h"
#include "OrvaniteWorld.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "ScriptWrapping.h"
#include "TravikFileSystem.h"
#include "TravikMenu.h"
#include "TravikNotifications.h"

#include <QPushButton>
#include <QScriptContext>
#include <QScriptEngine>
#include <QScriptValue>

// Routes the world server's custom messages into the plug-in and teaches each script engine to
// convert the client's types. The protocol module's signal reaches HandleKnetMessage, which
// decodes the payload and passes it to one handler per message; the handlers update the own
// permissions, the layer list or the denial notice and report through signals. That state lasts
// for one connection, and ResetConnectionMessages clears the layers and the notice flag. The
// script half starts in OnScriptEngineCreated, where the order counts, because a later
// registration of a type replaces an earlier one.
void TravikPlugin::ConnectKnetMessages()
{
    KnetProtocolModule* protocol = nullptr;
    // A failed cast writes null into protocol, so after the loop it holds either the first
    // matching module or null, never a module of another type.
    for (IModule* m : framework_->Modules())
        if ((protocol = qobject_cast<KnetProtocolModule*>(m)))
            break;
    // UniqueConnection keeps a repeated call from hooking the signal twice, which would handle
    // each message twice.
    if (!protocol || !connect(protocol, &KnetProtocolModule::NetworkMessageReceived, this, &TravikPlugin::HandleKnetMessage,
                              Qt::UniqueConnection))
        LogError(logPrefix_ + "Failed to hook to custom kNet protocol messages. Functionality will be limited!");
}

void TravikPlugin::HandleKnetMessage(kNet::MessageConnection* source, kNet::packet_id_t, kNet::message_id_t messageId,
                                     const char* data, size_t numBytes)
{
    namespace N = Orvanite::Network;
    // Two switches run in turn. This one serves 102 and 103 at once, lets the five known ids
    // through to the connection check and drops the rest before anything is decoded.
    switch (messageId)
    {
    case 102:
        // The payload goes on as raw bytes, since the world object does the decoding. Without a
        // world the message is dropped.
        if (world_)
            world_->ClientJoined(data, numBytes);
        return;
    case 103:
        if (world_)
            world_->ClientLeft(data, numBytes);
        return;
    case N::MsgAssetReload::messageID:
    case N::MsgUserPermissions::messageID:
    case N::MsgLayerUpdate::messageID:
    case N::MsgPermissionDenied::messageID:
    case N::MsgStorageInformation::messageID:
        break;
    default:
        return;
    }
    // The world's messages count only from the world server this client is
    // connected to, never from another connection of the host.
    DariziLogic::Client* client = GetDariziClient();
    // A null source, a missing host client or a different connection ends the handling silently.
    // The comparison is by pointer, so it follows the client's present connection, also after a
    // reconnect.
    if (!source || !client || source != client->GetConnection())
        return;
    switch (messageId)
    {
    case N::MsgAssetReload::messageID:
    {
        N::MsgAssetReload msg;
        // A payload that does not decode is dropped without a log line, and the handler never sees
        // a half-filled message. The cases below keep the same rule.
        if (N::TryDecode(data, numBytes, msg))
            HandleAssetReload(msg);
        return;
    }
    case N::MsgUserPermissions::messageID:
    {
        N::MsgUserPermissions msg;
        // HandleUserPermissions uses user_ and world_ without testing them, so this condition is
        // its precondition.
        if (user_ && world_ && N::TryDecode(data, numBytes, msg))
            HandleUserPermissions(msg);
        return;
    }
    case N::MsgLayerUpdate::messageID:
    {
        N::MsgLayerUpdate msg;
        if (N::TryDecode(data, numBytes, msg))
            HandleLayerUpdate(msg);
        return;
    }
    case N::MsgPermissionDenied::messageID:
    {
        N::MsgPermissionDenied msg;
        if (N::TryDecode(data, numBytes, msg))
            HandlePermissionDenied(msg);
        return;
    }
    case N::MsgStorageInformation::messageID:
    {
        // Storage takes the storage address first, then the scene file's.
        N::MsgStorageInformation msg;
        if (storage_ && N::TryDecode(data, numBytes, msg))
            emit StorageInformationReceived(msg.storageUrl, msg.txmlUrl);
        return;
    }
    default:
        return;
    }
}

// Requests again those of the named assets that the client has loaded. The others are skipped,
// because there is no local copy to refresh.
void TravikPlugin::HandleAssetReload(const Orvanite::Network::MsgAssetReload& msg)
{
    const int n = int(msg.assetReferences.size());
    if (n == 0)
        return;
    // The count covers all references received, including those skipped below. Three references of
    // which one is empty and one not loaded log "3 assets" but lead to one request.
    LogInfo(logPrefix_ + QString("Server notified about asset changes, requesting %1 %2.").arg(n).arg(n == 1 ? "asset" : "assets"));
    AssetAPI* assets = framework_->Asset();
    for (const QString& ref : msg.assetReferences)
    {
        if (ref.isEmpty())
        {
            LogDebug(logPrefix_ + "Received empty asset reference from server, skipping.");
            continue;
        }
        // Without an asset API each reference ends up as a null asset and is skipped, so assets
        // cannot be null at the request below.
        const AssetPtr asset = assets ? assets->FindAsset(ref) : AssetPtr();
        if (!asset)
        {
            LogDebug(logPrefix_ + "- Skipping ref, not currently loaded " + ref);
            continue;
        }
        LogDebug(logPrefix_ + "- " + ref);
        // The request uses the loaded asset's own name and type, not the text the server sent.
        assets->RequestAsset(asset->Name(), asset->Type(), true);
    }
}

// Applies a permission level to the user with the message's connection id. Only the own user's
// level also changes ownPermissions_ and the editing tools; another user's level is just stored on
// that user's object.
void TravikPlugin::HandleUserPermissions(const Orvanite::Network::MsgUserPermissions& msg)
{
    const auto level = Orvanite::PermissionLevel(msg.permissionLevel);
    if (msg.connectionId == user_->ConnectionId())
    {
        // Stored before the calls that follow, so code they reach already reads the new level.
        ownPermissions_.permissionLevel = int(msg.permissionLevel);
        user_->SetPermissionLevel(level, true);
        // Every 401 decides anew: Basic withdraws the editing tools, a higher
        // level gives them back at once.
        SetBasicUserLimits(ownPermissions_.permissionLevel == Orvanite::Basic);
        OnOwnPermissionLevel(ownPermissions_.permissionLevel);
    }
    // The own user may be in the world's list as well. It is left out here, because the false flag
    // would undo the true one set above.
    if (OrvaniteUser* other = world_->User(msg.connectionId))
        if (other != user_)
            other->SetPermissionLevel(level, false);
}

void TravikPlugin::SetBasicUserLimits(bool basic)
{
    // The host's editing tools: the "Tools" items, their bindings and the
    // scene commands. Both sides may run any number of times.
    if (basic)
        OnBasicUserConnected();
    else
        OnBasicUserDisconnect();
    // Set last, so while either hook runs the member still tells the previous state.
    basicUserLimits_ = basic;
}

// Brings layers_ in line with one announcement, matched by layer id. A known layer that no longer
// exists is removed, a known one that exists takes over only the visibility, and an unknown one
// that exists is appended. An unknown layer that does not exist leaves the list as it was, though
// LayersUpdated is still emitted.
void TravikPlugin::HandleLayerUpdate(const Orvanite::Network::MsgLayerUpdate& msg)
{
    int index = -1;
    for (int i = 0; i < layers_.size(); ++i)
        if (layers_[i].id == msg.layerId)
        {
            index = i;
            break;
        }
    if (index >= 0 && !msg.layerExists)
    {
        // Taken out by value before the signal, so receivers get the removed layer's data while
        // layers_ no longer contains it.
        const Orvanite::SceneLayer gone = layers_.takeAt(index);
        emit LayerRemoved(gone);
        // Removing the last layer emits LayerRemoved and then LayersEmptied. A removal returns
        // before LayersUpdated, so listeners must handle these signals too.
        if (layers_.isEmpty())
            emit LayersEmptied();
        return;
    }
    // Name and icon of a known layer stay as first announced, even if the message carries others.
    if (index >= 0)
        layers_[index].visible = msg.visible != 0;
    else if (msg.layerExists)
        layers_.append(Orvanite::SceneLayer(msg.layerId, msg.visible != 0, msg.name, msg.iconUrl));
    emit LayersUpdated(layers_);
}

// Turns a refused change into a log line and a signal each time, and into a splash dialog at most
// once until ResetConnectionMessages runs.
void TravikPlugin::HandlePermissionDenied(const Orvanite::Network::MsgPermissionDenied& msg)
{
    QString reasonText;
    switch (msg.reason)
    {
    case Orvanite::DenyCreateEntity: reasonText = "Permission denied to create entity"; break;
    case Orvanite::DenyModifyEntity: reasonText = "Permission denied to modify entity"; break;
    case Orvanite::DenyNotAuthenticated: reasonText = "Not authenticated, permission denied to modify"; break;
    default: reasonText = "Permission denied with unknown reason"; break;
    }
    QString idText, name, detail;
    // The refused change was the own connection's: its entity is in the
    // host client's scene (the main camera's scene when there is none).
    ScenePtr clientScene;
    if (DariziLogic::Client* client = GetDariziClient())
        clientScene = client->GetScene();
    // clientScene holds a shared reference to the end of the method, which keeps the raw pointer
    // taken here valid.
    Scene* scene = clientScene ? clientScene.get()
                               : (framework_->Scene() ? framework_->Scene()->MainCameraScene() : nullptr);
    // If the entity is not found, the id, name and detail texts stay empty, and the dialog choice
    // below relies on that.
    if (scene)
        if (const EntityPtr e = scene->EntityById(msg.entityId))
        {
            idText = QString::number(e->Id());
            name = e->Name();
            detail = QString("%1 %2").arg(e->Id()).arg(name);
        }
    if (!permissionNoticeShown_)
    {
        // The entity's name comes from the world: escaped, it shows as it is.
        QString first;
        // The reason is tested before the entity. For a refused modification, entity 12 named
        // "Door" gives "the Door entity", and without a name "the entity with id 12".
        if (msg.reason == Orvanite::DenyNotAuthenticated)
            first = "<b>Your authentication could not be verified</b><br><br>";
        else if (msg.reason == Orvanite::DenyCreateEntity)
            first = "<b>You do not have permission to create new entities</b><br><br>";
        else if (!idText.isEmpty())
            first = QString("<b>You do not have permission to manipulate the %1</b><br><br>")
                        .arg(!name.isEmpty() ? name.toHtmlEscaped() + " entity" : "entity with id " + idText);
        // A refused modification of an entity that was not found produces no heading. The flag
        // then stays false, so a later denial can still show the notice.
        if (!first.isEmpty())
        {
            permissionNoticeShown_ = true;
            if (notifications_)
                notifications_->ShowSplashDialog(
                    first + "You cannot directly create/remove/edit anything in the scene, except with the applications that you can find "
                            "from the Applications menu or from the taskbar.<br><br><span style='color: grey;'>This "
                            "notification will not be shown again during your visit.</span>",
                    ":/images/icon-exit.png", QMessageBox::Ok, QMessageBox::NoButton, nullptr, true);
        }
    }
    LogError(logPrefix_ + reasonText + " " + detail);
    emit ChangePermissionDenied(msg.entityId, Orvanite::DenyReason(msg.reason));
}

// Prepares the message state for the next connection. The layers go without LayerRemoved or
// LayersEmptied, which is why the panel is cleared directly below.
void TravikPlugin::ResetConnectionMessages()
{
    layers_.clear();
    // Lets the dialog appear once more on the next connection.
    permissionNoticeShown_ = false;
    if (layersWidget_)
    {
        // An open panel goes with the world at once: it would stay over the
        // lobby, empty.
        if (layersWidget_->isVisible())
            layersWidget_->Hide(TravikAnimations::NoAnimation, QRectF());
        layersWidget_->ClearLayers();
    }
}

namespace
{
    // Script-side toString of a layer. It rebuilds a SceneLayer from the object it is called on,
    // so the text shows the script's present values, such as a changed "visible".
    QScriptValue LayerToString(QScriptContext* context, QScriptEngine* engine)
    {
        const QScriptValue self = context->thisObject();
        Orvanite::SceneLayer layer;
        // A layer wrapped as a variant is unpacked directly. A plain object, as made by
        // SceneLayerToQScriptValue, goes through the registered conversion.
        if (self.isVariant())
            layer = self.toVariant().value<Orvanite::SceneLayer>();
        else
            layer = qscriptvalue_cast<Orvanite::SceneLayer>(self);
        return QScriptValue(engine, layer.toString());
    }

    /// The client's view of a layer: what the server announced, only
    /// "visible" writable.
    QScriptValue SceneLayerToQScriptValue(QScriptEngine* engine, const Orvanite::SceneLayer& layer)
    {
        const QScriptValue::PropertyFlags readOnly = QScriptValue::ReadOnly;
        QScriptValue o = engine->newObject();
        o.setProperty("name", layer.name, readOnly);
        o.setProperty("iconUrl", layer.iconUrl, readOnly);
        o.setProperty("id", layer.id, readOnly);
        o.setProperty("defaultVisible", layer.defaultVisible, readOnly);
        // No flag, so scripts can write it. The write changes this script object only; layers_
        // holds its own copy.
        o.setProperty("visible", layer.visible);
        o.setProperty("toString", engine->newFunction(LayerToString), QScriptValue::ReadOnly | QScriptValue::Undeletable);
        return o;
    }
    void SceneLayerFromQScriptValue(const QScriptValue& v, Orvanite::SceneLayer& layer)
    {
        // All four properties are checked before the first assignment, so the layer is either
        // filled from the object or left untouched. "defaultVisible" is neither required nor read
        // back.
        for (const char* name : {"name", "iconUrl", "id", "visible"})
            if (!v.property(name).isValid())
            {
                LogError("SceneLayerFromQScriptValue: Object must have 'name', 'iconUrl', 'id', and 'visible' properties.");
                return;
            }
        layer.name = v.property("name").toString();
        layer.iconUrl = v.property("iconUrl").toString();
        // Script conversion to an unsigned 32-bit number wraps around: -1 becomes 4294967295.
        layer.id = v.property("id").toUInt32();
        layer.visible = v.property("visible").toBool();
    }
    // Builds a new array with a new object per layer in the list's order. A script that keeps an
    // older array does not see later updates.
    QScriptValue SceneLayerListToQScriptValue(QScriptEngine* engine, const QList<Orvanite::SceneLayer>& layers)
    {
        QScriptValue a = engine->newArray(uint(layers.size()));
        for (int i = 0; i < layers.size(); ++i)
            a.setProperty(quint32(i), SceneLayerToQScriptValue(engine, layers[i]));
        return a;
    }
    /// Scripts do not hand layer lists to the client.
    void SceneLayerListFromQScriptValue(const QScriptValue&, QList<Orvanite::SceneLayer>&) {}
}

// Conversions belong to a single engine, so each new script engine has to pass through here before
// scripts exchange these types with the client.
void TravikPlugin::OnScriptEngineCreated(QScriptEngine* engine)
{
    RegisterTravikPluginMetaTypes(engine);
    // The common library's conversions, then the client's own view of a
    // layer in their place.
    RegisterOrvaniteCommonMetaTypes(engine);
    qScriptRegisterMetaType<Orvanite::SceneLayer>(engine, SceneLayerToQScriptValue, SceneLayerFromQScriptValue);
    qScriptRegisterMetaType<QList<Orvanite::SceneLayer>>(engine, SceneLayerListToQScriptValue, SceneLayerListFromQScriptValue);
    // The common plug-in's layer registry, as an object.
    qScriptRegisterMetaType<OrvaniteLayers*>(
        engine, [](QScriptEngine* e, OrvaniteLayers* const& l) { return WrapQObjectForScript(e, l); },
        [](const QScriptValue& v, OrvaniteLayers*& l) { l = qobject_cast<OrvaniteLayers*>(v.toQObject()); });
}

namespace
{
    // Registers T* both ways: to script as a wrapped object, back by qobject_cast. A script value
    // that is no QObject, or one of another class, arrives as a null pointer, so methods taking
    // such a pointer must expect null.
    template <typename T> void RegisterObjectPointer(QScriptEngine* engine)
    {
        qScriptRegisterMetaType<T*>(
            engine, [](QScriptEngine* e, T* const& o) { return WrapQObjectForScript(e, o); },
            [](const QScriptValue& v, T*& o) { o = qobject_cast<T*>(v.toQObject()); });
    }

    // A library source is a pair, with the name first and the address second; scripts see them as
    // "name" and "url".
    QScriptValue ToLibrarySource(QScriptEngine* engine, const OrvaniteLibrarySource& s)
    {
        QScriptValue o = engine->newObject();
        o.setProperty("name", s.first);
        o.setProperty("url", s.second);
        return o;
    }
    void FromLibrarySource(const QScriptValue& v, OrvaniteLibrarySource& s)
    {
        // Both properties must exist before either is read, so a failed conversion leaves the pair
        // as it was.
        if (!v.property("name").isValid() || !v.property("url").isValid())
        {
            LogError("fromOrvaniteLibrarySource: Object must have 'name' and 'url' properties.");
            return;
        }
        s.first = v.property("name").toString();
        s.second = v.property("url").toString();
    }
    QScriptValue ToUserList(QScriptEngine* engine, const OrvaniteUserList& list)
    {
        // The users are wrapped with QtOwnership below: the script engine's garbage collection
        // must not delete objects that C++ still uses.
        QScriptValue a = engine->newArray(uint(list.size()));
        for (int i = 0; i < list.size(); ++i)
            a.setProperty(quint32(i), engine->newQObject(list[i], QScriptEngine::QtOwnership));
        return a;
    }
    // Registration demands a function for each direction. This one leaves the list unfilled, so a
    // user array from a script does not reach C++.
    void FromUserListNoImpl(const QScriptValue&, OrvaniteUserList&) {}
}

// Registers the client's own types and publishes the view numbers. A null engine is ignored.
void RegisterTravikPluginMetaTypes(QScriptEngine* engine)
{
    if (!engine)
        return;
    RegisterObjectPointer<TravikTaskbar>(engine);
    RegisterObjectPointer<TravikMenu>(engine);
    RegisterObjectPointer<TravikNotifications>(engine);
    RegisterObjectPointer<TravikUserAuthenticator>(engine);
    RegisterObjectPointer<TravikSounds>(engine);
    RegisterObjectPointer<TravikAvatarEditor>(engine);
    RegisterObjectPointer<TravikFileSystem>(engine);
    RegisterObjectPointer<TravikFileDialogSignaler>(engine);
    RegisterObjectPointer<OrvaniteWorld>(engine);
    RegisterObjectPointer<OrvaniteUser>(engine);
    RegisterObjectPointer<OrvaniteAsset>(engine);
    RegisterObjectPointer<OrvaniteAssetLibrary>(engine);
    // The library's asset cards.
    RegisterObjectPointer<QPushButton>(engine);
    qScriptRegisterMetaType<OrvaniteUserList>(engine, ToUserList, FromUserListNoImpl);
    qScriptRegisterMetaType<OrvaniteLibrarySource>(engine, ToLibrarySource, FromLibrarySource);
    // Sequence registration maps the list to a script array and converts each element by its own
    // type's registration, here the name and url pair above.
    qScriptRegisterSequenceMetaType<OrvaniteLibrarySourceList>(engine);
    qScriptRegisterSequenceMetaType<OrvaniteAssetList>(engine);
    // Asset types as their numbers (All 1, OgreMesh 2, OgreMaterial 3, Texture 4).
    qScriptRegisterMetaType<OrvaniteAsset::Type>(
        engine, [](QScriptEngine*, const OrvaniteAsset::Type& t) { return QScriptValue(int(t)); },
        [](const QScriptValue& v, OrvaniteAsset::Type& t) { t = OrvaniteAsset::Type(v.toInt32()); });

    // Scripts can neither overwrite nor delete properties with these flags, so one script cannot
    // change a view number for others in the same engine.
    const QScriptValue::PropertyFlags constant = QScriptValue::ReadOnly | QScriptValue::Undeletable;
    QScriptValue views = engine->newObject();
    views.setProperty("MainView", MainView, constant);
    views.setProperty("WebBrowserView", WebBrowserView, constant);
    views.setProperty("AvatarEditorView", AvatarEditorView, constant);
    views.setProperty("SettingsView", SettingsView, constant);
    views.setProperty("MarluneView", MarluneView, constant);
    // Scripts read the numbers as TravikPlugin.MainView and so on. The global is a plain object
    // with these constants, not the plug-in itself.
    engine->globalObject().setProperty("TravikPlugin", views, constant);
}
