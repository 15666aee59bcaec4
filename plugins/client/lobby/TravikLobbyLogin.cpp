// The lobby's sign-in: the web service's login and profile pages in the
// content area with their busy animation, the fallback to the offline screen
// when the login page cannot be loaded, the logout and profile controls, and
// the "Direct Login" dialog.
#include "TravikLobby.h"

#include "Framework.h"
#include "LoggingFunctions.h"
#include "OrvaniteConstants.h"
#include "TravikDirectLogin.h"
#include "TravikLoaderWidget.h"
#include "TravikMenu.h"
#include "TravikNotifications.h"
#include "TravikOfflineLobby.h"
#include "UiAPI.h"

#include <QAction>
#include <QDialog>
#include <QGraphicsScene>
#include <QGraphicsWebView>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWebFrame>
#include <QWebPage>

namespace
{
    const char* const cLogPrefix = "[Halvorsoft]: ";

    // Gives null when the view or its page is missing, so callers test one pointer. Connecting and
    // disconnecting both go through here.
    QNetworkAccessManager* PageNetwork(QGraphicsWebView* view)
    {
        return view && view->page() ? view->page()->networkAccessManager() : nullptr;
    }
}

void TravikLobby::InitializeSignIn()
{
    // One timeout per start; the timer does not repeat by itself.
    newsTimer.setSingleShot(true);
    connect(&newsTimer, &QTimer::timeout, this, &TravikLobby::NewsTimeout);
    for (QLabel* label : {ui.labelNewsTitle, ui.labelNewsMessage})
    {
        // QLabel emits linkActivated only while it does not open links itself, so this must stay
        // false for OnNewsLinkActivated to be called.
        label->setOpenExternalLinks(false);
        connect(label, &QLabel::linkActivated, this, &TravikLobby::OnNewsLinkActivated);
    }
    // Whatever name is put here is shown literally, so markup characters in it have no effect.
    ui.labelUsername->setTextFormat(Qt::PlainText);
    connect(ui.buttonLogout, &QPushButton::clicked, this, &TravikLobby::OnLogoutPressed);
    connect(ui.buttonEditProfile, &QPushButton::clicked, this, &TravikLobby::OnEditProfilePressed);
    connect(editProfileAction, &QAction::triggered, this, &TravikLobby::OnEditProfilePressed);
    connect(directLoginAction, &QAction::triggered, this, &TravikLobby::OnDirectLoginPressed);
    connect(ui.buttonOrvaniteLogo, &QPushButton::clicked, this, &TravikLobby::OnOrvaniteLogoPressed);
    if (menu)
        ui.buttonOrvaniteLogo->setToolTip(menu->WebSiteTooltip());
}

// Keeps the page over the content frame when the lobby is resized. A view still waiting for
// OnAuthShow is hidden and is left where it was placed.
void TravikLobby::ResizeWebview()
{
    if (state == 1 && webview && webview->isVisible())
    {
        webview->setPos(ui.contentFrame->pos());
        webview->resize(ui.contentFrame->size());
    }
}

void TravikLobby::ReleaseSignIn()
{
    ClearWebview();
    OnDirectLoginDestroy();
}

