// The browser engine behind TravikWebBrowser, seen through one small
// interface with two back ends: Qt WebEngine (a Chromium engine rendering
// off-screen), and a test engine that paints a colour derived from the
// address, chosen by an environment variable only the tests set.
#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

class TravikWebBrowser;

/// One off-screen browser of the program. Its paints, load notices and
/// popups go to the program object given to CreateBrowser.
class HalvorsoftCefClient : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    /// The engine's browser object, or null before CreateBrowser.
    virtual QObject* Host() const = 0;

    virtual void MouseMove(int x, int y, bool leaving) = 0;
    /// button: Qt::LeftButton, Qt::RightButton or Qt::MiddleButton.
    virtual void MouseButton(int x, int y, Qt::MouseButton button, bool up, int clickCount) = 0;
    virtual void MouseWheel(int x, int y, int deltaX, int deltaY) = 0;
    /// keyType 0 up, 1 down, 2 character; key and modifiers are Qt's.
    virtual void Key(int keyType, int keyCode, int character, int modifiers) = 0;
    virtual void CaptureLost() = 0;

public slots:
    virtual QObject* CreateBrowser(TravikWebBrowser* parent, WId parentWindowId) = 0;
    virtual void Close() = 0;
    /// Loads an address; "about:blank" for an empty one.
    virtual void LoadUrl(QString url) = 0;
    virtual void Resize(int width, int height) = 0;
    /// Asks for a repaint of this part of the view.
    virtual void Invalidate(int x, int y, int width, int height) = 0;
    virtual void FocusIn() = 0;
    virtual void FocusOut() = 0;
};

/// The process-wide engine set-up.
class HalvorsoftCefEngine
{
public:
    static HalvorsoftCefEngine& Instance();

    /// False when the engine cannot run in this process.
    bool Initialize(const QString& cacheFolder);
    bool IsTestEngine() const { return testEngine_; }
    /// A new client of the engine, owned by `parent`.
    HalvorsoftCefClient* CreateClient(QObject* parent);
    /// One step of the engine's own work; Qt's event loop drives Qt WebEngine,
    /// so nothing is left to do here.
    void Update() {}
    void Shutdown() {}

private:
    HalvorsoftCefEngine();
    bool testEngine_ = false;
    QString cacheFolder_;
};

/// Only addresses of these kinds are loaded; everything else becomes
/// "about:blank".
bool IsLoadableUrl(const QString& url);
