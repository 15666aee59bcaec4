// The client's start screen: a full-scene widget whose left part
// (contentFrame) is the area over which the lobby lays out in-scene items of
// its own (world cards, promotion banners, the loader graphic and the two
// action buttons) and whose right column holds the user header, news and
// statistics. The plug-in creates one lobby, owns it, shows and hides it,
// hands it the web service's data through its set operations and connects its
// request signals.
//
// The lobby states (`state`): 0 main view (grid, banner, search box), 1 web
// page (the login or profile page fills the content area), 2 one world card
// focused, 3 one promotion focused, 4 loading, 5 centre hidden.
#pragma once

#include "AssetFwd.h"
#include "OrvaniteTypes.h"
#include "TravikAnimationEngine.h"
#include "TravikLobbyActionButton.h"
#include "TravikNotifications.h"
#include "TravikOfflineLobby.h"
#include "TravikServerFilter.h"
#include "ui_TravikLobbyWidget.h"

#include <QDialog>
#include <QGraphicsWebView>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QUrl>
#include <QWidget>

class Framework;
class QMovie;
class QNetworkReply;
class QSslError;
struct ClientSettings;
class KeyEvent;
class QAction;
class QGraphicsProxyWidget;
class QLabel;
class TravikLoaderWidget;
class TravikMenu;
class TravikPromotionWidget;
class TravikSceneWidget;
class TravikServerWidget;

class TravikLobby : public QWidget, public TravikServerFilterHost
{
    Q_OBJECT
public:
    /// framework null: Framework::instance. The lobby's session-menu entries
    /// go to menu (may be null), which must outlive the lobby.
    TravikLobby(Framework* framework, TravikMenu* menu);
    ~TravikLobby() override;

    /// The lobby state, read by the plug-in (see the top of this file).
    int state;

    /// The form's controls.
    const Ui_TravikLobbyWidget& Form() const { return ui; }
    QGraphicsProxyWidget* Proxy() const { return proxy; }
    TravikServerFilter* Filter() const { return filter; }
    QLabel* Logo() const { return logo; }
    TravikAnimationEngine* TransformAnimations() const { return transformAnimations; }
    int Page() const { return page; }
    int Columns() const { return columns; }
    QList<TravikServerWidget*> PageServers() const;
    QAction* DisconnectAction() const { return disconnectAction; }
    QAction* EditProfileAction() const { return editProfileAction; }
    QAction* DirectLoginAction() const { return directLoginAction; }
    /// The user whose education programmes the ordering favours.
    const Orvanite::User& CurrentUser() const { return currentUser; }
    /// The delay of the filter timer's restarts after new cards (200 ms).
    void SetFilterDelay(int msec) { filterDelayMsec = msec; }
    /// The news rotation (30 s) and the web page's slide-in delay (500 ms).
    void SetNewsInterval(int msec) { newsIntervalMsec = msec; }
    void SetWebSlideDelay(int msec) { webSlideDelayMsec = msec; }
    /// The offline screen shown when the login page fails to load, and the
    /// notifications that dim the view behind the "Direct Login" dialog;
    /// both set by the plug-in, either may be missing.
    void SetOfflineLobby(TravikOfflineLobby* offline) { offlineLobby = offline; }
    void SetNotifications(TravikNotifications* shellNotifications) { notifications = shellNotifications; }

    /// The statistics' number text: "-" for 0, digits grouped in threes by
    /// blanks above 100000.
    static QString FormatUserCount(quint32 count);
    /// The user name's pixel size for its length.
    static int UserNamePixelSize(int length);

    // TravikServerFilterHost
    Framework* GetFramework() override { return framework; }
    QWidget* ContentFrame() override { return ui.contentFrame; }

signals:
    void DisconnectRequest();
    void LogoutRequest();
    void UpdateServersRequest();
    void UpdatePromotedRequest();
    void EditSettingsRequest();
    void OpenAvatarEditorRequest();
    void OpenMarluneRequest();
    void DirectLoginRequest(const QString& host, unsigned short port, const QString& username,
                            const QString& password, const QString& protocol);
    void EditProfileRequest();
    void PlaySoundRequest(const QString& soundName);
    void StartupRequest(const Orvanite::Server& server);
    void CancelRequest(const Orvanite::Server& server);

public slots:
    // Showing, hiding and the content area.
    void Show(bool animate = true);
    void Hide(bool animate = true);
    void ShowCenterContent();
    void HideCenterContent();

    /// Takes the cards and replaces the present ones; showNow lays them out
    /// soon when the lobby is visible, else they wait for the next layout.
    void SetServers(QList<TravikServerWidget*> cards, bool showNow);
    /// Takes the cards: new promotion banners, unless they match the present
    /// ones, which then stay with their rotation.
    void SetPromoted(QList<TravikPromotionWidget*> cards, bool showNow);