// Takes over the web view for a sign-in or profile page: wires its signals, puts it below the
// scene and schedules its slide upwards. A null view still clears the content but returns before
// state 1 is set. The requested URL decides whether the header changes to the authenticating text
// or keeps showing the profile label.
void TravikLobby::OnWebpageLoadStarted(QGraphicsWebView* view, QUrl requestedUrl)
{
    ClearContent();
    if (!view)
    {
        LogError("OnAuthStarted: Web browser widget is null, cannot proceed!");
        return;
    }
    SetState(1);
    webview = view;
    // Any page but the profile's is a sign-in: the header is the signed-in
    // user's again only once it has ended.
    if (requestedUrl != Orvanite::UrlEditProfile)
        signedIn = false;

    if (view->page() && view->page()->mainFrame())
    {
        view->page()->mainFrame()->setScrollBarPolicy(Qt::Vertical, Qt::ScrollBarAlwaysOff);
        view->page()->mainFrame()->setScrollBarPolicy(Qt::Horizontal, Qt::ScrollBarAlwaysOff);
        if (QNetworkAccessManager* network = PageNetwork(view))
        {
            // The same view or network manager can come back for another page. The unique
            // connection keeps one reply from being handled twice; it works with member function
            // slots, not with lambdas.
            connect(network, &QNetworkAccessManager::finished, this, &TravikLobby::OnWebviewReplyFinished,
                    Qt::UniqueConnection);
            connect(network, &QNetworkAccessManager::sslErrors, this, &TravikLobby::OnWebviewSslErrors,
                    Qt::UniqueConnection);
        }
    }

    // Created at the first page and reused afterwards; the lobby is its parent and deletes it.
    if (!webLoaderMovie)
    {
        webLoaderMovie = new QMovie(":/images/loader.gif", "GIF", this);
        webLoaderMovie->setCacheMode(QMovie::CacheAll);
    }
    ui.labelLoader->setMovie(webLoaderMovie);
    if (webLoaderMovie->isValid())
    {
        ui.labelLoader->show();
        webLoaderMovie->start();
        connect(view, &QGraphicsWebView::loadStarted, this, &TravikLobby::OnWebviewLoadStarted, Qt::UniqueConnection);
        connect(view, &QGraphicsWebView::loadFinished, this, &TravikLobby::OnWebviewLoadCompleted,
                Qt::UniqueConnection);
    }
    else
        ui.labelLoader->hide();

    // Just below the scene, as wide as the content area; it slides up.
    const QRectF rect = SceneRect();
    const qreal w = rect.width() - ui.rightFrame->width();
    const qreal h = rect.height();
    if (QGraphicsScene* scene = Scene())
        if (view->scene() != scene)
            scene->addItem(view);
    // Hidden and moved out of sight first, so the page does not flash in its final place before
    // the slide begins.
    view->hide();
    view->setPos(0, h);
    view->resize(w, h);
    // The animation is a child of the view and so cannot outlive the object it moves.
    QPropertyAnimation* slide = new QPropertyAnimation(view, "pos", view);
    slide->setDuration(500);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->setStartValue(QPointF(0, h));
    slide->setEndValue(QPointF(0, 0));
    // The view is shown 5 ms before the slide starts, so it is already visible when it begins to
    // move.
    QTimer::singleShot(webSlideDelayMsec, this, &TravikLobby::OnAuthShow);
    // Not run when the view, and with it the animation, is gone before.
    QTimer::singleShot(webSlideDelayMsec + 5, slide,
                       [slide]() { slide->start(QAbstractAnimation::DeleteWhenStopped); });

    if (requestedUrl != Orvanite::UrlEditProfile)
    {
        QFont font = ui.labelUsername->font();
        font.setPointSize(16);
        font.setWeight(75);
        ui.labelUsername->setFont(font);
        ui.labelUsername->setAlignment(Qt::AlignCenter);
        // OnDirectLoginPressed compares the label with this same translated text to tell it from a
        // user name, so the two strings must stay identical.
        ui.labelUsername->setText(tr("Authenticating User"));
        ui.labelProfile->hide();
    }
    else
        ui.labelProfile->show();

    for (QWidget* w : QList<QWidget*>{ui.buttonLogout, ui.buttonEditSettings, ui.buttonEditProfile,
                                      ui.buttonEditAvatar, ui.buttonMarlune, ui.buttonRefreshServers,
                                      ui.buttonExitTravik})
        w->hide();
    editProfileAction->setVisible(false);
    leftActionButton->Hide(TravikAnimations::NoAnimation);
    rightActionButton->Hide(TravikAnimations::NoAnimation);
    loader->Hide(false);
    filter->Hide();
}

// ClearWebview may have run during the delay; webview is then null and nothing is shown.
void TravikLobby::OnAuthShow()
{
    if (webview)
        webview->show();
}

// Follows later page loads within the same view, where OnWebviewLoadCompleted has already stopped
// the movie and hidden its label.
void TravikLobby::OnWebviewLoadStarted()
{
    if (webLoaderMovie && webLoaderMovie->state() != QMovie::Running)
        webLoaderMovie->start();
    if (ui.labelLoader->isHidden())
        ui.labelLoader->show();
}

