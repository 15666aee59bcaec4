// The graphic shown while a world is requested and loaded: the world's last
// screenshot, a message strip at the top, a spinner over a white veil that
// fades in, and the completion in percent. After the lobby hides on entering
// the world, it stores a fresh screenshot of that world.
#pragma once

#include "OrvaniteTypes.h"

#include <QFont>
#include <QGraphicsObject>
#include <QPixmap>
#include <QRectF>
#include <QSizeF>
#include <QTimer>

#include <functional>

class Framework;
class QMovie;

class TravikLoaderWidget : public QGraphicsObject
{
    Q_OBJECT
public:
    explicit TravikLoaderWidget(Framework* framework);
    ~TravikLoaderWidget() override;

    /// Set by the lobby when a promotion is shown behind the loader: the veil
    /// is painted even without a screenshot. Cleared when the animation stops.
    bool forceVeil;

    /// The record of the world the client is in now (empty when none). The
    /// delayed screenshot is stored only while this is the world that was
    /// entered; without it nothing is stored.
    void SetCurrentWorld(std::function<Orvanite::Server()> currentWorld) { currentWorld_ = std::move(currentWorld); }
    /// The delay between Hide(true) and storing the screenshot (30 s).
    void SetScreenshotDelay(int msecs) { storeTimer_.setInterval(msecs); }
    bool IsScreenshotPending() const { return storeTimer_.isActive(); }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;

    const Orvanite::Server& GetServer() const { return server; }
    QString Message() const { return message; }
    qreal Completion() const { return completion; }
    int VeilAlpha() const { return veilAlpha; }
    double ButtonCount() const { return buttonCount; }
    bool HasScreenshot() const { return !screenshot.isNull(); }
    /// The scaled copy of the screenshot and the part of it drawn, as the
    /// last paint left them.
    QPixmap ScaledScreenshot() const { return scaledScreenshot; }
    QRectF SourceRect() const { return sourceRect; }
    /// The strip the message is drawn in.
    QRectF MessageRect() const;
    /// The area below the top strip the screenshot fills.
    QRectF ImageRect() const;

signals:
    /// The delayed screenshot of the entered world is being stored.
    void StoringScreenshot(const Orvanite::Server& server);

public slots:
    void SetServer(Orvanite::Server serverData);
    void SetMessage(QString message);
    void SetGeometry(QSizeF size, QPointF pos);
    void SetButtonCount(int buttonCount);
    void SetCompletion(qreal percent);
    void StartAnimation();
    void StopAnimation();
    bool IsAnimating();
    void Show();
    void Hide(bool takeScreenShot = false);
    void ResetServer();
    void LoadServerScreenshot();
    void StoreServerScreenshot();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void OnStoreTimer();

    Framework* framework;
    Orvanite::Server server;
    QPixmap screenshot;
    QPixmap scaledScreenshot;
    QFont messageFont;
    QFont percentFont;
    QString message;
    QSizeF size;
    QMovie* movie;
    int veilAlpha;
    int timerId;
    double buttonCount;
    qreal completion;
    bool dirty;
    QRectF sourceRect;

    Orvanite::Server enteredServer_;
    QTimer storeTimer_;
    std::function<Orvanite::Server()> currentWorld_;
};
