// The lobby's construction and destruction, showing and hiding, the
// scene-resize dispatch, the installation of world cards and the accessors.
// Ordering and grid: TravikLobbyGrid.cpp; keyboard, selection and focus:
// TravikLobbyNavigation.cpp; the loading view: TravikLobbyLoading.cpp;
// promotions: TravikLobbyPromoted.cpp.
#include "TravikLobby.h"

#include "AssetAPI.h"
#include "AssetCache.h"
#include "Framework.h"
#include "InputAPI.h"
#include "InputContext.h"
#include "LoggingFunctions.h"
#include "TravikLoaderWidget.h"
#include "TravikMenu.h"
#include "TravikPromotionWidget.h"
#include "TravikServerWidget.h"
#include "TravikShellResources.h"
#include "UiAPI.h"
#include "UiProxyWidget.h"

#include <QAction>
#include <QGraphicsScene>
#include <QLabel>
#include <QLayout>
#include <QPropertyAnimation>

#include <algorithm>
#include <cmath>

// Builds the form, the scene items and the menu actions, and leaves the lobby hidden in state 0.
// Both the framework and the menu may be null: without a menu the actions exist but are in no
// menu, and without a UI there is no proxy, so Show and Hide work without animation.
TravikLobby::TravikLobby(Framework* framework_, TravikMenu* menu_) :
    QWidget(nullptr),
    state(0),
    framework(framework_ ? framework_ : Framework::instance),
    menu(menu_),
    proxy(nullptr),
    filter(nullptr),
    logo(nullptr),
    transformAnimations(new TravikAnimationEngine(this)),
    loader(nullptr),
    leftActionButton(nullptr),
    rightActionButton(nullptr),
    page(0),
    columns(1),
    directLoginAction(nullptr),
    disconnectAction(nullptr),
    editProfileAction(nullptr),
    filterDelayMsec(200)
{
    TravikShellResources::Initialize();

    // The lobby's entries of the "Session" menu.
    disconnectAction = new QAction(QIcon(":/images/icon-disconnect.png"), tr("Disconnect"), this);
    editProfileAction = new QAction(QIcon(":/images/icon-profile.png"), tr("Edit Profile"), this);
    directLoginAction = new QAction(QIcon(":/images/icon-connect.png"), tr("Direct Login"), this);
    disconnectAction->setVisible(false);
    editProfileAction->setVisible(false);
    if (menu)
    {
        menu->AddAction(directLoginAction, "Session");
        menu->AddAction(editProfileAction, "Session");
        menu->AddAction(disconnectAction, "Session");
    }
    connect(disconnectAction, &QAction::triggered, this, &TravikLobby::DisconnectRequest);
    // "Direct Login" and "Edit Profile": InitializeSignIn.

    ui.setupUi(this);
    // The lobby covers the whole scene, however small: the form's minimum
    // size does not hold it larger.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);

    UiAPI* uiApi = framework ? framework->Ui() : nullptr;
    if (uiApi)
        proxy = uiApi->AddWidgetToScene(this, Qt::WindowFlags());

    logo = new QLabel(ui.contentFrame);
    logo->setFixedSize(146, 150);
    logo->setPixmap(QPixmap(":/images/logo-travik-light.png"));
    logo->setStyleSheet("QLabel { background-color: transparent; }");
    // The 250 is the logo's height of 150 plus the 100 that UpdateLogo keeps free below it.
    logo->move(5, int(SceneRect().height()) - 250);
    logo->show();

    filter = new TravikServerFilter(this);
    ui.filterLayout->insertWidget(1, filter);
    connect(filter, &TravikServerFilter::SortConfigChanged, this, [this]() { OrderServers(false, false); });

    leftActionButton = new TravikLobbyActionButton(framework, TravikLobbyActionButton::Left);
    rightActionButton = new TravikLobbyActionButton(framework, TravikLobbyActionButton::Right);
    // The loader and the two action buttons are scene items, not children of this widget. They
    // therefore need their own hiding in Hide and OnVisibilityChange, and their own deletion in
    // the destructor.
    loader = new TravikLoaderWidget(framework);
    if (QGraphicsScene* scene = Scene())
    {
        scene->addItem(leftActionButton);
        scene->addItem(rightActionButton);
        scene->addItem(loader);
    }

    if (UiProxyWidget* own = qobject_cast<UiProxyWidget*>(proxy))
        connect(own, &UiProxyWidget::Visible, this, &TravikLobby::OnVisibilityChange);
    // Logout, "Profile" and the logo button: InitializeSignIn.
    connect(ui.buttonEditSettings, &QPushButton::clicked, this, &TravikLobby::EditSettingsRequest);
    connect(ui.buttonEditAvatar, &QPushButton::clicked, this, &TravikLobby::OpenAvatarEditorRequest);
    connect(ui.buttonMarlune, &QPushButton::clicked, this, &TravikLobby::OpenMarluneRequest);
    connect(ui.buttonRefreshServers, &QPushButton::clicked, this, &TravikLobby::UpdateServersRequest);
    // Queued, so that the button's click handling has returned before Exit runs.
    if (framework)
        connect(ui.buttonExitTravik, &QPushButton::clicked, framework, &Framework::Exit, Qt::QueuedConnection);
    connect(leftActionButton, &TravikLobbyActionButton::Pressed, this, &TravikLobby::LeftActionPressed);
    connect(rightActionButton, &TravikLobbyActionButton::Pressed, this, &TravikLobby::RightActionPressed);

    for (QWidget* w : QList<QWidget*>{ui.labelProfile, ui.buttonLogout, ui.buttonEditSettings, ui.buttonEditProfile,
                                      ui.buttonEditAvatar, ui.buttonRefreshServers, ui.totalLoginsLabel,
                                      ui.totalLoginsLabelValue, ui.hostedScenesLabel, ui.hostedScenesLabelValue,
                                      ui.onlineUsersLabel, ui.onlineUsersLabelValue, ui.labelFreeInfo, ui.frameNews,
                                      ui.labelNewsTitle, ui.labelNewsMessage, ui.buttonExitTravik})
        w->hide();

    leftActionButton->Hide(TravikAnimations::NoAnimation);
    rightActionButton->Hide(TravikAnimations::NoAnimation);
    filter->Hide();

    if (proxy)
    {
        transformAnimations->Initialize(proxy, false, true, true, false, 750, QEasingCurve::InOutCubic);
        // An animated Hide is completed by this slot, which clears the content and hides the
        // widget.
        transformAnimations->HookCompleted(
            this, SLOT(OnTransformAnimationsFinished(TravikAnimationEngine*, TravikAnimations::Direction)));
    }

    filterTimer.setSingleShot(true);
    connect(&filterTimer, &QTimer::timeout, this, &TravikLobby::ApplyCurrentFilterAndSorting);
    InitializeSignIn();

    // Hidden until the plug-in shows it (Show animates only a hidden lobby).
    setVisible(false);

    if (framework && framework->Input())
        connect(framework->Input()->TopLevelInputContext(), &InputContext::KeyPressed, this,
                &TravikLobby::OnKeyPressed);
}