// The busy animation ends whatever the outcome. Only a failed load of the login page brings up the
// offline screen; a failed profile page leaves the header and the offline screen alone.
void TravikLobby::OnWebviewLoadCompleted(bool success)
{
    if (webLoaderMovie && webLoaderMovie->state() == QMovie::Running)
        webLoaderMovie->stop();
    if (!ui.labelLoader->isHidden())
        ui.labelLoader->hide();
    if (success || !webview || !webview->page() || !webview->page()->mainFrame())
        return;
    if (webview->page()->mainFrame()->requestedUrl() == Orvanite::UrlLogin)
    {
        if (offlineLobby)
            offlineLobby->Show(true);
        ui.labelUsername->setText(tr("Offline"));
    }
}

// Counterpart of the offline fallback: a login reply without error hides the offline screen again.
// The manager reports every resource the page fetches, so replies are filtered by URL. The prefix
// test also accepts the login address with a query added. An error is only logged here, as
// OnWebviewLoadCompleted handles the failed page.
void TravikLobby::OnWebviewReplyFinished(QNetworkReply* reply)
{
    if (!reply || !reply->url().toString().startsWith(Orvanite::UrlLogin.toString()))
        return;
    if (reply->error() != QNetworkReply::NoError)
    {
        LogDebug(QString(cLogPrefix) + "Load error \"" + reply->errorString() + "\" while loading " +
                 reply->url().toString());
        return;
    }
    if (offlineLobby)
        offlineLobby->Hide(true);
}

void TravikLobby::OnWebviewSslErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    if (!reply)
    {
        LogError(QString(cLogPrefix) + "Reply ptr is null in ssl errors callback!");
        return;
    }
    // One reply can carry several certificate errors; they are joined into a single warning.
    QStringList texts;
    for (const QSslError& error : errors)
        texts << error.errorString();
    // Never ignored: the page fails to load like any unreachable one.
    LogWarning(QString(cLogPrefix) + "Certificate errors \"" + texts.join(" / ") + "\" while loading " +
               reply->url().toString());
}

// Lets go of the web view without deleting it. It can be called with no view set, and then still
// stops the movie and hides its label.
void TravikLobby::ClearWebview()
{
    if (webview)
    {
        QGraphicsWebView* view = webview.data();
        // QGraphicsScene gives up ownership of an item it removes, so the scene will not delete
        // this view later.
        if (view->scene())
            view->scene()->removeItem(view);
        disconnect(view, &QGraphicsWebView::loadStarted, this, &TravikLobby::OnWebviewLoadStarted);
        disconnect(view, &QGraphicsWebView::loadFinished, this, &TravikLobby::OnWebviewLoadCompleted);
        // The manager belongs to the page and keeps working after the view leaves the scene.
        // Without this, late replies would still show or hide the lobby's offline screen.
        if (QNetworkAccessManager* network = PageNetwork(view))
        {
            disconnect(network, &QNetworkAccessManager::finished, this, &TravikLobby::OnWebviewReplyFinished);
            disconnect(network, &QNetworkAccessManager::sslErrors, this, &TravikLobby::OnWebviewSslErrors);
        }
    }
    webview = nullptr;
    if (webLoaderMovie && webLoaderMovie->state() == QMovie::Running)
        webLoaderMovie->stop();
    if (!ui.labelLoader->isHidden())
        ui.labelLoader->hide();
}

// Ends the sign-in: back to state 0, page and loader away, then the header. The signed-in controls
// are shown before the user's data is filled in.
void TravikLobby::OnAuthenticated(Orvanite::User user)
{
    SetState(0);
    ClearWebview();
    loader->Hide(false);
    signedIn = true;
    ShowSignedInHeader();
    SetUserInformation(user);
    // Cards that arrived while the sign-in page was up wait hidden.
    if (!servers.isEmpty())
        ApplyCurrentFilterAndSortingDelayed(filterDelayMsec);
}

// Undoes the hiding done when a page load started. buttonExitTravik is not in this list and stays
// as it is.
void TravikLobby::ShowSignedInHeader()
{
    for (QWidget* w : QList<QWidget*>{ui.buttonLogout, ui.buttonEditSettings, ui.buttonEditProfile,
                                      ui.buttonEditAvatar, ui.buttonMarlune, ui.buttonRefreshServers})
        w->show();
    editProfileAction->setVisible(true);
    directLoginAction->setVisible(true);
}

