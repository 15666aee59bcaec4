/*
 * Shows the user's avatar in a scene of its own, offers the listing's avatars as cards and stores
 * the chosen one with the web service. Open builds the scene and asks for the listing;
 * OnBackendReply makes the cards. A pick runs through OnAvatarSelected to CreateAvatar, which
 * swaps the entity and queues movements that OnUpdate plays. A saving Close only sends the choice,
 * and the reply calls Close again to take everything down. data holds the scene objects, state the
 * selection, rotation and movements, and opening_ lets timers notice that their opening is over.
 */
#include "TravikAvatarEditor.h"

#include "AssetAPI.h"
#include "DariziLogicModule.h"
#include "Client.h"
#include "EC_AnimationController.h"
#include "EC_Avatar.h"
#include "EC_Camera.h"
#include "EC_DynamicComponent.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "IAsset.h"
#include "IAssetTransfer.h"
#include "InputAPI.h"
#include "LoggingFunctions.h"
#include "OgreRenderingModule.h"
#include "OrvaniteBackend.h"
#include "OrvaniteConstants.h"
#include "OrvaniteLobbyJson.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "SceneDesc.h"
#include "TravikAvatarWidget.h"
#include "TravikLobbyPicture.h"
#include "TravikMenu.h"
#include "TravikNotifications.h"
#include "TravikTaskbar.h"
#include "UiAPI.h"

#include <QAction>
#include <QGraphicsScene>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <cmath>

// Going forward, a new avatar moves from x -3.5 to 0 while the old one leaves towards 3.5. Going
// backward, the two outer positions change roles.
const float3 TravikAvatarEditor::AVATAR_START_POS(-3.5f, 0.f, 0.f);
const float3 TravikAvatarEditor::AVATAR_HIDE_POS(3.5f, 0.f, 0.f);
const float3 TravikAvatarEditor::AVATAR_SHOW_POS(0.f, 0.f, 0.f);
// The two ends of the zoom range: state.zoom 0 puts the camera at the far position, 1 at the near
// one, and 0.5 halfway at (0.35, 0.4, -2.25).
const float3 TravikAvatarEditor::CAMERA_FAR_POS(0.5f, 0.1f, -3.0f);
const float3 TravikAvatarEditor::CAMERA_NEAR_POS(0.2f, 0.7f, -1.5f);

namespace
{
    // UpdateInterface computes with these heights, in pixels. The first outfit is taller because
    // it also shows the header, and cMinFill is the room kept free below the last card of a page.
    const int cCardHeight = 62;
    const int cFirstOutfitHeight = 87;
    const int cMinFill = 45;

    /// Leaves out every script component of an entity and its children: a
    /// background scene is shown, never run.
    void DropScripts(QList<EntityDesc>& entities)
    {
        for (EntityDesc& e : entities)
        {
            // Runs from the end because removing an entry shifts those behind it; counting upwards
            // would skip the component after a removed one.
            for (int i = e.components.size() - 1; i >= 0; --i)
                if (e.components[i].typeName == "EC_Script")
                    e.components.removeAt(i);
            DropScripts(e.children);
        }
    }

    /// The appearance reference of an entity's avatar component, trimmed.
    QString AppearanceOf(const EntityPtr& entity, const QString& typeName)
    {
        if (!entity)
            return QString();
        ComponentPtr c = entity->GetComponent(typeName);
        if (!c)
            return QString();
        IAttribute* a = c->AttributeByName("appearanceRef");
        if (!a)
            a = c->GetAttribute("appearanceRef");
        // An empty text stands for a missing entity, component or attribute as well as for an
        // empty reference. Callers take it as "no appearance shown".
        return a ? a->ToString().trimmed() : QString();
    }
}

TravikAvatarEditor::TravikAvatarEditor(const Services& services) :
    TravikSceneWidget(services.framework, true),
    services_(services),
    profileImageRequested(false),
    editorAction(nullptr),
    editorName("HalvoAvatarEditor"),
    logPrefix("[AvatarEditor]: "),
    controlsPanel(nullptr)
{
    state.rotation = 0.f;
    state.Reset();
    editorAction = new QAction(QIcon(":/images/icon-avatar.png"), tr("Edit Avatar"), this);
    // triggered carries a bool while Open takes a text, so a lambda makes the call with the
    // default argument.
    connect(editorAction, &QAction::triggered, this, [this]() { Open(); });
    if (services_.menu)
        services_.menu->AddAction(editorAction, "Session");
    // The menu entry stays hidden until OnAuthenticated, since Open refuses a user without a hash.
    editorAction->setVisible(false);

    ui.setupUi(contentWidget_);
    setZValue(zValue() + 1);

    connect(ui.checkBoxAutoRotate, &QCheckBox::clicked, this, &TravikAvatarEditor::OnAutoRotateChecked);
    connect(ui.sliderRotation, &QSlider::sliderMoved, this, &TravikAvatarEditor::OnRotateSliderChanged);
    // clicked carries one bool and Close takes two, so a lambda makes the call with its default
    // arguments. The button for leaving without saving has a slot of its own that passes false.
    connect(ui.buttonSaveAndClose, &QPushButton::clicked, this, [this]() { Close(); });
    connect(ui.buttonCloseWithoutSave, &QPushButton::clicked, this, &TravikAvatarEditor::OnCloseWithoutSaveClicked);
    connect(ui.buttonNextPage, &QPushButton::clicked, this, &TravikAvatarEditor::OnNextPage);
    connect(ui.buttonPreviousPage, &QPushButton::clicked, this, &TravikAvatarEditor::OnPreviousPage);
    if (services_.backend)
    {
        connect(services_.backend, &OrvaniteBackend::Response, this, &TravikAvatarEditor::OnBackendReply);
        connect(services_.backend, &OrvaniteBackend::AuthReset, this, &TravikAvatarEditor::OnAuthReset);
    }
    ui.labelIcon->hide();
    hide();
}

TravikAvatarEditor::~TravikAvatarEditor()
{
    // Dropped first so that ResetScene finds no previous camera and does not activate one during
    // destruction.
    data.previousCamera.reset();
    ResetScene();
}

bool TravikAvatarEditor::IsVisible() const
{
    return isVisible();
}

void TravikAvatarEditor::SetShortcutVisible(bool visible)
{
    editorAction->setVisible(visible);
}

void TravikAvatarEditor::OnAuthenticated(const Orvanite::User& u)
{
    user = u;
    ui.labelUsername->setText(user.name);
    editorAction->setVisible(true);
}

void TravikAvatarEditor::OnAuthReset()
{
    user = Orvanite::User();
    // Lets the next user's picture be requested at the following Open; it is otherwise asked for
    // once per login.
    profileImageRequested = false;
    ui.labelUsername->clear();
    ui.labelIcon->hide();
    editorAction->setVisible(false);
}

