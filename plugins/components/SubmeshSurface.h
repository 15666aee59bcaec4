// What the web and the media surface share to show pixels on one submesh of
// a mesh: which entity and submesh carry the surface, its own dynamic
// texture and material (made, named, lit, resized and destroyed here), the
// mesh's own material given back when the surface lets go, the placeholder
// material while it has nothing to show, the distance bands that shrink the
// texture, view and reach tracking, the hooks on the entities, the mesh and
// the main window, and the run permission the components module grants.
//
// The two classes differ only where SurfaceKind and the virtual hooks say.
#pragma once

#include "IComponent.h"

#include <OgrePixelFormat.h>

#include <QSize>

#include <string>

class EC_Mesh;

/// The fixed differences of one kind of surface.
struct SurfaceKind
{
    /// Put before every log line: "[EC_WebBrowser]: ".
    QString logPrefix;
    /// GenerateUniqueObjectName prefixes of the own texture and material.
    std::string texturePrefix;
    std::string materialPrefix;
    /// The material asset shown while the surface has nothing of its own.
    QString placeholderRef;
    /// Profiler block of DistanceToCamera.
    QString distanceBlock;
    Ogre::PixelFormat pixelFormat = Ogre::PF_A8R8G8B8;
    /// Within reach from 0 to this many whole units.
    int reach = 30;
    /// Without a rendering world: an error and in view (true), or silently out of view.
    bool inViewWithoutWorld = false;
};

class SubmeshSurface : public IComponent
{
    Q_OBJECT
public:
    /// The longest side of a surface texture in pixels (the helpers' limit).
    static const int MaxTextureSide = 8192;
    /// The shortest side of a web page in pixels.
    static const int MinPageSide = 10;
    /// After the n-th failure in a row the module's grants are waited out for
    /// min(2^(n-1), MaxRestartWaitPasses) passes (about a second each).
    static const int MaxRestartWaitPasses = 30;

    SubmeshSurface(Scene* scene, const SurfaceKind& kind);
    ~SubmeshSurface() override;

    const SurfaceKind& Kind() const { return kind_; }

    /// The distance from the main camera to the entity (null: the render
    /// target) in whole units, stored as the current camera distance; -1
    /// when unknown.
    int DistanceToCamera(Entity* entity = nullptr);
    /// The texture size for a page or video of width x height (values below
    /// 1 give the default size) at the current camera distance.
    QSize ActualTextureSize(int width, int height) const;
    /// The distance band's factor: 1, 0.5, 0.25 or 0.125. The arguments are not used.
    float ActualTextureScale(int width, int height) const;
    /// The band factor of a distance (-1: unknown, factor 1).
    static float BandFactor(int distance);
    int CameraDistance() const { return cameraDistance_; }

    bool IsInView() const { return inView_; }
    bool IsInDistance() const { return inDistance_; }
    bool HasRunPermission() const { return runPermission_; }
    /// The components module's grant or withdrawal; nothing when unchanged.
    /// A disabled surface, and one waiting out a restart after failures,
    /// does not take a grant.
    void SetRunPermission(bool permitted);

    /// Engine names of the own texture and material; empty while none.
    const std::string& RenderTextureName() const { return renderTextureName_; }
    const std::string& RenderMaterialName() const { return renderMaterialName_; }

    void RemoveMaterial();
    void RestoreMaterials(EC_Mesh* mesh);
    void InitRendering();
    void ResetRendering();
    /// Lets go of the submesh, destroys texture and material and stops the
    /// helper (final: the component goes).
    void Reset(bool final);

    /// The notice the surface shows instead of its content (its helper was
    /// stopped for using too much memory); empty while none.
    const QString& Notice() const { return notice_; }
    /// The size of the notice's texture when the content has no size yet.
    static QSize NoticeTextureSize() { return QSize(512, 256); }

