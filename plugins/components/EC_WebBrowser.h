// EC_WebBrowser (501): a web page on a submesh. The surface mechanics are
// SubmeshSurface's; the browser helper program, its channel, the pixel
// copies, 3D input and the shared browsing are not yet present (their entry
// points below do nothing yet).
#pragma once

#include "SubmeshSurface.h"

#include <QList>
#include <QRect>

class EC_WebBrowser : public SubmeshSurface
{
    Q_OBJECT
    COMPONENT_NAME(EC_WebBrowser, 501)
public:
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

signals:
    void BrowserCreated(IComponent* component);
    void BrowserClosed(IComponent* component);
    void LoadStarted(IComponent* component, QString url);
    void LoadCompleted(IComponent* component, QString url);

public slots:
    /// The address the helper last reported (no helper yet: empty).
    QString CurrentUrl() const { return currentUrl_; }

private slots:
    /// Copies changed page rectangles into the texture (not yet present).
    void OnIpcPaint(QList<QRect> dirtyRects);

private:
    QSize DefaultTextureSize() const override { return PageSize(); }
    bool ShowsOwnMaterial() const override { return !RenderMaterialName().empty(); }
    bool AlwaysInReach() const override { return isSynchronizedClient_; }
    void RefreshContent() override { Invalidate(); }
    void TextureResized(bool repaint) override;
    void StartHelper() override;
    void StopHelper() override;
    void WindowResized() override { Invalidate(); }

    /// Asks the helper for a whole repaint (not yet present).
    void Invalidate();
    /// Starts the helper program (not yet present).
    void InitBrowser();
    /// Turns 3D input on or off (not yet present).
    void CheckInput();

    QString currentUrl_;
    bool isSynchronizedClient_ = false;
    bool sizeWarned_ = false;
};
