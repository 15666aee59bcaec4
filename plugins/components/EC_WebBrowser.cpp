/*
 * Shows a web page on one submesh of an entity's mesh. A helper program draws the page into a
 * shared memory segment and reports changed rectangles over a local socket; these are copied from
 * the segment into the surface's texture. InitBrowser() claims a port, opens the segment and
 * starts the program, and OnIpcConnected() then sends the size and the address. Mouse hits found
 * by a ray cast become page pixels and go back over the same socket, as do key events. In shared
 * browsing one client sends its actions to the server, whose copy of the component passes them to
 * the other clients.
 */
#include "EC_WebBrowser.h"

#include "Application.h"
#include "Client.h"
#include "DariziLogicModule.h"
#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "Entity.h"
#include "Framework.h"
#include "InputAPI.h"
#include "LoggingFunctions.h"
#include "OgreWorld.h"
#include "Profiler.h"
#include "Renderer.h"
#include "Scene.h"
#include "Server.h"
#include "SurfaceAddress.h"
#include "SurfaceUpload.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UserConnection.h"

#include "kNet/DataSerializer.h"
#include "kNet/MessageConnection.h"

#include <OgreTexture.h>
#include <OgreTextureManager.h>

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QtEndian>
#include <QDir>

#include <algorithm>
#include <cmath>

using namespace BrowserProtocol;
using namespace ECWebBrowserNetwork;

namespace
{
/// The world server's one listener for the surfaces' messages 500 to 502:
/// each goes to the surface its body names (its first fields, entity and
/// component id), so a message costs the same however many surfaces the
/// server holds.
class WebSurfaceRelay : public QObject
{
public:
    // Gives the server's relay, making it at the first call, so that every surface of one server
    // shares it. The class has no Q_OBJECT and so no meta type to search by: it is found as a
    // plain QObject by name and cast. No other direct child of the server may therefore carry that
    // name.
    static WebSurfaceRelay* Of(DariziLogic::Server* server)
    {
        if (QObject* found = server->findChild<QObject*>(ObjectName, Qt::FindDirectChildrenOnly))
            return static_cast<WebSurfaceRelay*>(found);
        return new WebSurfaceRelay(server);
    }
    void Add(EC_WebBrowser* surface)
    {
        // A set, because OnRelayHook() may add the same surface again when its parent entity is
        // set anew. The index is marked even then, since the entity id in the key may have
        // changed.
        surfaces_.insert(surface);
        dirty_ = true;
    }
    void Remove(EC_WebBrowser* surface)
    {
        // Has to run before the surface is destroyed, as the relay holds plain pointers. The index
        // may keep the old pointer for a while, but it is made again before the next lookup.
        surfaces_.remove(surface);
        dirty_ = true;
    }

private:
    static constexpr const char* ObjectName = "WebSurfaceRelay";
    explicit WebSurfaceRelay(DariziLogic::Server* server) : QObject(server)
    {
        setObjectName(ObjectName);
        connect(server, &DariziLogic::Server::MessageReceived, this, &WebSurfaceRelay::Dispatch);
    }
    // The entity id fills the upper 32 bits and the component id the lower: entity 2 with
    // component 5 gives 0x0000000200000005, so two different pairs never share a key.
    static quint64 Key(u32 entityId, u32 componentId) { return (quint64(entityId) << 32) | componentId; }
    void Dispatch(UserConnection* connection, kNet::packet_id_t packetId, kNet::message_id_t messageId, const char* data,
                  size_t numBytes)
    {
        // The range test needs the three message ids to be consecutive. The 8 bytes are the two
        // 32-bit ids read below; a shorter body would be read past its end.
        if (messageId < MsgMouseMove::messageID || messageId > MsgBrowserAction::messageID || numBytes < 8)
            return;
        // Ids change only as surfaces come and go (a component's id is its
        // entity's to give once): the index is made again after that.
        if (dirty_)
        {
            index_.clear();
            // A surface without a parent entity has no entity id to be named by, so it stays out
            // of the index until it is added again.
            for (EC_WebBrowser* s : surfaces_)
                if (s->ParentEntity())
                    index_.insert(Key(s->ParentEntity()->Id(), s->Id()), s);
            dirty_ = false;
        }
        // Both ids stand little-endian in the body, whatever the machine's own order is. An
        // unknown key gives null and the message is dropped.
        const EC_WebBrowser* named = index_.value(Key(qFromLittleEndian<quint32>(data), qFromLittleEndian<quint32>(data + 4)));
        // The surface checks the rest (sender, ids, body) itself.
        if (named && surfaces_.contains(const_cast<EC_WebBrowser*>(named)))
            const_cast<EC_WebBrowser*>(named)->OnServerMessageReceived(connection, packetId, messageId, data, numBytes);
    }

    QSet<EC_WebBrowser*> surfaces_;
    // Derived from surfaces_ and to be used only while dirty_ is false.
    QHash<quint64, EC_WebBrowser*> index_;
    bool dirty_ = false;
};
}

namespace
{
    // One range for all surfaces of the process; it is read at each search for a port.
    int firstPort = EC_WebBrowser::FirstIpcPort;
    int lastPort = EC_WebBrowser::LastIpcPort;

    SurfaceKind WebKind()
    {
        SurfaceKind k;
        k.logPrefix = "[EC_WebBrowser]: ";
        k.texturePrefix = "EC_WebBrowser_texture_";
        k.materialPrefix = "EC_WebBrowser_material_";
        k.placeholderRef = "Ogre Media:EC_WebBrowser.material";
        k.distanceBlock = "EC_WebBrowser_DistanceToCamera";
        // Four bytes a pixel, which the segment's size of width * height * 4 relies on.
        k.pixelFormat = Ogre::PF_A8R8G8B8;
        k.reach = 30;
        k.inViewWithoutWorld = true;
        return k;
    }
}

