#include "EC_WebBrowser.h"

#include "LoggingFunctions.h"

#include <algorithm>

namespace
{
    SurfaceKind WebKind()
    {
        SurfaceKind k;
        k.logPrefix = "[EC_WebBrowser]: ";
        k.texturePrefix = "EC_WebBrowser_texture_";
        k.materialPrefix = "EC_WebBrowser_material_";
        k.placeholderRef = "Ogre Media:EC_WebBrowser.material";
        k.distanceBlock = "EC_WebBrowser_DistanceToCamera";
        k.pixelFormat = Ogre::PF_A8R8G8B8;
        k.reach = 30;
        k.inViewWithoutWorld = true;
        return k;
    }
}

EC_WebBrowser::EC_WebBrowser(Scene* scene)
    : SubmeshSurface(scene, WebKind()),
    enabled(this, "enabled", "Enabled", true),
    url(this, "url", "URL", QString()),
    size(this, "size", "Size", QPoint(1024, 1024)),
    renderTarget(this, "renderTarget", "Target Entity", EntityReference()),
    renderSubmeshIndex(this, "renderSubmeshIndex", "Target Submesh", 0),
    illuminating(this, "illuminating", "Illuminating", true),
    mouseInput(this, "mouseInput", "3D Mouse Input", true),
    keyboardInput(this, "keyboardInput", "3D Keyboard Input", true),
    synchronizedClient(this, "synchronizedClient", "Synchronized Client", -1)
{
    BindAttributes(&enabled, &renderTarget, &renderSubmeshIndex, &illuminating);
}

EC_WebBrowser::~EC_WebBrowser()
{
    Reset(true);
}

QSize EC_WebBrowser::PageSize() const
{
    const QPoint s = size.Get();
    return QSize(std::clamp(s.x(), int(MinPageSide), int(MaxTextureSide)),
                 std::clamp(s.y(), int(MinPageSide), int(MaxTextureSide)));
}

void EC_WebBrowser::AttributesChanged()
{
    if (size.ValueChanged())
    {
        const QSize page = PageSize();
        const bool outside = page.width() != size.Get().x() || page.height() != size.Get().y();
        if (outside && !sizeWarned_)
            LogWarning(Kind().logPrefix + QString("Size %1 x %2 is outside %3..%4; using %5 x %6.")
                       .arg(size.Get().x()).arg(size.Get().y()).arg(int(MinPageSide)).arg(int(MaxTextureSide))
                       .arg(page.width()).arg(page.height()));
        sizeWarned_ = sizeWarned_ || outside;
    }
    if (!CommonAttributesChanged())
        return;
    if (enabled.ValueChanged())
        ApplyMaterial(true);
    if (renderTarget.ValueChanged() || renderSubmeshIndex.ValueChanged())
        ApplyMaterial(false);
    if (size.ValueChanged())
    {
        const QSize page = PageSize();
        ResizeTexture(page.width(), page.height(), false);
    }
}

void EC_WebBrowser::TextureResized(bool repaint)
{
    if (repaint)
    {
        const QSize page = PageSize();
        OnIpcPaint(QList<QRect>() << QRect(0, 0, page.width(), page.height()));
    }
    Invalidate();
}

void EC_WebBrowser::StartHelper()
{
    InitRendering();
    InitBrowser();
    CheckInput();
}

void EC_WebBrowser::StopHelper()
{
    currentUrl_.clear();
}

void EC_WebBrowser::OnIpcPaint(QList<QRect>)
{
    // Not yet present: the copies from the helper's shared segment.
}

void EC_WebBrowser::Invalidate()
{
    // Not yet present: the helper's whole-page repaint.
}

void EC_WebBrowser::InitBrowser()
{
    // Not yet present: the browser helper program.
}

void EC_WebBrowser::CheckInput()
{
    // Not yet present: 3D mouse and keyboard input.
}
