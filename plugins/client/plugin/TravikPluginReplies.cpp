// The web service's replies that feed the lobby (world list, statistics,
// promotions, news, scores) and the world start, and the expiry of the
// session whatever the reply.
#include "TravikPlugin.h"

#include "Framework.h"
#include "LoggingFunctions.h"
#include "OrvaniteBackend.h"
#include "OrvaniteConstants.h"
#include "OrvaniteJson.h"
#include "OrvaniteLobbyJson.h"
#include "TravikLobby.h"
#include "TravikNotifications.h"
#include "TravikSounds.h"

namespace
{
    /// A reply body as text: Latin-1 up to its first NUL byte.
    QString BodyText(const QByteArray& data)
    {
        // indexOf gives -1 when there is no NUL, and the whole body is used. "Full" followed by a
        // NUL and further bytes gives "Full"; a leading NUL gives an empty text.
        const int nul = data.indexOf('\0');
        return QString::fromLatin1(nul >= 0 ? data.left(nul) : data);
    }
}

// Matches the reply by its exact URL and hands the parsed data to the lobby, or starts the
// connection for a start reply. A reply counts as failed when the error text is not empty; the
// status code only selects how the failure is treated. The lobby and the other helpers may be
// absent, so each use is tested.
void TravikPlugin::OnBackendResponse(const QUrl& url, const QByteArray& data, int httpStatusCode,
                                     const QString& error)
{
    // Has to come before showNow is computed: a reply arriving in the browser view switches to the
    // main view and so counts as one to show at once.
    if (currentView_ == WebBrowserView)
        currentView_ = MainView;
    const bool failed = !error.isEmpty();
    const bool showNow = currentView_ == MainView;
    auto logFailure = [&](const char* text) {
        LogError(logPrefix_ + QString(text).arg(error).arg(httpStatusCode));
    };

    if (url == Orvanite::UrlServers)
    {
        if (failed)
            logFailure("Failed to request server information: %1 [%2]");
        else if (lobby_)
        {
            lobby_->SetServers(Orvanite::Json::DeserializeServers(data, framework_, worldFilter_), showNow);
            // Scores are requested only while the lobby has none; their reply comes back through
            // the UrlScores branch.
            if (!lobby_->HasServerScores() && backend_)
                backend_->RequestScores();
        }
    }
    else if (url == Orvanite::UrlUsers)
    {
        if (failed)
            logFailure("Failed to request stats information: %1 [%2]");
        else if (lobby_)
            lobby_->SetOnlineStats(Orvanite::Json::DeserializeOnlineStats(data));
    }
    else if (url == Orvanite::UrlPromoted)
    {
        if (failed)
            logFailure("Failed to request promoted information: %1 [%2]");
        else if (lobby_)
            lobby_->SetPromoted(Orvanite::Json::DeserializePromoted(data, framework_, lobby_->Promoted()), showNow);
    }
    else if (url == Orvanite::UrlNews)
    {
        if (failed)
            logFailure("Failed to request news: %1 [%2]");
        else if (lobby_)
            lobby_->SetNews(Orvanite::Json::DeserializeNews(data));
    }
    else if (url == Orvanite::UrlStats)
    {
        if (failed)
            logFailure("Failed to request stats information: %1 [%2]");
        else if (lobby_)
            lobby_->SetStats(Orvanite::Json::DeserializeStats(data));
    }
    else if (url == Orvanite::UrlScores)
    {
        if (failed)
            logFailure("Failed to request stats information: %1 [%2]");
        else if (lobby_)
            lobby_->SetScores(Orvanite::Json::DeserializeScores(data));
    }
    else if (url == Orvanite::UrlStart)
    {
        if (failed)
        {
            if (sounds_)
                sounds_->PlaySound(TravikSounds::ErrorBeep);
            // A failed teleport has its own ending: the service's text, or a fixed one if the body
            // is empty, goes to TeleportationFailed, and neither the splash nor OnDisconnected
            // follows.
            if (HasExtraQueryItem("teleport"))
            {
                const QString text = BodyText(data);
                TeleportationFailed(text.isEmpty() ? QString("Teleportation failed") : text);
                return;
            }
            QString message = QString("Failed to request login information: %1 [%2]").arg(error).arg(httpStatusCode);
            LogError(logPrefix_ + message);
            // For 404 and 500 the body replaces the generic message in the dialog, while the log
            // above keeps the error and the code. Other failures except 401 show the generic
            // message as progress text.
            if (httpStatusCode == 404 || httpStatusCode == 500)
            {
                // The web service's own words, shown as plain text.
                message = BodyText(data);
                if (notifications_)
                {
                    // Shows the picture of the focused lobby entry, or the anonymous server image
                    // if there is no lobby or no path.
                    QString image = lobby_ ? lobby_->GetFocusedImagePath() : QString();
                    if (image.isEmpty())
                        image = ":/images/server-anon.png";
                    notifications_->ShowSplashDialog(TravikNotifications::PlainText(message), image, QMessageBox::Ok, QMessageBox::NoButton,
                                                     nullptr, true);
                }
                OnDisconnected();
            }
            else if (httpStatusCode != 401)
                SetProgressMessageInternal(message, true);
        }
        else
        {
            // The pair holds the login address and a flag that selects the delay before
            // connecting: true takes newServerConnectMsec_, false knownServerConnectMsec_.
            const QPair<QUrl, bool> start = Orvanite::Json::DeserializeServerStart(data);
            if (start.first.isValid() && !start.first.isEmpty())
            {
                // A loader that is already visible is not started again, so its progress is not
                // reset.
                if (lobby_ && lobby_->state != 4 && !lobby_->IsLoaderVisible())
                    lobby_->StartLoader(QString(), true, true, true);
                SetProgressMessageInternal("Login information received...", false);
                // Stored, with the extra query items, before the timer is set, so the address is
                // complete when OnConnect runs.
                loginUrl_ = start.first;
                SetExtraQueryItems(loginUrl_);
                QTimer::singleShot(start.second ? newServerConnectMsec_ : knownServerConnectMsec_, this,
                                   &TravikPlugin::OnConnect);
            }
            else
            {
                if (sounds_)
                    sounds_->PlaySound(TravikSounds::ErrorBeep);
                SetProgressMessageInternal("Login information not valid, cannot continue login", true);
                LogError(logPrefix_ + "Login URL is not valid after strict parsing: " + start.first.toString());
            }
        }
    }
    // Other URLs: the support reporter answers its own requests (their
    // failure splash included); the other services take theirs.

    if (httpStatusCode == 401)
    {
        SetProgressMessageInternal("Authentication Expired", true);
        if (notifications_)
            notifications_->ShowSplashDialog(
                "<b>" + tr("Sessions authentication has expired: reauthentication required") + "</b><br><br>" +
                    tr("Expiration may happen if you signed in to any Orvanite web page with the same credentials "
                       "while running Travik."),
                ":/images/profile-anon.png", QMessageBox::Ok, QMessageBox::NoButton, nullptr, true);
        // Comes after the message and the dialog, so the user is told the reason before the logout
        // is requested.
        if (lobby_)
            lobby_->EmitLogoutRequest();
    }
}