    // Accessors.
    QList<TravikServerWidget*> Servers() override { return servers; }
    QList<TravikPromotionWidget*> Promoted() const { return promoted; }
    const QList<TravikPromotionWidget*>& PromotedRef() const { return promoted; }
    int NumServers() const { return servers.size(); }
    int NumPromoted() const { return promoted.size(); }
    int VisibleServers() override;
    TravikLobbyActionButton* LeftActionButton() const { return leftActionButton; }
    TravikLobbyActionButton* RightActionButton() const { return rightActionButton; }
    TravikServerWidget* ServerById(const QString& id) const;
    Orvanite::Server GetFocusedServerInfo();
    Orvanite::ServerOnlineStats GetFocusedServerOnlineStats();
    QString GetFocusedImagePath();
    void CleanInputFocus() override;
    void OnConnectionStateChanged(bool connectedToServer);
    /// True once popularity scores have been received.
    bool HasServerScores() const { return !scores.isEmpty(); }
    /// The web view held in state 1, the open "Direct Login" dialog.
    QGraphicsWebView* Webview() const { return webview.data(); }
    QDialog* DirectLoginDialog() const { return directLoginDialog.data(); }
    /// The news on show (-1: none yet) and the news list.
    int NewsIndex() const { return newsIndex; }
    const QList<Orvanite::NewsItem>& News() const { return news; }
    bool IsNewsRotating() const { return newsTimer.isActive(); }

    // Ordering and grid layout.
    void OrderServers(bool resetPage = false, bool animateHide = false) override;
    void ApplyCurrentFilterAndSorting();
    void ApplyCurrentFilterAndSortingDelayed(int msec = 200);
    void ApplyServerScores();

    // Navigation, selection and focus.
    void OnKeyPressed(KeyEvent* event);
    void LeftActionPressed();
    void RightActionPressed();
    void SelectFirstServer() override;
    void SelectNextServer();
    void SelectPreviousServer();
    void SelectAboveServer();
    void SelectBelowServer();
    void UnselectCurrentServer() override;
    void SelectServer(TravikServerWidget* server);
    void UnselectServer(TravikServerWidget* server);
    TravikServerWidget* GetSelectedServer() const;
    TravikServerWidget* GetFocusedServer() const;
    void FocusServer(TravikServerWidget* server = nullptr);
    void UnfocusServer(TravikServerWidget* server);
    void FocusFirstServer();
    void HoverChangeServer(TravikServerWidget* server, bool hovering);
    void SetFreeText(const QString& text);
    void SetFreeText(TravikServerWidget* server);

    // The loading view and entering a world.
    void StartLoader(const QString& message, bool showLeftButton, bool showCancelButton, bool loadingHeader);
    void UpdateLogin(const QString& message, bool stopAnimation);
    TravikLoaderWidget* GetLoader() const { return loader; }
    bool IsLoaderVisible() const;
    void ConnectToServer(TravikSceneWidget* server);
    void CancelConnection(TravikSceneWidget* server);
    void FocusLoader();

    // Promotions.
    TravikPromotionWidget* GetFocusedPromo() const;
    TravikServerWidget* GetServerForPromoted(TravikPromotionWidget* promoted) const;
    TravikPromotionWidget* GetPromotedForServer(TravikServerWidget* server) const;

    void OnSceneResized(const QRectF& rect);
    void OnVisibilityChange(bool visible);
    void OnTransformAnimationsFinished(TravikAnimationEngine* engine, TravikAnimations::Direction direction);
    void ClearServers();

    // The header: user, news, statistics and scores (TravikLobbyHeader.cpp).
    void SetNews(QList<Orvanite::NewsItem> news);
    void NewsTimeout();
    void ClearNews();
    void SetStats(const Orvanite::Stats& stats);
    void SetOnlineStats(const Orvanite::OnlineStats& stats);
    void SetScores(const QHash<QString, Orvanite::ServerScore>& scores);
    void SetUserInformation(const Orvanite::User& user);
    /// The header buttons of a signed-in user (Logout, Settings, Profile, ...).
    void ShowSignedInHeader();
    /// A picture file, or the anonymous picture.
    void SetProfileImage(QString path = QString());
    void OnProfilePictureLoaded(AssetPtr asset);
    void OnSettingsApplied(const ClientSettings* settings);
    void OnOrvaniteLogoPressed();
    /// Opens a news link in the system browser: http and https only.
    void OnNewsLinkActivated(const QString& link);