void TravikAvatarEditor::Open(QString backgroundSceneRef)
{
    Framework* fw = Fw();
    if (!fw || fw->IsHeadless())
        return;
    if (user.hash.isEmpty())
    {
        if (services_.notifications)
            services_.notifications->ShowSplashDialog(tr("You need to be authenticated to use the avatar editor."),
                                                      ":/images/profile-anon.png", QMessageBox::Ok);
        return;
    }
    if (data.IsValid())
    {
        // A second call while the editor is open closes it without saving, which makes the menu
        // entry a toggle.
        Close(false, true);
        return;
    }
    CreateScene();
    // CreateScene reports nothing itself; data tells whether the scene and its entities came
    // about.
    if (!data.IsValid())
    {
        LogWarning(logPrefix + "Failed to initialize editor scene and entities.");
        return;
    }
    // Timers started from here on keep a copy of this number and do nothing once it has changed.
    // Close counts up too, so a timer of a closed editor cannot act on a later opening.
    ++opening_;

    if (!profileImageRequested)
    {
        profileImageRequested = true;
        const QUrl url = user.profilePictureUrl;
        if (!url.isEmpty() && url.isValid())
        {
            // When the load cannot be started, the default picture is used unless the label has
            // been shown already. isHidden is asked because isVisible would be false for a shown
            // label as well while the editor itself is still hidden.
            if (!TravikLobbyPicture::Load(fw, url.toString(), this, [this](const QString& path) { SetProfileImage(path); }) &&
                ui.labelIcon->isHidden())
                SetProfileImage();
        }
        else
            SetProfileImage();
    }

    if (fw->Input())
    {
        // A context belongs to one opening. Close disconnects it and ResetScene lets go of it
        // through data.
        data.inputContext = fw->Input()->RegisterInputContext(editorName, 100);
        if (data.inputContext)
        {
            data.inputContext->SetTakeKeyboardEventsOverQt(true);
            connect(data.inputContext.get(), &InputContext::MouseEventReceived, this, &TravikAvatarEditor::OnMouseEvent,
                    Qt::UniqueConnection);
            connect(data.inputContext.get(), &InputContext::KeyPressed, this, &TravikAvatarEditor::OnKeyEvent,
                    Qt::UniqueConnection);
        }
    }
    // Open can run many times on the same object, and a unique connection keeps a slot from being
    // called twice per signal. Qt supports this only for member functions, not for lambdas.
    connect(fw->Frame(), &FrameAPI::Updated, this, &TravikAvatarEditor::OnUpdate, Qt::UniqueConnection);
    QGraphicsScene* gs = fw->Ui() ? fw->Ui()->GraphicsScene() : nullptr;
    if (gs)
        connect(gs, &QGraphicsScene::sceneRectChanged, this, &TravikAvatarEditor::OnWindowResized, Qt::UniqueConnection);

    // The bar is made anew at each opening and deleted by ResetScene; in between, other methods
    // have to expect a null pointer.
    controlsPanel = new TravikSceneWidget(fw, true);
    controlsPanel->hide();
    controlsUi.setupUi(controlsPanel->widget());
    controlsPanel->resize(controlsPanel->widget()->size());
    if (gs)
    {
        // ResetScene took the editor out of the graphics scene at the last closing, so it has to
        // be added again.
        if (scene() != gs)
            gs->addItem(this);
        gs->addItem(controlsPanel);
    }
    // Both start hidden because UpdateInterface slides in only what is not visible yet and merely
    // moves the rest.
    hide();
    controlsPanel->hide();
    connect(controlsUi.buttonNextAvatar, &QPushButton::clicked, this, &TravikAvatarEditor::OnNextAvatar, Qt::UniqueConnection);
    connect(controlsUi.buttonPreviousAvatar, &QPushButton::clicked, this, &TravikAvatarEditor::OnPreviousAvatar,
            Qt::UniqueConnection);
    // The name of the avatar made at opening (CreateScene ran before the bar existed).
    if (data.avatar && SelectedAvatarRef().size())
        controlsUi.info->setText(NameFromRef(SelectedAvatarRef()));

    // The cards are made when the reply reaches OnBackendReply. Until then the editor shows only
    // the avatar found by CreateScene, and the panels stay hidden unless a layout is triggered.
    if (services_.backend)
        services_.backend->Get(Orvanite::UrlAvatarListing.Url(), true);
    editorAction->setText(tr("Close Avatar Editor"));
    const QString ref = backgroundSceneRef.trimmed();
    LoadBackgroundScene(ref.isEmpty() ? Orvanite::UrlAvatarScene.toString() : ref);
}

void TravikAvatarEditor::Close(bool saveChanges, bool restoreMainView)
{
    Framework* fw = Fw();
    if (!fw || fw->IsHeadless())
        return;
    // Saving takes two passes. This one sends the request and returns with the editor still open;
    // the reply in OnBackendReply then calls Close(false, true), which skips this block.
    if (saveChanges && !SelectedAvatarRef().isEmpty())
    {
        // Only an avatar of the listing is stored: one taken from the world
        // that matches no card is shown but not sent.
        bool listed = false;
        // The reference is read from the avatar entity and not from the selected card, so what is
        // stored is what is shown.
        const QString ref = SelectedAvatarRef();
        for (TravikAvatarWidget* card : avatarWidgets)
        {
            if (card && card->AppearanceAssetRef() == ref)
                listed = true;
            if (card)
                for (TravikAvatarWidget* v : card->Children())
                    if (v && v->AppearanceAssetRef() == ref)
                        listed = true;
        }
        if (listed)
        {
            Orvanite::HeaderMap headers;
            headers.insert("avatarurl", ref.toUtf8());
            // The choice travels in a header of the request. When the request cannot be sent, the
            // user is told and the closing goes on below without anything having been stored.
            if (services_.backend && services_.backend->Get(Orvanite::UrlAvatarSet.Url(), true, headers))
                return;
            if (services_.notifications)
                services_.notifications->ShowSplashDialog(
                    tr("Failed to store avatar to your profile. Session authentication expired, please reauthenticate "
                       "and try again."),
                    ":/images/profile-anon.png", QMessageBox::Ok);
        }
    }
    // Asked at closing time, because the connection may have changed since the editor opened.
    // Without a connection the lobby is the place to return to; within a world the taskbar comes
    // back instead.
    const bool connected = services_.isConnectedToServer && services_.isConnectedToServer();
    if (!connected)
    {
        if (fw->Asset())
            fw->Asset()->ForgetAllAssets();
        if (restoreMainView && services_.showLobby)
            services_.showLobby();
    }
    else if (TravikTaskbar* taskbar = services_.taskbar ? services_.taskbar() : nullptr)
        taskbar->Show();
    // What the editor hid in a world comes back also when the world was left
    // while the editor was open: those items outlive the world.
    for (const QPointer<QGraphicsObject>& item : data.hiddenItems)
        if (item)
            item->setVisible(true);
    // Has to be emptied: the next listing reply collects the visible items of a world only when
    // this list is empty.
    data.hiddenItems.clear();
    disconnect(fw->Frame(), &FrameAPI::Updated, this, &TravikAvatarEditor::OnUpdate);
    if (fw->Ui() && fw->Ui()->GraphicsScene())
        disconnect(fw->Ui()->GraphicsScene(), &QGraphicsScene::sceneRectChanged, this,
                   &TravikAvatarEditor::OnWindowResized);
    // Disconnected before ResetScene, which lets go of the context; only connections to this
    // editor are cut.
    if (data.inputContext)
        disconnect(data.inputContext.get(), nullptr, this, nullptr);
    ResetScene();
    ++opening_;
    editorAction->setText(tr("Edit Avatar"));
}

void TravikAvatarEditor::OnCloseWithoutSaveClicked()
{
    Close(false, true);
}

void TravikAvatarEditor::SetProfileImage(const QString& path)
{
    ui.labelIcon->show();
    ui.labelIcon->setPixmap(TravikAvatarWidget::LabelPicture(path));
}

void TravikAvatarEditor::OnProfilePictureLoaded(AssetPtr asset)
{
    // A null asset gives an empty path, which LabelPicture receives in place of a file.
    SetProfileImage(asset ? TravikLobbyPicture::TakeDownloaded(Fw(), asset) : QString());
}

void TravikAvatarEditor::OnPreviousPage()
{
    state.page = std::max(0, state.page - 1);
    UpdateInterface();
}

