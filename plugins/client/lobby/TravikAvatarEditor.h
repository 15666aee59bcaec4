// The avatar editor: a full-screen view in which a signed-in user browses the
// avatars the web service offers (cards in pages on a tall panel at the left),
// tries them on in a small 3D scene of the editor's own (the avatar turns on
// the spot, can be dragged round and zoomed at) and stores the choice to the
// profile. Made once by the client core, which opens and closes it; it gets
// what it needs of the core as TravikAvatarEditor::Services.
#pragma once

#include "AssetFwd.h"
#include "OrvaniteTypes.h"
#include "TravikAvatarEditorData.h"
#include "TravikSceneWidget.h"
#include "ui_TravikAvatarEditorControlsWidget.h"
#include "ui_TravikAvatarEditorWidget.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <functional>

class Entity;
class Framework;
class KeyEvent;
class MouseEvent;
class OrvaniteBackend;
class QAction;
class TravikAvatarWidget;
class TravikMenu;
class TravikNotifications;
class TravikTaskbar;

class TravikAvatarEditor : public TravikSceneWidget
{
    Q_OBJECT
public:
    /// What the editor uses of the client core.
    struct Services
    {
        Framework* framework = nullptr;
        TravikMenu* menu = nullptr;
        OrvaniteBackend* backend = nullptr;
        TravikNotifications* notifications = nullptr;
        /// The world's taskbar, or null.
        std::function<TravikTaskbar*()> taskbar;
        std::function<bool()> isConnectedToServer;
        /// Brings the lobby back (the core's Show(true, 500)).
        std::function<void()> showLobby;
        /// Hides the lobby (the core's Hide()).
        std::function<void()> hideLobby;
    };

    explicit TravikAvatarEditor(const Services& services);
    ~TravikAvatarEditor() override;

    // Scene constants.
    static const float3 AVATAR_START_POS;
    static const float3 AVATAR_HIDE_POS;
    static const float3 AVATAR_SHOW_POS;
    static const float3 CAMERA_FAR_POS;
    static const float3 CAMERA_NEAR_POS;

    /// For tests and the core: the records, the forms, the cards.
    const Travik::AvatarEditorData& Data() const { return data; }
    Travik::AvatarEditorState& State() { return state; }
    Ui_TravikAvatarEditorWidget& Form() { return ui; }
    Ui_TravikAvatarEditorControlsWidget& ControlsForm() { return controlsUi; }
    TravikSceneWidget* ControlsPanel() const { return controlsPanel; }
    QList<TravikAvatarWidget*> AvatarWidgets() const { return avatarWidgets; }
    QAction* EditorAction() const { return editorAction; }
    const QString& EditorName() const { return editorName; }
    /// The delays of the listing reply's lobby hide (500 ms) and second
    /// layout (1500 ms); tests shorten them.
    void SetReplyDelays(int hideMsec, int layoutMsec)
    {
        hideDelayMsec_ = hideMsec;
        layoutDelayMsec_ = layoutMsec;
    }
    /// The avatar name shown for a reference alone ("…/business_man.avatar"
    /// gives "Business man").
    static QString NameFromRef(const QString& avatarRef);
    /// The first running movement of an entity, or null.
    Travik::AvatarEditorEntityTransition* Transition(EntityPtr entity);

signals:
    void AvatarAppearanceChanged(QString appearanceRef, QString avatarType);

public slots:
    void Open(QString backgroundSceneRef = "");
    void Close(bool saveChanges = true, bool restoreMainView = true);
    bool IsVisible() const;
    void LoadBackgroundScene(QString sceneRef);
    QString SelectedAvatarRef() const;
    QString SelectedAvatarType() const;
    void SetShortcutVisible(bool visible);

    void OnAuthenticated(const Orvanite::User& user);
    void OnAuthReset();

    // Also reached by tests.
    void OnUpdate(float frametime);
    void Zoom(int factor, bool mouseMoveTriggered);
    void OnKeyEvent(KeyEvent* kEvent);
    void OnMouseEvent(MouseEvent* mEvent);
    void OnAvatarSelected(TravikAvatarWidget* avatarWidget, bool updateInterface = true);
    void OnPreviousPage();
    void OnNextPage();
    void OnPreviousAvatar();
    void OnNextAvatar();
    void UpdateInterface(QRectF sceneRect = QRectF());
    void OnBackendReply(const QUrl& url, const QByteArray& data, int httpStatusCode, const QString& error);

private slots:
    void OnProfilePictureLoaded(AssetPtr asset);
    void SetProfileImage(const QString& path = QString());
    void OnCloseWithoutSaveClicked();
    void OnWindowResized(const QRectF& rect);
    void OpenLegacyEditor();
    void OnActiveCameraChanged(Entity* ent);
    void OnAutoRotateChecked(bool checked);
    void OnRotateSliderChanged(int value);
    void OnBackgroundSceneLoaded(AssetPtr asset);

private:
    void ResetScene();
    void CreateScene();
    void CreateAvatar(const QString& avatarRef, bool animate, bool forward);
    void RemoveAvatarWidgets();
    /// Writes an entity's placeable transform (LocalOnly).
    static void SetTransform(const EntityPtr& entity, const std::function<void(Transform&)>& change);
    /// The entity of the scene under view pixel (x, y), or null.
    Entity* EntityAt(int x, int y) const;
    /// A splash whose dismissal closes the editor without saving.
    void ShowClosingSplash(const QString& message);

    Services services_;
    Orvanite::User user;
    Travik::AvatarEditorData data;
    Travik::AvatarEditorState state;
    bool profileImageRequested;
    QAction* editorAction;
    QString editorName;
    QString logPrefix;
    TravikSceneWidget* controlsPanel;
    QList<TravikAvatarWidget*> avatarWidgets;
    Ui_TravikAvatarEditorWidget ui;
    Ui_TravikAvatarEditorControlsWidget controlsUi;
    /// Counts openings: a delayed step of an earlier opening does nothing.
    int opening_ = 0;
    int hideDelayMsec_ = 500;
    int layoutDelayMsec_ = 1500;
};