EC_WebBrowser::EC_WebBrowser(Scene* scene)
    : SubmeshSurface(scene, WebKind()),
    enabled(this, "enabled", "Enabled", true),
    url(this, "url", "URL", QString()),
    size(this, "size", "Size", QPoint(1024, 1024)),
    renderTarget(this, "renderTarget", "Target Entity", EntityReference()),
    renderSubmeshIndex(this, "renderSubmeshIndex", "Target Submesh", 0),
    illuminating(this, "illuminating", "Illuminating", true),
    mouseInput(this, "mouseInput", "3D Mouse Input", true),
    keyboardInput(this, "keyboardInput", "3D Keyboard Input", true),
    synchronizedClient(this, "synchronizedClient", "Synchronized Client", -1)
{
    BindAttributes(&enabled, &renderTarget, &renderSubmeshIndex, &illuminating);
    // A surface can be listed at the relay only once it has an entity, whose id is half of its
    // key.
    connect(this, &IComponent::ParentEntitySet, this, &EC_WebBrowser::OnRelayHook);
    connect(&link_, &HelperLink::Connected, this, &EC_WebBrowser::OnIpcConnected);
    connect(&link_, &HelperLink::DataReceived, this, &EC_WebBrowser::OnIpcData);
    connect(&link_, &HelperLink::SocketError, this, &EC_WebBrowser::OnIpcSocketError);
    connect(&link_, &HelperLink::ConnectGaveUp, this, &EC_WebBrowser::OnIpcConnectGaveUp);
    connect(&link_, &HelperLink::ProcessFailed, this, &EC_WebBrowser::OnIpcProcessError);
    connect(&link_, &HelperLink::ProcessEnded, this, &EC_WebBrowser::OnIpcProcessEnded);
    connect(&link_, &HelperLink::MemoryExceeded, this, &EC_WebBrowser::OnIpcMemoryExceeded);
}

EC_WebBrowser::~EC_WebBrowser()
{
    // The relay must forget this object first, or it would hand messages to a destroyed surface.
    // relay_ is unset where no server was found, as on a plain client.
    if (relay_)
        static_cast<WebSurfaceRelay*>(relay_.data())->Remove(this);
    // The program is asked to end and waited for at most 100 ms.
    ResetBrowser(true);
    Reset(true);
}

// The size to use for buffers, messages and pixel positions, instead of the raw attribute: a side
// of 0 counts as MinPageSide, one that is too large as MaxTextureSide.
QSize EC_WebBrowser::PageSize() const
{
    const QPoint s = size.Get();
    return QSize(std::clamp(s.x(), int(MinPageSide), int(MaxTextureSide)),
                 std::clamp(s.y(), int(MinPageSide), int(MaxTextureSide)));
}

// The key contains the page size as well as the port, so a new size gives a new key.
// ResizeBrowser() uses this to tell that it needs another segment.
QString EC_WebBrowser::IpcId(quint16 port) const
{
    const QSize page = PageSize();
    return BrowserProtocol::IpcId(port, page.width(), page.height());
}

void EC_WebBrowser::SetIpcPortRange(int first, int last)
{
    firstPort = std::clamp(first, int(FirstIpcPort), int(LastIpcPort));
    // Clamped against the new firstPort, so the range always holds at least one port: a last below
    // first leaves just firstPort. Surfaces already running keep their ports.
    lastPort = std::clamp(last, firstPort, int(LastIpcPort));
}

// The lowest usable port at or after from, or 0 if there is none or the component is not in a
// scene. A port held by another surface of the scene is passed over whatever the system says about
// it.
quint16 EC_WebBrowser::FreeIpcPort(int from) const
{
    Entity* parent = ParentEntity();
    Scene* scene = ParentScene();
    if (!parent || !scene)
        return 0;
    QSet<quint16> held;
    for (const EntityPtr& e : scene->Entities())
        for (const ComponentPtr& c : e->Components())
            if (auto* web = dynamic_cast<EC_WebBrowser*>(c.get()))
                if (web != this && web->IpcPort())
                    held.insert(web->IpcPort());
    // The counter is an int because a quint16 would wrap from 65535 to 0 and never exceed a last
    // port of 65535.
    for (int port = std::max(from, firstPort); port <= lastPort; ++port)
        if (!held.contains(quint16(port)) && !HelperLink::PortTakenBySystem(quint16(port)))
            return quint16(port);
    return 0;
}

QPoint EC_WebBrowser::PagePixel(const QSize& page, float u, float v)
{
    return QPoint(int(std::trunc(float(page.width()) * u)), int(std::trunc(float(page.height()) * v)));
}

// Null without a framework or without the module. DariziClient() and DariziServer() pass the null
// on, so their callers have to test the result.
DariziLogic::DariziLogicModule* EC_WebBrowser::DariziLogic() const
{
    return framework_ ? framework_->GetModule<DariziLogic::DariziLogicModule>() : nullptr;
}

DariziLogic::Client* EC_WebBrowser::DariziClient() const
{
    DariziLogic::DariziLogicModule* logic = DariziLogic();
    return logic ? logic->GetClient() : nullptr;
}

DariziLogic::Server* EC_WebBrowser::DariziServer() const
{
    DariziLogic::DariziLogicModule* logic = DariziLogic();
    return logic ? logic->GetServer() : nullptr;
}