// The cards go first, because ClearServers needs the scene and its cards are deleted through it.
// The lobby's own widget leaves the scene next, and the buttons and the loader are taken out of
// the scene before they are deleted. The actions and the filter have this widget as parent, so Qt
// deletes them.
TravikLobby::~TravikLobby()
{
    ReleaseSignIn();
    ClearServers();
    ClearPromoted();
    if (filter)
        filter->UnInitialize(framework);
    UiAPI* uiApi = framework ? framework->Ui() : nullptr;
    if (uiApi && proxy)
        uiApi->RemoveWidgetFromScene(this);
    proxy = nullptr;
    for (QGraphicsItem* item : QList<QGraphicsItem*>{leftActionButton, rightActionButton, loader})
        if (item && item->scene())
            item->scene()->removeItem(item);
    delete leftActionButton;
    delete rightActionButton;
    delete loader;
}

QGraphicsScene* TravikLobby::Scene() const
{
    return framework && framework->Ui() ? framework->Ui()->GraphicsScene() : nullptr;
}

// Without a scene this is an empty rectangle, so callers need no null check of their own.
QRectF TravikLobby::SceneRect() const
{
    QGraphicsScene* scene = Scene();
    return scene ? scene->sceneRect() : QRectF();
}

void TravikLobby::ClearContent()
{
    ClearWebview();
    ClearServers();
    ClearPromoted();
    ClearNews();
}