void TravikAvatarEditor::OnNextPage()
{
    // No upper limit is tested here: UpdateInterface knows how many cards fit and pulls a page
    // past the end back.
    state.page += 1;
    UpdateInterface();
}

void TravikAvatarEditor::OnNextAvatar()
{
    if (avatarWidgets.isEmpty())
        return;
    TravikAvatarWidget* next = nullptr;
    if (!state.selectedAvatar)
        next = avatarWidgets.first();
    else
    {
        const int i = avatarWidgets.indexOf(state.selectedAvatar.data());
        // A selected card that is not in the present list has no neighbour, so nothing happens.
        if (i < 0)
            return;
        // Wraps around at the end: with five cards, index 4 goes to (4 + 1) % 5 = 0.
        next = avatarWidgets.value((i + 1) % avatarWidgets.size());
    }
    OnAvatarSelected(next, true);
}

void TravikAvatarEditor::OnPreviousAvatar()
{
    if (avatarWidgets.isEmpty())
        return;
    TravikAvatarWidget* prev = nullptr;
    if (!state.selectedAvatar)
        prev = avatarWidgets.last();
    else
    {
        const int i = avatarWidgets.indexOf(state.selectedAvatar.data());
        if (i < 0)
            return;
        // The size is added before the remainder is taken, because in C++ -1 % 5 is -1. With five
        // cards, index 0 goes to (0 - 1 + 5) % 5 = 4.
        prev = avatarWidgets.value((i - 1 + avatarWidgets.size()) % avatarWidgets.size());
    }
    OnAvatarSelected(prev, true);
}

void TravikAvatarEditor::OnWindowResized(const QRectF& rect)
{
    UpdateInterface(rect);
}

void TravikAvatarEditor::UpdateInterface(QRectF sceneRect)
{
    // An empty rectangle means "use the present one", so callers that have no resize event at hand
    // can leave it out.
    if (sceneRect.width() == 0 && sceneRect.height() == 0)
    {
        QGraphicsScene* gs = Fw() && Fw()->Ui() ? Fw()->Ui()->GraphicsScene() : nullptr;
        if (gs)
            sceneRect = gs->sceneRect();
    }
    const qreal W = sceneRect.width(), H = sceneRect.height();
    const qreal contentH = ui.contentFrame->height(), contentW = ui.contentFrame->width();
    const qreal controlsH = ui.controlsFrame->height();
    const qreal top = contentH + controlsH;
    qreal avail = H - contentH - controlsH;
    const qreal free = W - contentW;
    // With H 800 and the two fixed frames taking 240 together, avail is 560 and (560 - 45) / 62
    // gives 8 cards. In a very low window the result is 0 or negative, which the paging below
    // handles.
    const int perPage = int((avail - cMinFill) / cCardHeight);
    const qreal panelW = size().width();

    // Only the first layout of an opening slides the panel in. Later ones set the geometry
    // directly, so a resize does not restart the animation.
    if (!isVisible())
        Animate(QSizeF(panelW, H), QPointF(0, 0), -1, sceneRect, TravikAnimations::AnimateRight);
    else
        setGeometry(QRectF(0, 0, panelW, H));

    if (controlsPanel)
    {
        const QSizeF bar = controlsPanel->size();
        // The bar appears only if more than 50 pixels remain beside it, and is then centred in the
        // space right of the panel. With contentW 280, free 1000 and a bar of 400, x is 280 + 500
        // - 200 = 580.
        if (free - 50 > bar.width())
        {
            const QPointF pos(contentW + free / 2 - bar.width() / 2, H - bar.height());
            if (!controlsPanel->isVisible())
                controlsPanel->Animate(bar, pos, -1, sceneRect, TravikAnimations::AnimateUp);
            else
                controlsPanel->setGeometry(QRectF(pos, bar));
        }
        else
            controlsPanel->Hide(TravikAnimations::NoAnimation);
    }

    // Paging; with no room for a card (perPage 0 or less) the first page stays.
    const int cards = avatarWidgets.size();
    if (state.page < 0 || perPage <= 0)
        state.page = 0;
    int first = state.page * std::max(0, perPage);
    // A page past the end is replaced by a view of the last perPage cards. With 7 cards, 3 to a
    // page, page 3 would start at 9; first becomes 4 and the page number 1.
    if (perPage > 0 && first >= cards)
    {
        state.page = std::max(0, cards / perPage - 1);
        first = std::max(0, cards - perPage);
    }
    else if (perPage <= 0)
        first = 0;

    // Both buttons are hidden first and shown again by the loop as soon as it meets a card before
    // or after the visible range, so they need no page count.
    ui.buttonPreviousPage->hide();
    ui.buttonNextPage->hide();
    int shown = 0;
    qreal y = top;
    for (int i = 0; i < cards; ++i)
    {
        TravikAvatarWidget* card = avatarWidgets[i];
        if (!card)
            continue;
        if (i < first)
        {
            ui.buttonPreviousPage->show();
            card->Hide(TravikAnimations::NoAnimation);
        }
        else if (avail - cCardHeight < cMinFill)
        {
            // avail shrinks with each card placed, so this tests whether another card would still
            // leave cMinFill pixels free. With the 560 pixels of the example above, the ninth card
            // ends here with 64 left.
            ui.buttonNextPage->show();
            card->Hide(TravikAnimations::NoAnimation);
        }
        else if (++shown > perPage)
        {
            ui.buttonNextPage->show();
            card->Hide(TravikAnimations::NoAnimation);
        }
        else
        {
            // A card that was visible already jumps to its place; only cards that newly appear on
            // the page slide in.
            card->Animate(QSizeF(panelW, cCardHeight), QPointF(0, y), -1, sceneRect,
                          card->isVisible() ? TravikAnimations::NoAnimation : TravikAnimations::AnimateRight);
            y += cCardHeight;
            avail -= cCardHeight;
        }
    }
    // The filler takes what the cards left over, so that the panel reaches the bottom of the
    // window; 560 pixels with eight cards leave 560 - 496 = 64.
    ui.fillFrame->setFixedHeight(std::max(cMinFill, int(avail)));

    if (state.selectedAvatar && state.selectedAvatar->IsParent())
    {
        // The outfits stand in columns to the right of the panel, starting at the same height as
        // the first card. Only those of the selected avatar are placed; OnAvatarSelected hides the
        // outfits of the one before.
        qreal x = panelW + 15;
        y = top;
        qreal room = H - top;
        bool firstOutfit = true;
        for (TravikAvatarWidget* v : state.selectedAvatar->Children())
        {
            if (!v)
                continue;
            Ui_TravikAvatarWidget& f = v->Form();
            f.frameHeader->setVisible(firstOutfit);
            if (firstOutfit)
                f.labelHeader->setText(tr("Outfits"));
            const qreal w = v->size().width();
            // The first outfit is moved up by the height of its header, so that the part below the
            // header starts at y like the top of the other columns.
            if (firstOutfit)
                v->Animate(QSizeF(w, cFirstOutfitHeight), QPointF(x, y - f.frameHeader->height()), -1, sceneRect,
                           TravikAnimations::AnimateDown);
            else
                v->Animate(QSizeF(w, cCardHeight), QPointF(x, y), -1, sceneRect, TravikAnimations::AnimateDown);
            firstOutfit = false;
            // room still includes the card just placed, so two heights are needed to go on
            // downwards. With 200 pixels the first two outfits see 200 and 138, both at least 124;
            // the third sees 76 and the next one starts a new column.
            if (room >= 2 * cCardHeight)
            {
                y += cCardHeight;
                room -= cCardHeight;
            }
            else
            {
                // One pixel less than the width lets the borders of neighbouring columns overlap.
                x += w - 1;
                y = top;
                room = H - top;
            }
        }
    }
}