void EC_WebBrowser::AttributesChanged()
{
    if (size.ValueChanged())
    {
        const QSize page = PageSize();
        const bool outside = page.width() != size.Get().x() || page.height() != size.Get().y();
        if (outside && !sizeWarned_)
            LogWarning(Kind().logPrefix + QString("Size %1 x %2 is outside %3..%4; using %5 x %6.")
                       .arg(size.Get().x()).arg(size.Get().y()).arg(int(MinPageSide)).arg(int(MaxTextureSide))
                       .arg(page.width()).arg(page.height()));
        // Stays set once raised, so a surface warns about its size a single time, however often
        // the attribute changes.
        sizeWarned_ = sizeWarned_ || outside;
    }
    if (!CommonAttributesChanged())
        return;
    if (enabled.ValueChanged())
        ApplyMaterial(true);
    if (renderTarget.ValueChanged() || renderSubmeshIndex.ValueChanged())
        ApplyMaterial(false);
    // If a notice was up, the program is started again and no LoadUrl() is needed here:
    // OnIpcConnected() loads the attribute's address as soon as the new program answers.
    if (url.ValueChanged())
    {
        // A page stopped for its memory: another address is tried afresh.
        if (ClearNotice() && HasRunPermission())
            StartHelper();
        else
            LoadUrl(url.Get());
    }
    if (size.ValueChanged())
    {
        const QPoint s = size.Get();
        // Only sides that are too small are written back. One that is too large keeps its value in
        // the attribute, and PageSize() limits it at each use.
        if (s.x() < MinPageSide || s.y() < MinPageSide)
            // Raised quietly: no second notice, nothing replicated.
            size.Set(QPoint(std::max(s.x(), int(MinPageSide)), std::max(s.y(), int(MinPageSide))),
                     AttributeChange::Disconnected);
        const QSize page = PageSize();
        // The segment is changed before the texture, so that a repaint through TextureResized()
        // reads a buffer laid out for the new size.
        ResizeBrowser(page.width(), page.height());
        ResizeTexture(page.width(), page.height(), false);
    }
    if (mouseInput.ValueChanged() || keyboardInput.ValueChanged())
        CheckInput();
    // A surface that is not replicated never takes part in shared browsing.
    if (synchronizedClient.ValueChanged() && IsReplicated())
        ChooseSynchronizedClient();
}

void EC_WebBrowser::TextureResized(bool repaint)
{
    if (repaint)
    {
        // Fills the new texture from what the segment holds now, without waiting for the program.
        // The rectangle covers the whole page, the one form OnIpcPaint() accepts even out of
        // range; Invalidate() then asks for a fresh picture.
        const QSize page = PageSize();
        OnIpcPaint(QList<QRect>() << QRect(0, 0, page.width(), page.height()));
    }
    Invalidate();
}

void EC_WebBrowser::StartHelper()
{
    // Calling this again while the program runs starts no second one, as InitBrowser() returns
    // when the link has a process or a socket.
    InitRendering();
    InitBrowser();
    CheckInput();
}

void EC_WebBrowser::StopHelper()
{
    // The program is not waited for here, unlike in the destructor.
    ResetBrowser(false);
    ResetInput();
}

// --- The program and its channel ---

void EC_WebBrowser::InitBrowser()
{
    if (IsHeadless() || !HasRunPermission() || link_.HasProcess() || link_.HasSocket())
        return;
    // A free port that no surface of another process has claimed either.
    quint16 port = FreeIpcPort();
    // Another process may claim the port between the search and the claim. Each lost claim moves
    // the search one port up, so the loop ends with a claimed port or with 0.
    while (port && !portClaim_.Claim(port))
        port = FreeIpcPort(port + 1);
    if (!port)
    {
        LogError(Kind().logPrefix + "Cannot start a browser no free ports for TravikWebBrowser process!");
        return;
    }
    const QSize page = PageSize();
    // For the default 1024 x 1024 page this is 4,194,304 bytes.
    const int bytes = page.width() * page.height() * 4;
    // Opened before the program is started, because the program is told the segment's key on its
    // command line.
    const HelperSegment::Result opened = segment_.Open(IpcId(port), bytes);
    if (opened != HelperSegment::Ready)
    {
        const QString why = opened == HelperSegment::TooSmall
                                ? QString("an existing segment of the key is smaller than that")
                                : segment_.ErrorString();
        LogError(Kind().logPrefix + "Failed to create required memory block of size: " + QString::number(bytes) +
                 " Error: " + why);
        // Without this the port would stay claimed although no program uses it, and other surfaces
        // would have to pass over it.
        portClaim_.Release();
        return;
    }
    QStringList args = {"--port", QString::number(port), "--id", segment_.Key(), "--pid",
                        QString::number(QCoreApplication::applicationPid())};
    const bool debug = IsLogChannelEnabled(LogChannel::Debug);
    if (debug)
        args << "--debug";
    // A new reader, so that half a message or a failure left from an earlier connection does not
    // spoil the new one.
    reader_ = BrowserProtocol::Reader(Side::Component);
    link_.SetMemoryLimitMiB(HelperLimits::FromSettings(framework_).browserMemoryMiB);
    const QString program = QDir::fromNativeSeparators(Application::InstallationDirectory()) + ProgramName();
    // This only sets things going: size and address follow in OnIpcConnected(), and failures come
    // back through the link's other signals.
    link_.Start(program, args, port, TokenEnvironmentVariable, debug);
}