// State and keyboard focus are reset even when the lobby is already visible; everything after that
// is for a hidden lobby. It starts with empty content, so the cards have to be set again after
// each such Show.
void TravikLobby::Show(bool animate)
{
    SetState(0);
    CleanInputFocus();
    if (isVisible())
        return;

    ClearContent();
    loader->Hide(false);
    filter->Hide();
    editProfileAction->setVisible(true);
    directLoginAction->setVisible(true);
    setVisible(true);

    const QRectF rect = SceneRect();
    if (animate && transformAnimations->IsInitialized())
    {
        transformAnimations->Stop();
        transformAnimations->SetDirection(TravikAnimations::Forward);
        // The lobby grows out of the middle of the scene: with a scene of 1000 by 600 at the
        // origin it starts at (500, 300) with scale 0 and ends at (0, 0) with scale 1.
        transformAnimations->scaleAnimation->setStartValue(0.0);
        transformAnimations->scaleAnimation->setEndValue(1.0);
        transformAnimations->posAnimation->setStartValue(
            QPointF(rect.x() + rect.width() / 2.0, rect.y() + rect.height() / 2.0));
        transformAnimations->posAnimation->setEndValue(QPointF(0, 0));
        transformAnimations->Start();
    }
    else
    {
        // The proxy may still have the position or scale of an earlier animation, so both are put
        // back here.
        setGeometry(rect.toRect());
        if (proxy)
        {
            proxy->setPos(0, 0);
            proxy->setScale(1.0);
        }
    }
}

// Ignored while an animation runs, including the one started by Show. With animation, the cards,
// buttons and loader disappear at once, while the widget itself stays visible until
// OnTransformAnimationsFinished.
void TravikLobby::Hide(bool animate)
{
    if (!isVisible() || (transformAnimations->IsInitialized() && transformAnimations->IsRunning()))
        return;

    if (animate && transformAnimations->IsInitialized() && proxy)
    {
        transformAnimations->Stop();
        transformAnimations->SetDirection(TravikAnimations::Backward);
        transformAnimations->scaleAnimation->setStartValue(1.0);
        transformAnimations->scaleAnimation->setEndValue(1.0);
        const QPointF at = proxy->pos();
        // The animation runs backward, from the end value to the start value. A lobby 1000 wide at
        // (0, 0) therefore slides to (-1000, 0); the scale is 1 at both ends, so it does not
        // shrink.
        transformAnimations->posAnimation->setEndValue(at);
        transformAnimations->posAnimation->setStartValue(at - QPointF(width(), 0));
        transformAnimations->Start();
    }
    else
        setVisible(false);

    // This starts the wait for the delayed screenshot if the loader holds a named server. The
    // loader works from its own copy, so the Hide(false) calls elsewhere in the lobby do not stop
    // it.
    loader->Hide(true);
    filter->Hide();
    leftActionButton->Hide(TravikAnimations::NoAnimation);
    rightActionButton->Hide(TravikAnimations::NoAnimation);
    editProfileAction->setVisible(false);
    directLoginAction->setVisible(false);

    for (TravikServerWidget* card : servers)
    {
        card->SetFocused(false);
        card->Hide(TravikAnimations::NoAnimation);
    }
    for (TravikPromotionWidget* card : promoted)
    {
        card->SetFocused(false);
        card->Hide(TravikAnimations::NoAnimation);
    }
    emit PlaySoundRequest("minimize");
}

// A finished forward animation needs nothing more. After a backward one the cards are deleted here
// and not in Hide, so they outlive the slide.
void TravikLobby::OnTransformAnimationsFinished(TravikAnimationEngine*, TravikAnimations::Direction direction)
{
    if (direction != TravikAnimations::Backward)
        return;
    ClearContent();
    setVisible(false);
}

// Returns to the grid and asks for whichever list is empty. If a list is still empty after the
// requests, sorting is left to its arrival, as in SetServers.
void TravikLobby::ShowCenterContent()
{
    SetState(0);
    if (servers.isEmpty())
        emit UpdateServersRequest();
    if (promoted.isEmpty())
        emit UpdatePromotedRequest();
    // The lists are read again here, so cards set directly by a handler of the requests above are
    // counted.
    if (!servers.isEmpty() && !promoted.isEmpty())
        ApplyCurrentFilterAndSorting();
    // Back from a page that hid it (the profile, the settings): the header
    // of the signed-in user with the grid.
    if (signedIn)
        ShowSignedInHeader();
    editProfileAction->setVisible(true);
    directLoginAction->setVisible(true);
    CleanInputFocus();
}

// The cards are hidden but kept, so ShowCenterContent can bring them back without a new request.
// State 5 has no case in OnSceneResized, so a resize does not lay the grid out again, and
// SetServers keeps new cards hidden.
void TravikLobby::HideCenterContent()
{
    SetState(5);
    ClearWebview();
    filter->Hide();
    loader->Hide(false);
    leftActionButton->Hide(TravikAnimations::AnimateFade);
    rightActionButton->Hide(TravikAnimations::AnimateFade);
    for (TravikPromotionWidget* card : promoted)
        card->Hide(TravikAnimations::AnimateFade);
    for (TravikServerWidget* card : servers)
        card->Hide(TravikAnimations::AnimateFade);
}