void TravikAvatarEditor::OpenLegacyEditor()
{
    // The host's avatar module brings a legacy editor window; without that
    // module loaded there is nothing to open.
    if (!data.scene || !Fw())
        return;
    // The module is reached by name and its methods through Qt's meta-object system, so this code
    // needs none of its headers. A call that fails leaves window null, which the tests below
    // catch.
    IModule* module = Fw()->ModuleByName("AvatarModule");
    if (!module)
        return;
    // The window is opened once; a later Ctrl+L hands it a new avatar only.
    QObject* window = nullptr;
    QMetaObject::invokeMethod(module, "AvatarEditorWindow", Q_RETURN_ARG(QObject*, window));
    if (!window)
    {
        // Called only when there is no window yet, then the window is asked for again.
        QMetaObject::invokeMethod(module, "ToggleAvatarEditorWindow");
        QMetaObject::invokeMethod(module, "AvatarEditorWindow", Q_RETURN_ARG(QObject*, window));
    }
    if (!window)
        return;
    // The entity is made in the editor's own scene, so it disappears with that scene when the
    // editor closes. It is separate from data.avatar, which the cards keep working on.
    EntityPtr e = data.scene->CreateEntity(0, QStringList{"EC_Name", "EC_Placeable", "EC_Avatar"},
                                           AttributeChange::LocalOnly, false, false, false);
    if (e)
        QMetaObject::invokeMethod(window, "SetEntityToEdit", Q_ARG(EntityPtr, e));
}

// Scene

void TravikAvatarEditor::SetTransform(const EntityPtr& entity, const std::function<void(Transform&)>& change)
{
    if (!entity)
        return;
    boost::shared_ptr<EC_Placeable> placeable = entity->GetComponent<EC_Placeable>();
    if (!placeable)
        return;
    // The whole transform is one attribute, so a copy is read, changed by the caller and written
    // back; parts that change does not touch keep their values. Entities without a placeable are
    // passed over silently.
    Transform t = placeable->transform.Get();
    change(t);
    placeable->transform.Set(t, AttributeChange::LocalOnly);
}

void TravikAvatarEditor::ResetScene()
{
    // Also runs before a scene is built, after a partly failed CreateScene and from the
    // destructor, so each step has to cope with what it takes down not being there.
    hide();
    ui.comboBoxAnimations->clear();
    // The cursor is given back while the input context is still held; data.Reset below comes too
    // late for that.
    if (data.inputContext && data.inputContext->HasMouseCursorOverride())
        data.inputContext->ClearMouseCursorOverride();
    if (scene())
        scene()->removeItem(this);
    if (controlsPanel)
    {
        if (controlsPanel->scene())
            controlsPanel->scene()->removeItem(controlsPanel);
        delete controlsPanel;
        controlsPanel = nullptr;
    }
    RemoveAvatarWidgets();
    // Has to be dropped before the previous camera is activated. OnActiveCameraChanged takes the
    // view back for as long as data.camera is set, and would undo the switch.
    data.camera.reset();
    // The camera of a world left meanwhile is not taken back: its scene is gone.
    Scene* previousScene = data.previousCamera ? data.previousCamera->ParentScene() : nullptr;
    if (previousScene && Fw() && Fw()->Scene() && Fw()->Scene()->GetScene(previousScene->Name()).get() == previousScene)
        if (boost::shared_ptr<EC_Camera> cam = data.previousCamera->GetComponent<EC_Camera>())
            cam->SetActive();
    // The name is kept because data.Reset lets go of the scene, which is removed by name
    // afterwards.
    const QString sceneName = data.scene ? data.scene->Name() : QString();
    data.Reset();
    state.Reset();
    Framework* fw = Fw();
    if (!fw)
        return;
    if (SceneAPI* scenes = fw->Scene())
    {
        if (!sceneName.isEmpty() && scenes->GetScene(sceneName))
            scenes->RemoveScene(sceneName, AttributeChange::Default);
        // CreateScene uses this fixed name, so a scene registered under it has to be gone before
        // the next opening.
        if (scenes->GetScene(editorName))
            scenes->RemoveScene(editorName, AttributeChange::Default);
    }
    // Removing the editor's storage gives the default back to the one before.
    if (fw->Asset() && fw->Asset()->AssetStorageByName(editorName))
        fw->Asset()->RemoveAssetStorage(editorName);
}

void TravikAvatarEditor::CreateScene()
{
    ResetScene();
    Framework* fw = Fw();
    if (!fw || !fw->Scene())
        return;
    OgreRenderer::Renderer* renderer = fw->Renderer();
    // Remembered before the editor's own camera becomes active; afterwards the renderer would name
    // that one instead.
    if (renderer && renderer->MainCamera() && renderer->MainCameraScene())
        data.previousCamera = renderer->MainCameraScene()->EntityById(renderer->MainCamera()->Id());

    QString ref;
    if (DariziLogic::DariziLogicModule* logic = fw->GetModule<DariziLogic::DariziLogicModule>())
    {
        DariziLogic::Client* client = logic->GetClient();
        // In a world, the avatar the user wears there comes first, read from the entity named
        // after the connection. The login property is asked only if that gives nothing, and an
        // empty result still gives an avatar entity, without appearance.
        if (client && client->IsConnected())
        {
            Scene* world = renderer ? renderer->MainCameraScene() : nullptr;
            EntityPtr own = world ? world->EntityByName("Avatar" + QString::number(client->ConnectionId())) : EntityPtr();
            if (own)
                if (boost::shared_ptr<EC_DynamicComponent> dyn = own->GetComponent<EC_DynamicComponent>("HalvoAvatarData"))
                    if (dyn->ContainsAttribute("AvatarUrl"))
                        ref = dyn->GetAttribute("AvatarUrl").toString().trimmed();
        }
        if (ref.isEmpty() && client)
            ref = client->LoginProperty("avatarurl").toString().trimmed();
    }

    data.scene = fw->Scene()->CreateScene(editorName, true, true, AttributeChange::Default);
    if (!data.scene)
        return;
    data.camera = data.scene->CreateEntity(0,
                                           QStringList{"EC_Name", "EC_Placeable", "EC_Camera", "EC_Light"},
                                           AttributeChange::LocalOnly, false, false, true);
    if (!data.camera)
        return;
    // The control bar does not exist yet at this point, so CreateAvatar cannot show the name; Open
    // does so later.
    CreateAvatar(ref, true, true);
    if (renderer)
        connect(renderer, &OgreRenderer::Renderer::MainCameraChanged, this, &TravikAvatarEditor::OnActiveCameraChanged,
                Qt::UniqueConnection);
    data.camera->SetTemporary(true, AttributeChange::Default);
    data.camera->SetName(editorName + "_Camera", AttributeChange::LocalOnly);
    SetTransform(data.camera, [](Transform& t) {
        t.pos = CAMERA_FAR_POS;
        t.rot.y = 180.f;
    });
    // Comes last, when the camera has its place and OnActiveCameraChanged is connected to hold on
    // to the view.
    if (boost::shared_ptr<EC_Camera> cam = data.camera->GetComponent<EC_Camera>())
        cam->SetActive();
}

void TravikAvatarEditor::LoadBackgroundScene(QString sceneRef)
{
    if (!data.IsValid() || sceneRef.trimmed().isEmpty() || !Fw() || !Fw()->Asset())
        return;
    AssetTransferPtr transfer = Fw()->Asset()->RequestAsset(sceneRef.trimmed(), "Binary", false);
    if (transfer)
        connect(transfer.get(), &IAssetTransfer::Succeeded, this, &TravikAvatarEditor::OnBackgroundSceneLoaded,
                Qt::UniqueConnection);
}

