/*
 * Runs one off-screen browser for a parent process. Requests come in over a channel and go from
 * OnMessage through the handlers to client_; its pixels return through BlitToTexture into shared
 * memory, with the changed rectangles announced over the channel. The constructor sets up channel,
 * memory, engine and parent watch in that order, and a step that fails leaves ipcId_ empty, which
 * IsStarted reports. Segment key, width_ and height_ describe the same page and change together in
 * OnResizeRequest.
 */
#include "TravikWebBrowser.h"

#include "HalvorsoftCefClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimerEvent>

#include <cstring>
#include <unistd.h>

// Must run before the application object is made: Qt picks its platform and reads the context
// sharing attribute at that point. A platform set by the caller is kept.
void TravikWebBrowserApplication::PrepareEnvironment()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The engine refuses to start as root with its sandbox on; everyone else
    // keeps it.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

// --- TravikWebBrowser -------------------------------------------------------

TravikWebBrowser::TravikWebBrowser(const QStringList& arguments, QObject* parent) : QObject(parent)
{
    const QByteArray token = qgetenv(BrowserProtocol::TokenEnvironmentVariable);
    const HelperChannel::ProgramOptions options = HelperChannel::ParseProgramOptions(arguments, {"id"});
    const QString portText = options.portText;
    ipcId_ = options.values.value("id");
    debug_ = options.debug;
    if (!portText.isEmpty())
        network_ = HelperChannel::ListenForChannel("TravikWebBrowser", options, token,
                                                   BrowserProtocol::Reader(BrowserProtocol::Side::Browser),
                                                   [this](const BrowserProtocol::Message& m) { OnMessage(m); }, this);
    if (network_)
        connect(network_, &HelperChannel::NetworkBase::ServedConnectionLost, this, &TravikWebBrowser::ConnectionLost);

    if (debug_)
    {
        // The log goes to the working directory, one file for each port. If it cannot be opened,
        // debugLog_ stays null and Log does nothing.
        debugLog_ = new QFile("./EC_WebBrowser_log_" + portText + ".txt");
        // Appended to: an earlier run's lines stay.
        if (!debugLog_->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        {
            delete debugLog_;
            debugLog_ = nullptr;
        }
    }

    // A missing port, id or token ends the start here. The object remains valid but unstarted, and
    // Cleanup copes with the parts that were not made.
    if (!network_ || ipcId_.isEmpty() || token.isEmpty())
    {
        Log("ERROR - TravikWebBrowser: Incomplete input params!");
        ipcId_.clear();
        return;
    }
    memory_.setKey(ipcId_);
    // This only attaches: the segment must already exist under the id given on the command line.
    if (!memory_.attach(QSharedMemory::ReadWrite))
    {
        Log("ERROR - TravikWebBrowser: Failed attaching to IPC memory!");
        ipcId_.clear();
        return;
    }
    HalvorsoftCefEngine& engine = HalvorsoftCefEngine::Instance();
    // A folder of this port left by a run that ended abruptly is nobody's.
    profileFolder_ = UserDataDirectory() + "cefcache/" + QString::number(Port());
    // The port keeps programs running side by side apart: port 40000 uses cefcache/40000. Clearing
    // has to precede Initialize, which makes the folder anew.
    RemoveProfile(profileFolder_);
    if (!engine.Initialize(profileFolder_))
    {
        qDebug().noquote() << "[CefEngine]: Failed to initialize the browser engine. EC_WebBrowser based embedded "
                              "browsers will not work!";
        ipcId_.clear();
        return;
    }
    client_ = engine.CreateClient(this);
    client_->CreateBrowser(this, 0);
    engineTimerId_ = startTimer(10);
    parentWatch_.Start(
        options.parentPid, "TRAVIK_WEBBROWSER_PARENT_CHECK_MS",
        [this]() {
            if (debug_)
                Log("Controlling parent process had died. Exiting TravikWebBrowser.");
            ExitProcess();
        },
        [this, pid = options.parentPid]() {
            // pid is a copy, because options is gone once the constructor returns.
            if (debug_)
                qDebug().noquote() << QString("Status report from %1: Travik (pid: %2) lives").arg(ipcId_).arg(pid);
        });
}

TravikWebBrowser::~TravikWebBrowser()
{
    Log("~TravikWebBrowser");
    Cleanup();
}

bool TravikWebBrowser::IsStarted() const
{
    return network_ && network_->IsListening() && !ipcId_.isEmpty() && client_;
}

quint16 TravikWebBrowser::Port() const
{
    return network_ ? network_->Port() : 0;
}

void TravikWebBrowser::Log(const QString& text)
{
    if (!debugLog_)
        return;
    QTextStream(debugLog_) << text << "\n";
    debugLog_->flush();
}

QString TravikWebBrowser::IpcId() const
{
    // Built from the present port and size, so it can differ from ipcId_, which holds the command
    // line's id until a resize is accepted.
    return BrowserProtocol::IpcId(Port(), width_, height_);
}

QString TravikWebBrowser::UserDataDirectory()
{
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty())
        return QString::fromLocal8Bit(home) + "/.Travik/";
    // Without HOME the user's cache location, never a folder named "~".
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/Travik/";
}