// Sizes are not followed while hidden; OnVisibilityChange calls this with the current scene
// rectangle when the lobby appears, which catches up on missed changes.
void TravikLobby::OnSceneResized(const QRectF& rect)
{
    if (!isVisible())
        return;
    const int w = int(rect.width());
    const int h = int(rect.height());
    setGeometry(0, 0, w, h);

    // Has to follow setGeometry, because the logo's place is computed from the new height.
    UpdateLogo();

    // Each state lays out its own view: 0 is the grid, 1 the web view, 2 an opened world, 3 an
    // opened promotion and 4 the loader.
    switch (state)
    {
    case 0: OrderServers(false, false); break;
    case 1: ResizeWebview(); break;
    case 2: FocusServer(); break;
    case 3: FocusPromoted(); break;
    case 4: FocusLoader(); break;
    default: break;
    }

    if (filter->isVisible())
        filter->UpdateGeometry();
}

// Records the state and updates the logo; showing and hiding the views is left to the callers.
void TravikLobby::SetState(int newState)
{
    state = newState;
    UpdateLogo();
}

void TravikLobby::UpdateLogo()
{
    if (!logo)
        return;
    // In a lobby 600 high, a logo of 150 lands at y = 350. Below a height of 250 it does not fit
    // and is hidden.
    const int y = height() - 100 - logo->height();
    if (y >= 0)
        logo->move(5, y);
    // The logo is shown with the grid alone, and only if the grid ends at or above the logo's top
    // edge, so that the two do not overlap.
    const bool shown = y >= 0 && state == 0 && ui.contentFrame->mapTo(this, QPoint(5, y)).y() >= gridBottom;
    // isHidden tells the logo's own flag, whereas isVisible would also be false whenever the lobby
    // is hidden. Equal values mean that the flag has to change.
    if (shown == logo->isHidden())
        logo->setVisible(shown);
}

void TravikLobby::OnVisibilityChange(bool visible)
{
    if (visible)
    {
        OnSceneResized(SceneRect());
        return;
    }
    // These items live in the scene beside the lobby, so hiding the lobby's widget does not hide
    // them.
    leftActionButton->Hide(TravikAnimations::NoAnimation);
    rightActionButton->Hide(TravikAnimations::NoAnimation);
    loader->Hide(false);
    for (TravikServerWidget* card : servers)
        card->Hide(TravikAnimations::NoAnimation);
    for (TravikPromotionWidget* card : promoted)
        card->Hide(TravikAnimations::NoAnimation);
}

// Deletes the cards at once, so a pointer to one taken earlier must not be used afterwards. A card
// that has to survive must be out of the list first, as SetServers does with the opened world's
// card.
void TravikLobby::ClearServers()
{
    QGraphicsScene* scene = Scene();
    if (!scene)
    {
        LogError("TravikLobby: Cannot clear servers, Framework/UI not ready.");
        return;
    }
    pageServers.clear();
    for (TravikServerWidget* card : servers)
    {
        if (card->scene())
            card->scene()->removeItem(card);
        delete card;
    }
    servers.clear();
}