void TravikAvatarEditor::OnBackgroundSceneLoaded(AssetPtr asset)
{
    if (!asset)
        return;
    AssetAPI* assets = Fw() ? Fw()->Asset() : nullptr;
    const QString name = asset->Name();
    const QString diskSource = asset->DiskSource();
    // Everything needed has been copied out, so this reference is given up before ForgetAsset is
    // called at the end.
    asset.reset();
    // A scene arriving after the editor closed is dropped.
    if (data.IsValid() && assets && !diskSource.isEmpty())
    {
        QString base;
        AssetAPI::ParseAssetRef(name, nullptr, nullptr, &base);
        if (!base.isEmpty())
        {
            AssetStoragePtr storage = assets->AssetStorageByName(editorName);
            // A storage left from a scene with another base is replaced, because both would carry
            // the same name. One with the same base is used again.
            if (!storage || storage->BaseURL() != base)
            {
                if (storage)
                    assets->RemoveAssetStorage(editorName);
                storage = assets->DeserializeAssetStorageFromString("src=" + base + ";name=" + editorName, false);
            }
            if (storage)
                assets->SetDefaultAssetStorage(storage);
        }
        // The file is read into a description and created without its
        // scripts (LocalOnly, fresh ids): a background runs nothing.
        SceneDesc desc = data.scene->CreateSceneDescFromXml(diskSource);
        DropScripts(desc.entities);
        const QList<Entity*> created = data.scene->CreateContentFromSceneDesc(desc, false, AttributeChange::LocalOnly);
        // The old background goes only once the new one has produced entities, so a file without
        // content leaves the present background standing.
        if (!created.isEmpty())
        {
            // An entity may have left the scene by other ways since it was listed, so each is
            // looked up before it is removed.
            for (const EntityPtr& e : data.sceneEntities)
                if (e && data.scene->EntityById(e->Id()))
                    data.scene->RemoveEntity(e->Id(), AttributeChange::LocalOnly);
            data.sceneEntities.clear();
            // The new entities come as plain pointers; looking them up by id gives the shared ones
            // that data keeps.
            for (Entity* e : created)
                if (EntityPtr p = data.scene->EntityById(e->Id()))
                    data.sceneEntities << p;
        }
    }
    // Also done when the editor has closed meanwhile and the scene was not used.
    if (assets)
        assets->ForgetAsset(name, true);
}

QString TravikAvatarEditor::NameFromRef(const QString& avatarRef)
{
    // For "avatars/tall_man.v2.xml" the last part is "tall_man.v2.xml", the text before its first
    // dot "tall_man", and the result "Tall man". A reference that ends in a slash gives an empty
    // name.
    QString file = avatarRef.section('/', -1);
    file = file.section('.', 0, 0);
    if (file.isEmpty())
        return QString();
    return file.left(1).toUpper() + file.mid(1).replace('_', ' ');
}

void TravikAvatarEditor::CreateAvatar(const QString& avatarRef, bool animate, bool forward)
{
    if (!data.scene)
    {
        LogError(logPrefix + "Cannot create avatar, scene is null: " + avatarRef);
        return;
    }
    // Set when the new avatar continues the movement of the one it replaces; takenOver then holds
    // a copy of that movement.
    bool tookOver = false;
    Travik::AvatarEditorEntityTransition takenOver(EntityPtr(), false, float3(), float3(), float3());
    if (data.avatar)
    {
        if (boost::shared_ptr<EC_AnimationController> anim = data.avatar->GetComponent<EC_AnimationController>())
        {
            const QStringList active = anim->ActiveAnimations();
            // Keeps how far the present animation has got, so that OnUpdate can start the new
            // avatar at the same point instead of at the beginning.
            if (!active.isEmpty())
                state.animationTime = anim->AnimationRelativeTimePosition(active.first());
        }
        if (animate)
        {
            // Both avatars are in the scene until the old one has moved out, so the old one gives
            // up the name the new one gets below.
            data.avatar->SetName(data.avatar->Name() + "_Removing", AttributeChange::LocalOnly);
            float3 pos = AVATAR_SHOW_POS, scale(1, 1, 1);
            if (boost::shared_ptr<EC_Placeable> p = data.avatar->GetComponent<EC_Placeable>())
            {
                // Leaving starts from the present place and size, because the avatar may still be
                // on its way in when the next one is chosen.
                pos = p->transform.Get().pos;
                scale = p->transform.Get().scale;
            }
            state.transitions << Travik::AvatarEditorEntityTransition(data.avatar, true, pos,
                                                                      forward ? AVATAR_HIDE_POS : AVATAR_START_POS, scale);
            data.avatar.reset();
        }
        else
        {
            // An outfit is swapped on the spot. If the avatar is still moving in, the new entity
            // inherits the movement, including its progress, and does not jump to the end
            // position.
            if (Travik::AvatarEditorEntityTransition* running = Transition(data.avatar))
            {
                takenOver = *running;
                tookOver = true;
                running->Reset();
            }
            // OnUpdate would move and later remove the old avatar, but here nothing is queued for
            // it, so it is taken out at once.
            data.scene->RemoveEntity(data.avatar->Id(), AttributeChange::LocalOnly);
            data.avatar.reset();
        }
    }
    data.avatar = data.scene->CreateEntity(0,
                                           QStringList{"EC_Name", "EC_Placeable", "EC_AnimationController"},
                                           AttributeChange::LocalOnly, false, false, false);
    if (!data.avatar)
        return;
    float3 pos = AVATAR_SHOW_POS;
    if (animate)
    {
        const float3 start = forward ? AVATAR_START_POS : AVATAR_HIDE_POS;
        // The last argument lets the avatar grow from nothing while it moves in.
        state.transitions << Travik::AvatarEditorEntityTransition(data.avatar, false, start, AVATAR_SHOW_POS,
                                                                  float3(0, 0, 0));
        pos = start;
        // The new avatar starts at its entry point, shrunk to nothing.
        SetTransform(data.avatar, [](Transform& t) { t.scale = float3(0, 0, 0); });
    }
    else if (tookOver)
    {
        // Only the entity is exchanged; positions, progress and speed go on as copied.
        takenOver.entity = data.avatar;
        state.transitions << takenOver;
        pos = takenOver.CurrentPosFromInterpolation();
    }
    data.avatar->SetTemporary(true, AttributeChange::Default);
    data.avatar->SetName(editorName + "_Avatar", AttributeChange::LocalOnly);
    // The new avatar faces the way the user had turned the old one.
    const float rotation = state.rotation;
    SetTransform(data.avatar, [rotation, pos](Transform& t) {
        t.rot.y = rotation;
        t.pos = pos;
    });

    if (!avatarRef.isEmpty())
    {
        QString typeName;
        // The ending of the reference alone decides which component is made, and its case counts.
        // Any other ending gives an entity without appearance, for which SelectedAvatarRef stays
        // empty and Close stores nothing.
        if (avatarRef.endsWith(".avatar") || avatarRef.endsWith(".xml"))
            typeName = "EC_Avatar";
        else if (avatarRef.endsWith(".dae"))
            typeName = "EC_OrvaniteAvatar";
        if (typeName.isEmpty())
            LogWarning(logPrefix + "Currently enabled avatar ref is unsupported or malformed: " + avatarRef);
        else
        {
            ComponentPtr c = data.avatar->GetOrCreateComponent(typeName, "", AttributeChange::Default, true);
            IAttribute* a = c ? c->AttributeByName("appearanceRef") : nullptr;
            if (!a && c)
                a = c->GetAttribute("appearanceRef");
            if (a)
                a->FromString(avatarRef, AttributeChange::LocalOnly);
            else
                LogWarning(logPrefix + "No avatar component " + typeName + " for " + avatarRef +
                           "; the avatar is shown without appearance.");
        }
    }

    // An avatar "Anna" with the outfit "Winter" is shown as "Anna Winter". The name derived from
    // the reference is used only when no selected card supplies one.
    QString name;
    if (state.selectedAvatar)
        name = state.selectedAvatar->Avatar().name;
    if (state.selectedVariation)
    {
        if (!name.isEmpty())
            name += " ";
        name += state.selectedVariation->Avatar().name;
    }
    if (name.isEmpty())
        name = NameFromRef(avatarRef);
    if (controlsPanel)
        controlsUi.info->setText(name);
    // An empty box tells OnUpdate to fill it with the animations of the new avatar as soon as
    // these are known.
    ui.comboBoxAnimations->clear();
}

