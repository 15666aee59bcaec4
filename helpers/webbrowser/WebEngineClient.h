// The Qt WebEngine back end: a QWebEngineView that is never shown on screen,
// kept at the page size. After it repaints (at most 30 times a second) the
// view is grabbed and compared with the last frame in tiles; the changed
// tiles become the paint's rectangles. Popups the engine shows as windows of
// their own (select lists) are grabbed too and go through the popup path.
#pragma once

#include "HalvorsoftCefClient.h"

#include <QImage>
#include <QPointer>
#include <QTimer>

class QWebEngineProfile;
class QWebEngineView;

class WebEngineClient : public HalvorsoftCefClient
{
    Q_OBJECT

public:
    WebEngineClient(const QString& cacheFolder, QObject* parent);
    ~WebEngineClient() override;

    QObject* Host() const override;
    void MouseMove(int x, int y, bool leaving) override;
    void MouseButton(int x, int y, Qt::MouseButton button, bool up, int clickCount) override;
    void MouseWheel(int x, int y, int deltaX, int deltaY) override;
    void Key(int keyType, int keyCode, int character, int modifiers) override;
    void CaptureLost() override;

    /// Tile rectangles that differ between two frames of the same size (one
    /// rectangle for the whole frame when everything changed).
    static QList<QRect> ChangedRects(const QImage& before, const QImage& after, int tile = 64);

public slots:
    QObject* CreateBrowser(TravikWebBrowser* parent, WId parentWindowId) override;
    void Close() override;
    void LoadUrl(QString url) override;
    void Resize(int width, int height) override;
    void Invalidate(int x, int y, int width, int height) override;
    void FocusIn() override;
    void FocusOut() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ScheduleFrame();
    void Frame();
    void WatchChildren(QObject* object);
    QWidget* InputTarget() const;

    QString cacheFolder_;
    TravikWebBrowser* parent_ = nullptr;
    QWebEngineProfile* profile_ = nullptr;
    QPointer<QWebEngineView> view_;
    QTimer frameTimer_;
    QImage lastFrame_;
    QPointer<QWidget> popup_;
    Qt::MouseButtons buttons_ = Qt::NoButton;
    int pendingKey_ = 0;
};