QString TravikWebBrowser::ProfileFolder() const
{
    return profileFolder_;
}

void TravikWebBrowser::RemoveProfile(const QString& folder)
{
    // To QDir an empty path means the current directory, which must not be deleted.
    if (!folder.isEmpty() && QFileInfo::exists(folder))
        QDir(folder).removeRecursively();
}

QString TravikWebBrowser::ApplicationDirectory()
{
    const QString dir = QCoreApplication::applicationDirPath();
    return dir.isEmpty() ? QString("./") : dir + "/";
}

bool TravikWebBrowser::SegmentFits(int width, int height) const
{
    // Four bytes for each pixel: 1024 x 768 needs 3145728. The 64-bit product matters for large
    // pages, as 30000 x 30000 x 4 overflows an int.
    return memory_.isAttached() && memory_.size() >= qint64(width) * height * 4;
}

// Copies painted pixels into the segment and announces what changed. For the page, buffer holds
// the whole page, W pixels to a row; for a popup it holds just the popup, in rows of the popup's
// width.
void TravikWebBrowser::BlitToTexture(bool popup, const QList<QRect>& dirtyRects, const uchar* buffer)
{
    const int W = width_, H = height_;
    if (!memory_.isAttached() || !buffer)
        return;
    if (!SegmentFits(W, H))
    {
        Log("Segment smaller than the page; paint dropped");
        return;
    }
    QList<QRect> changed;
    memory_.lock();
    uchar* target = static_cast<uchar*>(memory_.data());
    if (popup)
    {
        const QRect page(0, 0, W, H);
        const QRect area = popupRect_.intersected(page);
        // PopupHidden sets the corner to -1, -1 to say that no popup is shown.
        if (popupRect_.left() != -1 && popupRect_.top() != -1 && !area.isEmpty())
        {
            // Popup rows go to their page rows; what lies outside the page on
            // any side is left out.
            const int stride = popupRect_.width() * 4;
            for (int y = area.top(); y <= area.bottom(); ++y)
            {
                // Skips the part of the popup left of or above the page. On a page 100 wide, a
                // popup 30 wide at (-10, 5) has rows of 120 bytes; each copy starts 40 bytes in
                // and takes 20 pixels, the first going to byte 2000 of the segment.
                const uchar* from = buffer + (y - popupRect_.top()) * stride + (area.left() - popupRect_.left()) * 4;
                std::memcpy(target + (qint64(y) * W + area.left()) * 4, from, size_t(area.width()) * 4);
            }
            changed.append(area);
        }
    }
    else if (dirtyRects.size() == 1 && dirtyRects[0] == QRect(0, 0, W, H))
    {
        std::memcpy(target, buffer, size_t(W) * H * 4);
        changed.append(QRect(0, 0, W, H));
    }
    else
    {
        for (const QRect& r : dirtyRects)
        {
            // A rectangle starting left of or above the page is left out whole, while one reaching
            // past the right or bottom edge is cut: on a page 100 wide, x 90 with width 20 keeps
            // 10 columns.
            if (r.left() < 0 || r.top() < 0 || r.width() <= 0 || r.height() <= 0)
                continue;
            const QRect clipped = r.intersected(QRect(0, 0, W, H));
            if (clipped.isEmpty())
                continue;
            for (int y = clipped.top(); y <= clipped.bottom(); ++y)
            {
                // Segment and buffer share one layout, so one offset serves both: with W at 100,
                // the pixel (10, 2) is at (200 + 10) * 4 = 840.
                const qint64 offset = (qint64(y) * W + clipped.left()) * 4;
                std::memcpy(target + offset, buffer + offset, size_t(clipped.width()) * 4);
            }
            changed.append(clipped);
        }
    }
    // Unlocked before the notice goes out, so the receiver finds the pixels in place and the lock
    // free.
    memory_.unlock();
    if (network_ && !changed.isEmpty())
    {
        BrowserProtocol::DirtyRectsMessage message;
        message.rects = changed;
        network_->Send(message.Serialize());
    }
}

