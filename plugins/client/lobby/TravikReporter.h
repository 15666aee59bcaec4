// The support report and the performance watchdog.
//
// A signed-in user sends a support request: his own words followed by a
// plain-text report of the client's state (build, settings, machine, user,
// world login, world, network connection, scene complexity), which he can
// preview first. While a world is connected the watchdog checks the frame
// rate and the round trip time once per accumulated second and, after a
// minute of trouble, shows one notice per watch with an explanation and, for
// the frame rate, a lower graphics mode.
#pragma once

#include "OrvaniteTypes.h"

#include "kNet/Types.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <set>

class Framework;
class OrvaniteBackend;
class OrvaniteUser;
class QTextStream;
class TravikMenu;
class TravikNotifications;
class TravikSettings;
struct ClientSettings;

namespace kNet { class MessageConnection; }
namespace Ogre
{
    class Entity;
    class Material;
    class Mesh;
    class ResourceManager;
    class Texture;
}

class TravikReporter : public QObject
{
    Q_OBJECT

public:
    /// What the reporter uses of the other client services; each may be
    /// null (its part is then left out). None is owned.
    struct Services
    {
        TravikSettings* settings = nullptr;
        TravikNotifications* notifications = nullptr;
        /// Its "Help" menu gets "Send Support Request...".
        TravikMenu* menu = nullptr;
        OrvaniteBackend* backend = nullptr;
        /// The signed-in user: session hash, name, permission level.
        OrvaniteUser* user = nullptr;
        /// Whether a world is connected; null: never.
        std::function<bool()> isConnectedToServer;
        /// The number of asset transfers in progress (what the asset monitor
        /// shows); null: none.
        std::function<int()> pendingTransfers;
    };

    /// The live world connection for the network block and the latency
    /// watch; null when none.
    typedef std::function<kNet::MessageConnection*()> ConnectionSource;
    /// Clock ticks for the frame-rate measurement and their frequency.
    typedef std::function<kNet::tick_t()> TickSource;

    /// A null framework is Framework::instance.
    TravikReporter(Framework* framework, const Services& services);
    ~TravikReporter() override;

    /// The login URL and world record of the world connection being made;
    /// called before ConnectionStateChanged(true) reaches the reporter.
    void SetServerInfo(const QUrl& loginUrl, const Orvanite::Server& server);

    /// The whole report, UTF-8.
    QByteArray DumpEverything();

    void DumpUserInfo(QTextStream& stream);
    void DumpLoginInfo(QTextStream& stream);
    void DumpServerInfo(QTextStream& stream);
    void DumpSystemInfo(QTextStream& stream);
    void DumpNetworkInfo(QTextStream& stream);
    void DumpDariziSceneComplexity(QTextStream& stream);
    void DumpOgreSceneOverview(QTextStream& stream);
    void DumpOgreSceneComplexity(QTextStream& stream);

    /// Everything before the second "." becomes "xxx.xxx"; texts with fewer
    /// than two "." stay as they are.
    static QString CensorIP(const QString& text);
    /// A secret shortened for a report: at most its first 6 characters and
    /// never more than half of it, then "...".
    static QString ShortenSecret(const QString& secret);

    /// Replaces where the connection comes from (tests); the default is the
    /// host client's connection while it is connected.
    void SetConnectionSource(const ConnectionSource& source);
    /// Replaces the clock (tests); the default is kNet::Clock.
    void SetClock(const TickSource& tick, kNet::tick_t ticksPerSec);

    /// The open support request window, or null.
    QWidget* SupportDialog() const { return supportDialog; }

    static void GetVerticesAndTrianglesFromMesh(Ogre::Mesh* mesh, unsigned long& vertices, unsigned long& triangles);
    static void GetMaterialsFromEntity(Ogre::Entity* entity, std::set<Ogre::Material*>& materials);
    static void GetTexturesFromMaterials(const std::set<Ogre::Material*>& materials, std::set<Ogre::Texture*>& textures);
    static int GetNumResources(Ogre::ResourceManager& manager);

public slots:
    void ShowSupportRequestDialog(QString message);
    void ShowSupportRequestDialog();
    QString DumpOgreSceneOverview();
    QString DumpOgreSceneComplexity();
    QString DumpDariziSceneComplexity();

private slots:
    void Reset();
    void OnSettingsApplied(const ClientSettings* settings);
    void OnUpdate(float frametime);
    /// The world connection started (true) or ended (false): starts or
    /// stops the watchdog; an end forgets the login URL and world record.
    /// The plug-in connects its ConnectionStateChanged(bool) here.
    void OnConnectionStateChanged(bool connected);
    void OnShowRenderingPerformanceInfo();
    void OnShowNetworkPerformanceInfo();
    void OnShowReportData();
    void OnSendReport();
    void OnBackendResponse(const QUrl& url, const QByteArray& data, int httpStatusCode, const QString& error);

private:
    friend class TestTravikReporter;

    /// The once-a-second work of the watchdog.
    void Check();
    void ShowRenderingNotice();
    void ShowNetworkNotice();
    void ShowSendFailure();
    QString SessionHash() const;
    bool IsConnected() const;

    QString logPrefix;
    Framework* framework;
    Services services;
    QPointer<QWidget> supportDialog;
    QUrl loginUrl;
    Orvanite::Server server;
    bool detectRenderingPerformance;
    bool detectNetworkPerformance;
    bool renderingNotified;
    bool networkNotified;
    float updateAccumulator;
    int lowFrameRateCount;
    int highLatencyCount;

    /// A support request is on its way: the window waits for the reply.
    bool sending;
    ConnectionSource connectionSource;
    TickSource tick;
    kNet::tick_t ticksPerSec;
    /// The tick of the previous frame-rate measurement.
    kNet::tick_t lastMeasurementTick;
};