// In state 1 a web page is already up, so a click must not start a logout over it.
// OnEditProfilePressed follows the same rule.
void TravikLobby::OnLogoutPressed()
{
    if (state != 1)
        EmitLogoutRequest();
}

void TravikLobby::OnEditProfilePressed()
{
    if (state != 1)
        emit EditProfileRequest();
}

void TravikLobby::EmitLogoutRequest()
{
    // Cleared before the signal, so slots that run inside the emit already find the user signed
    // out.
    signedIn = false;
    emit LogoutRequest();
}

void TravikLobby::OnDirectLoginPressed()
{
    // Removes an earlier dialog first, so at most one is open and directLoginDialog refers to the
    // newest.
    OnDirectLoginDestroy();
    const QString name = ui.labelUsername->text();
    // The signed-in user's name; not the texts that stand in its place.
    const bool known = ui.labelUsername->isVisibleTo(this) && !name.isEmpty() && name != tr("Authenticating User") &&
                       name != tr("Offline");
    // The name is offered as a suggestion only when the label holds a real one; otherwise the
    // dialog gets an empty string.
    QDialog* dialog = TravikDirectLogin::CreateDialog(known ? name : QString());
    directLoginDialog = dialog;
    // Return in any of the line edits reaches the dialog as the default
    // button's click, "Connect": one request per key press.
    connect(dialog->findChild<QPushButton*>("buttonConnect"), &QPushButton::clicked, this,
            &TravikLobby::OnDirectLoginConnect);
    // Tied to the dialog's destruction and not to one button, so the dimming set below is lifted
    // whichever way the dialog is deleted.
    if (notifications)
        connect(dialog, &QObject::destroyed, notifications.data(), &TravikNotifications::ClearForeground);
    dialog->show();
    if (notifications)
    {
        notifications->CenterToMainWindow(dialog);
        notifications->DimForeground();
    }
}

// Reads the dialog's fields, found by object name, and turns them into a DirectLoginRequest. A
// host that does not parse puts the error into the dialog and leaves it open for correction.
void TravikLobby::OnDirectLoginConnect()
{
    QDialog* dialog = directLoginDialog.data();
    if (!dialog)
    {
        LogError("OnDirectLoginConnect: Direct Login dialog null, cannot proceed!");
        return;
    }
    QLineEdit* server = dialog->findChild<QLineEdit*>("lineServer");
    QLineEdit* username = dialog->findChild<QLineEdit*>("lineUsername");
    QLineEdit* password = dialog->findChild<QLineEdit*>("linePassword");
    QLabel* errorLabel = dialog->findChild<QLabel*>("errorLabel");
    QRadioButton* tcp = dialog->findChild<QRadioButton*>("checkTcp");
    if (!server || !username || !password || !errorLabel || !tcp)
    {
        LogError("OnDirectLoginConnect: Not all child widgets could be found, cannot proceed!");
        return;
    }
    QString host;
    unsigned short port = TravikDirectLogin::cDefaultPort;
    QString error;
    if (!TravikDirectLogin::ParseHost(server->text(), &host, &port, &error))
    {
        errorLabel->setText(error);
        return;
    }
    const QString user = username->text();
    // Passed on in the signal only: never kept or logged here.
    const QString secret = password->text();
    const QString protocol = tcp->isChecked() ? "tcp" : "udp";

    // Every field has been copied into a local by now, because the widgets may go with the closed
    // dialog. None of the child pointers may be used after this.
    directLoginDialog = nullptr;
    dialog->close();
    ClearContent();
    // The loading view is up before the request goes out, so an UpdateLogin call made during the
    // emit already has it to write to. The last argument leaves the header as it is.
    StartLoader(tr("Connecting to %1:%2").arg(host).arg(port), true, true, false);
    emit DirectLoginRequest(host, port, user, secret, protocol);
}

// Deletes at once, not through the event loop, and the dialog's destroyed signal then clears the
// dimming. With no dialog open it does nothing.
void TravikLobby::OnDirectLoginDestroy()
{
    if (directLoginDialog)
        delete directLoginDialog.data();
    directLoginDialog = nullptr;
}