void EC_WebBrowser::ResetBrowser(bool waitForExit)
{
    // Read before Stop(), which changes the answer. BrowserClosed is sent only if there was a
    // program or a socket, so resetting an idle surface is silent.
    const bool had = link_.HasProcess() || link_.HasSocket();
    // The program ended by us never detaches: the segment is released after it.
    const QString key = segment_.Key();
    // The function gets its own copy of the key and no pointer to this object, since the segment
    // is detached right below and the component may be gone by the time it runs.
    link_.Stop(waitForExit, [key]() { HelperSegment::Release(key); });
    segment_.Detach();
    portClaim_.Release();
    // Otherwise a restarted surface would take a followed address for the page it already shows
    // and not load it.
    currentUrl_.clear();
    if (had)
        emit BrowserClosed(this);
}

void EC_WebBrowser::SendToPage(const QByteArray& message)
{
    link_.Send(message);
}

void EC_WebBrowser::LoadUrl(QString address)
{
    address = address.trimmed();
    // Whatever names the page (the world's attribute, another client's
    // navigation), the surface loads web pages only; anything else leaves
    // it blank.
    if (!address.isEmpty() && address != "about:blank" && !SurfaceAddress::IsWebPage(address))
    {
        // The same refused address is reported once, not at each new attempt; an accepted address
        // clears the memory. Only its first 200 characters go into the log.
        if (address != refusedUrl_)
            LogWarning(Kind().logPrefix + QString("Refused web page address '%1': a web surface loads %2.")
                                              .arg(address.left(200), SurfaceAddress::WebPageRule));
        refusedUrl_ = address;
        address = "about:blank";
    }
    else
        refusedUrl_.clear();
    // Nothing is queued without a connection. The attribute's address is loaded on connecting
    // anyway, but one from another client's navigation is lost.
    if (!link_.HasSocket())
        return;
    SendToPage(UrlMessage(address).Serialize());
}

void EC_WebBrowser::Invalidate(int, int)
{
    if (!link_.HasSocket())
        return;
    TypedMessage m;
    m.type = TypeInvalidate;
    SendToPage(m.Serialize());
}

void EC_WebBrowser::ResizeBrowser(int width, int height)
{
    if (!link_.HasSocket())
        return;
    const QString key = IpcId(link_.Port());
    // Right after the start the segment already fits, so only the message is sent. After a change
    // of size the key differs and a new segment is opened.
    if (key != segment_.Key() || !segment_.IsAttached())
    {
        const int bytes = width * height * 4;
        // All bytes 0xFF are opaque white pixels, which is what a copy taken before the program's
        // first paint shows.
        if (segment_.Open(key, bytes) != HelperSegment::Ready || !segment_.Fill(char(0xFF), bytes))
        {
            LogError(Kind().logPrefix + "Failed to attach to resized IPC memory.");
            FailAndReset();
            return;
        }
    }
    ResizeMessage m;
    m.width = width;
    m.height = height;
    // Sent last, so that the program hears of the new size only when the segment for it exists.
    SendToPage(m.Serialize());
}

void EC_WebBrowser::OnIpcConnected()
{
    emit BrowserCreated(this);
    const QSize page = PageSize();
    // The size goes before the address, so the page starts loading with its size already sent.
    ResizeBrowser(page.width(), page.height());
    LoadUrl(url.Get());
}

void EC_WebBrowser::OnIpcData(const QByteArray& bytes)
{
    // Bytes come in pieces of any length; the reader hands out the messages that are complete and
    // keeps the rest for the next call.
    for (const Message& m : reader_.Append(bytes))
    {
        HandleMessage(m);
        // Handling a message emits signals, and their receivers may close the surface. The
        // remaining messages then belong to a dead connection and are dropped.
        if (!link_.HasSocket())
            return;
    }
    // Checked after the loop, so whole messages that came before the broken one still take effect.
    if (reader_.Failed())
    {
        LogError(Kind().logPrefix + "TravikWebBrowser broke the channel's limits; the browser is closed.");
        FailAndReset();
    }
}

void EC_WebBrowser::HandleMessage(const Message& m)
{
    switch (m.type)
    {
    case TypeLoadStart:
    {
        const QString text = m.text.Text();
        // Trimmed because OnClientMessageReceived() compares it with a trimmed address; the signal
        // gets the text as it came.
        currentUrl_ = text.trimmed();
        emit LoadStarted(this, text);
        // The synchronised client reports each load the program starts, whether it came from the
        // attribute or from a link in the page, so the followers move along.
        if (isSynchronizedClient_)
            SendBrowserAction(BrowserActionLoadUrl, HelperChannel::UpToNul(m.text.text));
        break;
    }
    case TypeLoadEnd:
        emit LoadCompleted(this, m.text.Text());
        break;
    case TypeDirtyRects:
        OnIpcPaint(m.dirtyRects.rects);
        break;
    default:
        break;
    }
}

void EC_WebBrowser::OnIpcSocketError(QAbstractSocket::SocketError error, int attemptsLeft)
{
    LogDebug(Kind().logPrefix + "An error occured while connecting to TravikWebBrowser process: " +
             HelperLink::SocketErrorName(error) + ".");
    // Announces a retry only while one is left; the end of the attempts is handled in
    // OnIpcConnectGaveUp().
    if (link_.IsProcessRunning() && !link_.IsConnected() && attemptsLeft > 0)
        LogDebug(Kind().logPrefix + "Retrying connection in " + QString::number(link_.RetryIntervalMs()) +
                 "ms, number of retries left: " + QString::number(attemptsLeft) + ".");
}

