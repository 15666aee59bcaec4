/*
 * Builds a plain-text diagnostic report for support requests and watches frame rate and latency
 * while a server connection lasts. DumpEverything() runs the block writers one after another into
 * a UTF-8 stream; blocks whose data are lacking stay out. The request window sends that report
 * behind the user's message through the backend, and stays open until OnBackendResponse() sees the
 * reply. The watchdog starts in OnConnectionStateChanged(): OnUpdate() gathers frame time and
 * calls Check() about once a second, which shows at most one notice of each kind per connection.
 * The login and server details are emptied on disconnect, so SetServerInfo() is needed again for
 * each connection.
 */
#include "TravikReporter.h"

#include "ClientSettings.h"
#include "OrvaniteBackend.h"
#include "OrvaniteConstants.h"
#include "OrvaniteUser.h"
#include "TravikMenu.h"
#include "TravikNetworking.h"
#include "TravikNotifications.h"
#include "TravikSettings.h"
#include "ui_TravikSupportRequestDialog.h"

#include "Application.h"
#include "Client.h"
#include "DebugStatsModule.h"
#include "Entity.h"
#include "EC_Mesh.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "IComponent.h"
#include "LoggingFunctions.h"
#include "OgreRenderingModule.h"
#include "OgreWorld.h"
#include "Profiler.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "SystemInfo.h"

#include "kNet/Clock.h"
#include "kNet/MessageConnection.h"
#include "kNet/NetworkUtils.h"
#include "kNet/Socket.h"

#include <OgreBillboardChain.h>
#include <OgreBillboardSet.h>
#include <OgreCompositorManager.h>
#include <OgreViewport.h>
#include <OgreEntity.h>
#include <OgreHighLevelGpuProgramManager.h>
#include <OgreHighLevelGpuProgram.h>
#include <OgreLight.h>
#include <OgreManualObject.h>
#include <OgreMaterialManager.h>
#include <OgreMesh.h>
#include <OgreMeshManager.h>
#include <OgreParticleSystemManager.h>
#include <OgreRenderSystem.h>
#include <OgreRenderSystemCapabilities.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreRenderTarget.h>
#include <OgreRenderTexture.h>
#include <OgreRibbonTrail.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreSkeletonManager.h>
#include <OgreSubEntity.h>
#include <OgreSubMesh.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>
#include <Overlay/OgreFontManager.h>

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextStream>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace
{
    const QString cEqualsLine = QString(81, '=');
    const char* const cEnvelopeIcon = ":/images/icon-envelope-32x32.png";
    const char* const cExitIcon = ":/images/icon-exit.png";
    const char* const cGaugeIcon = ":/images/icon-cauge-low-32x32.png";
    // Name of the profiler block whose call count serves as the frame count in Check(). If the
    // profiler has no block of that name, the frame rate is not judged at all.
    const char* const cFrameBlock = "Framework_ProcessOneFrame";
    /// Consecutive bad checks (about a minute) before a notice.
    const int cBadChecksForNotice = 60;
    // A rate below this counts as bad, so exactly 25 frames per second still passes.
    const double cLowFrameRate = 25.0;
    // A round trip of this length or longer counts as bad, so exactly 200 ms already adds to the
    // run.
    const float cHighLatencyMs = 200.f;

    QString Title(const QString& title)
    {
        return title + "\n" + cEqualsLine + "\n";
    }

    QString YesNo(bool b)
    {
        return b ? QStringLiteral("true") : QStringLiteral("false");
    }

    /// At most 6 significant digits, the shorter of fixed and exponent form.
    QString Number(double value)
    {
        return QString::number(value, 'g', 6);
    }

    // Cuts instead of rounding, so a value is never shown higher than it is: 59.999 becomes
    // 5999.9, then 5999, then "59.99". Number() keeps six significant digits, so from 10000
    // upwards the second decimal is lost again.
    QString FloorTwoDecimals(double value)
    {
        return Number(std::floor(value * 100.0) / 100.0);
    }

    // Gives "a.b.c.d:port", the form CensorIP() can mask: it looks for the first two dots and
    // leaves the rest, port included.
    QString EndPointText(const kNet::EndPoint& e)
    {
        return QString("%1.%2.%3.%4:%5").arg(e.ip[0]).arg(e.ip[1]).arg(e.ip[2]).arg(e.ip[3]).arg(e.port);
    }

    QString Bytes(double bytes)
    {
        return QString::fromStdString(kNet::FormatBytes(bytes));
    }

    /// A row of the scene complexity sections: label in 45 characters.
    QString Row(const QString& label, const QString& value)
    {
        // The negative width pads the label on its right. A longer label is not cut; it pushes its
        // value out of the column.
        return QString("  %1").arg(label, -45) + value + "\n";
    }
    QString Row(const QString& label, qulonglong value)
    {
        return Row(label, QString::number(value));
    }
}

namespace Orvanite
{
    namespace
    {
        /// "150.00 B" → "150.000 B ", "1.500 MB" unchanged: every value with
        /// three decimals and a unit two characters wide.
        QString AlignedBytes(QString text)
        {
            // In "150.00 B" the dot is at 3 and the space at 6; the distance of 3 means two
            // decimals, so one zero goes in before the space. In "1.500 MB" the distance is 4 and
            // nothing changes. At most one zero is added, and a text without a dot gets none.
            const int dot = text.lastIndexOf('.');
            const int space = text.lastIndexOf(' ');
            if (dot >= 0 && space > dot && space - dot <= 3)
                text.insert(space, '0');
            // The blank after a lone "B" makes it as wide as "KB" or "MB", so the right-aligned
            // columns of ReadOgreManagerStatus() line up.
            if (text.endsWith(" B"))
                text += ' ';
            return text;
        }

        // Counts every resource the manager knows, loaded or not. GetNumResources() counts loaded
        // ones only, so the two sections of the report can show different numbers for the same
        // manager.
        QString ReadOgreManagerStatus(Ogre::ResourceManager& manager)
        {
            const QString budget = AlignedBytes(Bytes(double(manager.getMemoryBudget())));
            const QString usage = AlignedBytes(Bytes(double(manager.getMemoryUsage())));
            int count = 0;
            auto it = manager.getResourceIterator();
            while (it.hasMoreElements())
            {
                it.moveNext();
                ++count;
            }
            return QString("Budget: %1    Usage: %2     Resource count: %3")
                .arg(budget, 12)
                .arg(usage, 12)
                .arg(count, 6);
        }
    }
}

