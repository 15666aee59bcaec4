// The test engine: no web engine at all. A page is a colour derived from its
// address, a press marks a 4 x 4 black square where it landed, and the load
// notices echo the address. Chosen with TRAVIK_WEBBROWSER_TEST_ENGINE=1.
#pragma once

#include "HalvorsoftCefClient.h"

#include <QColor>
#include <QImage>

class TestEngineClient : public HalvorsoftCefClient
{
    Q_OBJECT

public:
    using HalvorsoftCefClient::HalvorsoftCefClient;

    /// The colour a page of this address is painted in.
    static QColor ColourFor(const QString& url);

    QObject* Host() const override { return parent_ ? const_cast<TestEngineClient*>(this) : nullptr; }
    void MouseMove(int, int, bool) override {}
    void MouseButton(int x, int y, Qt::MouseButton button, bool up, int clickCount) override;
    void MouseWheel(int, int, int, int) override {}
    void Key(int, int, int, int) override {}
    void CaptureLost() override {}

public slots:
    QObject* CreateBrowser(TravikWebBrowser* parent, WId parentWindowId) override;
    void Close() override {}
    void LoadUrl(QString url) override;
    void Resize(int width, int height) override;
    void Invalidate(int x, int y, int width, int height) override;
    void FocusIn() override {}
    void FocusOut() override {}

private:
    void Paint(const QRect& rect);

    TravikWebBrowser* parent_ = nullptr;
    QImage page_{1, 1, QImage::Format_ARGB32};
    QColor colour_{Qt::white};
};