    /// renderTarget is empty: the own entity is the target (when it has a mesh).
    bool TargetsOwnEntity() const { return renderTargetAttr_->Get().ref.isEmpty(); }

public slots:
    /// The entity whose mesh shows the surface, or null (an entity without a mesh never is).
    EntityPtr RenderTarget();
    void SetMaterialIllumination(bool illuminating);

protected:
    /// The derived class's attributes that the mechanics read; called once
    /// from its constructor.
    void BindAttributes(Attribute<bool>* enabled, Attribute<EntityReference>* renderTarget,
                        Attribute<uint>* renderSubmeshIndex, Attribute<bool>* illuminating);
    /// Resizes the texture to ActualTextureSize(width, height); a real resize calls TextureResized(repaint).
    void ResizeTexture(int width, int height, bool repaint);
    /// A reset for a failure (target mesh gone, helper failed): the run
    /// permission goes too, so that a later pass grants it again, after a
    /// wait that doubles with each failure in a row.
    void FailAndReset();
    /// Stops the helper and shows `text` on the own texture instead of the
    /// content, until ClearNotice (the content changed) or the surface is
    /// switched off; a grant meanwhile shows the notice and starts nothing.
    void StopWithNotice(const QString& text);
    /// Drops the notice; true when there was one.
    bool ClearNotice();
    /// The common part of AttributesChanged: true when the derived class goes on.
    bool CommonAttributesChanged();
    bool IsHeadless() const;

    // The differences of the kinds.
    /// The default texture size: the page size, or the reported video size.
    virtual QSize DefaultTextureSize() const = 0;
    /// Whether the own material (rather than the placeholder) goes on the submesh.
    virtual bool ShowsOwnMaterial() const = 0;
    /// Media with audio only: no texture, no material, nothing on the submesh.
    virtual bool RendersNothing() const { return false; }
    /// Within reach at any distance (the synchronised web client).
    virtual bool AlwaysInReach() const { return false; }
    /// Entering view or reach: Invalidate (web) or BlitToTexture (media).
    virtual void RefreshContent() = 0;
    /// After a real texture resize.
    virtual void TextureResized(bool repaint) = 0;
    /// The permission was granted (not headless): start the helper.
    virtual void StartHelper() = 0;
    /// Part of every reset: stop the helper and the input.
    virtual void StopHelper() = 0;
    /// The main window was resized.
    virtual void WindowResized() = 0;
    /// After the reach check of each frame (the derived class's own frame work).
    virtual void FrameUpdate(float) {}

protected slots:
    void ApplyMaterial(bool force);
    void ApplyMaterial() { ApplyMaterial(false); }

private slots:
    void OnParentEntitySet();
    void OnUpdate(float frametime);
    void OnComponentAdded(IComponent* component, AttributeChange::Type change);
    void OnComponentRemoved(IComponent* component, AttributeChange::Type change);
    void OnMeshAssetLoaded();
    void OnMeshMaterialChanged(uint index, const QString& materialName);
    void OnEntityEnterView(Entity* ent);
    void OnEntityLeaveView(Entity* ent);
    void OnWindowResized(int newWidth, int newHeight);

private:
    void ReachCheck(float frametime);
    /// The content's size: the default one, or while a notice is shown and
    /// the content has none, the notice's.
    QSize ContentSize() const;
    void DrawNotice();
    void SetIllumination(bool illuminating);
    bool IsRenderTargetMesh(IComponent* component) const;

    SurfaceKind kind_;
    Attribute<bool>* enabledAttr_ = nullptr;
    Attribute<EntityReference>* renderTargetAttr_ = nullptr;
    Attribute<uint>* submeshAttr_ = nullptr;
    Attribute<bool>* illuminatingAttr_ = nullptr;

    std::string renderTextureName_;
    std::string renderMaterialName_;
    EntityWeakPtr appliedTarget_;
    int appliedSubmeshIndex_ = -1;
    int cameraDistance_ = -1;
    bool inView_ = false;
    bool inDistance_ = false;
    bool runPermission_ = false;
    float distanceTimer_ = 0.f;
    bool textureFailureLogged_ = false;
    /// Failures in a row, grants still to wait out, grants held since the last failure.
    int failureStreak_ = 0;
    int grantsToWaitOut_ = 0;
    int grantsHeld_ = 0;
    QString notice_;
};
