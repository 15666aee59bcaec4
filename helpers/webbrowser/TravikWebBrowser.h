// TravikWebBrowser: the helper program a web surface starts for itself. It
// renders one page off-screen, copies its pixels into the shared-memory
// segment the surface created and serves the surface over one local TCP
// connection with the browser channel's messages.
#pragma once

#include "BrowserProtocol.h"
#include "HelperProgram.h"

#include <QApplication>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSharedMemory>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;
class HalvorsoftCefClient;
class TravikWebBrowser;

class TravikWebBrowserApplication : public QApplication
{
    Q_OBJECT

public:
    TravikWebBrowserApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    /// What must be set before the application exists: the offscreen
    /// platform (unless one is given), software rendering for Qt Quick,
    /// shared GL contexts, and the engine's sandbox off only for root.
    static void PrepareEnvironment();
};

class TravikWebBrowser : public QObject
{
    Q_OBJECT

public:
    /// Reads the options (arguments after the program name), listens,
    /// attaches the segment and creates the browser.
    explicit TravikWebBrowser(const QStringList& arguments, QObject* parent = nullptr);
    ~TravikWebBrowser() override;

    bool IsStarted() const;
    void Log(const QString& text);
    /// The segment key for the current port and page size.
    QString IpcId() const;
    int PageWidth() const { return width_; }
    int PageHeight() const { return height_; }
    bool Debug() const { return debug_; }
    quint16 Port() const;

    /// Copies a paint into the segment and tells the served connection
    /// which rectangles changed. A view paint's buffer is the page (width x
    /// height x 4 bytes); a popup paint's is the popup (its width x height x
    /// 4), placed at the popup rectangle.
    void BlitToTexture(bool popup, const QList<QRect>& dirtyRects, const uchar* buffer);
    void SetPopupRect(const QRect& rect) { popupRect_ = rect; }
    QRect PopupRect() const { return popupRect_; }
    void PopupHidden();
    void LoadStart(const QString& url);
    void LoadEnd(const QString& url);

    static QString UserDataDirectory();
    static QString ApplicationDirectory();
    /// The engine's profile and cache of this run: "cefcache/<port>" in the
    /// user data folder. Removed when the run ends (and a leftover of an
    /// earlier run on the port when it starts).
    QString ProfileFolder() const;
    /// Removes a profile folder (nothing for an empty path).
    static void RemoveProfile(const QString& folder);

public slots:
    void Cleanup();
    void ConnectionLost();
    void ExitProcess();
    void OnUrlRequest(const BrowserProtocol::UrlMessage& msg);
    void OnResizeRequest(const BrowserProtocol::ResizeMessage& msg);
    void OnMouseMoveRequest(const BrowserProtocol::MouseMoveMessage& msg);
    void OnMouseButtonRequest(const BrowserProtocol::MouseButtonMessage& msg);
    void OnKeyboardRequest(const BrowserProtocol::KeyboardMessage& msg);
    void OnTypedRequest(const BrowserProtocol::TypedMessage& msg);
    /// One request of the served connection.
    void OnMessage(const BrowserProtocol::Message& message);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    /// True when the attached segment holds a width x height page.
    bool SegmentFits(int width, int height) const;

    QString ipcId_;
    QSharedMemory memory_;
    HelperChannel::Network<BrowserProtocol::Reader>* network_ = nullptr;
    QPointer<HalvorsoftCefClient> client_;
    int width_ = 1;
    int height_ = 1;
    bool debug_ = false;
    QRect popupRect_{-1, -1, 0, 0};
    QFile* debugLog_ = nullptr;
    int engineTimerId_ = 0;
    HelperChannel::ParentWatch parentWatch_;
    QString profileFolder_;
    bool cleanedUp_ = false;
};