Travik::AvatarEditorEntityTransition* TravikAvatarEditor::Transition(EntityPtr entity)
{
    // The result points into state.transitions, so it must not be used after the list has been
    // added to or cleared. Entries without an entity are finished ones and never match.
    for (Travik::AvatarEditorEntityTransition& t : state.transitions)
        if (t.entity && t.entity == entity)
            return &t;
    return nullptr;
}

QString TravikAvatarEditor::SelectedAvatarRef() const
{
    if (!data.avatar)
        return QString();
    // The shown entity is asked, not the selection, because the avatar made at opening has no
    // card. The two component types are tried in turn; CreateAvatar gives an entity one of them at
    // most.
    const QString ref = AppearanceOf(data.avatar, "EC_Avatar");
    if (!ref.isEmpty())
        return ref;
    return AppearanceOf(data.avatar, "EC_OrvaniteAvatar");
}

QString TravikAvatarEditor::SelectedAvatarType() const
{
    if (!data.avatar)
        return QString();
    if (data.avatar->GetComponent("EC_Avatar"))
        return "darizi";
    if (data.avatar->GetComponent("EC_OrvaniteAvatar"))
        return "openavatar";
    return QString();
}

void TravikAvatarEditor::OnUpdate(float frametime)
{
    if (!state.ShouldUpdate(frametime))
        return;
    if (data.avatar)
    {
        boost::shared_ptr<EC_Placeable> placeable = data.avatar->GetComponent<EC_Placeable>();
        boost::shared_ptr<EC_Mesh> mesh = data.avatar->GetComponent<EC_Mesh>();
        // Turning waits until the mesh has been loaded, so that it does not run ahead of what can
        // be seen.
        if (placeable && mesh && mesh->OgreEntity() &&
            (state.rotationVelocity != 0 || ui.checkBoxAutoRotate->isChecked()))
        {
            int& v = state.rotationVelocity;
            // Without momentum from a drag, automatic rotation adds one degree per update and
            // pauses while the user holds the avatar.
            if (v == 0)
                state.rotation += state.dragging ? 0.f : 1.f;
            else
            {
                state.rotation += float(v);
                // The momentum of a drag runs down by itself: 20 becomes 16, then 12 (12.8 cut
                // off), then falls by one per update down to 1 and finally 0. Negative values do
                // the same towards 0, as the cast cuts in that direction.
                if (std::abs(v) < 2)
                    v = 0;
                else if (std::abs(v) < 16)
                    v += v > 0 ? -1 : 1;
                else
                    v = int(float(v) / 1.25f);
            }
            // Leaving the range at one end puts the angle at the other; the part beyond the limit
            // is dropped, so 365 becomes 0 and not 5.
            if (state.rotation < 0.f)
                state.rotation = 360.f;
            else if (state.rotation >= 360.f)
                state.rotation = 0.f;
            const float rotation = state.rotation;
            SetTransform(data.avatar, [rotation](Transform& t) { t.rot.y = rotation; });
            if (!ui.checkBoxAutoRotate->isChecked())
                ui.sliderRotation->setValue(int(state.rotation));
        }
        if (boost::shared_ptr<EC_AnimationController> anim = data.avatar->GetComponent<EC_AnimationController>())
        {
            const QStringList available = anim->AvailableAnimations();
            // The list is empty until the avatar's assets are there, so this is tried at each
            // update. The animation chosen for the avatar before is kept if the new one has it,
            // then "Stand", then the first entry.
            if (ui.comboBoxAnimations->count() == 0 && !available.isEmpty())
            {
                ui.comboBoxAnimations->addItems(available);
                int index = 0;
                if (!state.animationName.isEmpty() && available.contains(state.animationName))
                    index = available.indexOf(state.animationName);
                else if (available.contains("Stand"))
                    index = available.indexOf("Stand");
                ui.comboBoxAnimations->setCurrentIndex(index);
            }
            QString name = ui.comboBoxAnimations->currentText();
            if (name.isEmpty())
                name = "Stand";
            const QStringList active = anim->ActiveAnimations();
            if (!active.contains(name) && available.contains(name))
            {
                // A new avatar has nothing to blend from and starts its animation at once, at the
                // point where the old avatar's stood. A negative animationTime means that no such
                // point is waiting.
                if (active.isEmpty())
                {
                    anim->EnableExclusiveAnimation(name, true, 0.f, 0.f, false);
                    if (state.animationTime >= 0.f)
                    {
                        anim->SetAnimationRelativeTimePosition(name, state.animationTime);
                        state.animationTime = -1.f;
                    }
                }
                else
                    anim->EnableExclusiveAnimation(name, true, 0.5f, 0.5f, false);
                // Remembered so that the next avatar takes up the same animation.
                state.animationName = name;
            }
        }
    }
    if (!state.transitions.isEmpty() && data.scene)
    {
        bool running = false;
        // Taken by reference, since Update advances the movement stored in the list. Entries
        // without an entity have ended earlier and stay until the whole list is cleared.
        for (Travik::AvatarEditorEntityTransition& t : state.transitions)
        {
            if (!t.entity)
                continue;
            t.Update(frametime);
            if (t.entity->GetComponent<EC_Placeable>())
            {
                const float3 pos = t.CurrentPosFromInterpolation(), scale = t.CurrentScaleFromInterpolation();
                SetTransform(t.entity, [pos, scale](Transform& tr) {
                    tr.pos = pos;
                    tr.scale = scale;
                });
            }
            else
                t.SetFinished();
            if (t.IsFinished())
            {
                // Read while the entry still holds its entity, since the removal below needs the
                // id after Reset.
                const entity_id_t id = t.entity->Id();
                t.Reset();
                if (t.removeWhenDone)
                    data.scene->RemoveEntity(id, AttributeChange::LocalOnly);
            }
            else
                running = true;
        }
        // Cleared only when nothing moves any more, which avoids taking entries out of the list
        // inside the loop.
        if (!running)
            state.transitions.clear();
    }
}