void EC_WebBrowser::OnIpcConnectGaveUp(QAbstractSocket::SocketError error)
{
    LogError(Kind().logPrefix + "Unable to connect to TravikWebBrowser process after " +
             QString::number(HelperLink::DefaultConnectAttempts) + " retries: " + HelperLink::SocketErrorName(error) +
             ".");
    FailAndReset();
}

void EC_WebBrowser::OnIpcProcessError(QProcess::ProcessError error)
{
    const QString name = HelperLink::ProcessErrorName(error);
    if (name.isEmpty())
        return;
    LogError(Kind().logPrefix + "OnIpcProcessError: " + name);
    // These errors mean that the program is not usable. Others, such as a read or write error or a
    // timeout, are only logged and the surface goes on.
    if (error == QProcess::FailedToStart || error == QProcess::Crashed || error == QProcess::UnknownError)
        FailAndReset();
}

void EC_WebBrowser::OnIpcProcessEnded(int exitCode, QProcess::ExitStatus)
{
    // The program ended on its own (its port was taken, its parent check,
    // a lost connection): the surface is started again on a later grant.
    LogWarning(Kind().logPrefix + "TravikWebBrowser exited with code " + QString::number(exitCode) + ".");
    FailAndReset();
}

void EC_WebBrowser::OnIpcMemoryExceeded(qint64 residentMiB, int limitMiB)
{
    LogWarning(Kind().logPrefix + QString("TravikWebBrowser used %1 MiB, more than its limit of %2 MiB; the page "
                                          "was stopped.").arg(residentMiB).arg(limitMiB));
    // A notice takes the page's place instead of a plain reset; it stays until a new address
    // clears it in AttributesChanged().
    StopWithNotice(MemoryNotice());
}

// --- Pixels ---

void EC_WebBrowser::OnIpcPaint(QList<QRect> dirtyRects)
{
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "Halvo_Cef_IPC_Paint");
    if (!IsInView() || !link_.HasProcess() || !segment_.IsAttached() || IsHeadless())
        return;
    // Without a texture (the windowless render system) nothing is copied.
    if (RenderTextureName().empty() ||
        !Ogre::TextureManager::getSingleton().resourceExists(RenderTextureName(), Ogre::RGN_AUTODETECT))
        return;
    const QSize page = PageSize();
    // Out of range, small updates are skipped and only a picture of the whole page gets through:
    // on a 1024 x 1024 page the single rectangle (0, 0, 1024, 1024) passes, while one of 1024 x
    // 1023 does not.
    if (!IsInDistance() &&
        !(dirtyRects.size() == 1 && dirtyRects.first() == QRect(0, 0, page.width(), page.height())))
        return;
    QList<QRect> rects;
    QList<QByteArray> buffers;
    // The pixels are copied out of the segment first and uploaded from the copies, since the
    // program can go on writing into the shared memory meanwhile.
    if (!segment_.CopyRects(dirtyRects, page.width(), page.height(), &rects, &buffers))
    {
        LogError("[CefClient]: Failed to prepare dirty rect data for texture blitting!");
        return;
    }
    if (!buffers.isEmpty())
        BlitToTexture(rects, buffers);
}

void EC_WebBrowser::BlitToTexture(const QList<QRect>& rects, const QList<QByteArray>& buffers)
{
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "EC_WebBrowser_BlitToTexture");
    if (RenderTextureName().empty())
        return;
    Ogre::TexturePtr texture =
        Ogre::TextureManager::getSingleton().getByName(RenderTextureName(), Ogre::RGN_AUTODETECT);
    if (!texture)
        return;
    const float factor = ActualTextureScale(0, 0);
    // Affects only the measurement: the block below gets the profiler just when the texture and
    // the page differ in size. Upload() is given the factor in either case.
    const bool scaled = QSize(int(texture->getWidth()), int(texture->getHeight())) != PageSize();
    ProfilerBlock scaling(scaled && framework_ ? framework_->GetProfiler() : nullptr, "EC_WebBrowser_ScaleToTexture");
    if (SurfaceUpload::Upload(texture.get(), PageSize(), factor, rects, buffers) > 0)
        ++paintsUploaded_;
}

// --- Input ---

void EC_WebBrowser::CheckInput()
{
    // One input context serves both mouse and keyboard, so it is kept while either is wanted; each
    // handler tests its own attribute.
    if (mouseInput.Get() || keyboardInput.Get())
        InitInput();
    else
        ResetInput();
}

void EC_WebBrowser::InitInput()
{
    if (input_.inputContext || IsHeadless() || !framework_->Input())
        return;
    // Clears the focus flags of an earlier context, so that the page has to be pointed at and
    // clicked afresh.
    input_.Reset();
    input_.inputContext = framework_->Input()->RegisterInputContext("EC_WebBrowser", 1000);
    input_.inputContext->SetTakeKeyboardEventsOverQt(true);
    input_.inputContext->SetTakeMouseEventsOverQt(true);
    connect(input_.inputContext.get(), &InputContext::MouseEventReceived, this, &EC_WebBrowser::OnMouseEventReceived,
            Qt::UniqueConnection);
    connect(input_.inputContext.get(), &InputContext::KeyEventReceived, this, &EC_WebBrowser::OnKeyEventReceived,
            Qt::UniqueConnection);
}

void EC_WebBrowser::ResetInput()
{
    // Disconnected first, so no event reaches this object through the context even if something
    // else still holds it.
    if (input_.inputContext)
        input_.inputContext->disconnect(this);
    input_.Reset();
}