    // Sign-in: the login and profile pages, logout, direct login
    // (TravikLobbyLogin.cpp).
    void OnWebpageLoadStarted(QGraphicsWebView* webview, QUrl requestedUrl);
    void OnAuthShow();
    void OnWebviewLoadStarted();
    void OnWebviewLoadCompleted(bool success);
    void OnWebviewReplyFinished(QNetworkReply* reply);
    void OnWebviewSslErrors(QNetworkReply* reply, const QList<QSslError>& errors);
    void ClearWebview();
    void OnAuthenticated(Orvanite::User user);
    void OnLogoutPressed();
    void OnEditProfilePressed();
    void EmitLogoutRequest();
    void OnDirectLoginPressed();
    void OnDirectLoginConnect();
    void OnDirectLoginDestroy();

private slots:
    void ClearPromoted();
    void PromotedTimeout();
    void FocusPromoted(TravikPromotionWidget* promoted = nullptr);
    void UnfocusPromoted(TravikPromotionWidget* server);

private:
    friend class TestTravikLobby;
    friend class TestLobbyEndToEnd;

    /// The UI graphics scene, or null (with framework and UI).
    QGraphicsScene* Scene() const;
    QRectF SceneRect() const;
    /// Releases the web view, deletes the cards and promotions and clears
    /// the news.
    void ClearContent();
    /// The world record a promotion stands for: its title as name, its scene URL.
    static Orvanite::Server PromotedAsServer(const TravikPromotionWidget* promoted);
    /// The column of the focused and loading views: the scene rectangle S,
    /// its height H, the column's width w = min(960, W - 18) and left edge
    /// x = max(9, W/2 - w/2) with W the scene width less the right column,
    /// and the top of the content frame.
    struct FocusColumn
    {
        QRectF scene;
        qreal H, w, x, top;
    };
    FocusColumn FocusedColumn() const;
    /// The index of the selected card of the page; -1 (after selecting the
    /// first card when none is) when a move has nothing to start from.
    int BeginMove();
    /// The selection at from leaves its page through arrow: without the
    /// arrow it stays; otherwise the page turns and the card at target (the
    /// last one when target is out of range) is selected.
    void SelectOnTurnedPage(TravikLobbyActionButton* arrow, int from, int target);
    /// Back from a focused world or promotion: the search box, the arrows
    /// and the grid on the page that was current.
    void ReturnToGrid();
    /// The focused card, else the world card of the focused promotion.
    TravikServerWidget* FocusedOrPromotedServer() const;

    Ui_TravikLobbyWidget ui;
    Framework* framework;
    TravikMenu* menu;
    QGraphicsProxyWidget* proxy;
    TravikServerFilter* filter;
    QLabel* logo;
    Orvanite::User currentUser;
    /// A user is signed in: from OnAuthenticated until a sign-in page loads
    /// (the profile page is none).
    bool signedIn = false;
    QHash<QString, Orvanite::ServerScore> scores;
    TravikAnimationEngine* transformAnimations;
    QList<TravikServerWidget*> servers;
    QList<TravikPromotionWidget*> promoted;
    QTimer filterTimer;
    TravikLoaderWidget* loader;
    TravikLobbyActionButton* leftActionButton;
    TravikLobbyActionButton* rightActionButton;
    int page;
    int columns;
    QAction* directLoginAction;
    QAction* disconnectAction;
    QAction* editProfileAction;
    QList<QPointer<TravikServerWidget>> pageServers;
    int filterDelayMsec;
    /// The lowest edge (in the lobby's coordinates) of what the grid view
    /// lays out: the banner and search box, the cards of the page and the
    /// page arrows below them. The logo is shown only beneath it.
    int gridBottom = 0;

    /// Changes the lobby state, and with it whether the logo is shown.
    void SetState(int newState);
    /// The logo is the grid view's backdrop at the bottom left: shown only
    /// in the grid view (state 0), and only where nothing of that view lies
    /// over it, so that it is never seen through or beside the other views
    /// (settings, the loading view, a focused world) as if it were theirs.
    void UpdateLogo();

    // The header and sign-in (TravikLobbyHeader.cpp, TravikLobbyLogin.cpp).
    /// The connections of the header's and sign-in's controls; called by the
    /// constructor.
    void InitializeSignIn();
    /// Releases the web view and the open dialog; called by the destructor.
    void ReleaseSignIn();
    /// In state 1, the shown web view over the content area.
    void ResizeWebview();

    QPointer<QGraphicsWebView> webview;
    QMovie* webLoaderMovie = nullptr;
    QPointer<QDialog> directLoginDialog;
    QList<Orvanite::NewsItem> news;
    int newsIndex = -1;
    QTimer newsTimer;
    bool showNews = true;
    int newsIntervalMsec = 30000;
    int webSlideDelayMsec = 500;
    QPointer<TravikOfflineLobby> offlineLobby;
    QPointer<TravikNotifications> notifications;
};