void TravikAvatarEditor::Zoom(int factor, bool mouseMoveTriggered)
{
    // A factor of 120, as the plus key sends, gives 2 steps and a change of 0.4, so zoom goes from
    // 0 to 0.4, 0.8 and then stops at 1. The division is in whole numbers: a factor below 60
    // changes nothing.
    const int steps = mouseMoveTriggered ? factor : factor / 60;
    // One call moves the zoom by at most 0.8, so a single fast scroll does not cross the whole
    // range.
    const float delta = std::max(-0.8f, std::min(0.8f, float(steps) * 0.2f));
    state.zoom = std::max(0.f, std::min(1.f, state.zoom + delta));
    float3 current(0, 0, 0);
    if (data.camera)
        if (boost::shared_ptr<EC_Placeable> p = data.camera->GetComponent<EC_Placeable>())
            current = p->transform.Get().pos;
    const float3 target = CAMERA_FAR_POS.Lerp(CAMERA_NEAR_POS, state.zoom);
    Travik::AvatarEditorEntityTransition* running = Transition(data.camera);
    if (current.Distance(target) <= 0.001f)
    {
        // Zoomed back to where the camera still is: a movement towards the
        // earlier target ends here.
        if (running)
        {
            running->startPos = current;
            running->endPos = target;
            running->SetFinished();
        }
        return;
    }
    if (running)
    {
        // A zoom during a movement does not queue a second one: the running movement starts again
        // from where the camera is, towards the new target. The higher speed lets repeated steps
        // catch up.
        running->startPos = current;
        running->endPos = target;
        running->t = 0.f;
        running->speed *= 1.2f;
        return;
    }
    Travik::AvatarEditorEntityTransition t(data.camera, false, current, target, float3(1, 1, 1));
    t.speed = 2.f;
    // Camera movements share the list with those of the avatars and are played by OnUpdate in the
    // same way.
    state.transitions << t;
}

void TravikAvatarEditor::OnAutoRotateChecked(bool checked)
{
    ui.sliderRotation->setEnabled(!checked);
    // While rotation was automatic, OnUpdate left the slider alone, so it is brought to the
    // present angle when the user takes over.
    if (!checked)
        ui.sliderRotation->setValue(int(state.rotation));
}

void TravikAvatarEditor::OnRotateSliderChanged(int value)
{
    if (!data.avatar || ui.checkBoxAutoRotate->isChecked())
        return;
    state.rotation = float(value);
    // Applied at once, because OnUpdate writes the angle only while there is momentum or automatic
    // rotation.
    SetTransform(data.avatar, [value](Transform& t) { t.rot.y = float(value); });
}

Entity* TravikAvatarEditor::EntityAt(int x, int y) const
{
    Framework* fw = Fw();
    OgreRenderer::OgreRenderingModule* rendering = fw ? fw->GetModule<OgreRenderer::OgreRenderingModule>() : nullptr;
    if (!rendering || !rendering->GetRenderer())
        return nullptr;
    return rendering->GetRenderer()->Raycast(x, y);
}

void TravikAvatarEditor::OnMouseEvent(MouseEvent* mEvent)
{
    if (!data.avatar || !data.camera || !data.scene || !mEvent || !data.inputContext)
        return;
    switch (mEvent->eventType)
    {
    case MouseEvent::MouseMove:
        if (state.dragging)
        {
            const int dx = mEvent->relativeX;
            // A drag can only raise the momentum in its own direction, while OnUpdate lowers it.
            // At 10, a move of 6 changes nothing, a move of 14 gives 14, and a move of -3 turns
            // the direction at once.
            if ((dx > 0 && dx > state.rotationVelocity) || (dx < 0 && dx < state.rotationVelocity))
                state.rotationVelocity = dx;
        }
        else
        {
            Entity* hit = EntityAt(mEvent->x, mEvent->y);
            if (hit && hit == data.avatar.get())
            {
                // The cursor is changed only when the pointer enters or leaves the avatar; moves
                // in between leave the override as it is.
                if (!data.inputContext->HasMouseCursorOverride())
                    data.inputContext->SetMouseCursorOverride(QCursor(Qt::SizeAllCursor));
            }
            else if (data.inputContext->HasMouseCursorOverride())
                data.inputContext->ClearMouseCursorOverride();
        }
        break;
    case MouseEvent::MouseScroll:
        Zoom(mEvent->relativeZ, false);
        // Only scrolling is marked as handled; moves, presses and releases remain open to other
        // receivers.
        mEvent->handled = true;
        break;
    case MouseEvent::MousePressed:
        if (Entity* hit = EntityAt(mEvent->x, mEvent->y))
            if (hit == data.avatar.get())
                state.dragging = true;
        break;
    case MouseEvent::MouseReleased:
        if (state.dragging)
        {
            state.dragging = false;
            if (data.inputContext->HasMouseCursorOverride())
                data.inputContext->ClearMouseCursorOverride();
        }
        break;
    default:
        break;
    }
}

void TravikAvatarEditor::OnKeyEvent(KeyEvent* kEvent)
{
    if (!data.avatar || !data.camera || !data.scene || !kEvent)
        return;
    // A key held down acts once; otherwise holding an arrow key would run through all the avatars.
    if (kEvent->keyPressCount > 1)
        return;
    switch (kEvent->keyCode)
    {
    case Qt::Key_Plus:
        Zoom(120, false);
        break;
    case Qt::Key_Minus:
        Zoom(-120, false);
        break;
    case Qt::Key_Left:
        OnPreviousAvatar();
        break;
    case Qt::Key_Right:
        OnNextAvatar();
        break;
    case Qt::Key_L:
        if (!(kEvent->modifiers & Qt::ControlModifier))
            return;
        OpenLegacyEditor();
        break;
    default:
        // Keys without a meaning here leave the function before the event is marked as handled, as
        // does L without Ctrl, so others can still use them.
        return;
    }
    kEvent->handled = true;
}

void TravikAvatarEditor::OnActiveCameraChanged(Entity* ent)
{
    if (!data.camera || !ent)
        return;
    // Any other camera that becomes active while the editor is open is replaced by the editor's
    // own again. The name test ends the exchange: the signal caused by SetActive carries this
    // camera's name.
    if (ent->Name() != data.camera->Name())
        if (boost::shared_ptr<EC_Camera> cam = data.camera->GetComponent<EC_Camera>())
            cam->SetActive();
}

void TravikAvatarEditor::OnAvatarSelected(TravikAvatarWidget* card, bool updateInterface)
{
    if (!card)
        return;
    // An outfit is a change of the avatar that is already standing there, so it is exchanged
    // without a movement and the layout stays as it is.
    if (card->IsChild())
    {
        if (state.selectedVariation == card)
            return;
        if (state.selectedVariation)
            state.selectedVariation->Deselect();
        state.selectedVariation = card;
        card->Select();
        CreateAvatar(card->AppearanceAssetRef(), false, true);
        return;
    }
    // Choosing the same avatar again keeps its present outfit and starts no movement.
    if (state.selectedAvatar == card)
        return;
    TravikAvatarWidget* previous = state.selectedAvatar.data();
    if (previous)
    {
        previous->Deselect();
        for (TravikAvatarWidget* v : previous->Children())
            if (v)
            {
                v->Deselect();
                // UpdateInterface places only the outfits of the selected avatar, so those of the
                // previous one have to be hidden here.
                v->Hide(TravikAnimations::NoAnimation);
            }
    }
    int oldIndex = previous ? avatarWidgets.indexOf(previous) : -1;
    int newIndex = avatarWidgets.indexOf(card);
    const int last = avatarWidgets.size() - 1;
    if (previous && last > 0)
    {
        // Stepping over either end of the list keeps the direction of the step. With five cards, 0
        // to 4 compares 0 with -1 and counts as backward; 4 to 0 compares -1 with 0 and counts as
        // forward.
        if (oldIndex == 0 && newIndex == last)
            newIndex = -1;
        else if (oldIndex == last && newIndex == 0)
            oldIndex = -1;
    }
    const bool forward = oldIndex < newIndex;
    // The selection is set before CreateAvatar runs, because that method builds the displayed name
    // from it.
    state.selectedAvatar = card;
    card->Select();
    const QList<TravikAvatarWidget*> children = card->Children();
    // An avatar with outfits is shown in its first one; the card's own reference is used only when
    // there are none.
    state.selectedVariation = children.isEmpty() ? nullptr : children.first();
    if (state.selectedVariation)
        state.selectedVariation->Select();
    CreateAvatar(state.selectedVariation ? state.selectedVariation->AppearanceAssetRef() : card->AppearanceAssetRef(), true,
                 forward);
    if (updateInterface)
        UpdateInterface();
}