void EC_WebBrowser::FocusBrowser()
{
    // The flag keeps this to one message per change, although it is called for mouse events and
    // relayed wheel steps alike. A follower obeying a relayed focus sends nothing back, since
    // isSynchronizedClient_ is false there.
    if (input_.focused || IsHeadless() || !link_.HasSocket())
        return;
    TypedMessage m;
    m.type = TypeFocusIn;
    SendToPage(m.Serialize());
    input_.focused = true;
    if (isSynchronizedClient_)
        SendBrowserAction(BrowserActionFocus, QByteArray());
}

void EC_WebBrowser::UnfocusBrowser()
{
    if (!input_.focused || IsHeadless() || !link_.HasSocket())
        return;
    TypedMessage m;
    m.type = TypeFocusOut;
    SendToPage(m.Serialize());
    input_.focused = false;
    // Keys go to the page again only after a new left press on it; pointing at it is not enough.
    input_.keyboardFocused = false;
    if (isSynchronizedClient_)
        SendBrowserAction(BrowserActionUnfocus, QByteArray());
}

void EC_WebBrowser::OnMouseEventReceived(MouseEvent* e)
{
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "EC_WebBrowser_OnMouseEventReceived");
    if (!e || !link_.HasSocket() || !mouseInput.Get())
        return;
    if (!IsInDistance())
    {
        UnfocusBrowser();
        return;
    }
    // Clients that follow another client's browsing never act on their own pointer.
    if (synchronizedClient.Get() != -1 && !isSynchronizedClient_)
        return;
    EntityPtr target = RenderTarget();
    Scene* scene = ParentScene();
    if (!target || !scene || !ParentEntity())
        return;
    auto mesh = target->Component<EC_Mesh>();
    if (!mesh || !mesh->OgreEntity())
        return;
    auto world = scene->Subsystem<OgreRenderer::OgreWorld>();
    EC_Camera* camera = framework_->Renderer() ? framework_->Renderer()->MainCameraComponent() : nullptr;
    if (!world || !camera)
        return;
    UiGraphicsView* view = framework_->Ui() ? framework_->Ui()->GraphicsView() : nullptr;
    // An item of the 2D interface under the pointer takes the event. The page's focus is left as
    // it is.
    if (view && view->VisibleItemAtCoords(e->x, e->y))
        return;
    // Negative positions are raised to 0 before the cast: -5 would become 4294967291 as an
    // unsigned number.
    const Ray ray = camera->ScreenPointToRay(uint(std::max(0, e->x)), uint(std::max(0, e->y)));
    // The box test is cheap and spares the full ray cast for pointers that are nowhere near the
    // mesh.
    if (!ray.Intersects(mesh->WorldOBB()))
    {
        UnfocusBrowser();
        return;
    }
    OgreRenderer::RaycastResult* hit = world->Raycast(ray, 0xFFFFFFFF);
    // The ray cast covers the whole world, so an object in front of the surface, or another
    // submesh of the same mesh, keeps the event from the page. A hidden cursor counts as pointing
    // elsewhere.
    if (!hit || hit->entity != target.get() || hit->submesh != renderSubmeshIndex.Get() ||
        !framework_->Input()->IsMouseCursorVisible())
    {
        UnfocusBrowser();
        return;
    }
    if (!input_.focused)
        FocusBrowser();
    // Other event types may still have changed the focus above, but they are not passed to the
    // page.
    if (e->eventType < MouseEvent::MouseMove || e->eventType > MouseEvent::MouseDoubleClicked)
        return;
    const QPoint p = PagePixel(PageSize(), hit->u, hit->v);
    const bool sync = isSynchronizedClient_;
    const u32 entityId = ParentEntity()->Id(), componentId = Id();
    auto sendButton = [&](u8 button, s16 countOrDelta) {
        MsgMouseButton msg;
        msg.entityId = entityId;
        msg.componentId = componentId;
        msg.x = u16(p.x());
        msg.y = u16(p.y());
        msg.button = button;
        msg.clickCountOrDelta = countOrDelta;
        SendToServer(msg);
        // The button message carries the position itself.
        lastMouseMove_.pending = false;
    };
    switch (e->eventType)
    {
    case MouseEvent::MouseMove:
    {
        ProfilerBlock inner(framework_->GetProfiler(), "EC_WebBrowser_OnMouseEventReceived_Move");
        MouseMoveMessage m;
        m.x = p.x();
        m.y = p.y();
        SendToPage(m.Serialize());
        if (sync)
        {
            // Only noted here; FrameUpdate() sends it. A newer move overwrites one not yet sent,
            // so followers get the latest position and not the whole path.
            lastMouseMove_.entityId = entityId;
            lastMouseMove_.componentId = componentId;
            lastMouseMove_.x = u16(p.x());
            lastMouseMove_.y = u16(p.y());
            lastMouseMove_.pending = true;
        }
        break;
    }
    case MouseEvent::MouseScroll:
    {
        ProfilerBlock inner(framework_->GetProfiler(), "EC_WebBrowser_OnMouseEventReceived_Scroll");
        MouseButtonMessage m;
        m.x = p.x();
        m.y = p.y();
        // The low 16 bits read as a signed number keep the direction: 120 stays 120, and -120 is
        // 0xFF88, which reads as -120 again.
        m.clickCountOrDelta = qint16(e->relativeZ & 0xFFFF);
        // All three buttons set together mark a wheel step, in which the count field carries the
        // distance. The followers' copy builds the same form.
        m.left = m.right = m.middle = true;
        SendToPage(m.Serialize());
        if (sync)
            sendButton(MsgMouseButton::WheelButton, m.clickCountOrDelta);
        break;
    }
    case MouseEvent::MousePressed:
    case MouseEvent::MouseDoubleClicked:
    case MouseEvent::MouseReleased:
    {
        const bool release = e->eventType == MouseEvent::MouseReleased;
        ProfilerBlock inner(framework_->GetProfiler(), release ? "EC_WebBrowser_OnMouseEventReceived_Release"
                                                               : "EC_WebBrowser_OnMouseEventReceived_Press");
        // The count also tells the kind of event: 1 for a press, 2 for a double click, 0 for a
        // release.
        const qint16 count = release ? 0 : e->eventType == MouseEvent::MouseDoubleClicked ? 2 : 1;
        if (!release && e->button == MouseEvent::LeftButton)
            input_.keyboardFocused = true;
        MouseButtonMessage m;
        m.x = p.x();
        m.y = p.y();
        m.clickCountOrDelta = count;
        m.left = e->button == MouseEvent::LeftButton;
        m.right = e->button == MouseEvent::RightButton;
        m.middle = e->button == MouseEvent::MiddleButton;
        SendToPage(m.Serialize());
        // The middle button stays local.
        if (sync && e->button != MouseEvent::MiddleButton)
            sendButton(u8(e->button), count);
        break;
    }
    default:
        return;
    }
    // Reached only when the page was sent the event; each earlier return leaves it unhandled for
    // others.
    e->handled = true;
}

