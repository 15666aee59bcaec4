/*
 * Paints pages as plain colours in one image in memory and hands them to the program object
 * through Paint. CreateBrowser must come before LoadUrl, which calls that object directly.
 */
#include "TestEngineClient.h"

#include "TravikWebBrowser.h"

#include <QCryptographicHash>
#include <QPainter>

QColor TestEngineClient::ColourFor(const QString& url)
{
    // The first three hash bytes become red, green and blue, so an address has the same colour in
    // every run.
    const QByteArray hash = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha1);
    return QColor(quint8(hash[0]), quint8(hash[1]), quint8(hash[2]));
}

QObject* TestEngineClient::CreateBrowser(TravikWebBrowser* parent, WId)
{
    parent_ = parent;
    page_.fill(colour_);
    return this;
}

void TestEngineClient::LoadUrl(QString url)
{
    if (!IsLoadableUrl(url))
        url = "about:blank";
    if (url.isEmpty())
        url = "about:blank";
    parent_->LoadStart(url);
    colour_ = url == "about:blank" ? QColor(Qt::white) : ColourFor(url);
    page_.fill(colour_);
    Paint(page_.rect());
    parent_->LoadEnd(url);
}

void TestEngineClient::Resize(int width, int height)
{
    page_ = QImage(width, height, QImage::Format_ARGB32);
    page_.fill(colour_);
    Paint(page_.rect());
}

void TestEngineClient::Invalidate(int x, int y, int width, int height)
{
    Paint(QRect(x, y, width, height).intersected(page_.rect()));
}

void TestEngineClient::MouseButton(int x, int y, Qt::MouseButton, bool up, int)
{
    if (up)
        return;
    // A press at (10, 10) blackens 8 to 11 both ways; at an edge the square is cut to the page.
    const QRect mark = QRect(x - 2, y - 2, 4, 4).intersected(page_.rect());
    QPainter(&page_).fillRect(mark, Qt::black);
    Paint(mark);
}

void TestEngineClient::Paint(const QRect& rect)
{
    // The program copies rows by its own page width, so an image of another size must not reach
    // it.
    if (parent_ && !rect.isEmpty() && page_.width() == parent_->PageWidth() && page_.height() == parent_->PageHeight())
        parent_->BlitToTexture(false, {rect}, page_.constBits());
}
