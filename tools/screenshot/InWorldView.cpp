/*
 * Takes the client from the login page into a world and walks the free camera a little, by acting
 * on the lobby and sending input events as a user would cause them. A 100 ms timer calls Tick,
 * which looks at the current step, acts when that step's conditions hold, and moves on by at most
 * one step. Waiting is done by returning to the event loop, so the client keeps running between
 * looks. The steps share one Walk object, which holds the timer, the clocks and the callback and
 * has to stay alive while the timer runs.
 */
#include "InWorldView.h"

#include "Client.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "OrvaniteBackend.h"
#include "Scene.h"
#include "TravikAnimationEngine.h"
#include "TravikLoaderWidget.h"
#include "TravikLobby.h"
#include "TravikPlugin.h"
#include "TravikServerWidget.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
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
        // The step's number also picks the text in Tick's time-out message, so a new step needs an
        // entry at the same place in that list.
        LoginPage,  ///< waiting for the login page's form
        Grid,       ///< signed in, waiting for the harbour world's card
        Card,       ///< the card is open, its "Login to" button comes next
        Loading,    ///< the world is being entered
        Arrived,    ///< the own avatar is shown, the lobby gone
        Walking,    ///< the camera turned, W held
        Settled     ///< W let go, the picture comes next
    };

    // The timer's callback keeps a plain pointer to this object, so it must not be moved or copied
    // elsewhere once Start has set it up.
    struct Walk
    {
        TravikPlugin* plugin = nullptr;
        std::function<void(const QString&)> done;
        Step step = Step::LoginPage;
        // clock runs through the whole walk and limits it; inStep starts again with each step and
        // measures the settling times.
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
        // A lobby without an animation object counts as at rest, a missing lobby does not.
        bool LobbyAtRest() const
        {
            TravikLobby* lobby = plugin->Lobby();
            return lobby && (!lobby->TransformAnimations() || !lobby->TransformAnimations()->IsRunning());
        }
        // Empty while there is no client, no scene or no such entity yet, so callers can simply
        // ask again later.
        EntityPtr FreeCamera() const
        {
            DariziLogic::Client* client = plugin->GetDariziClient();
            return client && client->GetScene() ? client->GetScene()->EntityByName("FreeLookCamera") : EntityPtr();
        }
        // Used before and after the walk, so the two printed lines show how far the camera turned
        // and moved.
        QString CameraText() const
        {
            const EntityPtr camera = FreeCamera();
            const auto placeable = camera ? camera->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
            if (!placeable)
                return "no free camera";
            const Transform t = placeable->transform.Get();
            return QString("at (%1, %2, %3), turned %4° up, %5° left")
                .arg(t.pos.x, 0, 'f', 1).arg(t.pos.y, 0, 'f', 1).arg(t.pos.z, 0, 'f', 1)
                .arg(t.rot.x, 0, 'f', 0).arg(t.rot.y, 0, 'f', 0);
        }
        UiGraphicsView* View() const
        {
            Framework* fw = plugin->GetFramework();
            return fw && fw->Ui() ? fw->Ui()->GraphicsView() : nullptr;
        }
        /// The user's hand: the mouse over the middle of the 3D view, keys
        /// to the view, as Qt hands them over.
        void Mouse(QEvent::Type type, const QPoint& at, Qt::MouseButton button, Qt::MouseButtons held) const
        {
            // View() must not be null here, nor in Key and Turn; the Arrived step checks it before
            // the first of these calls.
            QWidget* viewport = View()->viewport();
            QMouseEvent e(type, at, viewport->mapToGlobal(at), button, held, Qt::NoModifier);
            QApplication::sendEvent(viewport, &e);
        }
        void Key(QEvent::Type type, int key, const QString& text) const
        {
            QKeyEvent e(type, key, Qt::NoModifier, text);
            // Keys go to the view itself, whereas mouse events go to its viewport.
            QApplication::sendEvent(View(), &e);
        }
        /// Holds the right button and moves the mouse by (dx, dy): the camera
        /// turns left for a move left, up for a move up.
        void Turn(int dx, int dy) const
        {
            QPoint at(View()->width() / 2, View()->height() / 2);
            // A move without a button puts the mouse in the middle first, so the drag starts from
            // a known point.
            Mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
            Mouse(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
            for (int i = 0; i < 16; ++i)
            {
                // Whole-number division: -720 and -32 make 16 steps of (-45, -2) and add up
                // exactly. A distance that 16 does not divide falls short, as 100 would give 16 x
                // 6 = 96.
                at += QPoint(dx / 16, dy / 16);
                Mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::RightButton);
            }
            Mouse(QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
        }

        // The entity alone is not enough: its mesh must have an Ogre entity, so that there is
        // something to be seen. The name is built from the connection id, so other users' avatars
        // do not count.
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
            // Both are fetched on each tick and not kept, so a lobby that goes away ends the walk
            // with a message.
            TravikLobby* lobby = plugin->Lobby();
            OrvaniteBackend* backend = plugin->Backend();
            if (!lobby || !backend)
            {
                done("the client has no lobby");
                return false;
            }
            // Leaving the switch with break means either "not yet" or "moved on"; both go on to
            // the time limit below.
            switch (step)
            {
            case Step::LoginPage:
            {
                QGraphicsWebView* view = lobby->Webview();
                if (!view || !view->page() || !LobbyAtRest())
                    break;
                QWebFrame* frame = view->page()->mainFrame();
                // Asks the page itself whether the field exists, as the web view can be there
                // before its content is.
                if (frame->evaluateJavaScript("document.getElementById('username') ? 'form' : ''").toString() != "form")
                    break;
                Say("the login page is up; signing in as alice");
                // submit() called from a script sends the form without running its submit
                // handlers.
                frame->evaluateJavaScript("document.getElementById('username').value = 'alice';"
                                          "document.getElementById('password').value = 'wonderland';"
                                          "document.getElementById('login').submit();");
                Next(Step::Grid);
                break;
            }
            case Step::Grid:
            {
                TravikServerWidget* card = lobby->ServerById("harbour");
                // The card must be visible and the lobby still, besides the sign-in being
                // confirmed; the 1500 ms let the grid settle before the card is opened.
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
                // The left button of the open card is the login one, so this may only run after
                // FocusServer has finished its animation.
                lobby->LeftActionPressed();
                Next(Step::Loading);
                break;
            case Step::Loading:
            {
                if (TravikLoaderWidget* loader = lobby->GetLoader())
                {
                    // The text is empty while the loader is hidden. Only changes are printed, so
                    // ticks with the same message and percentage add no lines, but a loader that
                    // hides and comes back is reported again.
                    const QString text = lobby->IsLoaderVisible()
                                             ? QString("loading view: \"%1\" %2 %").arg(loader->Message()).arg(loader->Completion())
                                             : QString();
                    if (!text.isEmpty() && text != lastLoaderText)
                        Say(text);
                    lastLoaderText = text;
                }
                // Both are needed: the avatar may be shown while the lobby still covers the view.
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
                // Checked before any input is sent, because the helpers use the view unchecked and
                // the walk means nothing without the camera.
                if (!View() || !FreeCamera())
                {
                    done("the world has no free camera");
                    return false;
                }
                // The camera starts looking over the quay, the boats behind it:
                // it turns round (the right button held, the mouse moved left
                // by 720 pixels, 0.25° each, and up by 32: 8° up) and walks
                // towards them, as a user does: no panel has the keyboard
                // once the lobby is gone.
                Say("the free camera " + CameraText() + "; turning it round: the right button held, the mouse moved left and a little up");
                Turn(-720, -32);
                Say("then W held for a second");
                // Only the press is sent. The release follows in the Walking step, at least 1000
                // ms later, and the frames in between move the camera.
                Key(QEvent::KeyPress, Qt::Key_W, "w");
                Next(Step::Walking);
                break;
            case Step::Walking:
                if (inStep.elapsed() < 1000)
                    break;
                Key(QEvent::KeyRelease, Qt::Key_W, "w");
                Next(Step::Settled);
                break;
            case Step::Settled:
                // Another second after the key is let go, so that the camera has come to rest for
                // the picture.
                if (inStep.elapsed() < 1000)
                    break;
                Say("the free camera " + CameraText());
                done(QString());
                return false;
            }
            // Limits the whole walk to 90 s, not each step. A step that ends the walk returns
            // before it gets here, so done is not called twice.
            if (clock.elapsed() > 90000)
            {
                // Indexed by the step's number: a walk stuck in Loading, number 3, gives up
                // waiting for "the avatar in the world".
                const char* names[] = {"the login page", "the world grid after signing in", "the world's card",
                                       "the avatar in the world", "the world's other meshes", "the camera's walk",
                                       "the picture"};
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
        // Both clocks must run before the first tick, which reads their elapsed time.
        walk->clock.start();
        walk->inStep.start();
        walk->timer.setInterval(100);
        // The callback gets the plain pointer on purpose: the timer is part of the Walk, so a
        // shared pointer in its connection would make the object keep itself alive.
        Walk* w = walk.get();
        QObject::connect(&w->timer, &QTimer::timeout, [w]() {
            // Tick has already called done when it returns false; stopping the timer keeps it from
            // being called again.
            if (!w->Tick())
                w->timer.stop();
        });
        walk->timer.start();
        // The walk lives as long as the application.
        static std::shared_ptr<Walk> keep;
        // Without this the Walk, and the timer in it, would be destroyed when Start returns. A
        // second Start replaces the first walk and so ends it.
        keep = walk;
    }
}