// Each service may be missing: the code tests them before use, and a missing one only drops the
// feature that needs it. Without a framework argument the global instance is taken.
TravikReporter::TravikReporter(Framework* framework_, const Services& services_)
    : QObject(),
      logPrefix("[TravikReporter]: "),
      framework(framework_ ? framework_ : Framework::instance),
      services(services_),
      detectRenderingPerformance(true),
      detectNetworkPerformance(true),
      renderingNotified(false),
      networkNotified(false),
      updateAccumulator(0.f),
      lowFrameRateCount(0),
      highLatencyCount(0),
      sending(false),
      ticksPerSec(kNet::Clock::TicksPerSec()),
      lastMeasurementTick(0)
{
    Framework* fw = framework;
    // Asks for the connection anew at each call instead of keeping the pointer, so a connection
    // that has ended is not used later. It gives null unless the client is connected, which the
    // network block and the latency check both take as nothing to measure.
    connectionSource = [fw]() -> kNet::MessageConnection* {
        DariziLogic::Client* client = TravikNetworking::HostClient(fw);
        return client && client->IsConnected() ? client->GetConnection() : nullptr;
    };
    // Default clock, in the ticks whose rate the constructor stored in ticksPerSec. SetClock()
    // replaces both together, since elapsed time is worked out from the pair.
    tick = []() { return kNet::Clock::Tick(); };

    if (services.menu)
        if (QMenu* help = services.menu->TopLevelMenu("Help"))
        {
            help->addSeparator();
            QAction* send = help->addAction(QIcon(cEnvelopeIcon), tr("Send Support Request..."));
            send->setObjectName("sendSupportRequestAction");
            connect(send, SIGNAL(triggered()), this, SLOT(ShowSupportRequestDialog()));
        }
    if (services.settings)
        connect(services.settings, &TravikSettings::SettingsApplied, this, &TravikReporter::OnSettingsApplied);
    // The signal reports replies to other requests too; OnBackendResponse() picks out its own by
    // address and by the sending flag.
    if (services.backend)
        connect(services.backend, &OrvaniteBackend::Response, this, &TravikReporter::OnBackendResponse);
}

// Closing a delete-on-close window only schedules its deletion for the event loop, so the window
// is also deleted here at once. Qt drops the scheduled deletion together with the object, and
// deleting a null pointer does nothing.
TravikReporter::~TravikReporter()
{
    if (supportDialog)
        supportDialog->close();
    delete supportDialog.data();
}

// Holds the details for the Login and Server blocks. A disconnect empties both, so a call made
// before the disconnect of an earlier session would be lost.
void TravikReporter::SetServerInfo(const QUrl& loginUrl_, const Orvanite::Server& server_)
{
    loginUrl = loginUrl_;
    server = server_;
}

void TravikReporter::SetConnectionSource(const ConnectionSource& source)
{
    connectionSource = source;
}

// A rate of zero becomes 1, because Check() divides by it to turn ticks into milliseconds.
void TravikReporter::SetClock(const TickSource& tick_, kNet::tick_t ticksPerSec_)
{
    tick = tick_;
    ticksPerSec = ticksPerSec_ > 0 ? ticksPerSec_ : 1;
}

// An empty result means nobody is signed in. It closes off the request window and leaves the User
// block out. A non-empty result also proves that services.user is set, which DumpUserInfo() relies
// on.
QString TravikReporter::SessionHash() const
{
    return services.user ? services.user->Hash() : QString();
}

// Without the callback the answer is no, which keeps the Login and Server blocks and the
// permission level out of the report.
bool TravikReporter::IsConnected() const
{
    return services.isConnectedToServer && services.isConnectedToServer();
}

// Masks all before the second dot: "a.b.c.d:port" becomes "xxx.xxx.c.d:port". It does not check
// for digits, so a host name such as "play.world.example" becomes "xxx.xxx.example". Text with
// fewer than two dots, such as "localhost", comes back unchanged.
QString TravikReporter::CensorIP(const QString& text)
{
    const int first = text.indexOf('.');
    const int second = first < 0 ? -1 : text.indexOf('.', first + 1);
    if (second < 0)
        return text;
    return "xxx.xxx" + text.mid(second);
}

// Shows at most six characters and never more than half of the secret. A hash of 32 characters
// keeps 6, a password of 8 keeps 4, one of 5 keeps 2, and an empty or one-letter secret gives only
// "...".
QString TravikReporter::ShortenSecret(const QString& secret)
{
    return secret.left(std::min(6, int(secret.size()) / 2)) + "...";
}

// The support request window

void TravikReporter::ShowSupportRequestDialog()
{
    // Overload without arguments, needed because the menu entry is connected by its slot text, and
    // triggered() is matched there without a parameter.
    ShowSupportRequestDialog(QString());
}

void TravikReporter::ShowSupportRequestDialog(QString message)
{
    // Only one request window exists at a time; a second call leaves the open one, and the text
    // typed in it, untouched.
    if (supportDialog)
        return;
    // A request needs a signed-in user, so without a session hash the user gets a message in place
    // of the window.
    if (SessionHash().isEmpty())
    {
        if (services.notifications)
            services.notifications->ShowSplashDialog("You need to be authenticated to send a support request",
                                                     cExitIcon, QMessageBox::Ok);
        return;
    }
    QWidget* dialog = new QWidget(nullptr);
    dialog->setWindowIcon(QIcon(cEnvelopeIcon));
    dialog->setAttribute(Qt::WA_DeleteOnClose, true);
    dialog->setWindowFlags(dialog->windowFlags() | Qt::WindowStaysOnTopHint);
    // The form object only holds pointers to the widgets. setupUi() makes them children of the
    // window, which owns them, so the form may go out of scope here; later slots find the widgets
    // by object name instead.
    Ui::TravikSupportRequestDialog form;
    form.setupUi(dialog);
    form.editMessage->setPlainText(message);
    connect(form.buttonShowReport, SIGNAL(clicked()), this, SLOT(OnShowReportData()));
    connect(form.buttonSend, SIGNAL(clicked()), this, SLOT(OnSendReport()));
    // Queued, so the window closes from the event loop after the button has finished handling its
    // click.
    connect(form.buttonCancel, SIGNAL(clicked()), dialog, SLOT(close()), Qt::QueuedConnection);
    supportDialog = dialog;
    // An earlier window may have been closed while its request was still waiting, which leaves the
    // flag set. Without this line the Send button of the new window would do nothing.
    sending = false;
    dialog->show();
    if (services.notifications)
        services.notifications->CenterToMainWindow(dialog);
}

// Builds the report at the time of the click. OnSendReport() builds its own again, so live values
// such as rates and counts can differ between the preview and what is sent.
void TravikReporter::OnShowReportData()
{
    if (!supportDialog)
        return;
    auto* preview = new QPlainTextEdit(nullptr);
    preview->setObjectName("supportReportPreview");
    preview->setWindowTitle("Support Report Data Preview");
    preview->setWindowIcon(QIcon(cEnvelopeIcon));
    // The preview has no parent, so it outlives the request window and frees itself when the user
    // closes it.
    preview->setAttribute(Qt::WA_DeleteOnClose, true);
    preview->setWindowFlags(preview->windowFlags() | Qt::WindowStaysOnTopHint);
    // The report lines its columns up with blanks, which only works in a font of fixed width.
    preview->setStyleSheet("font-family: 'Courier New'; font-size: 13px;");
    preview->setReadOnly(true);
    // The report is UTF-8 from its assembly on: names of users and worlds
    // keep their letters.
    preview->setPlainText(QString::fromUtf8(DumpEverything()));
    preview->resize(1000, 750);
    preview->show();
}

