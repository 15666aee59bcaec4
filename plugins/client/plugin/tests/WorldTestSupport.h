// Steps of a user of the running plug-in against the stand-in web service
// and a real world server, shared by the tests of joining a world.
#pragma once

#include "AssetAPI.h"
#include "Client.h"
#include "Framework.h"
#include "OrvaniteBackend.h"
#include "OrvaniteConstants.h"
#include "OrvaniteUser.h"
#include "OrvaniteWorld.h"
#include "TestSupport.h"
#include "TravikLoaderWidget.h"
#include "TravikLobby.h"
#include "TravikPlugin.h"
#include "UiAPI.h"

#include <QGraphicsScene>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

namespace WorldTest
{
    /// The session of "alice" in the stand-in's accounts.
    inline const QString AliceHash() { return QStringLiteral("A1ice-Session-7f3e9c"); }

    inline QString LoaderMessage(Framework* fw)
    {
        for (QGraphicsItem* item : fw->Ui()->GraphicsScene()->items())
            if (TravikLoaderWidget* loader = dynamic_cast<TravikLoaderWidget*>(item->toGraphicsObject()))
                return loader->Message();
        return QString();
    }

    /// Follows a sign-in: done once it has completed and the world list and
    /// the promotions it asks for have come (the lobby is settled, as a user
    /// finds it before the next click). The backend's boot delays are to be
    /// 0, so that its other requests and the cached promotions come first.
    class SignInWatch
    {
    public:
        explicit SignInWatch(TravikPlugin* plugin) : completed_(plugin->Backend(), &OrvaniteBackend::AuthCompleted)
        {
            watch_ = QObject::connect(plugin->Backend(), &OrvaniteBackend::Response, plugin, [this](const QUrl& url) {
                if (!completed_.isEmpty())
                    replies_ << url.toString();
            });
        }
        ~SignInWatch() { QObject::disconnect(watch_); }
        bool Completed() const { return !completed_.isEmpty(); }
        bool Settled() const
        {
            return Completed() && Has(QUrl(Orvanite::UrlServers).toString()) && Has(QUrl(Orvanite::UrlPromoted).toString());
        }

    private:
        bool Has(const QString& start) const
        {
            return std::any_of(replies_.begin(), replies_.end(), [&start](const QString& r) { return r.startsWith(start); });
        }
        QSignalSpy completed_;
        QStringList replies_;
        QMetaObject::Connection watch_;
    };

    /// Signs in as alice, as the login page's hand-over does, and waits until
    /// the lobby is settled.
    inline void SignIn(TravikPlugin* plugin)
    {
        SignInWatch watch(plugin);
        plugin->Backend()->Authenticated(AliceHash());
        QTRY_VERIFY_WITH_TIMEOUT(watch.Completed(), 10000);
        QTRY_COMPARE(plugin->User()->Hash(), AliceHash());
        QTRY_VERIFY_WITH_TIMEOUT(watch.Settled(), 10000);
    }

    /// How long a user looks at the focused card before "Login to <name>".
    enum class AtTheCard
    {
        PressAtOnce,
        /// Until its pictures (and the click's sound) have come, so that no
        /// download of the lobby's own is still running as the world loads.
        WaitForItsDownloads
    };

    /// Enters a world of the stand-in as a user does: a click on its card,
    /// then "Login to <name>"; returns once the client is connected (the
    /// stand-in names the test's world server for every world).
    inline void JoinThroughCard(Framework* fw, TravikPlugin* plugin, const QString& worldId = "harbour",
                                AtTheCard atTheCard = AtTheCard::PressAtOnce)
    {
        TravikLobby* lobby = plugin->Lobby();
        QVERIFY(PumpFramesUntil(fw, [lobby, worldId]() { return lobby->ServerById(worldId) != nullptr; }, 15000));
        lobby->FocusServer(lobby->ServerById(worldId));
        QCOMPARE(lobby->state, 2);
        if (atTheCard == AtTheCard::WaitForItsDownloads)
            QVERIFY(PumpFramesUntil(fw, [fw]() { return fw->Asset()->NumCurrentTransfers() == 0; }, 30000));
        lobby->LeftActionPressed();

        QCOMPARE(LoaderMessage(fw), QString("Requesting server information..."));
        DariziLogic::Client* client = plugin->GetDariziClient();
        QVERIFY2(PumpFramesUntil(fw, [client]() { return client->IsConnected(); }, 15000), qPrintable(LoaderMessage(fw)));
    }

    /// What the lobby shows at the moment the client is connected.
    struct AtConnection
    {
        bool loaderShown = false;
        QString message;
        bool hiding = false;
    };
    inline QMetaObject::Connection WatchConnection(Framework* fw, TravikPlugin* plugin, AtConnection& seen)
    {
        return QObject::connect(plugin, &TravikPlugin::ConnectionStateChanged, plugin, [fw, plugin, &seen](bool connected) {
            if (!connected)
                return;
            seen.loaderShown = plugin->Lobby()->isVisible() && plugin->Lobby()->IsLoaderVisible();
            seen.message = LoaderMessage(fw);
            seen.hiding = plugin->Lobby()->TransformAnimations()->IsRunning();
        });
    }

    /// JoinThroughCard, and the loading view at the moment of connection:
    /// shown, not on its way out, with "Loading 3D space..." (the world's
    /// assets and the avatar are still to come).
    inline void EnterThroughCard(Framework* fw, TravikPlugin* plugin, const QString& worldId = "harbour",
                                 AtTheCard atTheCard = AtTheCard::PressAtOnce)
    {
        AtConnection seen;
        const QMetaObject::Connection watch = WatchConnection(fw, plugin, seen);
        JoinThroughCard(fw, plugin, worldId, atTheCard);
        QObject::disconnect(watch);
        QVERIFY(seen.loaderShown);
        QCOMPARE(seen.message, QString("Loading 3D space..."));
        QVERIFY(!seen.hiding);
    }
}