void EC_WebBrowser::OnKeyEventReceived(KeyEvent* e)
{
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "EC_WebBrowser_OnKeyEventReceived");
    // Needs an earlier left press on the page. Key events go to the local program only, so
    // followers do not receive them.
    if (!e || !link_.HasSocket() || !keyboardInput.Get() || !input_.keyboardFocused || !e->qtEvent)
        return;
    const bool release = e->eventType == KeyEvent::KeyReleased;
    KeyboardMessage m;
    m.keyCode = e->qtEvent->key();
    m.modifiers = int(e->qtEvent->modifiers());
    m.keyType = release ? 0 : 1;
    SendToPage(m.Serialize());
    // A press makes two messages, the key itself (type 1) and then its character (type 2). Shift+A
    // gives character 65 and, without modifiers, 97; a key that yields no text gives 0 for both. A
    // release is the single message of type 0.
    if (!release)
    {
        const QString text = e->qtEvent->text();
        m.character = text.isEmpty() ? 0 : int(text.at(0).unicode());
        m.characterNoModifiers = text.isEmpty() ? 0 : int(text.at(0).toLower().unicode());
        m.keyType = 2;
        SendToPage(m.Serialize());
    }
    e->handled = true;
}

// --- Shared browsing ---


void EC_WebBrowser::ChooseSynchronizedClient()
{
    if (IsHeadless() || !enabled.Get())
        return;
    DariziLogic::Client* client = DariziClient();
    if (!client)
    {
        isSynchronizedClient_ = false;
        return;
    }
    // The -1 is tested before the cast, as it would otherwise turn into the id 4294967295.
    isSynchronizedClient_ = synchronizedClient.Get() != -1 && u32(synchronizedClient.Get()) == client->ConnectionId();
    if (synchronizedClient.Get() == -1)
    {
        disconnect(client, &DariziLogic::Client::NetworkMessageReceived, this, &EC_WebBrowser::OnClientMessageReceived);
    }
    else
    {
        // The synchronised client listens as well as the followers; the server leaves the sender
        // out, so its own actions do not come back. The unique connection allows this to run
        // repeatedly.
        connect(client, &DariziLogic::Client::NetworkMessageReceived, this, &EC_WebBrowser::OnClientMessageReceived,
                Qt::UniqueConnection);
    }
    // The newly chosen client goes to the attribute's address and announces it, which gives all
    // clients a common page to start from.
    if (isSynchronizedClient_ && client->GetConnection() && ParentEntity())
    {
        LoadUrl(url.Get());
        SendBrowserAction(BrowserActionLoadUrl, url.Get().toUtf8());
    }
}

template <typename T> void EC_WebBrowser::SendToServer(T& msg)
{
    DariziLogic::Client* client = DariziClient();
    kNet::MessageConnection* connection = client ? client->GetConnection() : nullptr;
    // Without a connection the message is dropped, not kept for later.
    if (connection)
        connection->SendStruct(msg);
}

void EC_WebBrowser::SendBrowserAction(u8 action, const QByteArray& address)
{
    // An address that is too long is not sent at all; a shortened one would name another page.
    if (!ParentEntity() || address.size() > MaxUrlBytes)
        return;
    MsgBrowserAction msg;
    msg.entityId = ParentEntity()->Id();
    msg.componentId = Id();
    msg.action = action;
    msg.url = address;
    SendToServer(msg);
}

void EC_WebBrowser::FrameUpdate(float frametime)
{
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "EC_WebBrowser_Update");
    if (!IsInView() || !isSynchronizedClient_)
        return;
    mouseSyncTimer_ += frametime;
    // At most about 20 moves a second go out. With frames of 0.02 s the timer reads 0.02, 0.04 and
    // 0.06, so every third frame sends; the excess is dropped when the timer is set to zero.
    if (mouseSyncTimer_ < 0.05f)
        return;
    mouseSyncTimer_ = 0.f;
    if (lastMouseMove_.pending)
    {
        ProfilerBlock inner(framework_->GetProfiler(), "EC_WebBrowser_SyncMouseMove");
        SendToServer(lastMouseMove_);
    }
    lastMouseMove_.pending = false;
}

