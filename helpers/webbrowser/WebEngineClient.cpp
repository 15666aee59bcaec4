/*
 * Turns the repaints of an off-screen Qt WebEngine view into pixel copies for the owning
 * TravikWebBrowser. Paint events seen by an event filter start a short timer; when it fires, the
 * view is grabbed, compared with the previous grab, and the differences go to the owner's
 * BlitToTexture. Popup windows follow in the same pass. Input arrives as plain numbers and is
 * replayed as Qt events on the widget InputTarget picks. CreateBrowser has to come first: without
 * a view, loading, resizing and input do nothing. Dropping the previous grab is how a full resend
 * is forced.
 */
#include "WebEngineClient.h"

#include "SurfaceAddress.h"
#include "TravikWebBrowser.h"

#include <QApplication>
#include <QChildEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWebEngineDownloadItem>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QWheelEvent>

#include <cstring>

namespace
{
    /// Pages may not read local files or the program's own resources.
    class LocalFileBlocker : public QWebEngineUrlRequestInterceptor
    {
    public:
        using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
        // Sees what a page fetches as well as where it goes, while acceptNavigationRequest below
        // is asked about navigations only.
        void interceptRequest(QWebEngineUrlRequestInfo& info) override
        {
            const QString scheme = info.requestUrl().scheme().toLower();
            if (scheme == "file" || scheme == "qrc")
                info.block(true);
        }
    };

    /// Navigation only to the addresses the program loads at all.
    class RestrictedPage : public QWebEnginePage
    {
    public:
        using QWebEnginePage::QWebEnginePage;

    protected:
        bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
        {
            return url == QUrl("about:blank") || SurfaceAddress::IsWebPage(url);
        }
        // With no page to open into, a script's or link's request for a new window is dropped and
        // the current page stays.
        QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    };
}

WebEngineClient::WebEngineClient(const QString& cacheFolder, QObject* parent)
    : HalvorsoftCefClient(parent), cacheFolder_(cacheFolder)
{
    // A burst of repaints ends in one grab, 33 ms after the first of them.
    frameTimer_.setSingleShot(true);
    frameTimer_.setInterval(33);
    connect(&frameTimer_, &QTimer::timeout, this, &WebEngineClient::Frame);
}

WebEngineClient::~WebEngineClient()
{
    // The view owns the page, so both go here, while the profile still exists. The profile is a
    // child of this object and is deleted later, by the QObject destructor; a page must not
    // outlive its profile.
    Close();
}

QObject* WebEngineClient::Host() const
{
    return view_;
}

QObject* WebEngineClient::CreateBrowser(TravikWebBrowser* parent, WId)
{
    if (view_)
        return view_;
    parent_ = parent;
    // A profile of its own per program (by port): no two running programs
    // share cache or storage.
    profile_ = new QWebEngineProfile(QStringLiteral("travik-webbrowser"), this);
    // A profile with a name stores its data on disk. Both paths lie below one folder, so removing
    // that folder removes the data of the run.
    profile_->setPersistentStoragePath(cacheFolder_ + "/storage");
    profile_->setCachePath(cacheFolder_ + "/cache");
    profile_->setUrlRequestInterceptor(new LocalFileBlocker(profile_));
    connect(profile_, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadItem* download) { download->cancel(); });

    view_ = new QWebEngineView;
    auto* page = new RestrictedPage(profile_, view_);
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, true);
    view_->setPage(page);
    // Must be set before show(): the view then counts as visible and paints, but no window
    // appears.
    view_->setAttribute(Qt::WA_DontShowOnScreen);
    view_->resize(parent->PageWidth(), parent->PageHeight());
    // At this point url() may still name the previous page, so the requested address is reported.
    // At the end url() is used, which is the address after redirects.
    connect(page, &QWebEnginePage::loadStarted, this, [this]() {
        if (parent_ && view_)
            parent_->LoadStart(view_->page()->requestedUrl().toString());
    });
    // The success flag is ignored: a failed load also ends with LoadEnd.
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool) {
        if (parent_ && view_)
            parent_->LoadEnd(view_->url().toString());
        ScheduleFrame();
    });
    WatchChildren(view_);
    view_->show();
    return view_;
}

void WebEngineClient::Close()
{
    frameTimer_.stop();
    // The QPointer clears itself, so a second Close finds nothing to delete and the other methods
    // see that the view is gone.
    delete view_;
}

// Installing the same filter again does not make it run twice, so an object may be reached here
// more than once.
void WebEngineClient::WatchChildren(QObject* object)
{
    object->installEventFilter(this);
    for (QObject* child : object->children())
        WatchChildren(child);
}