void TravikAvatarEditor::RemoveAvatarWidgets()
{
    for (TravikAvatarWidget* card : avatarWidgets)
    {
        if (!card)
            continue;
        for (TravikAvatarWidget* v : card->Children())
            if (v)
            {
                if (v->scene())
                    v->scene()->removeItem(v);
                // The card leaves the graphics scene at once but is freed only when control is
                // back in the event loop, so a card whose signal is still being delivered stays
                // alive until then.
                v->deleteLater();
            }
        if (card->scene())
            card->scene()->removeItem(card);
        card->deleteLater();
    }
    avatarWidgets.clear();
}

void TravikAvatarEditor::ShowClosingSplash(const QString& message)
{
    if (!services_.notifications)
        return;
    QMessageBox* box = services_.notifications->ShowSplashDialog(message, ":/images/icon-exit.png", QMessageBox::Ok);
    // The editor stays as it is until the user has dismissed the message, and then closes without
    // saving.
    if (box)
        connect(box, &QMessageBox::finished, this, &TravikAvatarEditor::OnCloseWithoutSaveClicked);
}

void TravikAvatarEditor::OnBackendReply(const QUrl& url, const QByteArray& body, int httpStatusCode, const QString& error)
{
    Q_UNUSED(error);
    if (url == Orvanite::UrlAvatarListing)
    {
        // A listing for an editor closed meanwhile is dropped.
        if (!data.IsValid())
            return;
        if (httpStatusCode == 200)
        {
            // The timers below compare this copy with opening_, since the editor may have been
            // closed, or even opened again, before they fire.
            const int opening = opening_;
            const bool connected = services_.isConnectedToServer && services_.isConnectedToServer();
            if (!connected)
            {
                // The lobby goes away a little later than the cards arrive, and only if this
                // opening still lasts; otherwise a lobby shown again by Close would vanish.
                QTimer::singleShot(hideDelayMsec_, this, [this, opening]() {
                    if (opening == opening_ && data.IsValid() && services_.hideLobby)
                        services_.hideLobby();
                });
            }
            else if (data.hiddenItems.isEmpty())
            {
                if (TravikTaskbar* taskbar = services_.taskbar ? services_.taskbar() : nullptr)
                    taskbar->Hide();
                if (QGraphicsScene* gs = Fw()->Ui() ? Fw()->Ui()->GraphicsScene() : nullptr)
                    for (QGraphicsItem* item : gs->items())
                    {
                        QGraphicsObject* object = item->toGraphicsObject();
                        // Items hidden already are not recorded, so that Close does not show
                        // something that was hidden before the editor came. The editor and its bar
                        // are left out because they are the ones to remain.
                        if (!object || object == this || object == controlsPanel || !item->isVisible())
                            continue;
                        data.hiddenItems << QPointer<QGraphicsObject>(object);
                    }
                // Hiding waits until the collection is complete: hiding an item makes its children
                // invisible too, and they would then fail the visibility test above. The guarded
                // pointers cover items deleted in the meantime.
                for (const QPointer<QGraphicsObject>& item : data.hiddenItems)
                    if (item)
                        item->hide();
            }
            // The listing may arrive more than once during an opening; the cards of the earlier
            // one are replaced, not added to.
            RemoveAvatarWidgets();
            QGraphicsScene* gs = Fw()->Ui() ? Fw()->Ui()->GraphicsScene() : nullptr;
            for (const Orvanite::Avatar& avatar : Orvanite::Json::DeserializeAvatars(body))
            {
                TravikAvatarWidget* card = new TravikAvatarWidget(Fw(), avatar, nullptr);
                connect(card, &TravikAvatarWidget::Pressed, this, [this](TravikAvatarWidget* w) { OnAvatarSelected(w, true); });
                avatarWidgets << card;
                if (gs)
                    gs->addItem(card);
                card->hide();
                for (const Orvanite::Avatar& variation : avatar.variations)
                {
                    // The outfit gets its avatar's card as the third argument and is also added to
                    // that card's children. It does not go into avatarWidgets, so paging and the
                    // arrow keys count avatars only.
                    TravikAvatarWidget* v = new TravikAvatarWidget(Fw(), variation, card);
                    connect(v, &TravikAvatarWidget::Pressed, this, [this](TravikAvatarWidget* w) { OnAvatarSelected(w, true); });
                    card->AddChild(v);
                    if (gs)
                        gs->addItem(v);
                    v->hide();
                }
            }
            QString current;
            if (user.avatarAppearanceUrl.isValid())
                current = user.avatarAppearanceUrl.toString().trimmed();
            if (!current.isEmpty())
            {
                for (TravikAvatarWidget* card : avatarWidgets)
                {
                    TravikAvatarWidget* match = nullptr;
                    // The stored address may be either of the two references of a record, so both
                    // are compared. Outfits are tried before the card itself, as a match there
                    // says more precisely what the user wears.
                    for (TravikAvatarWidget* v : card->Children())
                        if (v->Avatar().assetRef == current || v->Avatar().assetRefArchive == current)
                        {
                            match = v;
                            break;
                        }
                    if (match)
                    {
                        // The card has to be chosen before the outfit, because choosing a card
                        // resets the outfit to its first one.
                        OnAvatarSelected(card, true);
                        OnAvatarSelected(match, true);
                        continue;
                    }
                    if (card->Avatar().assetRef == current || card->Avatar().assetRefArchive == current)
                    {
                        OnAvatarSelected(card, true);
                        break;
                    }
                }
            }
            // Nothing is shown if CreateScene found no usable reference and no card matched. An
            // avatar taken from the world that fits no card is left in place.
            if (SelectedAvatarRef().isEmpty() && !avatarWidgets.isEmpty())
                OnAvatarSelected(avatarWidgets.first(), true);
            // Shown once the cards have their sizes; the first layout comes
            // with the selection above.
            UpdateInterface();
            QTimer::singleShot(layoutDelayMsec_, this, [this, opening]() {
                if (opening == opening_ && data.IsValid())
                    UpdateInterface();
            });
        }
        else if (httpStatusCode == 401)
            Close(false, true);
        else if (httpStatusCode == 500)
        {
            const QString text = QString::fromUtf8(body);
            LogError(logPrefix + text);
            // Shown as plain text, never as markup.
            ShowClosingSplash(text.toHtmlEscaped());
        }
        else
            ShowClosingSplash(tr("Failed to fetch available avatars from Orvanite. Try again later."));
        return;
    }
    if (url == Orvanite::UrlAvatarSet)
    {
        // The editor may have been closed while the request was under way; there is then no avatar
        // left to report.
        if (!data.IsValid())
            return;
        if (httpStatusCode == 200)
        {
            // Both values are read from the avatar entity, so this has to happen before Close
            // removes the scene.
            const QString ref = SelectedAvatarRef(), type = SelectedAvatarType();
            LogDebug(logPrefix + "Avatar stored to profile: " + ref + " with type " + type);
            // Listeners are told before the editor closes, and only after the service has
            // confirmed the change.
            emit AvatarAppearanceChanged(ref, type);
            Close(false, true);
        }
        else if (httpStatusCode == 500)
            ShowClosingSplash(tr("Failed to store new avatar appearance to your profile. Try again later."));
        else
        {
            // Nothing stored; the editor stays open so the user may save again.
            if (services_.notifications)
                services_.notifications->ShowSplashDialog(
                    tr("Failed to store new avatar appearance to your profile. Try again later."), ":/images/icon-exit.png",
                    QMessageBox::Ok);
        }
    }
}