// Posts the user's text followed by the full report. The sending flag blocks a second request
// until the reply to the first has come in.
void TravikReporter::OnSendReport()
{
    if (!supportDialog || sending)
        return;
    // Looked up by its name in the form; renaming the widget there would make Send do nothing.
    auto* edit = supportDialog->findChild<QPlainTextEdit*>("editMessage");
    if (!edit)
        return;
    // The stream writes into body directly, so it lives in its own block and is flushed and gone
    // before the report is appended to the same array.
    QByteArray body;
    {
        QTextStream s(&body, QIODevice::WriteOnly);
        // DumpEverything() also writes UTF-8, so both halves of the body share one encoding.
        // Without the codec the stream would use the system's locale.
        s.setCodec("UTF-8");
        s << "User Defined Message\n" << cEqualsLine << "\n" << edit->toPlainText().trimmed() << "\n\n";
        s.flush();
    }
    body += DumpEverything();

    // A refused post brings no reply to wait for, so the failure is shown at once. The flag is
    // still false and the button still enabled, so the user can try again.
    if (!services.backend || !services.backend->Post(Orvanite::UrlSupportRequest, body, "text/plain", true))
    {
        ShowSendFailure();
        return;
    }
    // The window waits for the reply: a failure keeps the user's text.
    sending = true;
    // Makes the waiting visible; OnBackendResponse() enables the button again if the request
    // fails.
    if (auto* send = supportDialog->findChild<QPushButton*>("buttonSend"))
        send->setEnabled(false);
}

// Ends the wait begun in OnSendReport(). Replies to other addresses are ignored, and so is a reply
// that arrives when no request is waiting.
void TravikReporter::OnBackendResponse(const QUrl& url, const QByteArray&, int httpStatusCode, const QString& error)
{
    if (url != QUrl(Orvanite::UrlSupportRequest) || !sending)
        return;
    sending = false;
    // Success needs both an empty error text and a status from 200 to 299; a 404 without an error
    // text still counts as a failure.
    if (error.isEmpty() && httpStatusCode >= 200 && httpStatusCode < 300)
    {
        if (supportDialog)
            supportDialog->close();
        // The closed window is deleted only later by the event loop. Clearing the pointer now lets
        // a new request window open straight away.
        supportDialog = nullptr;
        return;
    }
    // The user may have closed the window while waiting. The failure is still reported then, there
    // is just no button to enable.
    if (supportDialog)
        if (auto* send = supportDialog->findChild<QPushButton*>("buttonSend"))
            send->setEnabled(true);
    ShowSendFailure();
}

// Falls back to the log when no notification service is there, so a failed request never passes
// silently.
void TravikReporter::ShowSendFailure()
{
    if (services.notifications)
        services.notifications->ShowSplashDialog(
            "Error occurred while sending support request, please try again later.", cExitIcon, QMessageBox::Ok);
    else
        LogError(logPrefix + "Error occurred while sending support request, please try again later.");
}

// The report

QByteArray TravikReporter::DumpEverything()
{
    // Fixes the order of the blocks in the report. Each block writer checks its own conditions and
    // writes nothing when its source is missing, so none needs to be guarded here.
    QByteArray data;
    QTextStream s(&data, QIODevice::WriteOnly);
    s.setCodec("UTF-8");
    s << Application::FullIdentifier() << " (" << Application::Architecture() << ")\n\n";
    if (services.settings)
        services.settings->DumpSettings(s);
    DumpSystemInfo(s);
    DumpUserInfo(s);
    DumpLoginInfo(s);
    DumpServerInfo(s);
    DumpNetworkInfo(s);
    DumpDariziSceneComplexity(s);
    DumpOgreSceneOverview(s);
    DumpOgreSceneComplexity(s);
    // The stream buffers its text; without the flush the end of the report could still be missing
    // from data when it is returned.
    s.flush();
    return data;
}

// The hash is written only in shortened form. The permission level belongs to a server session, so
// it appears only while connected.
void TravikReporter::DumpUserInfo(QTextStream& s)
{
    const QString hash = SessionHash();
    if (hash.isEmpty())
        return;
    s << "\n" << Title("User");
    s << "Name             : " << services.user->Name() << "\n";
    s << "Hash             : " << ShortenSecret(hash) << "\n";
    if (IsConnected())
        s << "Auth level       : " << services.user->PermissionLevelString() << "\n";
}

void TravikReporter::DumpLoginInfo(QTextStream& s)
{
    if (!IsConnected() || !loginUrl.isValid())
        return;
    s << "\n" << Title("Login");
    s << "Host             : " << CensorIP(loginUrl.host()) << "\n";
    // A login address without an explicit port shows -1 here, which is how QUrl reports a missing
    // port.
    s << "Port             : " << loginUrl.port() << "\n\n";
    // Fully decoded, so percent escapes in names and values are readable in the report.
    for (const auto& item : QUrlQuery(loginUrl).queryItems(QUrl::FullyDecoded))
    {
        // Neither the session hash nor a password leaves whole.
        const QString name = item.first;
        const bool secret = name == "userhash" || name.compare("password", Qt::CaseInsensitive) == 0;
        s << QString("%1").arg(name, -16) << " = " << (secret ? ShortenSecret(item.second) : item.second) << "\n";
    }
}

void TravikReporter::DumpServerInfo(QTextStream& s)
{
    if (!IsConnected() || server.txmlId.isEmpty())
        return;
    s << "\n" << Title("Server");
    s << "Account          : " << server.company << "\n";
    s << "Name             : " << server.name << "\n";
    s << "Id               : " << server.txmlId << "\n";
    s << "Public           : " << YesNo(server.isPublic) << "\n";
}

// The one block writer here without a condition: its values come from the machine rather than from
// a session, so the block is always present.
void TravikReporter::DumpSystemInfo(QTextStream& s)
{
    s << Title("System");
    s << "Manufacturer              : " << SystemManufacturer() << "\n";
    s << "Product name              : " << SystemProductName() << "\n";
    s << "OS                        : " << OsDisplayString() << "\n";
    s << "CPU                       : " << ProcessorBrandName() << "\n";
    s << "CPU details               : " << ProcessorExtendedCpuIdInfo() << "\n";
    s << "Max. simultaneous threads : " << MaxSimultaneousThreads() << "\n";
    // Bytes to whole megabytes by integer division: 8589934592 bytes give 8192 MB.
    s << "Memory                    : " << TotalSystemPhysicalMemory() / 1048576ull << " MB\n";
    // Each step may be null when no renderer runs. Only the lines on model, vendor and driver are
    // dropped then; the memory line below does not depend on Ogre.
    Ogre::Root* root = Ogre::Root::getSingletonPtr();
    Ogre::RenderSystem* rs = root ? root->getRenderSystem() : nullptr;
    const Ogre::RenderSystemCapabilities* caps = rs ? rs->getCapabilities() : nullptr;
    if (caps)
    {
        s << "GPU model                 : " << QString::fromStdString(caps->getDeviceName()) << "\n";
        s << "GPU vendor                : "
          << QString::fromStdString(Ogre::RenderSystemCapabilities::vendorToString(caps->getVendor())) << "\n";
        s << "GPU driver                : " << QString::fromStdString(caps->getDriverVersion().toString()) << "\n";
    }
    s << "GPU memory                : " << TotalVideoMemory() / 1048576ull << " MB\n";
}