bool WebEngineClient::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type())
    {
    case QEvent::ChildAdded:
        // The engine adds its render widget later; watch it too.
        WatchChildren(static_cast<QChildEvent*>(event)->child());
        break;
    case QEvent::Paint:
    case QEvent::UpdateRequest:
        // Only schedules: grabbing here would paint the widget again from inside its own paint
        // event.
        ScheduleFrame();
        break;
    default:
        break;
    }
    return HalvorsoftCefClient::eventFilter(watched, event);
}

void WebEngineClient::ScheduleFrame()
{
    // Starting a running timer would restart it, and a page that repaints constantly would then
    // push its frame back without end.
    if (!frameTimer_.isActive())
        frameTimer_.start();
}

// Joins neighbouring changed tiles of a row into one rectangle; rows are not joined. With 150 x 70
// pixels and tile 64 there are 3 x 2 tiles, the last column 22 wide and the last row 6 high. If
// tiles 1 and 2 of the top row differ, the result is (64, 0) with size 86 x 64.
QList<QRect> WebEngineClient::ChangedRects(const QImage& before, const QImage& after, int tile)
{
    const int W = after.width(), H = after.height();
    if (before.size() != after.size() || before.format() != after.format())
        return {QRect(0, 0, W, H)};
    QList<QRect> rects;
    const int tilesX = (W + tile - 1) / tile, tilesY = (H + tile - 1) / tile;
    int changedTiles = 0;
    for (int ty = 0; ty < tilesY; ++ty)
    {
        const int y0 = ty * tile, rows = std::min(tile, H - y0);
        int runStart = -1;
        // Runs one step past the last tile: that step counts as unchanged and closes a run that
        // reaches the right edge.
        for (int tx = 0; tx <= tilesX; ++tx)
        {
            bool changed = false;
            if (tx < tilesX)
            {
                const int x0 = tx * tile, cols = std::min(tile, W - x0);
                for (int y = y0; y < y0 + rows && !changed; ++y)
                    changed = std::memcmp(before.constScanLine(y) + x0 * 4, after.constScanLine(y) + x0 * 4,
                                          size_t(cols) * 4) != 0;
            }
            if (changed)
            {
                ++changedTiles;
                if (runStart < 0)
                    runStart = tx;
            }
            else if (runStart >= 0)
            {
                const int x0 = runStart * tile;
                rects.append(QRect(x0, y0, std::min(tx * tile, W) - x0, rows));
                runStart = -1;
            }
        }
    }
    if (changedTiles == tilesX * tilesY)
        return {QRect(0, 0, W, H)};
    return rects;
}

void WebEngineClient::Frame()
{
    if (!view_ || !parent_)
        return;
    const int W = parent_->PageWidth(), H = parent_->PageHeight();
    QImage frame = view_->grab(QRect(0, 0, W, H)).toImage().convertToFormat(QImage::Format_ARGB32);
    // BlitToTexture reads width x height x 4 bytes, so a grab of another size is cut or padded to
    // the page size first.
    if (frame.size() != QSize(W, H))
        frame = frame.copy(0, 0, W, H);
    const QList<QRect> changed = ChangedRects(lastFrame_, frame);
    lastFrame_ = frame;
    if (!changed.isEmpty())
        parent_->BlitToTexture(false, changed, frame.constBits());

    // A popup of the engine (a select list) is a window of its own.
    QWidget* popup = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != view_ && w->isVisible() && (w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip))
            popup = w;
    if (popup)
    {
        // Both positions are global, so their difference is the popup's place on the page.
        const QPoint at = popup->mapToGlobal(QPoint(0, 0)) - view_->mapToGlobal(QPoint(0, 0));
        const QImage image = popup->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        parent_->SetPopupRect(QRect(at, image.size()));
        parent_->BlitToTexture(true, {}, image.constBits());
        popup_ = popup;
        // Keeps frames coming while a popup is open, so that its closing is noticed even if the
        // page paints nothing.
        ScheduleFrame();
    }
    else if (popup_ || parent_->PopupRect().left() != -1)
    {
        // A deleted popup has already cleared popup_; the rectangle, whose left is no longer -1,
        // then still tells that one was shown.
        popup_ = nullptr;
        lastFrame_ = QImage(); // the page under the popup is drawn again
        parent_->PopupHidden();
    }
}

