// EC_WebBrowser (501): a live web page on a submesh. The surface mechanics
// are SubmeshSurface's; this class starts its own TravikWebBrowser once the
// components module grants it a place, sends it size and address, copies
// the changed parts of the page out of the shared segment into its texture,
// hands mouse rays and keys to the page, and mirrors one named client's
// browsing on every other native client (messages 500 to 502, relayed by the
// server's copy of the component).
#pragma once

#include "SubmeshSurface.h"

#include "BrowserProtocol.h"
#include "EC_WebBrowserNetwork.h"
#include "HelperLink.h"
#include "InputContext.h"
#include "KnetTypes.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QRect>

class UserConnection;
namespace DariziLogic
{
    class DariziLogicModule;
    class Client;
    class Server;
}

class EC_WebBrowser : public SubmeshSurface
{
    Q_OBJECT
    COMPONENT_NAME(EC_WebBrowser, 501)
public:
    /// The ports a surface's program may listen on.
    static const int FirstIpcPort = 40000;
    static const int LastIpcPort = 45000;
    /// Narrows the ports of this process's surfaces to [first, last] inside
    /// the range above (tests keep apart from other processes with it).
    static void SetIpcPortRange(int first, int last);
    /// The program's file name beside the host's.
    static const char* ProgramName() { return "TravikWebBrowser"; }
    /// Shown instead of a page whose program went over its memory limit.
    static QString MemoryNotice() { return "This page used too much memory and was stopped."; }

    explicit EC_WebBrowser(Scene* scene);
    ~EC_WebBrowser() override;

    Attribute<bool> enabled;
    Attribute<QString> url;
    /// Page width (x) and height (y) in pixels.
    Attribute<QPoint> size;
    Attribute<EntityReference> renderTarget;
    Attribute<uint> renderSubmeshIndex;
    Attribute<bool> illuminating;
    Attribute<bool> mouseInput;
    Attribute<bool> keyboardInput;
    /// Connection id of the client whose browsing the others follow; -1 none.
    Attribute<int> synchronizedClient;

    void AttributesChanged() override;

    /// The page size used: size raised to MinPageSide and capped at MaxTextureSide on each side.
    QSize PageSize() const;

    void ResizeTexture(int width, int height, bool repaint) { SubmeshSurface::ResizeTexture(width, height, repaint); }

    /// The segment key for a port and the page size: "cef_ipc_mem_<port>_<w>x<h>".
    QString IpcId(quint16 port) const;
    /// The port of this surface's program; 0 without one.
    quint16 IpcPort() const { return link_.Port(); }
    /// The first port from `from` to LastIpcPort that no web surface of the
    /// scene holds and no process of the system listens on; 0 when none.
    quint16 FreeIpcPort(int from = 0) const;

    /// The page pixel of texture coordinates (u, v) on a page of `page`
    /// pixels: each product truncated toward zero.
    static QPoint PagePixel(const QSize& page, float u, float v);

    /// The channel to the program (tests read its state and shorten its retries).
    HelperLink& Link() { return link_; }
    const HelperSegment& Segment() const { return segment_; }
    bool IsFocused() const { return input_.focused; }
    bool IsKeyboardFocused() const { return input_.keyboardFocused; }
    bool IsSynchronizedClient() const { return isSynchronizedClient_; }
    InputContextPtr InputContextOf() const { return input_.inputContext; }
    const ECWebBrowserNetwork::MsgMouseMove& PendingMouseMove() const { return lastMouseMove_; }
    /// Paints copied into the texture so far (tools wait for the page with it).
    int PaintsUploaded() const { return paintsUploaded_; }

    /// Asks the program for a whole repaint (nothing without a connection).
    void Invalidate(int = 0, int = 0);

    /// The logic module, its client and its server; null when missing.
    DariziLogic::DariziLogicModule* DariziLogic() const;
    DariziLogic::Client* DariziClient() const;
    DariziLogic::Server* DariziServer() const;

signals:
    void BrowserCreated(IComponent* component);
    void BrowserClosed(IComponent* component);
    void LoadStarted(IComponent* component, QString url);
    void LoadCompleted(IComponent* component, QString url);

public slots:
    /// The address the program last reported, else the url attribute.
    QString CurrentUrl() const { return currentUrl_.isEmpty() ? url.Get() : currentUrl_; }

    /// Copies changed page rectangles out of the segment into the texture.
    void OnIpcPaint(QList<QRect> dirtyRects);

    void OnMouseEventReceived(MouseEvent* e);
    void OnKeyEventReceived(KeyEvent* e);
    /// Messages 500 to 502 from the synchronised client, relayed by the server.
    void OnClientMessageReceived(kNet::packet_id_t packetId, kNet::message_id_t messageId, const char* data,
                                 size_t numBytes);
    /// The server's relay of the synchronised client's messages.
    void OnServerMessageReceived(UserConnection* connection, kNet::packet_id_t packetId,
                                 kNet::message_id_t messageId, const char* data, size_t numBytes);

private slots:
    void LoadUrl(QString address);
    void ResizeBrowser(int width, int height);
    void OnIpcConnected();
    void OnIpcData(const QByteArray& bytes);
    void OnIpcSocketError(QAbstractSocket::SocketError error, int attemptsLeft);
    void OnIpcConnectGaveUp(QAbstractSocket::SocketError error);
    void OnIpcProcessError(QProcess::ProcessError error);
    void OnIpcProcessEnded(int exitCode, QProcess::ExitStatus status);
    void OnIpcMemoryExceeded(qint64 residentMiB, int limitMiB);
    void OnRelayHook();

private:
    struct InputState
    {
        bool focused = false;
        bool keyboardFocused = false;
        InputContextPtr inputContext;
        void Reset()
        {
            focused = false;
            keyboardFocused = false;
            inputContext.reset();
        }
    };

    QSize DefaultTextureSize() const override { return PageSize(); }
    bool ShowsOwnMaterial() const override { return !RenderMaterialName().empty(); }
    bool AlwaysInReach() const override { return isSynchronizedClient_; }
    void RefreshContent() override { Invalidate(); }
    void TextureResized(bool repaint) override;
    void StartHelper() override;
    void StopHelper() override;
    void WindowResized() override { Invalidate(); }
    void FrameUpdate(float frametime) override;

    void InitBrowser();
    void ResetBrowser(bool waitForExit);
    void HandleMessage(const BrowserProtocol::Message& m);
    void BlitToTexture(const QList<QRect>& rects, const QList<QByteArray>& buffers);

    void CheckInput();
    void InitInput();
    void ResetInput();
    void FocusBrowser();
    void UnfocusBrowser();
    void SendToPage(const QByteArray& message);
    void ChooseSynchronizedClient();
    /// Sends a message to the server on the synchronised client.
    template <typename T> void SendToServer(T& msg);
    void SendBrowserAction(u8 action, const QByteArray& address);

    HelperLink link_;
    HelperSegment segment_;
    HelperPortClaim portClaim_;
    BrowserProtocol::Reader reader_{BrowserProtocol::Side::Component};
    QString currentUrl_;
    /// The last address refused (warned of once).
    QString refusedUrl_;
    bool sizeWarned_ = false;

    InputState input_;
    bool isSynchronizedClient_ = false;
    /// The server's listener that hands this surface the messages naming it.
    QPointer<QObject> relay_;
    float mouseSyncTimer_ = 0.f;
    ECWebBrowserNetwork::MsgMouseMove lastMouseMove_;
    int paintsUploaded_ = 0;
};