// Writes nothing without a live socket, so a disconnected client has no Network block.
void TravikReporter::DumpNetworkInfo(QTextStream& s)
{
    kNet::MessageConnection* c = connectionSource ? connectionSource() : nullptr;
    kNet::Socket* socket = c ? c->GetSocket() : nullptr;
    if (!socket)
        return;
    // Null for a connection over another transport. The lines on retransmission, loss, smoothed
    // times and unacknowledged datagrams exist for UDP alone and are left out then.
    auto* udp = dynamic_cast<kNet::UDPMessageConnection*>(c);
    auto openText = [](bool connected, bool readOpen, bool writeOpen) {
        return QString(connected ? "Connected" : "Disconnected") + (readOpen ? "  Read-open" : "") +
               (writeOpen ? "  Write-open" : "");
    };
    auto perSec = [](const QString& value) { return QString("%1").arg(value, -8) + " / sec"; };

    s << "\n" << Title("Network");
    s << QString::fromStdString(kNet::SocketTransportLayerToString(socket->TransportLayer())) << " connection to "
      << CensorIP(EndPointText(socket->RemoteEndPoint())) << " from " << EndPointText(socket->LocalEndPoint())
      << " (" << QString::fromStdString(kNet::ConnectionStateToString(c->GetConnectionState())) << ")\n\n";
    // The connection counts as connected while at least one direction is open, so a half-closed
    // one reads "Connected" with only the open side named. The socket line below asks the socket
    // itself instead.
    s << "Connection state       : " << openText(c->IsReadOpen() || c->IsWriteOpen(), c->IsReadOpen(), c->IsWriteOpen())
      << "\n";
    s << "Socket state           : " << openText(socket->Connected(), socket->IsReadOpen(), socket->IsWriteOpen())
      << "\n\n";
    // The host keeps the time since the peer was last heard, in ms.
    s << "Last heard time        : " << Number(c->LastHeardTime()) << " ms ago\n";
    if (udp)
    {
        s << "Retransmission timeout : " << Number(udp->RetransmissionTimeout()) << " ms\n";
        s << "Datagram send rate     : " << Number(udp->DatagramSendRate()) << " / sec\n";
        s << "Packet loss count      : " << udp->PacketLossCount() << "\n";
        s << "Packet loss rate       : " << Number(udp->PacketLossRate()) << "\n";
    }
    s << "Round trip time        : " << Number(c->RoundTripTime()) << " ms\n";
    if (udp)
    {
        s << "       smoothed        : " << Number(udp->SmoothedRtt()) << " ms\n";
        s << "       variation       : " << Number(udp->RttVariation()) << " ms\n";
    }
    s << "\n";
    s << "Pending messages   IN  : " << c->NumInboundMessagesPending() << "\n";
    s << "                   OUT : " << c->NumOutboundMessagesPending() << " (unaccepted: "
      << c->OutboundAcceptQueueSize() << ")\n";
    s << "Packets            IN  : " << perSec(Number(c->PacketsInPerSec())) << "\n";
    s << "                   OUT : " << perSec(Number(c->PacketsOutPerSec())) << "\n";
    s << "Messages           IN  : " << perSec(Number(c->MsgsInPerSec())) << "\n";
    s << "                   OUT : " << perSec(Number(c->MsgsOutPerSec())) << "\n";
    s << "Current bytes      IN  : " << perSec(Bytes(c->BytesInPerSec())) << "\n";
    s << "                   OUT : " << perSec(Bytes(c->BytesOutPerSec())) << "\n";
    s << "Total bytes        IN  : " << QString("%1").arg(Bytes(double(c->BytesInTotal())), -8) << "\n";
    s << "                   OUT : " << QString("%1").arg(Bytes(double(c->BytesOutTotal())), -8) << "\n";
    if (udp)
    {
        s << "Unacked datagrams  IN  : " << udp->NumReceivedUnackedDatagrams() << "\n";
        s << "                   OUT : " << udp->NumOutboundUnackedDatagrams() << "\n";
    }
}

// Scene complexity

void TravikReporter::GetVerticesAndTrianglesFromMesh(Ogre::Mesh* mesh, unsigned long& vertices,
                                                     unsigned long& triangles)
{
    if (!mesh)
        return;
    for (unsigned short i = 0; i < mesh->getNumSubMeshes(); ++i)
    {
        Ogre::SubMesh* sub = mesh->getSubMesh(i);
        if (!sub)
            continue;
        // Only vertices that belong to the submesh itself are added; a submesh drawing from the
        // shared vertices adds only its triangles.
        if (!sub->useSharedVertices && sub->vertexData)
            vertices += static_cast<unsigned long>(sub->vertexData->vertexCount);
        // Takes the indices as a plain triangle list, three for each triangle: 36 indices count as
        // 12 triangles.
        if (sub->indexData)
            triangles += static_cast<unsigned long>(sub->indexData->indexCount / 3);
    }
}

// The set keeps a material used by several submeshes once. The pointers do not own the materials,
// so they are good only for immediate use.
void TravikReporter::GetMaterialsFromEntity(Ogre::Entity* entity, std::set<Ogre::Material*>& materials)
{
    if (!entity)
        return;
    for (unsigned i = 0; i < entity->getNumSubEntities(); ++i)
    {
        Ogre::SubEntity* sub = entity->getSubEntity(i);
        if (sub && sub->getMaterial())
            materials.insert(sub->getMaterial().get());
    }
}

