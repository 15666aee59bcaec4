/*
 * Draws the loading view and drives its fade and spinner from a 40 ms timer. The setters store
 * their values without asking for a repaint; while the animation runs, each tick repaints the item
 * and so brings them to the screen. Loading a picture marks it dirty, and paint makes the scaled
 * copy when it next needs one. Hide(true) copies the server record and starts a separate one-shot
 * timer, whose handler stores the screenshot if the current world still matches that copy.
 */
#include "TravikLoaderWidget.h"

#include "TravikShellResources.h"

#include <QMovie>
#include <QPainter>
#include <QTextOption>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>

namespace
{
    bool HasNames(const Orvanite::Server& s) { return !s.name.isEmpty() && !s.company.isEmpty(); }

    // All four fields must agree, so records with the same id but different companies count as
    // different worlds.
    bool SameWorld(const Orvanite::Server& a, const Orvanite::Server& b)
    {
        return a.txmlId == b.txmlId && a.txmlUrl == b.txmlUrl && a.name == b.name && a.company == b.company;
    }
}

// The size of -1 by -1 differs from a real one, so the first SetGeometry takes effect. A timerId
// of -1 means no animation, and a completion of -1 lets a first report of 0 through.
TravikLoaderWidget::TravikLoaderWidget(Framework* framework_) :
    forceVeil(false),
    framework(framework_),
    messageFont("Arial", 16, 75),
    percentFont("Arial", 80, 75),
    size(-1, -1),
    movie(nullptr),
    veilAlpha(0),
    timerId(-1),
    buttonCount(2),
    completion(-1),
    dirty(true)
{
    TravikShellResources::Initialize();
    movie = new QMovie(":/images/loader-big.gif", "GIF");
    movie->setCacheMode(QMovie::CacheAll);
    setZValue(505);
    setVisible(false);
    storeTimer_.setSingleShot(true);
    storeTimer_.setInterval(30000);
    connect(&storeTimer_, &QTimer::timeout, this, &TravikLoaderWidget::OnStoreTimer);
}

TravikLoaderWidget::~TravikLoaderWidget()
{
    StopAnimation();
    delete movie;
}

QRectF TravikLoaderWidget::boundingRect() const
{
    return QRectF(0, 0, size.width(), size.height());
}

QRectF TravikLoaderWidget::ImageRect() const
{
    // The message strip is 62 high and the gap below it 9, hence 71: an 800 by 600 widget leaves
    // 800 by 529 for the picture.
    return QRectF(0, 71, size.width(), size.height() - 71);
}

QRectF TravikLoaderWidget::MessageRect() const
{
    return QRectF(0, 0, (size.width() - 9) / buttonCount, 62);
}

void TravikLoaderWidget::SetServer(Orvanite::Server serverData)
{
    // The reset also clears the message, so SetMessage has to follow SetServer. It leaves
    // enteredServer_ alone, so a pending screenshot survives.
    ResetServer();
    server = serverData;
    if (HasNames(server))
    {
        screenshot = QPixmap::fromImage(server.LoadScreenShot(framework));
        dirty = true;
    }
}

void TravikLoaderWidget::SetMessage(QString message_)
{
    message = message_;
}

void TravikLoaderWidget::SetGeometry(QSizeF size_, QPointF pos)
{
    if (!qFuzzyCompare(size_.width(), size.width()) || !qFuzzyCompare(size_.height(), size.height()))
    {
        // Qt must be told before the size changes, because boundingRect is computed from it.
        prepareGeometryChange();
        size = size_;
        dirty = true;
    }
    setPos(pos);
}

void TravikLoaderWidget::SetButtonCount(int buttonCount_)
{
    // Below one button the strip would have no finite width.
    buttonCount = std::max(1, buttonCount_);
}

void TravikLoaderWidget::SetCompletion(qreal percent)
{
    // Progress only rises within one run: after 40 a report of 30 is ignored, and 120 is stored as
    // 100.
    if (percent > completion)
        completion = std::min<qreal>(percent, 100);
}

void TravikLoaderWidget::StartAnimation()
{
    if (IsAnimating())
        return;
    timerId = startTimer(40);
    veilAlpha = 0;
    completion = -1;
    movie->start();
}

void TravikLoaderWidget::StopAnimation()
{
    if (!IsAnimating())
        return;
    killTimer(timerId);
    timerId = -1;
    forceVeil = false;
    completion = -1;
    movie->stop();
}

bool TravikLoaderWidget::IsAnimating()
{
    return timerId != -1;
}

void TravikLoaderWidget::Show()
{
    if (isVisible())
        return;
    dirty = true;
    // Another button count has to be set after Show, which puts it back to 2.
    buttonCount = 2;
    setVisible(true);
}

