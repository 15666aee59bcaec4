#include "InWorldView.h"

#include "Client.h"
#include "EC_Mesh.h"
#include "Entity.h"
#include "OrvaniteBackend.h"
#include "Scene.h"
#include "TravikAnimationEngine.h"
#include "TravikLoaderWidget.h"
#include "TravikLobby.h"
#include "TravikPlugin.h"
#include "TravikServerWidget.h"

#include <QElapsedTimer>
#include <QGraphicsWebView>
#include <QTimer>
#include <QWebFrame>
#include <QWebPage>

#include <cstdio>
#include <memory>

namespace
{
    /// The steps of the walk, in order.
    enum class Step
    {
        LoginPage,  ///< waiting for the login page's form
        Grid,       ///< signed in, waiting for the harbour world's card
        Card,       ///< the card is open, its "Login to" button comes next
        Loading,    ///< the world is being entered
        Arrived     ///< the own avatar is shown, the lobby gone
    };

    struct Walk
    {
        TravikPlugin* plugin = nullptr;
        std::function<void(const QString&)> done;
        Step step = Step::LoginPage;
        QElapsedTimer clock, inStep;
        QString lastLoaderText;
        QTimer timer;

        void Next(Step s)
        {
            step = s;
            inStep.restart();
        }
        static void Say(const QString& text)
        {
            std::printf("in-world: %s\n", qPrintable(text));
            std::fflush(stdout);
        }
        bool LobbyAtRest() const
        {
            TravikLobby* lobby = plugin->Lobby();
            return lobby && (!lobby->TransformAnimations() || !lobby->TransformAnimations()->IsRunning());
        }
        bool AvatarShown() const
        {
            DariziLogic::Client* client = plugin->GetDariziClient();
            if (!client || !client->IsConnected() || !client->GetScene())
                return false;
            const EntityPtr avatar = client->GetScene()->EntityByName(QString("Avatar%1").arg(client->ConnectionId()));
            const auto mesh = avatar ? avatar->Component<EC_Mesh>() : boost::shared_ptr<EC_Mesh>();
            return mesh && mesh->OgreEntity();
        }
        /// One look at the client; false when the walk is over.
        bool Tick()
        {
            TravikLobby* lobby = plugin->Lobby();
            OrvaniteBackend* backend = plugin->Backend();
            if (!lobby || !backend)
            {
                done("the client has no lobby");
                return false;
            }
            switch (step)
            {
            case Step::LoginPage:
            {
                QGraphicsWebView* view = lobby->Webview();
                if (!view || !view->page() || !LobbyAtRest())
                    break;
                QWebFrame* frame = view->page()->mainFrame();
                if (frame->evaluateJavaScript("document.getElementById('username') ? 'form' : ''").toString() != "form")
                    break;
                Say("the login page is up; signing in as alice");
                frame->evaluateJavaScript("document.getElementById('username').value = 'alice';"
                                          "document.getElementById('password').value = 'wonderland';"
                                          "document.getElementById('login').submit();");
                Next(Step::Grid);
                break;
            }
            case Step::Grid:
            {
                TravikServerWidget* card = lobby->ServerById("harbour");
                if (!backend->IsAuthenticated() || !card || !card->isVisible() || !LobbyAtRest() ||
                    inStep.elapsed() < 1500)
                    break;
                Say("signed in; the world grid lists Harbour; opening its card");
                lobby->FocusServer(card);
                Next(Step::Card);
                break;
            }
            case Step::Card:
                if (!LobbyAtRest() || inStep.elapsed() < 1500)
                    break;
                Say("pressing \"Login to Harbour\"");
                lobby->LeftActionPressed();
                Next(Step::Loading);
                break;
            case Step::Loading:
            {
                if (TravikLoaderWidget* loader = lobby->GetLoader())
                {
                    const QString text = lobby->IsLoaderVisible()
                                             ? QString("loading view: \"%1\" %2 %").arg(loader->Message()).arg(loader->Completion())
                                             : QString();
                    if (!text.isEmpty() && text != lastLoaderText)
                        Say(text);
                    lastLoaderText = text;
                }
                if (!AvatarShown() || lobby->isVisible())
                    break;
                Say(QString("arrived: Avatar%1 is shown, the lobby is gone")
                        .arg(plugin->GetDariziClient()->ConnectionId()));
                Next(Step::Arrived);
                break;
            }
            case Step::Arrived:
                // The world's other meshes come in the frames after the avatar's.
                if (inStep.elapsed() < 2000)
                    break;
                done(QString());
                return false;
            }
            if (clock.elapsed() > 90000)
            {
                const char* names[] = {"the login page", "the world grid after signing in", "the world's card",
                                       "the avatar in the world", "the picture"};
                done(QString("gave up waiting for %1").arg(names[int(step)]));
                return false;
            }
            return true;
        }
    };
}

namespace InWorldView
{
    void Start(TravikPlugin* plugin, const std::function<void(const QString&)>& done)
    {
        auto walk = std::make_shared<Walk>();
        walk->plugin = plugin;
        walk->done = done;
        walk->clock.start();
        walk->inStep.start();
        walk->timer.setInterval(100);
        Walk* w = walk.get();
        QObject::connect(&w->timer, &QTimer::timeout, [w]() {
            if (!w->Tick())
                w->timer.stop();
        });
        walk->timer.start();
        // The walk lives as long as the application.
        static std::shared_ptr<Walk> keep;
        keep = walk;
    }
}