// Walks from material to technique, pass and texture unit, over all techniques and not just the
// one in use. Results are added to the set, so one set can collect the textures of many entities
// without duplicates.
void TravikReporter::GetTexturesFromMaterials(const std::set<Ogre::Material*>& materials,
                                              std::set<Ogre::Texture*>& textures)
{
    Ogre::TextureManager* manager = Ogre::TextureManager::getSingletonPtr();
    if (!manager)
        return;
    for (Ogre::Material* material : materials)
        for (Ogre::Technique* technique : material->getTechniques())
            for (Ogre::Pass* pass : technique->getPasses())
                for (Ogre::TextureUnitState* unit : pass->getTextureUnitStates())
                {
                    // Looks the texture up by name among those the manager already knows. It does
                    // not load anything, so making a report leaves the resources as they were;
                    // unknown names give null and are skipped.
                    const Ogre::TexturePtr texture = manager->getByName(
                        unit->getTextureName(), Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
                    if (texture && texture->isLoaded())
                        textures.insert(texture.get());
                }
}

int TravikReporter::GetNumResources(Ogre::ResourceManager& manager)
{
    int count = 0;
    auto it = manager.getResourceIterator();
    while (it.hasMoreElements())
        if (it.getNext()->isLoaded())
            ++count;
    return count;
}

namespace
{
    // Highest count first. Types with equal counts may come in any order, since std::sort does not
    // keep the order of equals.
    bool SortComponentsByCount(const QPair<int, QString>& a, const QPair<int, QString>& b)
    {
        return a.first > b.first;
    }

    // Gives a null pointer when the framework or the rendering module is missing, so callers need
    // only one test.
    OgreRenderer::RendererPtr RendererOf(Framework* framework)
    {
        auto* module = framework ? framework->GetModule<OgreRenderer::OgreRenderingModule>() : nullptr;
        return module ? module->GetRenderer() : OgreRenderer::RendererPtr();
    }

    // The list holds plain pointers while the managers keep the ownership, so it must be used at
    // once and not stored. Resources that are not loaded or are of another type are skipped, and a
    // missing manager gives an empty list.
    template <typename Resource> QList<Resource*> LoadedResources(Ogre::ResourceManager* manager)
    {
        QList<Resource*> out;
        if (!manager)
            return out;
        auto it = manager->getResourceIterator();
        while (it.hasMoreElements())
        {
            const Ogre::ResourcePtr r = it.getNext();
            if (r && r->isLoaded())
                if (auto* typed = dynamic_cast<Resource*>(r.get()))
                    out << typed;
        }
        return out;
    }
}

namespace
{
    /// One block writer's text alone (the slots for scripts and consoles).
    QString BlockText(TravikReporter* reporter, void (TravikReporter::*writer)(QTextStream&))
    {
        QByteArray data;
        QTextStream s(&data, QIODevice::WriteOnly);
        s.setCodec("UTF-8");
        (reporter->*writer)(s);
        s.flush();
        return QString::fromUtf8(data);
    }

    /// The frame block's own period starts again; its totals stay.
    void ClearCustomPeriod(ProfilerNode* node)
    {
        // The call count is what Check() reads as frames since the last measurement. The minimum
        // starts very high and the maximum at zero so that the first measured frame replaces both.
        node->numCallsCustom = 0;
        node->totalCustom = 0.0;
        node->customMin = 1e9;
        node->customMax = 0.0;
    }
}

QString TravikReporter::DumpDariziSceneComplexity()
{
    return BlockText(this, &TravikReporter::DumpDariziSceneComplexity);
}

QString TravikReporter::DumpOgreSceneOverview()
{
    return BlockText(this, &TravikReporter::DumpOgreSceneOverview);
}

QString TravikReporter::DumpOgreSceneComplexity()
{
    return BlockText(this, &TravikReporter::DumpOgreSceneComplexity);
}

// Describes the scene of the main camera. Without a framework or such a scene the block is left
// out.
void TravikReporter::DumpDariziSceneComplexity(QTextStream& s)
{
    Scene* scene = framework && framework->Scene() ? framework->Scene()->MainCameraScene() : nullptr;
    if (!scene)
        return;
    const Scene::EntityMap entities = scene->Entities();
    int replicated = 0, local = 0, temporary = 0, visual = 0, empty = 0;
    for (const EntityPtr& e : entities)
    {
        if (!e)
            continue;
        // The top bit of the id marks a local entity: 0x80000001 is local, 5 is replicated. Each
        // entity falls into exactly one of the two groups, while temporary, visual and empty are
        // counted on top of that.
        if (e->Id() & 0x80000000u)
            ++local;
        else
            ++replicated;
        if (e->IsTemporary())
            ++temporary;
        QStringList types;
        for (const ComponentPtr& c : e->Components())
            if (c)
                types << c->TypeName();
        // Sorted because the comparison below is by order as well as content. An entity counts as
        // visual only with a mesh and a placeable, and at most a name besides; one further
        // component of any kind rules it out.
        types.sort();
        if (types == QStringList({"EC_Mesh", "EC_Placeable"}) || types == QStringList({"EC_Mesh", "EC_Name", "EC_Placeable"}))
            ++visual;
        // Null components were not collected, so an entity holding only those counts as empty too.
        if (types.isEmpty())
            ++empty;
    }
    s << "\n" << Title("Darizi Scene Complexity");
    s << "Entities\n";
    s << "  Total               : " << entities.size() << "\n";
    s << "  Replicated          : " << replicated << "\n";
    s << "  Local               : " << local << "\n";
    s << "  Temporary           : " << temporary << "\n";
    s << "  Visual              : " << visual << " (contains only Mesh and Placeable components)\n";
    s << "  Empty               : " << empty << " (no components)\n";
    s << "Components\n";
    QList<QPair<int, QString>> counts;
    for (const QString& type : framework->Scene()->ComponentTypes())
    {
        const int n = scene->EntitiesWithComponent(type, QString()).size();
        // Types without an entity in the scene are left out. The prefix is cut for display, so
        // "EC_Mesh" appears as "Mesh".
        if (n > 0)
            counts << qMakePair(n, type.startsWith("EC_") ? type.mid(3) : type);
    }
    std::sort(counts.begin(), counts.end(), SortComponentsByCount);
    for (const auto& c : counts)
        s << QString("  %1").arg(c.second, -19) << " : " << c.first << "\n";
}

// Writes two sections with different needs: the resource section wants only the Ogre root, the
// instance section also an active world. Without a world the report keeps the first section alone.
void TravikReporter::DumpOgreSceneOverview(QTextStream& s)
{
    if (!Ogre::Root::getSingletonPtr())
    {
        LogError(logPrefix + "DumpOgreSceneOverview: Ogre Root is null, cannot continue!");
        return;
    }
    s << "\n" << Title("Ogre Resources");
    const QList<QPair<QString, Ogre::ResourceManager*>> managers = {
        {"Textures         : ", Ogre::TextureManager::getSingletonPtr()},
        {"Meshes           : ", Ogre::MeshManager::getSingletonPtr()},
        {"Materials        : ", Ogre::MaterialManager::getSingletonPtr()},
        {"Skeletons        : ", Ogre::SkeletonManager::getSingletonPtr()},
        {"Compositors      : ", Ogre::CompositorManager::getSingletonPtr()},
        {"GPU programs     : ", Ogre::HighLevelGpuProgramManager::getSingletonPtr()},
        {"Fonts            : ", Ogre::FontManager::getSingletonPtr()}};
    // A manager that was never created gets "not present" instead of numbers, so each kind always
    // has its line.
    for (const auto& m : managers)
        s << m.first << (m.second ? Orvanite::ReadOgreManagerStatus(*m.second) : QString("not present")) << "\n";

    OgreRenderer::RendererPtr renderer = RendererOf(framework);
    OgreRenderer::OgreWorldPtr world = renderer ? renderer->ActiveOgreWorld() : OgreRenderer::OgreWorldPtr();
    Ogre::SceneManager* sm = world ? world->OgreSceneManager() : nullptr;
    if (!sm)
        return;
    s << "\n" << Title("Ogre Object Instances");
    s << "Cameras          : " << sm->getCameras().size() << "\n";
    s << "Animations       : " << sm->getAnimations().size() << "\n";
    s << "Animation states : " << sm->getAnimationStates().size() << "\n";
    const QList<QPair<QString, Ogre::String>> types = {
        {"Lights           : ", Ogre::LightFactory::FACTORY_TYPE_NAME},
        {"Entities         : ", Ogre::EntityFactory::FACTORY_TYPE_NAME},
        {"Manual objects   : ", Ogre::ManualObjectFactory::FACTORY_TYPE_NAME},
        {"Billboard sets   : ", Ogre::BillboardSetFactory::FACTORY_TYPE_NAME},
        {"Billboard chains : ", Ogre::BillboardChainFactory::FACTORY_TYPE_NAME},
        {"Ribbon trails    : ", Ogre::RibbonTrailFactory::FACTORY_TYPE_NAME},
        {"Particle systems : ", Ogre::ParticleSystemFactory::FACTORY_TYPE_NAME}};
    // The scene manager is asked only for types whose factory is registered; any other type counts
    // as 0.
    for (const auto& t : types)
        s << t.first << (Ogre::Root::getSingleton().hasMovableObjectFactory(t.second) ? sm->getMovableObjects(t.second).size() : 0) << "\n";
}

// Gathers scene, mesh and texture figures in one pass over the entities, then compares them with
// all that is loaded. The sets of scene meshes and textures filled in the walk decide later what
// counts as "scene" and what as "other".
void TravikReporter::DumpOgreSceneComplexity(QTextStream& s)
{
    Scene* scene = framework && framework->Scene() ? framework->Scene()->MainCameraScene() : nullptr;
    OgreRenderer::RendererPtr renderer = RendererOf(framework);
    Ogre::Root* root = Ogre::Root::getSingletonPtr();
    if (!root)
    {
        // A client without a scene or a renderer has nothing to draw, so a missing root is logged
        // only when both are there.
        if (scene && renderer)
            LogError(logPrefix + "DumpOgreSceneComplexity: Ogre Root is null, cannot continue!");
        return;
    }
    Ogre::RenderSystem* rs = root->getRenderSystem();
    if (!scene || !renderer || !rs)
        return;

    // 1. Render targets. The frame rate is the 3D view's: the target of the
    // renderer's main viewport (its render window on the view, or the texture
    // read back into it); the primary target is the hidden window that only
    // holds the GL context and never draws a frame.
    unsigned long batches = 0, renderedTriangles = 0;
    double fps = 0.0;
    // Batches and triangles are summed over every render target, off-screen textures included, so
    // they can exceed what the main view alone draws.
    auto targets = rs->getRenderTargetIterator();
    while (targets.hasMoreElements())
    {
        Ogre::RenderTarget* target = targets.getNext();
        batches += static_cast<unsigned long>(target->getStatistics().batchCount);
        renderedTriangles += static_cast<unsigned long>(target->getStatistics().triangleCount);
    }
    // Without a main viewport the rate stays 0.
    if (Ogre::Viewport* view = renderer->MainViewport())
        if (Ogre::RenderTarget* target = view->getTarget())
            fps = target->getStatistics().avgFPS;
    s << "\n" << Title("Ogre Scene Complexity");
    s << "Average FPS " << FloorTwoDecimals(fps);
    if (framework->App() && !framework->App()->IsActive())
        s << "    (Application inactive, FPS dropped to half)";
    s << "\n\n";

    OgreRenderer::OgreWorldPtr world = renderer->ActiveOgreWorld();
    s << "Viewport\n";
    s << Row("# of currently visible entities ", qulonglong(world ? world->VisibleEntities().size() : 0));
    s << Row("# of total batches rendered last frame ", batches);
    s << Row("# of total triangles rendered last frame ", renderedTriangles);
    // The divisor is at least 1, so a frame without batches gives 0 instead of a division by zero.
    // The division is whole-numbered: 90000 triangles in 600 batches give 150.
    s << Row("# of avg. triangles per batch ", renderedTriangles / std::max(batches, 1ul));
    s << "\n";

    // 4. The scene walk. Entities with a mesh give their Ogre entity; the
    // host's terrain holds no patch grid and it has no custom object
    // component, so those give none.
    std::set<Ogre::Mesh*> sceneMeshes;
    std::set<Ogre::Texture*> sceneTextures;
    // These totals grow once for each entity: a mesh of 500 triangles used by ten entities adds
    // 5000 here, but only 500 to the mesh totals further down.
    unsigned long sceneVertices = 0, sceneTriangles = 0, instances = 0;
    int meshEntities = 0, animated = 0;
    const Scene::EntityMap entities = scene->Entities();
    for (const EntityPtr& e : entities)
    {
        if (!e)
            continue;
        Ogre::Entity* ogreEntity = nullptr;
        // The component may exist before its Ogre entity does; such an entity is not counted as a
        // mesh entity or an instance.
        if (auto mesh = e->Component<EC_Mesh>())
            ogreEntity = mesh->OgreEntity();
        if (ogreEntity)
        {
            Ogre::Mesh* mesh = ogreEntity->getMesh().get();
            if (mesh)
            {
                sceneMeshes.insert(mesh);
                GetVerticesAndTrianglesFromMesh(mesh, sceneVertices, sceneTriangles);
            }
            // A fresh set for each entity, while the textures found through it go into the one set
            // for the whole scene.
            std::set<Ogre::Material*> materials;
            GetMaterialsFromEntity(ogreEntity, materials);
            GetTexturesFromMaterials(materials, sceneTextures);
            ++instances;
            ++meshEntities;
        }
        // Asked by type name, so the entity counts as animated merely by having the component,
        // whether or not an animation is playing.
        if (e->Component("EC_AnimationController"))
            ++animated;
    }
    s << "Scene\n";
    s << Row("# of entities in the scene ", qulonglong(entities.size()));
    s << Row("# of prims with geometry in the scene ", 0ull);
    s << Row("# of invisible prims in the scene ", 0ull);
    s << Row("# of mesh entities in the scene ", qulonglong(meshEntities));
    s << Row("# of animated entities in the scene ", qulonglong(animated));
    s << "\n";

    // 6. Meshes.
    const QList<Ogre::Mesh*> loadedMeshes = LoadedResources<Ogre::Mesh>(Ogre::MeshManager::getSingletonPtr());
    unsigned long meshVertices = 0, meshTriangles = 0;
    qulonglong sceneMeshBytes = 0, otherMeshBytes = 0;
    for (Ogre::Mesh* mesh : loadedMeshes)
    {
        GetVerticesAndTrianglesFromMesh(mesh, meshVertices, meshTriangles);
        // Bytes of loaded meshes outside the scene. The scene's own bytes are summed from its set
        // in the next loop, so no mesh is counted on both sides.
        if (!sceneMeshes.count(mesh))
            otherMeshBytes += mesh->getSize();
    }
    for (Ogre::Mesh* mesh : sceneMeshes)
        sceneMeshBytes += mesh->getSize();
    s << "Ogre Meshes\n";
    s << Row("# of loaded meshes ", qulonglong(loadedMeshes.size()));
    s << Row("# of unique meshes in scene ", qulonglong(sceneMeshes.size()));
    s << Row("# of mesh instances in scene ", instances);
    s << Row("# of vertices in the meshes ", meshVertices);
    s << Row("# of triangles in the meshes ", meshTriangles);
    s << Row("# of vertices in the scene ", sceneVertices);
    s << Row("# of triangles in the scene ", sceneTriangles);
    s << Row("# of avg. triangles in the scene per mesh ", sceneTriangles / std::max(instances, 1ul));
    s << Row("Total mesh data size ", QString("(%1 KBytes scene) + (%2 KBytes other)")
                                          .arg(sceneMeshBytes / 1024)
                                          .arg(otherMeshBytes / 1024));
    s << "\n";

    // 7. Textures, in size classes by their larger side.
    const QList<Ogre::Texture*> loadedTextures =
        LoadedResources<Ogre::Texture>(Ogre::TextureManager::getSingletonPtr());
    qulonglong sceneTextureBytes = 0, totalTextureBytes = 0, scenePixels = 0, totalPixels = 0;
    int sceneClass[5] = {0, 0, 0, 0, 0}, otherClass[5] = {0, 0, 0, 0, 0};
    // Gives the index shared by the two count arrays and classLabels, from 0 for the largest to 4
    // for the smallest; the three must keep the same order. A texture of 1024 by 512 has the
    // larger side 1024, which is not above 1024 but above 512, so it lands in class 2, "513 - 1024
    // px".
    auto sizeClass = [](Ogre::Texture* t) {
        const Ogre::uint32 side = std::max(t->getWidth(), t->getHeight());
        return side > 2048 ? 0 : side > 1024 ? 1 : side > 512 ? 2 : side > 256 ? 3 : 4;
    };
    for (Ogre::Texture* t : loadedTextures)
    {
        // Widened before multiplying: 65536 by 65536 would wrap to 0 in 32 bits.
        const qulonglong pixels = qulonglong(t->getWidth()) * t->getHeight();
        // The totals take in each loaded texture, those of the scene included, unlike the size
        // classes, where each texture is counted either as scene or as other.
        totalTextureBytes += t->getSize();
        totalPixels += pixels;
        if (sceneTextures.count(t))
        {
            sceneTextureBytes += t->getSize();
            scenePixels += pixels;
            ++sceneClass[sizeClass(t)];
        }
        else
            ++otherClass[sizeClass(t)];
    }
    s << "Ogre Textures\n";
    s << Row("# of loaded textures ", qulonglong(loadedTextures.size()));
    s << Row("Texture data size in scene ", QString::number(sceneTextureBytes / 1024) + " KBytes");
    s << Row("Texture data size total ", QString::number(totalTextureBytes / 1024) + " KBytes");
    // Data size over pixel count: 2097152 bytes for 1048576 pixels give 2. Compressed textures can
    // fall below 1. The lower bound of 1 pixel gives 0 rather than an undefined result when no
    // texture is loaded.
    s << Row("Average. bytes/pixel ",
             QString("(%1 scene) / (%2 total)")
                 .arg(FloorTwoDecimals(double(sceneTextureBytes) / double(std::max(scenePixels, 1ull))))
                 .arg(FloorTwoDecimals(double(totalTextureBytes) / double(std::max(totalPixels, 1ull)))));
    s << Row("Texture dimensions ", QString());
    const char* const classLabels[5] = {"> 2048 px ", "1025 - 2048 px ", "513 - 1024 px ", "257 - 512 px ",
                                        "<= 256 px "};
    for (int i = 0; i < 5; ++i)
        s << QString("    %1").arg(QString(classLabels[i]), -44)
          << QString("(%1 scene) + (%2 other)").arg(sceneClass[i]).arg(otherClass[i]) << "\n";
    s << "\n";

    // 8. Materials and shaders; 9. skeletons.
    int vertexPrograms = 0, fragmentPrograms = 0;
    for (Ogre::HighLevelGpuProgram* p :
         LoadedResources<Ogre::HighLevelGpuProgram>(Ogre::HighLevelGpuProgramManager::getSingletonPtr()))
    {
        // Programs of other kinds, such as geometry programs, are in neither count.
        if (p->getType() == Ogre::GPT_VERTEX_PROGRAM)
            ++vertexPrograms;
        else if (p->getType() == Ogre::GPT_FRAGMENT_PROGRAM)
            ++fragmentPrograms;
    }
    s << "Ogre Materials\n";
    Ogre::MaterialManager* materials = Ogre::MaterialManager::getSingletonPtr();
    // Only loaded materials are counted, so the number can be lower than the Materials line of the
    // resource section, which counts all known ones.
    s << Row("# of materials total ", qulonglong(materials ? GetNumResources(*materials) : 0));
    s << Row("# of vertex shaders total ", qulonglong(vertexPrograms));
    s << Row("# of pixel shaders total ", qulonglong(fragmentPrograms));
    s << "\n";
    s << "Ogre Skeletons\n";
    Ogre::SkeletonManager* skeletons = Ogre::SkeletonManager::getSingletonPtr();
    s << Row("# of loaded skeletons ", qulonglong(skeletons ? GetNumResources(*skeletons) : 0));
}

// The watchdog

void TravikReporter::Reset()
{
    renderingNotified = false;
    networkNotified = false;
    updateAccumulator = 0.f;
    lowFrameRateCount = 0;
    highLatencyCount = 0;
}

// The switches take effect at the next update. Runs of bad checks already counted are kept, and a
// null pointer changes nothing.
void TravikReporter::OnSettingsApplied(const ClientSettings* settings)
{
    if (!settings)
        return;
    detectRenderingPerformance = settings->detectRenderingPerformance;
    detectNetworkPerformance = settings->detectNetworkPerformance;
}

// Starts the watch on connect and stops it on disconnect. When both kinds of detection are off at
// connect, the update signal is left unconnected, so idle sessions cost nothing per frame.
void TravikReporter::OnConnectionStateChanged(bool connected)
{
    FrameAPI* frame = framework ? framework->Frame() : nullptr;
    if (connected && (detectRenderingPerformance || detectNetworkPerformance))
    {
        Reset();
        // The first measurement covers the first second of the connection.
        lastMeasurementTick = tick ? tick() : 0;
        // Drops the frames counted before the connection. Otherwise they would be divided by the
        // first short measuring time and make the rate look far too high.
        if (framework && framework->GetProfiler())
            if (ProfilerNode* node = framework->GetProfiler()->FindBlockByName(cFrameBlock))
                ClearCustomPeriod(node);
        // Unique, because a repeated connected report would otherwise attach the slot twice and
        // each frame's time would be added twice.
        if (frame)
            connect(frame, &FrameAPI::Updated, this, &TravikReporter::OnUpdate, Qt::UniqueConnection);
    }
    else if (frame)
        disconnect(frame, &FrameAPI::Updated, this, &TravikReporter::OnUpdate);
    if (!connected)
    {
        // Keeps the details of the last server out of reports made afterwards and out of the next
        // session.
        loginUrl = QUrl();
        server = Orvanite::Server();
    }
}

// Adds up frame times in seconds and checks when a full second is reached: with frames of 0.25 s,
// at every fourth one.
void TravikReporter::OnUpdate(float frametime)
{
    if (!detectRenderingPerformance && !detectNetworkPerformance)
        return;
    updateAccumulator += frametime;
    if (updateAccumulator < 1.0f)
        return;
    // The part beyond one second is dropped, so the gap between checks varies a little. Check()
    // therefore measures real time by the clock instead of assuming one second.
    updateAccumulator = 0.f;
    Check();
}

void TravikReporter::Check()
{
    // While assets load the frame rate and the round trip say nothing: the
    // second is not counted.
    if (services.pendingTransfers && services.pendingTransfers() > 0)
        return;

    // After its notice this half stays silent until Reset(). Seconds skipped above for transfers
    // leave the clock mark and frame count alone, so the next measurement averages over the whole
    // longer stretch.
    if (detectRenderingPerformance && !renderingNotified)
    {
        // An inactive application draws at a reduced rate, which says nothing about the computer.
        // Both runs start again, and the return skips the latency check for this second too.
        if (framework && framework->App() && !framework->App()->IsActive())
        {
            lowFrameRateCount = 0;
            highLatencyCount = 0;
            return;
        }
        auto* stats = framework ? framework->GetModule<DebugStatsModule>() : nullptr;
        // While the profiler window is visible the frame rate is not judged; the run of bad checks
        // stays as it was.
        const bool profilerShown = stats && stats->ProfilerWindow() && stats->ProfilerWindow()->isVisible();
        const kNet::tick_t now = tick ? tick() : 0;
        ProfilerNode* node = framework && framework->GetProfiler()
                                 ? framework->GetProfiler()->FindBlockByName(cFrameBlock)
                                 : nullptr;
        // Two checks within one clock tick measure nothing.
        if (!profilerShown && now > lastMeasurementTick)
        {
            // Ticks to milliseconds: 2000000 ticks at 1000000 per second are 2000 ms. With 40
            // frames counted in that time the rate is 20, a bad check. The test above guarantees
            // that the elapsed time is not zero.
            const double elapsedMs = double(now - lastMeasurementTick) * 1000.0 / double(ticksPerSec);
            lastMeasurementTick = now;
            if (node)
            {
                // At least one frame is assumed, so a period without any recorded call gives a
                // very low rate and not zero.
                const double frames = double(std::max<quint64>(node->numCallsCustom, 1));
                const double fps = frames * 1000.0 / elapsedMs;
                if (fps < cLowFrameRate)
                {
                    // The checks must be bad in a row: 59 bad ones and a good one start again from
                    // 0.
                    if (++lowFrameRateCount >= cBadChecksForNotice)
                    {
                        // Set before the notice is shown and whether or not it can be shown, so it
                        // is tried only once per connection.
                        renderingNotified = true;
                        ShowRenderingNotice();
                    }
                }
                else
                    lowFrameRateCount = 0;
                // Starts the next period. It belongs with the new clock mark above: frames and
                // elapsed time must cover the same stretch for the rate to be right.
                ClearCustomPeriod(node);
            }
        }
    }

    if (detectNetworkPerformance && !networkNotified)
    {
        kNet::MessageConnection* c = connectionSource ? connectionSource() : nullptr;
        // Without a live connection there is nothing to judge; the run of bad checks is neither
        // raised nor cleared.
        if (!c || !c->GetSocket())
            return;
        if (c->RoundTripTime() >= cHighLatencyMs)
        {
            if (++highLatencyCount >= cBadChecksForNotice)
            {
                networkNotified = true;
                ShowNetworkNotice();
            }
        }
        else
            highLatencyCount = 0;
    }
}

// Shows the warning with a button for the explanation, and a second one to lower the graphics mode
// when there is a lower mode to offer.
void TravikReporter::ShowRenderingNotice()
{
    if (!services.notifications)
        return;
    TravikNotificationWidget* notice = services.notifications->ShowNotification(
        "Travik seems to be suffering from poor rendering performance", cGaugeIcon);
    if (!notice)
        return;
    notice->SetWarningTheme();
    connect(notice->AddButton(false, "What does this mean?"), SIGNAL(clicked()), this,
            SLOT(OnShowRenderingPerformanceInfo()));
    if (!services.settings)
        return;
    QString target;
    // Names the mode one step below the current one. Any mode other than these three returns here,
    // so the notice then keeps only its explanation button.
    switch (services.settings->CurrentSettings().graphicsMode)
    {
    case ClientSettings::GraphicsUltra: target = " to High detail"; break;
    case ClientSettings::GraphicsHigh: target = " to Medium detail"; break;
    case ClientSettings::GraphicsMedium: target = " to Low detail"; break;
    default: return;
    }
    connect(notice->AddButton(true, "Downgrade rendering" + target), SIGNAL(clicked()), services.settings,
            SLOT(DowngradeGraphicsMode()));
}

// Offers the explanation alone: unlike the rendering notice there is no setting to lower.
void TravikReporter::ShowNetworkNotice()
{
    if (!services.notifications)
        return;
    TravikNotificationWidget* notice = services.notifications->ShowNotification(
        "Travik seems to be suffering from poor network performance", cGaugeIcon);
    if (!notice)
        return;
    notice->SetWarningTheme();
    connect(notice->AddButton(false, "What does this mean?"), SIGNAL(clicked()), this,
            SLOT(OnShowNetworkPerformanceInfo()));
}

namespace
{
    /// Our own fixed explanation, shown as the rich text it is.
    void ShowExplanation(TravikNotifications* notifications, const QString& text)
    {
        if (!notifications)
            return;
        if (QMessageBox* box = notifications->ShowSplashDialog(text))
        {
            // The format is set first and the text then given again, so its tags are read as rich
            // text whatever format the dialog was created with.
            box->setTextFormat(Qt::RichText);
            box->setText(text);
            box->setFont(QFont("Arial", 12));
        }
    }
}

void TravikReporter::OnShowRenderingPerformanceInfo()
{
    QString text = "<b>What can cause poor rendering performance?</b><ul>"
                   "<li>Your CPU and/or graphics card cannot handle the world you are currently in.</li>"
                   "<li>The current world might have too heavy 3D assets and/or scripts for your computer.</li></ul>"
                   "<b>What can this problem cause?</b><ul>"
                   "<li>All rendering/movement can become choppy and can cause the whole application to be "
                   "unresponsive.</li>"
                   "<li>Voice chat can have problems playing incoming audio and sending your audio at a steady rate. "
                   "Expect choppy audio playback.</li></ul>"
                   "<b>How can I resolve these problems?</b><ul>"
                   "<li>You should try downgrading your graphics settings from <b>Session > Settings</b>.</li>"
                   "<li>You can contact the world administrators and let them know about your problem.</li></ul>";
    // The section on the profiler and build tools is for users above the basic permission level.
    // Without a user service it is left out.
    if (services.user && services.user->PermissionLevel() > Orvanite::Basic)
        text += "<b>What can I do as a world author?</b><ul>"
                "<li>You can inspect real time performance information with our built in profiler from <b>Tools > "
                "Profiler</b> to try to find out the cause.</li>"
                "<li>Please see our build tools for the <b>Scene Optimizer</b> that can optimize your worlds 3D "
                "assets.</li></ul>";
    ShowExplanation(services.notifications, text);
}

void TravikReporter::OnShowNetworkPerformanceInfo()
{
    ShowExplanation(services.notifications,
                    "<b>What can cause poor network performance?</b><ul>"
                    "<li>Your network connection cannot handle the traffic that is produced by the world you are "
                    "currently in.</li>"
                    "<li>Your network connection has high latency.</li>"
                    "<li>You are on a unstable 3G/4G/WLAN network that is cutting your connection.</li></ul>"
                    "<b>What can this problem cause?</b><ul>"
                    "<li>All real time object movement can become choppy and can cause the whole application to be "
                    "unresponsive.</li></ul>"
                    "<b>How can I resolve these problems?</b><ul><li>There is very little Travik can do to help "
                    "with this. You should try to get to a better network connection or contact your ISP.</li></ul>");
}