void TravikWebBrowser::PopupHidden()
{
    // Kept before the reset, because the segment still shows the popup there and the page beneath
    // must be painted again. A second call finds an invalid rectangle and asks for nothing.
    const QRect covered = popupRect_;
    popupRect_ = QRect(-1, -1, 0, 0);
    if (client_ && covered.isValid())
        client_->Invalidate(covered.x(), covered.y(), covered.width(), covered.height());
}

void TravikWebBrowser::LoadStart(const QString& url)
{
    if (network_)
        network_->Send(BrowserProtocol::TypedStringMessage(BrowserProtocol::TypeLoadStart, url).Serialize());
}

void TravikWebBrowser::LoadEnd(const QString& url)
{
    if (network_)
        network_->Send(BrowserProtocol::TypedStringMessage(BrowserProtocol::TypeLoadEnd, url).Serialize());
}

void TravikWebBrowser::Cleanup()
{
    // The destructor calls this too, so a second run must do nothing.
    if (cleanedUp_)
        return;
    cleanedUp_ = true;
    Log("Cleanup");
    // With the segment detached and network_ null, a paint or load notice that comes while the
    // client closes is dropped by the tests in BlitToTexture, LoadStart and LoadEnd.
    if (memory_.isAttached())
        memory_.detach();
    delete network_;
    network_ = nullptr;
    if (client_)
    {
        client_->Close();
        delete client_;
    }
    HalvorsoftCefEngine::Instance().Shutdown();
    // The engine may still write into it until the application is gone:
    // main removes it once more after that.
    RemoveProfile(profileFolder_);
    // The log closes last, so the steps above can still write to it.
    if (debugLog_)
    {
        debugLog_->close();
        delete debugLog_;
        debugLog_ = nullptr;
    }
}

void TravikWebBrowser::ConnectionLost()
{
    Log("ConnectionLost");
    ExitProcess();
}

void TravikWebBrowser::ExitProcess()
{
    Log("ExitProcess");
    // This only asks the event loop to end; the caller carries on, which is why OnResizeRequest
    // returns right after ExitProcess.
    QCoreApplication::exit(0);
}

void TravikWebBrowser::OnMessage(const BrowserProtocol::Message& m)
{
    switch (m.type)
    {
    case BrowserProtocol::TypeUrl: OnUrlRequest(m.url); break;
    case BrowserProtocol::TypeResize: OnResizeRequest(m.resize); break;
    case BrowserProtocol::TypeMouseMove: OnMouseMoveRequest(m.mouseMove); break;
    case BrowserProtocol::TypeMouseButton: OnMouseButtonRequest(m.mouseButton); break;
    case BrowserProtocol::TypeKeyboard: OnKeyboardRequest(m.keyboard); break;
    // Messages without content share one handler, which ignores the types it does not know.
    default:
    {
        BrowserProtocol::TypedMessage typed;
        typed.type = m.type;
        OnTypedRequest(typed);
    }
    }
}

void TravikWebBrowser::OnUrlRequest(const BrowserProtocol::UrlMessage& msg)
{
    if (client_)
        client_->LoadUrl(HelperChannel::TextUpToNul(msg.url));
}