// Takes over the given cards and deletes the old ones, except an opened world's card that the new
// list also has.
void TravikLobby::SetServers(QList<TravikServerWidget*> cards, bool showNow)
{
    QGraphicsScene* scene = Scene();
    if (!scene)
    {
        LogError("TravikLobby: Cannot set servers, Framework/UI not ready.");
        return;
    }
    // A list that arrives while the user is away from the grid (a world
    // opened or being entered, the sign-in or profile page, the centre
    // hidden) leaves the user where they are: the opened world keeps its
    // card when the new list still has it, the other views keep their state
    // and keyboard focus, and the new cards wait hidden for the grid.
    const int before = state;
    TravikServerWidget* kept = (before == 2 || before == 4) ? GetFocusedServer() : nullptr;
    if (kept)
    {
        // Worlds are matched by id; with an empty id there is no match, and the old card goes with
        // the others.
        const QString id = kept->server.txmlId;
        auto same = std::find_if(cards.begin(), cards.end(),
                                 [&](TravikServerWidget* c) { return c && !id.isEmpty() && c->server.txmlId == id; });
        if (same != cards.end())
        {
            // The old card takes the new one's place in the list, which keeps its position in the
            // new order. Removing it from servers protects it from ClearServers below.
            delete *same;
            *same = kept;
            servers.removeAll(kept);
        }
        else
            kept = nullptr;
    }
    ClearServers();
    // An opened world that is missing from the new list sends the user back to the grid. In state
    // 4 the loading view stays even if the world's card is gone.
    const bool lostFocusedWorld = before == 2 && !kept;
    if (before == 0 || lostFocusedWorld)
    {
        CleanInputFocus();
        SetState(0);
    }

    // Read after the state change above, so a lost world counts as being on the grid.
    const bool visibleNow = showNow && isVisible() && state == 0;
    for (TravikServerWidget* card : cards)
    {
        if (!card)
        {
            LogWarning("TravikLobby: Found a null server widget, ignoring.");
            continue;
        }
        // The kept card is already in the scene and connected; connecting it again would run the
        // FocusServer lambda twice for each request.
        if (card == kept)
        {
            servers.append(card);
            continue;
        }
        scene->addItem(card);
        if (!visibleNow)
            card->setVisible(false);
        // Queued, so the card has finished its own event handling before the lobby changes focus.
        // A lambda cannot be used with Qt::UniqueConnection, unlike the member functions below.
        connect(card, &TravikServerWidget::FocusRequest, this, [this](TravikServerWidget* s) { FocusServer(s); },
                Qt::QueuedConnection);
        connect(card, &TravikServerWidget::UnfocusRequest, this, &TravikLobby::UnfocusServer, Qt::QueuedConnection);
        connect(card, &TravikServerWidget::ConnectRequest, this, &TravikLobby::ConnectToServer, Qt::UniqueConnection);
        connect(card, &TravikServerWidget::CancelRequest, this, &TravikLobby::CancelConnection, Qt::UniqueConnection);
        connect(card, &TravikServerWidget::HoverChange, this, &TravikLobby::HoverChangeServer, Qt::UniqueConnection);
        servers.append(card);
    }
    cards.clear();

    // Needs the complete list, and comes before the sorting is started.
    ApplyServerScores();
    // The return to the grid happens even if showNow is false, since the view the user was in no
    // longer exists.
    if (lostFocusedWorld && isVisible())
        ReturnToGrid();
    else if (showNow)
        ApplyCurrentFilterAndSortingDelayed(filterDelayMsec);
}

// A card deleted meanwhile appears as null, because the page holds guarded pointers; callers must
// check each entry.
QList<TravikServerWidget*> TravikLobby::PageServers() const
{
    QList<TravikServerWidget*> out;
    for (const QPointer<TravikServerWidget>& card : pageServers)
        out << card.data();
    return out;
}

// A card that is still fading out is not counted.
int TravikLobby::VisibleServers()
{
    int n = 0;
    for (TravikServerWidget* card : servers)
        if (!card->IsHiddenOrHiding())
            ++n;
    return n;
}

// An empty id finds nothing, so cards without an id are not mistaken for each other. With
// duplicates the first card is returned.
TravikServerWidget* TravikLobby::ServerById(const QString& id) const
{
    if (id.isEmpty())
        return nullptr;
    for (TravikServerWidget* card : servers)
        if (card->server.txmlId == id)
            return card;
    return nullptr;
}

// The opened world's own card comes first; otherwise the world that belongs to the opened
// promotion is used.
TravikServerWidget* TravikLobby::FocusedOrPromotedServer() const
{
    if (TravikServerWidget* card = GetFocusedServer())
        return card;
    return GetServerForPromoted(GetFocusedPromo());
}

// Returns a copy, so it stays valid after the card is deleted; with no card it is an empty record.
Orvanite::Server TravikLobby::GetFocusedServerInfo()
{
    TravikServerWidget* card = FocusedOrPromotedServer();
    return card ? card->server : Orvanite::Server();
}

Orvanite::ServerOnlineStats TravikLobby::GetFocusedServerOnlineStats()
{
    TravikServerWidget* card = FocusedOrPromotedServer();
    return card ? card->onlineStats : Orvanite::ServerOnlineStats();
}

QString TravikLobby::GetFocusedImagePath()
{
    TravikServerWidget* card = FocusedOrPromotedServer();
    if (!card)
        return QString();
    // The world's own picture is preferred, and the company's is used when the world has none.
    const QString url = !card->server.txmlPictureUrl.isEmpty() ? card->server.txmlPictureUrl
                                                               : card->server.companyPictureUrl;
    if (url.isEmpty() || !framework || !framework->Asset() || !framework->Asset()->GetAssetCache())
        return QString();
    return framework->Asset()->GetAssetCache()->FindInCache(url);
}

// Moves keyboard focus to the content frame, so that a line edit or button that had it gets no
// further keys.
void TravikLobby::CleanInputFocus()
{
    clearFocus();
    ui.contentFrame->setFocus(Qt::MouseFocusReason);
    ui.contentFrame->setFocus(Qt::TabFocusReason);
}

void TravikLobby::OnConnectionStateChanged(bool connectedToServer)
{
    disconnectAction->setVisible(connectedToServer);
}