void WebEngineClient::LoadUrl(QString url)
{
    if (!view_)
        return;
    if (url.isEmpty() || !IsLoadableUrl(url))
    {
        if (!url.isEmpty() && parent_)
            parent_->Log("Refused to load \"" + url.left(200) + "\": only http, https and about:blank");
        url = "about:blank";
    }
    view_->load(QUrl(url));
}

void WebEngineClient::Resize(int width, int height)
{
    if (!view_)
        return;
    view_->resize(width, height);
    // Makes the next frame go out whole even if the size has not changed. Frame takes the size
    // from the owner, which must hold the new one when the timer fires.
    lastFrame_ = QImage();
    ScheduleFrame();
}

void WebEngineClient::Invalidate(int, int, int, int)
{
    // The next frame is compared with nothing: all of it is sent.
    lastFrame_ = QImage();
    ScheduleFrame();
}

QWidget* WebEngineClient::InputTarget() const
{
    if (!view_)
        return nullptr;
    // The engine's render widget is the view's focus proxy and is what handles input for the page.
    return view_->focusProxy() ? view_->focusProxy() : view_.data();
}

void WebEngineClient::MouseMove(int x, int y, bool leaving)
{
    QWidget* target = InputTarget();
    if (!target)
        return;
    if (leaving)
    {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(target, &leave);
        return;
    }
    QMouseEvent move(QEvent::MouseMove, QPointF(x, y), QPointF(x, y), Qt::NoButton, buttons_, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    ScheduleFrame();
}

void WebEngineClient::MouseButton(int x, int y, Qt::MouseButton button, bool up, int clickCount)
{
    QWidget* target = InputTarget();
    if (!target)
        return;
    QEvent::Type type = up ? QEvent::MouseButtonRelease
                           : clickCount >= 2 ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress;
    // Updated before the event is built, because Qt expects the held buttons to include the button
    // on a press and to lack it on a release.
    if (up)
        buttons_ &= ~button;
    else
        buttons_ |= button;
    QMouseEvent event(type, QPointF(x, y), QPointF(x, y), button, buttons_, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
    ScheduleFrame();
}

void WebEngineClient::MouseWheel(int x, int y, int deltaX, int deltaY)
{
    QWidget* target = InputTarget();
    if (!target)
        return;
    QWheelEvent wheel(QPointF(x, y), QPointF(x, y), QPoint(), QPoint(deltaX, deltaY), buttons_, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
    ScheduleFrame();
}

// Type 1 is a press, 2 a character, and anything else a release. For the A key, type 1 only stores
// the code, type 2 with 'a' sends the press with text "a" and clears the code, and the release
// follows with the same text.
void WebEngineClient::Key(int keyType, int keyCode, int character, int modifiers)
{
    QWidget* target = InputTarget();
    if (!target)
        return;
    const auto mods = Qt::KeyboardModifiers(modifiers);
    // A printable key's press is sent with its character (message 2), so
    // that the page sees one key press carrying the text.
    const bool printable = keyCode >= Qt::Key_Space && keyCode <= Qt::Key_AsciiTilde;
    if (keyType == 1)
    {
        if (printable)
        {
            pendingKey_ = keyCode;
            return;
        }
        QKeyEvent press(QEvent::KeyPress, keyCode, mods);
        QApplication::sendEvent(target, &press);
    }
    else if (keyType == 2)
    {
        QKeyEvent press(QEvent::KeyPress, pendingKey_ ? pendingKey_ : keyCode, mods, QString(QChar(character)));
        QApplication::sendEvent(target, &press);
        pendingKey_ = 0;
    }
    else
    {
        QKeyEvent release(QEvent::KeyRelease, keyCode, mods, printable ? QString(QChar(keyCode)).toLower() : QString());
        QApplication::sendEvent(target, &release);
    }
    ScheduleFrame();
}

void WebEngineClient::CaptureLost()
{
    // The release may never arrive after this, and later moves would look like drags.
    buttons_ = Qt::NoButton;
}

void WebEngineClient::FocusIn()
{
    if (!view_)
        return;
    view_->activateWindow();
    view_->setFocus();
    if (QWidget* target = InputTarget())
    {
        // Sent directly as well, since a window that is not on screen may get no activation from
        // the window system.
        QFocusEvent focus(QEvent::FocusIn, Qt::OtherFocusReason);
        QApplication::sendEvent(target, &focus);
    }
}

void WebEngineClient::FocusOut()
{
    if (QWidget* target = InputTarget())
    {
        QFocusEvent focus(QEvent::FocusOut, Qt::OtherFocusReason);
        QApplication::sendEvent(target, &focus);
    }
}