void EC_WebBrowser::OnRelayHook()
{
    // A server's copy relays; listed also when the scene came before the
    // server started (the messages come only while it runs).
    DariziLogic::Server* server = DariziServer();
    if (!server)
        return;
    WebSurfaceRelay* relay = WebSurfaceRelay::Of(server);
    // The server may be another one than when the surface was last listed; the old relay must not
    // keep a pointer to it.
    if (relay_ && relay_ != relay)
        static_cast<WebSurfaceRelay*>(relay_.data())->Remove(this);
    relay_ = relay;
    relay->Add(this);
}

void EC_WebBrowser::OnServerMessageReceived(UserConnection* connection, kNet::packet_id_t,
                                            kNet::message_id_t messageId, const char* data, size_t numBytes)
{
    if (messageId != MsgMouseMove::messageID && messageId != MsgMouseButton::messageID &&
        messageId != MsgBrowserAction::messageID)
        return;
    // Only the synchronised native client is heard.
    if (!connection || connection->ConnectionType() != "knet" || synchronizedClient.Get() < 0 ||
        connection->ConnectionId() != u32(synchronizedClient.Get()) || !ParentEntity())
        return;
    const u32 entityId = ParentEntity()->Id(), componentId = Id();
    QByteArray body;
    bool reliable = true, inOrder = true;
    // Decodes the body as the given message type, and checks both ids against this surface before
    // anything is passed on. The delivery flags are taken from the message type, so a move is
    // relayed the way a move is sent.
    auto take = [&](auto msg) {
        if (!TryDecode(data, numBytes, &msg) || msg.entityId != entityId || msg.componentId != componentId)
            return false;
        // Only the message's own bytes go on, never what followed them.
        body = Body(msg);
        reliable = msg.reliable;
        inOrder = msg.inOrder;
        return true;
    };
    bool ok = false;
    if (messageId == MsgMouseMove::messageID)
        ok = take(MsgMouseMove());
    else if (messageId == MsgMouseButton::messageID)
        ok = take(MsgMouseButton());
    else
        ok = take(MsgBrowserAction());
    if (!ok)
        return;
    DariziLogic::Server* server = DariziServer();
    if (!server)
        return;
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr,
                        messageId == MsgMouseMove::messageID     ? "EC_WebBrowser_MsgMouseMove"
                        : messageId == MsgMouseButton::messageID ? "EC_WebBrowser_MsgMouseButton"
                                                                 : "EC_WebBrowser_MsgBrowserAction");
    // Each follower gets it as it takes what it was sent: a slow reader
    // holds back only its own, and is closed past the server's bound.
    RelayPacer::Options options;
    options.reliable = reliable;
    options.inOrder = inOrder;
    for (const UserConnectionPtr& user : server->AuthenticatedUsers())
    {
        // The sender is left out because its own page has already acted on the input.
        if (!user || user.get() == connection || user->ConnectionType() != "knet")
            continue;
        server->Relay(user, messageId, body, options);
    }
}

void EC_WebBrowser::OnClientMessageReceived(kNet::packet_id_t, kNet::message_id_t messageId, const char* data,
                                            size_t numBytes)
{
    if (!ParentEntity())
        return;
    const u32 entityId = ParentEntity()->Id(), componentId = Id();
    if (messageId == MsgBrowserAction::messageID)
    {
        ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "EC_WebBrowser_MsgBrowserAction");
        MsgBrowserAction msg;
        if (!TryDecode(data, numBytes, &msg) || msg.entityId != entityId || msg.componentId != componentId)
            return;
        if (msg.action == BrowserActionLoadUrl)
        {
            const QString address = QString::fromUtf8(msg.url).trimmed();
            // Exactly: an address differing in letter case is another page.
            if (!address.isEmpty() && address != currentUrl_)
                LoadUrl(address);
        }
        else if (msg.action == BrowserActionFocus)
            FocusBrowser();
        else if (msg.action == BrowserActionUnfocus)
            UnfocusBrowser();
    }
    else if (messageId == MsgMouseButton::messageID)
    {
        ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "EC_WebBrowser_MsgMouseButton");
        MsgMouseButton msg;
        if (!link_.HasSocket() || !TryDecode(data, numBytes, &msg) || msg.entityId != entityId ||
            msg.componentId != componentId)
            return;
        MouseButtonMessage m;
        m.x = msg.x;
        m.y = msg.y;
        m.clickCountOrDelta = msg.clickCountOrDelta;
        if (msg.button == MsgMouseButton::WheelButton)
        {
            // Wheel steps also bring the focus, in case the page does not have it yet; the call
            // does nothing if it has.
            FocusBrowser();
            m.left = m.right = m.middle = true;
        }
        else
        {
            // The sender passes its button value unchanged, so these numbers have to match those
            // of MouseEvent.
            m.left = msg.button == 1;
            m.right = msg.button == 2;
            m.middle = msg.button == 4;
        }
        SendToPage(m.Serialize());
    }
    else if (messageId == MsgMouseMove::messageID)
    {
        ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "EC_WebBrowser_MsgMouseMove");
        MsgMouseMove msg;
        if (!link_.HasSocket() || !TryDecode(data, numBytes, &msg) || msg.entityId != entityId ||
            msg.componentId != componentId)
            return;
        MouseMoveMessage m;
        // Already page pixels, counted in the sender's PageSize(), so nothing is scaled here.
        m.x = msg.x;
        m.y = msg.y;
        SendToPage(m.Serialize());
    }
}