// The animation stops even if the item is already hidden. A later Hide(false) does not cancel a
// pending screenshot; another Hide(true) with a named server replaces the copy and restarts the
// wait.
void TravikLoaderWidget::Hide(bool takeScreenShot)
{
    if (isVisible())
        setVisible(false);
    StopAnimation();
    if (takeScreenShot && HasNames(server))
    {
        // The world entered now: a later world never gets its screenshot
        // under this one's name.
        enteredServer_ = server;
        storeTimer_.start();
    }
}

void TravikLoaderWidget::ResetServer()
{
    server = Orvanite::Server();
    message.clear();
    screenshot = QPixmap();
    scaledScreenshot = QPixmap();
}

void TravikLoaderWidget::LoadServerScreenshot()
{
    if (!HasNames(server))
        return;
    screenshot = QPixmap::fromImage(server.LoadScreenShot(framework));
    dirty = true;
}

void TravikLoaderWidget::StoreServerScreenshot()
{
    if (HasNames(server))
        server.StoreScreenShot(framework);
}

void TravikLoaderWidget::OnStoreTimer()
{
    if (!HasNames(enteredServer_) || !currentWorld_)
        return;
    // The world is asked for when the wait ends, so leaving or changing worlds meanwhile stores
    // nothing.
    if (!SameWorld(currentWorld_(), enteredServer_))
        return;
    emit StoringScreenshot(enteredServer_);
    enteredServer_.StoreScreenShot(framework);
}

void TravikLoaderWidget::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId)
    {
        QGraphicsObject::timerEvent(event);
        return;
    }
    // The veil goes from 0 to 200 in 20 ticks, about 0.8 seconds, and stays partly transparent.
    if (veilAlpha <= 199)
        veilAlpha += 10;
    update(boundingRect());
}

void TravikLoaderWidget::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const QRectF image = ImageRect();
    const qreal spinnerLimit = std::min(size.width(), size.height() - 71) / 1.2;
    const QPointF centre(image.x() + image.width() * 0.5, image.y() + image.height() * 0.5);

    if (!screenshot.isNull())
    {
        if (dirty || scaledScreenshot.isNull())
        {
            const int w = int(std::lround(size.width()));
            const int h = int(std::lround(size.height() - 71));
            // The picture fills the area and the overhang is cropped equally on both sides. For
            // 1600 by 900 in 800 by 600, 2 is greater than 1.5, so it is scaled to 1067 by 600 and
            // drawn from x = 133.5.
            if (qreal(screenshot.width()) / w > qreal(screenshot.height()) / h)
            {
                scaledScreenshot = screenshot.scaledToHeight(h, Qt::SmoothTransformation);
                sourceRect = QRectF(scaledScreenshot.width() * 0.5 - w * 0.5, 0, w, h);
            }
            else
            {
                scaledScreenshot = screenshot.scaledToWidth(w, Qt::SmoothTransformation);
                sourceRect = QRectF(0, scaledScreenshot.height() * 0.5 - h * 0.5, w, h);
            }
            dirty = false;
        }
        painter->drawPixmap(image, scaledScreenshot, sourceRect);
        painter->setPen(QColor(183, 185, 184));
        painter->setBrush(Qt::transparent);
        painter->drawRect(image);
    }

    if (!message.isEmpty())
    {
        painter->setPen(QColor(90, 90, 90));
        painter->setFont(messageFont);
        QTextOption option(Qt::AlignHCenter | Qt::AlignVCenter);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        painter->drawText(MessageRect(), message, option);
    }

    if (movie->state() == QMovie::Running)
    {
        QPixmap frame = movie->currentPixmap();
        const int limit = int(std::lround(spinnerLimit));
        if (frame.width() > limit || frame.height() > limit)
            frame = frame.scaled(limit, limit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (!screenshot.isNull() || forceVeil)
        {
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor(255, 255, 255, veilAlpha));
            painter->drawRect(image);
        }
        painter->drawPixmap(QPointF(centre.x() - frame.width() * 0.5, centre.y() - frame.height() * 0.5), frame);
    }

    if (completion > 0)
    {
        // The number grows more opaque with progress: alpha is 177 at 50 percent and reaches 255
        // at 81.
        const int alpha = std::min(255, int(completion / 100 * 255) + 50);
        const QRectF numberRect(centre.x() - (completion < 10 ? 175 : 148), centre.y() - 100, 200, 200);
        painter->setPen(QColor(242, 154, 41, alpha));
        painter->setFont(percentFont);
        painter->drawText(numberRect, Qt::AlignRight | Qt::AlignVCenter, QString::number(int(std::floor(completion))));
        QFont small = percentFont;
        small.setPointSize(36);
        painter->setFont(small);
        painter->setPen(QColor(90, 90, 90, alpha));
        painter->drawText(numberRect.translated(200, -18), Qt::AlignLeft | Qt::AlignVCenter, "%");
    }
}