void TravikWebBrowser::OnResizeRequest(const BrowserProtocol::ResizeMessage& msg)
{
    // Checked before anything changes, so a refused size leaves the old page and segment in use.
    if (msg.width < 1 || msg.height < 1 || msg.width > BrowserProtocol::MaxPageSide ||
        msg.height > BrowserProtocol::MaxPageSide)
    {
        Log(QString("Refused page size %1 x %2").arg(msg.width).arg(msg.height));
        return;
    }
    const QString key = BrowserProtocol::IpcId(Port(), msg.width, msg.height);
    // The key contains the size, so a resize to the present size keeps the segment and only
    // repeats the client's resize.
    if (key != memory_.key())
    {
        if (memory_.isAttached())
            memory_.detach();
        memory_.setKey(key);
        // The other end must have created the new segment before it sends the resize. If it is
        // absent or too small there is nowhere to paint, and the program exits.
        if (!memory_.attach(QSharedMemory::ReadWrite) || memory_.size() < qint64(msg.width) * msg.height * 4)
        {
            qDebug().noquote() << "ERROR - TravikWebBrowser: Failed to attach to resized memory segment:" << key;
            if (memory_.isAttached())
                memory_.detach();
            ExitProcess();
            return;
        }
    }
    ipcId_ = key;
    // The new size must be stored before the client hears of it: TestEngineClient paints during
    // Resize, and its Paint drops an image that does not match PageWidth and PageHeight.
    width_ = msg.width;
    height_ = msg.height;
    if (client_)
        client_->Resize(width_, height_);
}

void TravikWebBrowser::OnMouseMoveRequest(const BrowserProtocol::MouseMoveMessage& msg)
{
    if (client_)
        client_->MouseMove(msg.x, msg.y, false);
}

void TravikWebBrowser::OnMouseButtonRequest(const BrowserProtocol::MouseButtonMessage& msg)
{
    if (!client_)
        return;
    // If several flags are set, right wins over middle; with neither, the button is the left one.
    const Qt::MouseButton button = msg.right ? Qt::RightButton : msg.middle ? Qt::MiddleButton : Qt::LeftButton;
    // One field carries three meanings, so the order of tests counts: 0 is a release, then a wheel
    // message gives its delta, such as 120, as vertical movement, and otherwise the number is the
    // click count of a press, 2 for a double click.
    if (msg.clickCountOrDelta == 0)
        client_->MouseButton(msg.x, msg.y, button, true, 1);
    else if (msg.IsWheel())
        client_->MouseWheel(msg.x, msg.y, 0, msg.clickCountOrDelta);
    else
        client_->MouseButton(msg.x, msg.y, button, false, msg.clickCountOrDelta);
}

void TravikWebBrowser::OnKeyboardRequest(const BrowserProtocol::KeyboardMessage& msg)
{
    if (client_)
        client_->Key(msg.keyType, msg.keyCode, msg.character, msg.modifiers);
}

void TravikWebBrowser::OnTypedRequest(const BrowserProtocol::TypedMessage& msg)
{
    switch (msg.type)
    {
    case BrowserProtocol::TypeFocusIn:
        if (client_)
            client_->FocusIn();
        break;
    case BrowserProtocol::TypeFocusOut:
        if (client_)
        {
            // Losing focus also ends pointer work: the page is told that the mouse has left and
            // that capture is gone before the focus itself goes.
            client_->MouseMove(0, 0, true);
            client_->CaptureLost();
            client_->FocusOut();
        }
        break;
    case BrowserProtocol::TypeClose:
        ExitProcess();
        break;
    case BrowserProtocol::TypeInvalidate:
        // Repaints the whole page, so the other end gets all its pixels again without a resize or
        // reload.
        if (client_)
            client_->Invalidate(0, 0, width_, height_);
        break;
    default:
        break;
    }
}

void TravikWebBrowser::timerEvent(QTimerEvent* event)
{
    // Other timers of this object must not drive the engine, so the id is compared.
    if (event->timerId() == engineTimerId_)
        HalvorsoftCefEngine::Instance().Update();
}

