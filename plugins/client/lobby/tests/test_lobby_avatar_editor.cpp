// The avatar editor: the listing reader and the avatar cards, the editor's
// panel, paging and selection, its own 3D scene (camera, transitions, zoom,
// rotation, input) and the exchange with the stand-in web service (listing,
// storing the choice, which the session check then answers), and the editor
// opened inside a world of a real world server on 127.0.0.1. Offscreen, on
// the windowless render system.
#include "AssetAPI.h"
#include "Client.h"
#include "ConfigAPI.h"
#include "DariziLogicModule.h"
#include "EC_AnimationController.h"
#include "EC_Avatar.h"
#include "EC_Camera.h"
#include "EC_DynamicComponent.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "IAssetTransfer.h"
#include "InputAPI.h"
#include "InputEvents.h"
#include "OgreRenderingModule.h"
#include "OrvaniteBackend.h"
#include "OrvaniteHttpPlugin.h"
#include "OrvaniteLobbyJson.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TestSupport.h"
#include "TravikAvatarEditor.h"
#include "TravikAvatarWidget.h"
#include "TravikMenu.h"
#include "TravikTaskbar.h"
#include "TravikNotifications.h"
#include "UiAPI.h"
#include "WebServiceProcess.h"
#include "WorldClient.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QImage>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

#include <OgreCamera.h>
#include <OgreEntity.h>
#include <OgreSceneNode.h>
#include <OgreSubEntity.h>

namespace
{
    // Builds a record directly, bypassing the JSON reader, so a card case controls exactly which
    // fields are set. Author, gender, archive and variations stay at their defaults until a case
    // fills them in.
    Orvanite::Avatar Record(const QString& name, const QString& ref, const QString& type = "darizi")
    {
        Orvanite::Avatar a;
        a.name = name;
        a.type = type;
        a.assetRef = ref;
        return a;
    }

    /// The listing of n avatars "a0" … with references ".../a<i>.avatar".
    QByteArray Listing(int n)
    {
        // The items are written by hand as JSON text, so each case using this helper also goes
        // through the real listing reader. Since i is only a number, nothing needs JSON escaping.
        QStringList items;
        // One arg() call fills both places, because QString::arg replaces every occurrence of the
        // lowest marker. For i = 2 the item is named "a2" and its reference ends in "/a2.avatar".
        for (int i = 0; i < n; ++i)
            items << QString("{\"Name\":\"a%1\",\"Type\":\"darizi\",\"AssetRef\":\"http://127.0.0.1:9/a%1.avatar\"}").arg(i);
        // With n = 0 the join is empty and the body is a valid listing without avatars, which the
        // last paging row relies on.
        return "{\"Avatars\":[" + items.join(",").toUtf8() + "]}";
    }
}

// Qt Test runs the private slots in declaration order and calls init() and cleanup() around each
// data row as well as each plain case. The signed-in backend, the menu and the notifications are
// made once and shared, while every row gets a fresh editor. Some cases talk to the web service
// through the backend. Others hand a reply straight to OnBackendReply() and drive time with
// OnUpdate(), so they depend neither on the network nor on the clock.
class TestLobbyAvatarEditor : public QObject
{
    Q_OBJECT

    WebServiceProcess service;
    // Holds the card pictures and the background scene's files. The folder also becomes an asset
    // storage in backgroundScene(), because local files are only read from inside a storage.
    QTemporaryDir fixtures;
    // The editor gets raw pointers to the three objects declared before it, so they must outlive
    // it. cleanupTestCase() and the reverse order of member destruction both keep to that.
    std::unique_ptr<OrvaniteBackend> backend;
    std::unique_ptr<TravikMenu> menu;
    std::unique_ptr<TravikNotifications> notifications;
    std::unique_ptr<TravikAvatarEditor> editor;
    // The user as the first session check answered it. It is not updated when a case stores
    // another avatar, so each init() signs the editor in with the same profile.
    Orvanite::User alice;
    // What the default services answer when the editor asks whether a world is joined. The answer
    // is read at each call, so a case may change it after the editor is made.
    bool connected = false;
    // Counts of the editor's calls to show and hide the lobby. Cases inside a world expect both to
    // stay at 0, and init() clears them for each row.
    int lobbyShown = 0, lobbyHidden = 0;

    Framework* Fw() const { return Framework::instance; }

    // A world server of the test's own (its stand-in gives each user an
    // avatar), started by the first case that joins it.
    HostProcess world;
    QTemporaryDir worldDir;
    // Empty until JoinWorld() has started the server. A later case finds the port set and logs in
    // to the same server instead of starting another.
    QString worldPort;

    // The host's own client, looked up at each call. Null when the logic module is not registered,
    // which the callers check before using it.
    DariziLogic::Client* WorldClient() const
    {
        DariziLogic::DariziLogicModule* logic = Fw()->GetModule<DariziLogic::DariziLogicModule>();
        return logic ? logic->GetClient() : nullptr;
    }

    /// Joins the world as alice, signed in with the avatar `avatarUrl`,
    /// through the host's own client (the one the editor asks); her avatar
    /// there once its mesh is shown, or null.
    EntityPtr JoinWorld(const QString& avatarUrl)
    {
        if (worldPort.isEmpty())
            worldPort = StartTestWorldServer(world, worldDir,
                                             "<!DOCTYPE Scene>\n<scene>\n <entity id=\"1\"><component type=\"EC_Name\" "
                                             "sync=\"1\"><attribute id=\"name\" value=\"Pier\"/></component></entity>\n"
                                             "</scene>\n");
        // A server without a port or a host without a client ends here with a null entity. The
        // cases check the result and print the server's output when it is null.
        DariziLogic::Client* client = WorldClient();
        if (worldPort.isEmpty() || !client)
            return EntityPtr();
        QUrl login("darizi://127.0.0.1:" + worldPort + "/");
        QUrlQuery query;
        // The user name and the avatar travel as query items of the login address.
        // insideRealWorld() later reads the same avatar reference back from the attribute
        // AvatarUrl on the world's avatar.
        query.addQueryItem("username", "alice");
        query.addQueryItem("avatarurl", avatarUrl);
        login.setQuery(query);
        client->Login(login);
        EntityPtr own;
        // The scene, the avatar and its mesh appear one after another over many frames, so all of
        // them are looked up again on each pass. The avatar is found by its connection: for
        // connection 3 the name is "Avatar3". While the client is not connected, own is set back
        // to null, so no entity of an earlier state is kept.
        PumpFramesUntil(Fw(), [&]() {
            Scene* scene = client->GetScene().get();
            own = client->IsConnected() && scene ? scene->EntityByName(QString("Avatar%1").arg(client->ConnectionId()))
                                                 : EntityPtr();
            const boost::shared_ptr<EC_Mesh> mesh = own ? own->GetComponent<EC_Mesh>() : boost::shared_ptr<EC_Mesh>();
            // The joined scene has no camera: the host's free camera is the view.
            return mesh && mesh->OgreEntity() && Fw()->Renderer()->MainCameraScene() == scene;
        }, 30000);
        // Checks the mesh again, since the wait may also have ended by its time limit. The camera
        // is not part of this second check, so a case that needs the world's camera has to check
        // it itself.
        return own && own->GetComponent<EC_Mesh>() && own->GetComponent<EC_Mesh>()->OgreEntity() ? own : EntityPtr();
    }

    /// The editor as the core makes it while a world is joined: connected as
    /// the host's client says, with the world's taskbar.
    void MakeWorldEditor(TravikTaskbar** taskbar)
    {
        // The outer lambda runs at once and only builds the services. The inner one copies the
        // pointer to the caller's variable, not the taskbar itself, so the editor sees it when the
        // caller later sets that variable to null. The variable must therefore live until the
        // editor is reset.
        editor.reset(new TravikAvatarEditor([&]() {
            TravikAvatarEditor::Services s = Services();
            s.taskbar = [taskbar]() { return *taskbar; };
            // Asks the real client each time. A logout while the editor is open thus changes the
            // answer, and closing then takes the lobby's way instead of the world's.
            s.isConnectedToServer = [this]() { return WorldClient() && WorldClient()->IsConnected(); };
            return s;
        }()));
        editor->SetReplyDelays(0, 0);
        // This editor replaces the one init() signed in, so it needs its own sign-in. Without one,
        // Open() only shows a message.
        editor->OnAuthenticated(alice);
    }

    // The services for an editor in the lobby: no taskbar, and the connection state taken from the
    // member. They are returned by value, so a case can replace single entries, such as the
    // taskbar, before making its editor.
    TravikAvatarEditor::Services Services()
    {
        TravikAvatarEditor::Services s;
        s.framework = Fw();
        s.menu = menu.get();
        s.backend = backend.get();
        s.notifications = notifications.get();
        s.taskbar = []() { return nullptr; };
        s.isConnectedToServer = [this]() { return connected; };
        s.showLobby = [this]() { ++lobbyShown; };
        s.hideLobby = [this]() { ++lobbyHidden; };
        return s;
    }

    /// Opens the editor and feeds it a listing body as a 200 reply.
    void OpenWith(const QByteArray& listing)
    {
        // QVERIFY returns from this helper only, not from the case that called it. If opening
        // fails, the failure is recorded, no listing is fed, and the caller goes on to its own
        // checks.
        editor->Open("");
        QVERIFY(editor->Data().IsValid());
        // The editor tells replies apart by their address, so the body must come with the
        // listing's own. listingStatuses() shows that the same kind of body under another address
        // makes no cards.
        editor->OnBackendReply(Orvanite::UrlAvatarListing.Url(), listing, 200, QString());
    }

    /// The shown cards' indices.
    QList<int> ShownCards() const
    {
        // A card on its way out is still visible to Qt until its animation ends, hence the extra
        // check of IsHiding(). The indices follow the order of AvatarWidgets(), which is the order
        // of the listing.
        QList<int> shown;
        const QList<TravikAvatarWidget*> cards = editor->AvatarWidgets();
        for (int i = 0; i < cards.size(); ++i)
            if (cards[i]->isVisible() && !cards[i]->IsHiding())
                shown << i;
        return shown;
    }

    float3 Position(const EntityPtr& e) const { return e->GetComponent<EC_Placeable>()->transform.Get().pos; }

    /// A box mesh on an entity, loaded: the avatar's model counts as there.
    bool GiveMesh(const EntityPtr& entity)
    {
        // Used where a case needs a model but not a particular one. Both changes are local only,
        // so nothing is sent to a server. The wait is needed because the engine's entity exists
        // only some frames after the reference is set.
        boost::shared_ptr<EC_Mesh> mesh = boost::dynamic_pointer_cast<EC_Mesh>(
            entity->GetOrCreateComponent("EC_Mesh", "", AttributeChange::LocalOnly));
        mesh->meshRef.Set(AssetReference("Ogre Media:DemoBox.mesh"), AttributeChange::LocalOnly);
        return PumpFramesUntil(Fw(), [&]() { return mesh->OgreEntity() != nullptr; });
    }

    /// Runs frame updates of 20 ms on the editor until done or n updates ran.
    void Step(int n) { for (int i = 0; i < n; ++i) editor->OnUpdate(0.02f); }

    /// Dismisses every splash dialog shown (dismissing one may close the
    /// editor, which takes its items out of the scene: collected first).
    void DismissSplashes()
    {
        // Weak pointers, because dismissing one box can close the editor and delete others that
        // are still in the list. Those entries then read as null and are skipped.
        QList<QPointer<QMessageBox>> boxes;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (QMessageBox* box = qobject_cast<QMessageBox*>(w))
                boxes << box;
        // A box may be embedded in the graphics scene or stand as a window of its own, so both
        // places are searched.
        for (QGraphicsItem* item : Fw()->Ui()->GraphicsScene()->items())
            if (QGraphicsProxyWidget* proxy = dynamic_cast<QGraphicsProxyWidget*>(item))
                if (QMessageBox* box = qobject_cast<QMessageBox*>(proxy->widget()))
                    boxes << box;
        // The check of isVisible() also covers a box collected from both places: the first done()
        // hides it, so the second entry does nothing.
        for (const QPointer<QMessageBox>& box : boxes)
            if (box && box->isVisible())
                box->done(QMessageBox::Ok);
    }

    // Texts of visible boxes only, from the same two places as DismissSplashes(). A box found in
    // both is listed twice, so the result suits a search for a text but not a count of messages.
    QStringList SplashTexts() const
    {
        QStringList texts;
        for (QGraphicsItem* item : Fw()->Ui()->GraphicsScene()->items())
            if (QGraphicsProxyWidget* proxy = dynamic_cast<QGraphicsProxyWidget*>(item))
                if (QMessageBox* box = qobject_cast<QMessageBox*>(proxy->widget()))
                    if (box->isVisible())
                        texts << box->text();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (QMessageBox* box = qobject_cast<QMessageBox*>(w))
                if (box->isVisible())
                    texts << box->text();
        return texts;
    }

private slots:
    // Signs in once, through the real backend, for all cases. If a check here fails, Qt Test runs
    // none of the test functions, so they can rely on a filled user and live services.
    void initTestCase()
    {
        QVERIFY(service.Start());
        service.Configure();
        // A set size keeps positions and layout the same on any machine, whatever window size the
        // offscreen platform would give.
        Fw()->Ui()->GraphicsView()->SetFixedSceneSize(QSize(1200, 800));
        // Set before the backend is made, so its session store works in memory and the credentials
        // of the account running the tests are neither read nor changed.
        OrvaniteCredentialStore::SetFactory([]() { return std::make_unique<OrvaniteMemoryStore>(); });
        backend.reset(new OrvaniteBackend(nullptr));
        // Authenticate() checks a stored session, so one has to be written first.
        backend->SessionStore().CredentialStore()->Write("A1ice-Session-7f3e9c");
        // The spy must exist before the request starts, since a spy only records signals emitted
        // after it was made.
        QSignalSpy completed(backend.get(), &OrvaniteBackend::AuthCompleted);
        backend->Authenticate();
        QVERIFY(completed.wait(20000));
        alice = completed.first().first().value<Orvanite::User>();
        QVERIFY(!alice.hash.isEmpty());
        menu.reset(new TravikMenu(Fw()));
        notifications.reset(new TravikNotifications(Fw()));
    }
    // The editor goes first because it uses the three objects reset after it. All of this has to
    // be done while the framework's modules are still running, which main() keeps up until the
    // test object is gone.
    void cleanupTestCase()
    {
        if (WorldClient())
            WorldClient()->Logout();
        editor.reset();
        notifications.reset();
        menu.reset();
        backend.reset();
    }
    // Runs before every data row too, so no row sees the page, zoom or rotation that an earlier
    // one left in the editor's state.
    void init()
    {
        connected = false;
        lobbyShown = lobbyHidden = 0;
        editor.reset(new TravikAvatarEditor(Services()));
        // With both delays at 0 the effect of a reply can be checked straight after
        // OnBackendReply() returns, without running the event loop.
        editor->SetReplyDelays(0, 0);
        editor->OnAuthenticated(alice);
    }
    // Messages are dismissed while the editor still exists, since dismissing one may close it.
    void cleanup()
    {
        DismissSplashes();
        editor.reset();
        // Objects given to deleteLater() are normally deleted by a running event loop, and none
        // runs between the cases. Sending these events by hand keeps leftover widgets from showing
        // up in the next case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The listing reader.
    void reader_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("refs");
        QTest::addColumn<QList<int>>("variations");
        // Names keep their blanks while references lose them. The first avatar counts two outfits,
        // because the empty object is kept as an outfit, and the outfit's own "deep" variation is
        // dropped. The second avatar has only an archive, so its plain reference is empty.
        QTest::newRow("two with outfits, trimmed refs, names kept")
            << QByteArray("{\"Avatars\":[{\"Name\":\" a b \",\"AssetRef\":\"  x.avatar \",\"Variations\":"
                          "[{\"Name\":\"v\",\"AssetRef\":\" v.avatar\",\"Variations\":[{\"Name\":\"deep\"}]},{}]},"
                          "{\"Name\":\"c\",\"AssetRefArchive\":\" c.zip \"}]}")
            << QStringList{" a b ", "c"} << QStringList{"x.avatar", ""} << QList<int>{2, 0};
        // The number 7 still gives a record, an empty one, so the elements after it keep their
        // place in the list.
        QTest::newRow("non-object element gives an empty record")
            << QByteArray("{\"Avatars\":[7,{\"Name\":\"n\"}]}") << QStringList{"", "n"} << QStringList{"", ""}
            << QList<int>{0, 0};
        QTest::newRow("Avatars not a list") << QByteArray("{\"Avatars\":{\"Name\":\"n\"}}") << QStringList()
                                           << QStringList() << QList<int>();
        QTest::newRow("Avatars absent") << QByteArray("{}") << QStringList() << QStringList() << QList<int>();
        // The text breaks off inside the list. Nothing is returned, not even a part, and this is
        // the one row that expects a parse error in the log.
        QTest::newRow("not JSON") << QByteArray("{\"Avatars\":[") << QStringList() << QStringList() << QList<int>();
    }
    void reader()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, names);
        QFETCH(QStringList, refs);
        QFETCH(QList<int>, variations);
        // Made before the reader is called, so that the messages of this call are captured.
        LogCapture log;
        const QList<Orvanite::Avatar> avatars = Orvanite::Json::DeserializeAvatars(body);
        QStringList gotNames, gotRefs;
        QList<int> gotVariations;
        for (const Orvanite::Avatar& a : avatars)
        {
            gotNames << a.name;
            gotRefs << a.assetRef;
            gotVariations << a.variations.size();
            for (const Orvanite::Avatar& v : a.variations)
            {
                // Outfits go one level deep: whatever the listing nests below an outfit is not
                // read.
                QVERIFY(v.variations.isEmpty());
                QCOMPARE(v.assetRef, v.assetRef.trimmed());
            }
        }
        QCOMPARE(gotNames, names);
        QCOMPARE(gotRefs, refs);
        QCOMPARE(gotVariations, variations);
        // The message must be there for the "not JSON" row and absent for all others, so valid
        // JSON of the wrong shape gives no parse error. The tag is wrapped in QByteArray to
        // compare its text; comparing two plain char pointers would compare addresses.
        QCOMPARE(log.Contains("JSON parse error while deserializing avatars."), QByteArray(QTest::currentDataTag()) == "not JSON");
    }
    void readerBound()
    {
        LogCapture log;
        // Five avatars above the limit are cut off, and the cut is logged once for the whole
        // listing, not once for each dropped avatar.
        QCOMPARE(Orvanite::Json::DeserializeAvatars(Listing(Orvanite::Json::cMaxAvatars + 5)).size(),
                 Orvanite::Json::cMaxAvatars);
        QCOMPARE(log.Count("only the first"), 1);
    }

    // The cards.
    void cardTexts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("authorUrl");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("authorText");
        // An underscore in the name becomes a blank and the first letter a capital, so
        // "business_man" reads "Business man". With an address given, the author becomes a link,
        // so the label holds markup.
        QTest::newRow("sentence name, darizi, linked author")
            << "business_man" << "darizi" << "Jo" << "http://127.0.0.1/" << "Business man" << "Darizi Avatar"
            << "by <a href=\"http://127.0.0.1/\">Jo</a>";
        QTest::newRow("empty name, openavatar, plain author") << "" << "openavatar" << "Jo" << "" << "Unnamed Avatar"
                                                              << "OpenAvatar" << "by Jo";
        QTest::newRow("unknown type, no author") << "x" << "avatar" << "" << "" << "X" << "" << "";
        // Because the author label takes markup, a name from the listing has to be escaped, or its
        // tags would take effect. Here "<b>" must arrive as "&lt;b&gt;".
        QTest::newRow("markup in the author stays text") << "x" << "darizi" << "<b>J</b>" << "" << "X" << "Darizi Avatar"
                                                         << "by &lt;b&gt;J&lt;/b&gt;";
    }
    void cardTexts()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, author);
        QFETCH(QString, authorUrl);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, authorText);
        Orvanite::Avatar a = Record(name, "http://127.0.0.1:9/a.avatar", type);
        a.author = author;
        a.authorUrl = authorUrl;
        a.gender = "female";
        // A null parent makes a card of its own, and passing a card makes an outfit of it. A new
        // card starts hidden; in the editor the page layout decides which cards are shown.
        TravikAvatarWidget card(Fw(), a, nullptr);
        QVERIFY(!card.isVisible());
        QCOMPARE(card.Form().labelTitle->text(), title);
        QCOMPARE(card.Form().labelSubtitle->text(), subtitle);
        // Checked with contains() because the label may wrap the author in further markup.
        QVERIFY(card.Form().labelAuthor->text().contains(authorText));
        QCOMPARE(card.Form().labelGender->text(), QString("female"));
        // An outfit card shows none of these.
        TravikAvatarWidget outfit(Fw(), a, &card);
        QCOMPARE(outfit.Form().labelTitle->text(), title);
        QVERIFY(outfit.Form().labelSubtitle->text().isEmpty());
        QVERIFY(outfit.Form().labelAuthor->text().isEmpty());
        QVERIFY(outfit.Form().labelGender->text().isEmpty());
        QVERIFY(outfit.IsChild() && card.IsParent() && outfit.Parent() == &card);
    }
    void cardFamilyAndSelection()
    {
        Orvanite::Avatar a = Record("a", "a.avatar");
        TravikAvatarWidget card(Fw(), a, nullptr);
        QCOMPARE(card.AppearanceAssetRef(), QString("a.avatar"));
        // When a record has both references, the archive wins over the plain one.
        a.assetRefArchive = "a.zip";
        TravikAvatarWidget archived(Fw(), a, nullptr);
        QCOMPARE(archived.AppearanceAssetRef(), QString("a.zip"));
        TravikAvatarWidget outfit(Fw(), a, &card);
        card.AddChild(&outfit);
        // Added a second time on purpose: the same outfit is kept once, so both the list and the
        // number on the card stay at 1.
        card.AddChild(&outfit);
        QCOMPARE(card.Children().size(), 1);
        QCOMPARE(card.Form().labelVariations->text(), QString("1"));
        // The looks are compared as whole style sheets. Selecting twice must give the same text as
        // selecting once, and deselecting must bring back the first text exactly, so repeated
        // changes leave nothing behind in the sheet.
        const QString white = card.Form().frameContent->styleSheet();
        card.Select();
        const QString grey = card.Form().frameContent->styleSheet();
        QVERIFY(grey.startsWith("QFrame#frameContent { background-color: rgba(230, 230, 230, 255);"));
        card.Select();
        QCOMPARE(card.Form().frameContent->styleSheet(), grey);
        card.Deselect();
        QCOMPARE(card.Form().frameContent->styleSheet(), white);
        QVERIFY(outfit.Form().frameContent->styleSheet().contains("border-left"));
        // A press anywhere on an outfit card reports it.
        QSignalSpy pressed(&outfit, &TravikAvatarWidget::Pressed);
        // addItem() hands the item to the scene although it lives on this function's stack. It is
        // taken out again before the checks, since a failing check returns from the function.
        Fw()->Ui()->GraphicsScene()->addItem(&outfit);
        outfit.show();
        outfit.setGeometry(QRectF(0, 0, 200, 62));
        // The press goes to the scene, not to the card, so the scene has to find the item under
        // it. The point (100, 30) lies within the 200 by 62 geometry set above.
        QGraphicsSceneMouseEvent press(QEvent::GraphicsSceneMousePress);
        press.setScenePos(QPointF(100, 30));
        press.setPos(QPointF(100, 30));
        press.setButton(Qt::LeftButton);
        QCoreApplication::sendEvent(Fw()->Ui()->GraphicsScene(), &press);
        Fw()->Ui()->GraphicsScene()->removeItem(&outfit);
        QCOMPARE(pressed.size(), 1);
        QCOMPARE(pressed.first().first().value<TravikAvatarWidget*>(), &outfit);
    }
    void cardPictures_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("shown");
        // The picture is scaled until it covers the 50 by 50 icon, keeping its proportions. The
        // width needs 50 / 40 = 1.25, and 80 * 1.25 gives a height of 100. A picture already large
        // enough, as in the next row, is not made smaller.
        QTest::newRow("40x80 covers 50x50") << QSize(40, 80) << QSize(50, 100);
        QTest::newRow("64x64 unscaled") << QSize(64, 64) << QSize(64, 64);
        QTest::newRow("none: placeholder") << QSize() << QSize(50, 50);
    }
    void cardPictures()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, shown);
        TravikAvatarWidget card(Fw(), Record("a", "a.avatar"), nullptr);
        QString path;
        // The default QSize() is not valid, so the last row writes no file and passes an empty
        // path, for which the card shows its placeholder.
        if (picture.isValid())
        {
            QImage image(picture, QImage::Format_ARGB32);
            image.fill(Qt::red);
            path = fixtures.filePath(QString("card-%1x%2.png").arg(picture.width()).arg(picture.height()));
            QVERIFY(image.save(path));
        }
        // The downloaded file's way in.
        QVERIFY(QMetaObject::invokeMethod(&card, "SetImage", Q_ARG(QString, path)));
        QCOMPARE(card.Picture().size(), shown);
        QCOMPARE(card.Form().labelIcon->pixmap()->size(), shown);
    }

    // The editor: opening, closing, paging, selection.
    void openNeedsSignIn()
    {
        // Undoes the sign-in of init(). The menu entry disappears, and a direct call of Open() is
        // refused as well, with a message and without creating a scene.
        editor->OnAuthReset();
        QVERIFY(!editor->EditorAction()->isVisible());
        editor->Open("");
        QVERIFY(!editor->Data().IsValid());
        QVERIFY(SplashTexts().contains("You need to be authenticated to use the avatar editor."));
    }
    // The same menu action opens and closes, and its text follows the state. No world is joined in
    // this case, so closing shows the lobby again, once.
    void openToggles()
    {
        QVERIFY(editor->EditorAction()->isVisible());
        editor->EditorAction()->trigger();
        QVERIFY(editor->Data().IsValid());
        QCOMPARE(editor->EditorAction()->text(), QString("Close Avatar Editor"));
        QVERIFY(Fw()->Scene()->GetScene(editor->EditorName()));
        // The editor's camera is the main one while open.
        QCOMPARE(Fw()->Renderer()->MainCamera(), editor->Data().camera.get());
        // A second trigger closes without saving, even before the listing came.
        editor->EditorAction()->trigger();
        QVERIFY(!editor->Data().IsValid());
        QVERIFY(!editor->ControlsPanel());
        QCOMPARE(editor->EditorAction()->text(), QString("Edit Avatar"));
        QVERIFY(!Fw()->Scene()->GetScene(editor->EditorName()));
        QCOMPARE(lobbyShown, 1);
        // A listing arriving now makes no cards and hides nothing.
        editor->OnBackendReply(Orvanite::UrlAvatarListing.Url(), Listing(3), 200, QString());
        QVERIFY(editor->AvatarWidgets().isEmpty());
        QVERIFY(!editor->IsVisible());
        QCOMPARE(lobbyHidden, 0);
    }
    // The editor remembers the main camera when it opens and gives it back when it closes. The
    // scene is removed by hand at the end because the framework, unlike the editor, is shared by
    // all cases.
    void previousCameraBack()
    {
        ScenePtr world = Fw()->Scene()->CreateScene("TestWorld", true, true);
        EntityPtr cam = world->CreateLocalEntity(QStringList{"EC_Placeable", "EC_Camera", "EC_Name"});
        cam->SetName("WorldCamera");
        cam->GetComponent<EC_Camera>()->SetActive();
        QCOMPARE(Fw()->Renderer()->MainCamera(), cam.get());
        editor->Open("");
        QCOMPARE(Fw()->Renderer()->MainCamera(), editor->Data().camera.get());
        // Another camera taking over is turned back while the editor is open.
        cam->GetComponent<EC_Camera>()->SetActive();
        QCOMPARE(Fw()->Renderer()->MainCamera(), editor->Data().camera.get());
        editor->Close(false, true);
        QCOMPARE(Fw()->Renderer()->MainCamera(), cam.get());
        Fw()->Scene()->RemoveScene("TestWorld");
    }
    void paging_data()
    {
        QTest::addColumn<int>("cards");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("page");
        QTest::addColumn<QList<int>>("shown");
        QTest::addColumn<int>("pageAfter");
        QTest::addColumn<bool>("previousButton");
        QTest::addColumn<bool>("nextButton");
        // height: the cards the window has room for.
        QTest::newRow("page 0") << 11 << 5 << 0 << QList<int>{0, 1, 2, 3, 4} << 0 << false << true;
        QTest::newRow("page 1") << 11 << 5 << 1 << QList<int>{5, 6, 7, 8, 9} << 1 << true << true;
        QTest::newRow("page 2") << 11 << 5 << 2 << QList<int>{10} << 2 << true << false;
        // Page 3 would start at card 15 of 11. The editor falls back to the last five cards, 6 to
        // 10, and sets the page to 6 / 5 = 1. Page 2 above is still valid and shows the single
        // card left over.
        QTest::newRow("page 3 clamps") << 11 << 5 << 3 << QList<int>{6, 7, 8, 9, 10} << 1 << true << false;
        // With no room for even one card nothing is shown, yet the button for the next page stays,
        // because there are cards that are not on view.
        QTest::newRow("too short for one card") << 4 << 0 << 0 << QList<int>() << 0 << false << true;
        QTest::newRow("no room, no cards") << 0 << 0 << 2 << QList<int>() << 0 << false << false;
    }
    void paging()
    {
        QFETCH(int, cards);
        QFETCH(int, height);
        QFETCH(int, page);
        QFETCH(QList<int>, shown);
        QFETCH(int, pageAfter);
        QFETCH(bool, previousButton);
        QFETCH(bool, nextButton);
        OpenWith(Listing(cards));
        // Every avatar of the listing gets its card at once. Paging only decides which of them are
        // shown.
        QCOMPARE(editor->AvatarWidgets().size(), cards);
        // Without a duration, cards appear and vanish within UpdateInterface(), so ShownCards()
        // sees the final state and no card halfway.
        for (TravikAvatarWidget* c : editor->AvatarWidgets())
            c->Animations()->SetDuration(0);
        const qreal top = editor->Form().contentFrame->height() + editor->Form().controlsFrame->height();
        // Room for `height` cards and the 45-pixel fill, plus some slack
        // below the next card.
        const qreal H = top + 45 + 62 * height + 30;
        editor->State().page = page;
        editor->UpdateInterface(QRectF(0, 0, 1200, H));
        QCOMPARE(ShownCards(), shown);
        QCOMPARE(editor->State().page, pageAfter);
        // isVisibleTo() tells whether the button would show if its frame did, so the result does
        // not depend on whether the panel itself is on screen.
        QCOMPARE(editor->Form().buttonPreviousPage->isVisibleTo(editor->Form().fillFrame), previousButton);
        QCOMPARE(editor->Form().buttonNextPage->isVisibleTo(editor->Form().fillFrame), nextButton);
    }
    // Stepping wraps at both ends, and the slide follows the button pressed, not the change of
    // index. Going forward, the old avatar leaves to the hide position and the new one enters from
    // the start position. Going back, the two positions trade places, even when the index jumps
    // from 0 to 2.
    void selectionWrap()
    {
        OpenWith(Listing(3));
        const QList<TravikAvatarWidget*> cards = editor->AvatarWidgets();
        QCOMPARE(editor->State().selectedAvatar.data(), cards[0]);
        QCOMPARE(editor->SelectedAvatarRef(), QString("http://127.0.0.1:9/a0.avatar"));
        QCOMPARE(editor->SelectedAvatarType(), QString("darizi"));
        QCOMPARE(editor->ControlsForm().info->text(), QString("a0"));
        struct Move { bool next; int expected; float3 oldTo; float3 newFrom; };
        const QList<Move> steps = {
            {false, 2, TravikAvatarEditor::AVATAR_START_POS, TravikAvatarEditor::AVATAR_HIDE_POS},  // first -> last: backward
            {true, 0, TravikAvatarEditor::AVATAR_HIDE_POS, TravikAvatarEditor::AVATAR_START_POS},   // last -> first: forward
            {true, 1, TravikAvatarEditor::AVATAR_HIDE_POS, TravikAvatarEditor::AVATAR_START_POS},
        };
        for (const Move& s : steps)
        {
            // Sixty updates of 20 ms make 1.2 seconds. The transitions must be empty before the
            // next step, or the count of two below would include slides of the step before.
            Step(60);  // every running slide ends (one second)
            QVERIFY(editor->State().transitions.isEmpty());
            EntityPtr old = editor->Data().avatar;
            if (s.next)
                editor->OnNextAvatar();
            else
                editor->OnPreviousAvatar();
            QCOMPARE(editor->State().selectedAvatar.data(), cards[s.expected]);
            const QList<Travik::AvatarEditorEntityTransition>& t = editor->State().transitions;
            // One step gives exactly two slides: the old avatar going out, marked for removal, and
            // the new one coming in to the show position.
            QCOMPARE(t.size(), 2);
            QCOMPARE(t[0].entity, old);
            QVERIFY(t[0].endPos.Equals(s.oldTo));
            QVERIFY(t[0].removeWhenDone);
            QCOMPARE(t[1].entity, editor->Data().avatar);
            QVERIFY(t[1].startPos.Equals(s.newFrom));
            QVERIFY(t[1].endPos.Equals(TravikAvatarEditor::AVATAR_SHOW_POS));
            // The id is kept and the test's own pointer dropped, so the later lookup asks the
            // scene alone whether the old avatar was removed at the end of its slide.
            const entity_id_t oldId = old->Id();
            old.reset();
            Step(60);
            QVERIFY(!editor->Data().scene->EntityById(oldId));
            QVERIFY(Position(editor->Data().avatar).Equals(TravikAvatarEditor::AVATAR_SHOW_POS));
        }
        // Auto-repeated keys step nothing; a first press does.
        KeyEvent key;
        // The loop ended on card 1. A key count of 2 stands for a held key: it must move nothing
        // and leave the event unhandled, so that others can still use it.
        key.eventType = KeyEvent::KeyPressed;
        key.keyCode = Qt::Key_Right;
        key.keyPressCount = 2;
        editor->OnKeyEvent(&key);
        QCOMPARE(editor->State().selectedAvatar.data(), cards[1]);
        QVERIFY(!key.handled);
        key.keyPressCount = 1;
        editor->OnKeyEvent(&key);
        QCOMPARE(editor->State().selectedAvatar.data(), cards[2]);
        QVERIFY(key.handled);
    }
    void outfitSelection()
    {
        // The profile avatar is the second outfit of the third avatar.
        Orvanite::User u = alice;
        // Set before the listing is read, since that is when the editor looks for the card
        // matching the profile. It finds an outfit and then selects both the outfit and the avatar
        // it belongs to.
        u.avatarAppearanceUrl = QUrl("http://127.0.0.1:9/c-summer.avatar");
        editor->OnAuthenticated(u);
        OpenWith("{\"Avatars\":[{\"Name\":\"a\",\"AssetRef\":\"http://127.0.0.1:9/a.avatar\"},"
                 "{\"Name\":\"b\",\"AssetRef\":\"http://127.0.0.1:9/b.avatar\"},"
                 "{\"Name\":\"c\",\"AssetRef\":\"http://127.0.0.1:9/c.avatar\",\"Variations\":["
                 "{\"Name\":\"rain\",\"AssetRef\":\"http://127.0.0.1:9/c-rain.avatar\"},"
                 "{\"Name\":\"summer\",\"AssetRef\":\"http://127.0.0.1:9/c-summer.avatar\"}]}]}");
        TravikAvatarWidget* third = editor->AvatarWidgets().value(2);
        QVERIFY(third);
        QCOMPARE(editor->State().selectedAvatar.data(), third);
        QCOMPARE(editor->State().selectedVariation.data(), third->Children().value(1));
        QCOMPARE(editor->SelectedAvatarRef(), QString("http://127.0.0.1:9/c-summer.avatar"));
        QCOMPARE(editor->ControlsForm().info->text(), QString("c summer"));
        // The outfits are laid out beside the panel, the first with its header.
        QVERIFY(third->Children().value(0)->Form().frameHeader->isVisibleTo(third->Children().value(0)->widget()));
        QCOMPARE(third->Children().value(0)->Form().labelHeader->text(), QString("Outfits"));
        // Choosing the other outfit swaps the avatar in place.
        EntityPtr before = editor->Data().avatar;
        // Two updates are only 40 ms into the slide, so the avatar is still on its way. A swap of
        // outfit must start from this very position, or the avatar would visibly jump.
        Step(2);
        const float3 midSlide = Position(before);
        editor->OnAvatarSelected(third->Children().value(0), true);
        QVERIFY(editor->Data().avatar != before);
        QCOMPARE(editor->SelectedAvatarRef(), QString("http://127.0.0.1:9/c-rain.avatar"));
        // Chosen while the previous avatar still slid in: the new one goes on from there.
        QVERIFY(Position(editor->Data().avatar).Equals(midSlide, 1e-4f));
        QVERIFY(editor->State().transitions.size() >= 1);
    }
    void unsupportedReference()
    {
        LogCapture log;
        // The first card is selected although its reference cannot be shown, which gives the log
        // line but no reference and no type. The editor stays usable: the next step reaches the
        // second card, and its name appears in the panel.
        OpenWith("{\"Avatars\":[{\"Name\":\"a\",\"AssetRef\":\"http://127.0.0.1:9/a.DAE\"},"
                 "{\"Name\":\"b\",\"AssetRef\":\"http://127.0.0.1:9/folder/\"}]}");
        QCOMPARE(log.Count("Currently enabled avatar ref is unsupported or malformed: http://127.0.0.1:9/a.DAE"), 1);
        QVERIFY(editor->SelectedAvatarRef().isEmpty());
        QVERIFY(editor->SelectedAvatarType().isEmpty());
        // A reference ending in "/" names no avatar and fails nothing.
        editor->OnNextAvatar();
        QVERIFY(editor->Data().IsValid());
        QVERIFY(editor->SelectedAvatarRef().isEmpty());
        QVERIFY(editor->ControlsForm().info->text() == "b");
        // Saving with nothing shown closes at once, without a request.
        editor->Close(true, true);
        QVERIFY(!editor->Data().IsValid());
    }

    // The scene's movements on a fixed frame time.
    void zoom_data()
    {
        QTest::addColumn<QList<int>>("notches");
        QTest::addColumn<float>("zoom");
        QTest::addColumn<bool>("moving");
        // One notch of 120 is worth 0.4, so three would give 1.2 and are cut to 1. A single call
        // adds at most 0.8: the last row's 300 is two and a half notches, worth 1.0, but ends at
        // 0.8.
        QTest::newRow("three notches in reach 1.0") << QList<int>{120, 120, 120} << 1.f << true;
        QTest::newRow("out past far stops at 0") << QList<int>{-120} << 0.f << false;
        // The second notch leads back to 0, but the camera has a transition to run all the same,
        // unlike in the row above, where it never leaves the far position.
        QTest::newRow("plus and minus keys") << QList<int>{120, -120} << 0.f << true;
        QTest::newRow("five steps give at most 0.8") << QList<int>{300} << 0.8f << true;
    }
    void zoom()
    {
        QFETCH(QList<int>, notches);
        QFETCH(float, zoom);
        QFETCH(bool, moving);
        editor->Open("");
        for (int n : notches)
            editor->Zoom(n, false);
        QCOMPARE(editor->State().zoom, zoom);
        // Transition() gives null for an entity that has none running, so this tells whether the
        // zoom set the camera moving.
        QCOMPARE(editor->Transition(editor->Data().camera) != nullptr, moving);
        // A hundred updates are two seconds, enough for the camera to arrive. Its place must then
        // be the point between far and near that the zoom value names: 0.8 is four fifths of the
        // way to near.
        Step(100);
        QVERIFY(Position(editor->Data().camera)
                    .Equals(TravikAvatarEditor::CAMERA_FAR_POS.Lerp(TravikAvatarEditor::CAMERA_NEAR_POS, zoom), 1e-4f));
        // Arrived: a further notch in that direction starts nothing.
        if (zoom == 1.f || zoom == 0.f)
        {
            editor->Zoom(zoom == 1.f ? 120 : -120, false);
            QVERIFY(!editor->Transition(editor->Data().camera));
        }
    }
    // A second notch during the movement starts the transition anew from where the camera is now,
    // with t back at 0 and a speed of 2.4 instead of 2. Starting from the old position would make
    // the view jump.
    void zoomRestartsFaster()
    {
        editor->Open("");
        Step(60);
        editor->Zoom(120, false);
        QCOMPARE(editor->Transition(editor->Data().camera)->speed, 2.f);
        Step(1);
        const float3 partway = Position(editor->Data().camera);
        editor->Zoom(120, false);
        const Travik::AvatarEditorEntityTransition* t = editor->Transition(editor->Data().camera);
        QVERIFY(t);
        QCOMPARE(t->speed, 2.4f);
        QCOMPARE(t->t, 0.f);
        QVERIFY(t->startPos.Equals(partway));
    }
    // Short frames are added up until there is enough time for an update: 0.01 is too little, the
    // second 0.01 is enough and clears the sum. One frame of 0.02 therefore suffices, which is why
    // the other cases step by that amount.
    void updateGathersFrameTime()
    {
        Travik::AvatarEditorState s;
        QVERIFY(!s.ShouldUpdate(0.01f));
        QVERIFY(s.ShouldUpdate(0.01f));
        QCOMPARE(s.updateTime, 0.f);
        QVERIFY(s.ShouldUpdate(0.05f));
    }
    void rotationDecay_data()
    {
        QTest::addColumn<int>("velocity");
        QTest::addColumn<QList<int>>("velocities");
        QTest::addColumn<float>("rotation");
        // Each update turns by the velocity it starts with, then the velocity decays.
        QTest::newRow("fast divides by 1.25") << 40 << QList<int>{32, 25, 20, 16, 12} << 133.f;
        // Falling below 0 sets the angle to 360 and drops the rest. The first update goes from 0
        // to -3 and so to 360, the next two subtract 2 and 1, which gives 357 and not 354.
        QTest::newRow("slow steps to 0; below 0 wraps to 360") << -3 << QList<int>{-2, -1, 0} << 357.f;
    }
    void rotationDecay()
    {
        QFETCH(int, velocity);
        QFETCH(QList<int>, velocities);
        QFETCH(float, rotation);
        OpenWith(Listing(1));
        Step(60);
        // A mesh on the avatar: the model counts as loaded.
        EntityPtr avatar = editor->Data().avatar;
        QVERIFY(GiveMesh(avatar));
        // Turns the automatic rotation off, which also enables the slider. Left on, it would mix
        // its own turning into the velocities this case counts.
        editor->Form().checkBoxAutoRotate->click();
        QVERIFY(editor->Form().sliderRotation->isEnabled());
        editor->State().rotation = 0.f;
        editor->State().rotationVelocity = velocity;
        QList<int> seen;
        for (int i = 0; i < velocities.size(); ++i)
        {
            editor->OnUpdate(0.02f);
            seen << editor->State().rotationVelocity;
        }
        QCOMPARE(seen, velocities);
        QCOMPARE(editor->State().rotation, rotation);
        // The slider and the avatar's placeable must both follow the state, the slider in whole
        // degrees.
        QCOMPARE(editor->Form().sliderRotation->value(), int(rotation));
        QCOMPARE(avatar->GetComponent<EC_Placeable>()->transform.Get().rot.y, rotation);
        // The yaw outlives the editor.
        editor->Close(false, true);
        // The rotation belongs to the editor's state and not to its scene, so it stays after the
        // scene is gone and the next opening can use it.
        QCOMPARE(editor->State().rotation, rotation);
    }
    // Follows one drag from start to end: a press beside the avatar does nothing, hovering over it
    // changes the cursor, a press on it starts the drag, and the release ends the drag and the
    // cursor but not the turning.
    void mouse()
    {
        OpenWith(Listing(1));
        Step(60);
        EntityPtr avatar = editor->Data().avatar;
        QVERIFY(GiveMesh(avatar));
        // One full frame brings the positions to the rendering engine. The raycast below would
        // otherwise test against a scene that has not yet been updated.
        Fw()->ProcessOneFrame();
        const QSize view = Fw()->Ui()->GraphicsView()->size();
        // The avatar stands in the middle of the view; the corner is empty.
        MouseEvent press;
        press.eventType = MouseEvent::MousePressed;
        press.button = MouseEvent::LeftButton;
        press.x = 2;
        press.y = 2;
        editor->OnMouseEvent(&press);
        QVERIFY(!editor->State().dragging);
        MouseEvent move;
        move.eventType = MouseEvent::MouseMove;
        move.x = view.width() / 2;
        move.y = view.height() / 2;
        // Checks the setup first: if the ray missed the avatar, the cursor and drag checks below
        // would fail for a reason that has nothing to do with the editor.
        QVERIFY(Fw()->Renderer()->Raycast(move.x, move.y) == avatar.get());
        editor->OnMouseEvent(&move);
        QVERIFY(editor->Data().inputContext->HasMouseCursorOverride());
        QCOMPARE(Fw()->Input()->AppliedMouseCursor().shape(), Qt::SizeAllCursor);
        press.x = move.x;
        press.y = move.y;
        editor->OnMouseEvent(&press);
        QVERIFY(editor->State().dragging);
        // The velocity keeps the larger movement: after 30 and then 10 it is 30, neither the sum
        // of 40 nor the latest value.
        move.relativeX = 30;
        editor->OnMouseEvent(&move);
        move.relativeX = 10;
        editor->OnMouseEvent(&move);
        QCOMPARE(editor->State().rotationVelocity, 30);
        MouseEvent release;
        release.eventType = MouseEvent::MouseReleased;
        editor->OnMouseEvent(&release);
        QVERIFY(!editor->State().dragging);
        QVERIFY(!editor->Data().inputContext->HasMouseCursorOverride());
        // The turn runs down after the release.
        editor->Form().checkBoxAutoRotate->click();
        Step(40);
        QCOMPARE(editor->State().rotationVelocity, 0);
        MouseEvent scroll;
        scroll.eventType = MouseEvent::MouseScroll;
        scroll.relativeZ = 120;
        editor->OnMouseEvent(&scroll);
        QVERIFY(scroll.handled);
        QCOMPARE(editor->State().zoom, 0.4f);
    }

    // The background scene runs no scripts: in the lobby, and after leaving a
    // world, when new script engines get the host's core interface again.
    void backgroundScene_data()
    {
        QTest::addColumn<bool>("coreAccess");
        QTest::newRow("in the lobby") << false;
        QTest::newRow("after leaving a world") << true;
    }
    // Opens the editor on a scene file with one plain and one scripted entity. Both entities must
    // arrive, the scripted one without its script component, whichever core access new script
    // engines have at the time.
    void backgroundScene()
    {
        QFETCH(bool, coreAccess);
        const QString folder = fixtures.filePath("background");
        QVERIFY(QDir().mkpath(folder));
        QFile script(folder + "/script.js");
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("print(\"background script ran\");\n");
        script.close();
        QFile file(folder + "/scene.txml");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<!DOCTYPE Scene>\n<scene>\n"
                   " <entity id=\"1\"><component type=\"EC_Name\" sync=\"1\"><attribute id=\"name\" value=\"Ground\"/></component></entity>\n"
                   " <entity id=\"2\"><component type=\"EC_Name\" sync=\"1\"><attribute id=\"name\" value=\"Scripted\"/></component>"
                   "<component type=\"EC_Script\" sync=\"1\"><attribute id=\"scriptRef\" value=\"" +
                   QUrl::fromLocalFile(folder + "/script.js").toString().toUtf8() +
                   "\"/><attribute id=\"runMode\" value=\"0\"/><attribute id=\"runOnLoad\" value=\"true\"/></component></entity>\n"
                   "</scene>\n");
        file.close();
        IModule* scripts = Fw()->ModuleByName("JavascriptModule");
        QVERIFY(scripts);
        // As the client does when it leaves a world (or the sign-in resets).
        QVERIFY(QMetaObject::invokeMethod(scripts, "SetDefaultEngineCoreApiAccessEnabled", Qt::DirectConnection,
                                          Q_ARG(bool, coreAccess)));
        // The signal is named as text because the script module is reached only through its
        // general interface here. The text must match the signal's signature, or the spy records
        // nothing.
        QSignalSpy started(scripts, SIGNAL(ScriptStarted(IComponent*, QScriptEngine*)));
        // Local files are read inside a storage's folder only.
        QVERIFY(Fw()->Asset()->DeserializeAssetStorageFromString("src=" + fixtures.path() + ";name=TestFixtures"));
        // Remembered to check that closing brings it back. While the editor is open, its own
        // storage, named like the editor, is the default one.
        const AssetStoragePtr before = Fw()->Asset()->DefaultAssetStorage();
        QVERIFY(before);
        editor->Open(QUrl::fromLocalFile(folder + "/scene.txml").toString());
        Scene* scene = editor->Data().scene.get();
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return editor->Data().sceneEntities.size() == 2; }));
        EntityPtr scripted = scene->EntityByName("Scripted");
        QVERIFY(scripted);
        QVERIFY(!scripted->GetComponent("EC_Script"));
        QVERIFY(scene->EntityByName("Ground"));
        // The same file loaded as a scene of its own does run its script: by
        // the time it starts, one of the editor's scene would have too.
        ScenePtr control = Fw()->Scene()->CreateScene("BackgroundControl", false, true);
        QCOMPARE(control->LoadSceneXML(folder + "/scene.txml", true, false, AttributeChange::LocalOnly).size(), 2);
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return !started.isEmpty(); }));
        // Exactly one script may have started, and it must belong to the control scene. An earlier
        // start from the editor's scene would be counted here as well, because the spy was made
        // before the editor opened.
        QCOMPARE(started.size(), 1);
        QCOMPARE(qvariant_cast<IComponent*>(started.first().at(0))->ParentScene(), control.get());
        Fw()->Scene()->RemoveScene("BackgroundControl");
        QVERIFY(Fw()->Asset()->DefaultAssetStorage());
        QCOMPARE(Fw()->Asset()->DefaultAssetStorage()->Name(), editor->EditorName());
        editor->Close(false, true);
        QCOMPARE(Fw()->Asset()->DefaultAssetStorage(), before);
        QVERIFY(!Fw()->Asset()->AssetStorageByName(editor->EditorName()));
        QVERIFY(QMetaObject::invokeMethod(scripts, "SetDefaultEngineCoreApiAccessEnabled", Qt::DirectConnection,
                                          Q_ARG(bool, false)));
    }

    // The exchange with the stand-in web service.
    void listingStatuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("openAfter");
        // An empty message means that no text is expected, so the case skips the message check.
        // The editor closes by itself here, whereas in the other rows it stays open until the
        // message is dismissed.
        QTest::newRow("401 closes at once") << 401 << QString() << false;
        // Only this status puts the server's own body on screen, and it has to be escaped there.
        // All rows send the same body, so the others also show that it is left out.
        QTest::newRow("500 shows the body as text") << 500 << QString("&lt;b&gt;down&lt;/b&gt;") << true;
        QTest::newRow("404") << 404 << QString("Failed to fetch available avatars from Orvanite. Try again later.") << true;
        QTest::newRow("network failure") << 0 << QString("Failed to fetch available avatars from Orvanite. Try again later.")
                                         << true;
    }
    void listingStatuses()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(bool, openAfter);
        editor->Open("");
        editor->OnBackendReply(Orvanite::UrlAvatarListing.Url(), "<b>down</b>", status, QString());
        QCOMPARE(editor->Data().IsValid(), openAfter);
        if (!message.isEmpty())
        {
            QVERIFY2(SplashTexts().contains(message), qPrintable(SplashTexts().join(" | ")));
            // Dismissing the message closes the editor without saving.
            DismissSplashes();
            QVERIFY(!editor->Data().IsValid());
        }
        // Replies of other requests pass by.
        editor->Open("");
        editor->OnBackendReply(Orvanite::UrlServers.Url(), Listing(2), 200, QString());
        QVERIFY(editor->AvatarWidgets().isEmpty());
    }
    // The whole round trip with the web service: fetch the listing, choose an outfit, save, ask
    // the session check for the new choice, and find that outfit selected on the next opening.
    void listingAndStore()
    {
        // The stand-in's listing, through the real backend.
        QSignalSpy replies(backend.get(), &OrvaniteBackend::Response);
        editor->Open("");
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return !editor->AvatarWidgets().isEmpty(); }, 20000));
        // Inside the lobby the editor hides the lobby once it has its cards, whereas openToggles()
        // showed that closing before the listing hides nothing.
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return lobbyHidden >= 1; }));
        QVERIFY(editor->IsVisible());
        QStringList titles;
        for (TravikAvatarWidget* c : editor->AvatarWidgets())
            titles << c->Form().labelTitle->text();
        QCOMPARE(titles, (QStringList{"Sailor", "Harbour captain", "Deckhand", "Harbour walker"}));
        QCOMPARE(editor->AvatarWidgets().value(1)->Children().size(), 2);
        QCOMPARE(editor->AvatarWidgets().value(0)->Form().labelSubtitle->text(), QString());
        QCOMPARE(editor->AvatarWidgets().value(1)->Form().labelSubtitle->text(), QString("Darizi Avatar"));
        // The stand-in's pictures (64 x 64) arrive on the cards.
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return editor->AvatarWidgets().value(1)->Picture().size() == QSize(64, 64); }));
        // Choose the captain's summer outfit and save.
        TravikAvatarWidget* captain = editor->AvatarWidgets().value(1);
        editor->OnAvatarSelected(captain, true);
        editor->OnAvatarSelected(captain->Children().value(1), true);
        const QString ref = service.Origin() + "/avatars/harbour_captain_summer.avatar";
        QCOMPARE(editor->SelectedAvatarRef(), ref);
        // Made before the click, so the signal cannot be missed. Right after the click the editor
        // must still be open, since only the reply tells whether the choice was stored.
        QSignalSpy changed(editor.get(), &TravikAvatarEditor::AvatarAppearanceChanged);
        editor->Form().buttonSaveAndClose->click();
        // Open until the reply closes it.
        QVERIFY(editor->Data().IsValid());
        QVERIFY(changed.wait(20000));
        QCOMPARE(changed.first().value(0).toString(), ref);
        QCOMPARE(changed.first().value(1).toString(), QString("darizi"));
        QVERIFY(!editor->Data().IsValid());
        QCOMPARE(lobbyShown, 1);
        // The next session check answers the choice.
        QSignalSpy completed(backend.get(), &OrvaniteBackend::AuthCompleted);
        // A new session check shows that the service has kept the choice. The answer goes into a
        // variable of its own, and the shared user stays as it was for the cases that follow.
        backend->Authenticate();
        QVERIFY(completed.wait(20000));
        const Orvanite::User again = completed.first().first().value<Orvanite::User>();
        QCOMPARE(again.avatarAppearanceUrl.toString(), ref);
        // Opened again, the stored outfit is the one selected.
        editor->OnAuthenticated(again);
        editor->Open("");
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return !editor->AvatarWidgets().isEmpty(); }, 20000));
        QCOMPARE(editor->State().selectedVariation.data(), editor->AvatarWidgets().value(1)->Children().value(1));
        editor->Close(false, true);
    }
    void openAvatarModelFromTheStandIn()
    {
        // The walker's card: a COLLADA model of the stand-in, shown through
        // the components plug-in's EC_OrvaniteAvatar (created by type name)
        // and the model importer's child program, with its skeleton.
        editor->Open("");
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return editor->AvatarWidgets().size() == 4; }, 20000));
        TravikAvatarWidget* walker = nullptr;
        for (TravikAvatarWidget* card : editor->AvatarWidgets())
        {
            // The type is known only for the avatar on show, so each card is selected in turn
            // until one reports "openavatar". That card stays selected for the checks below.
            editor->OnAvatarSelected(card, true);
            if (editor->SelectedAvatarType() == "openavatar")
            {
                walker = card;
                break;
            }
        }
        QVERIFY(walker);
        const EntityPtr avatar = editor->Data().avatar;
        QVERIFY(avatar && avatar->GetComponent("EC_OrvaniteAvatar"));
        boost::shared_ptr<EC_Mesh> mesh;
        // The mesh component is added only once the import is done, so it is fetched anew on each
        // pass. The limit is longer than elsewhere because a child program does the import.
        QVERIFY(PumpFramesUntil(Fw(), [&]() {
            mesh = avatar->GetComponent<EC_Mesh>();
            return mesh && mesh->OgreEntity() && mesh->OgreEntity()->hasSkeleton();
        }, 60000));
        QVERIFY(!mesh->IsReplicated());
        QVERIFY(mesh->OgreEntity()->getNumSubEntities() > 0);
        // The importer's mesh of that model, made on this client.
        QVERIFY2(mesh->meshRef.Get().ref.startsWith("generated://") &&
                     mesh->meshRef.Get().ref.endsWith("/avatars/harbour_walker.mesh"),
                 qPrintable(mesh->meshRef.Get().ref));
        editor->Close(false, false);
    }

    void catalogueShownWhole()
    {
        // The stand-in's catalogue as a new user meets it: every avatar and
        // outfit has its file; the editor opens on the first one, and each
        // shown avatar loads and stands whole in the editor's view from
        // afar, and closer up its head stays in the view.
        editor->Open("");
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return editor->AvatarWidgets().size() == 4; }, 20000));
        QList<TravikAvatarWidget*> cards;
        // Each card is followed by its own outfits, so the loop below selects an avatar before its
        // outfits. The four cards and three outfits make the seven checked next.
        for (TravikAvatarWidget* card : editor->AvatarWidgets())
            cards << card << card->Children();
        QCOMPARE(cards.size(), 7);
        for (TravikAvatarWidget* card : cards)
        {
            const QString ref = card->Avatar().assetRef;
            AssetTransferPtr transfer = Fw()->Asset()->RequestAsset(ref, "Binary", true);
            QVERIFY2(transfer, qPrintable(ref));
            // 0 means still running, 1 arrived and -1 failed. The wait ends on either result, so a
            // file the service does not have fails at once and names its reference, without using
            // up the time limit.
            int outcome = 0;
            connect(transfer.get(), &IAssetTransfer::Succeeded, [&](AssetPtr) { outcome = 1; });
            connect(transfer.get(), &IAssetTransfer::Failed, [&](IAssetTransfer*, QString) { outcome = -1; });
            QVERIFY2(PumpFramesUntil(Fw(), [&]() { return outcome != 0; }, 20000) && outcome == 1, qPrintable(ref));
        }
        for (int i = 0; i < cards.size(); ++i)
        {
            // The first card is not selected by hand, since the editor must have chosen it on its
            // own for a user whose profile matches no card.
            if (i > 0)
                editor->OnAvatarSelected(cards[i], true);
            const QString ref = editor->SelectedAvatarRef();
            const EntityPtr avatar = editor->Data().avatar;
            QVERIFY2(avatar && !ref.isEmpty(), qPrintable(QString::number(i)));
            boost::shared_ptr<EC_Mesh> mesh;
            QVERIFY2(PumpFramesUntil(Fw(), [&]() {
                mesh = avatar->GetComponent<EC_Mesh>();
                return mesh && mesh->OgreEntity();
            }, 60000), qPrintable(ref + " is not shown"));
            // Far comes first in each round, which also undoes the near view left by the avatar
            // before. Near ends at 0.8, the most that one call can add.
            for (bool near : {false, true})
            {
                editor->Zoom(near ? 300 : -300, false);
                // Slid in, zoomed: the editor's own frames until no transition runs.
                for (int step = 0; step < 500 && !editor->State().transitions.isEmpty(); ++step)
                    editor->OnUpdate(0.02f);
                QVERIFY(editor->State().transitions.isEmpty());
                Fw()->ProcessOneFrame();  // the placeables reach the engine
                Ogre::Camera* camera = editor->Data().camera->GetComponent<EC_Camera>()->OgreCamera();
                QVERIFY(camera);
                // Brings the node's derived position up to date before the box is taken, so the
                // box matches the place where the avatar now stands.
                mesh->OgreEntity()->getParentSceneNode()->_update(true, true);
                const Ogre::AxisAlignedBox box = mesh->OgreEntity()->getWorldBoundingBox(true);
                for (const Ogre::Vector3& corner : box.getAllCorners())
                {
                    // The matrix product also divides by the depth term, so p is in view units:
                    // the visible area runs from -1 to 1 in both directions, whatever the window's
                    // size.
                    const Ogre::Vector3 p = camera->getProjectionMatrix() * (camera->getViewMatrix() * corner);
                    // The corners are made from the box's own maximum, so the exact comparison
                    // picks out the four upper ones.
                    const bool head = corner.y == box.getMaximum().y;
                    const QString where = QString("%1 (%2): corner (%3, %4, %5) at (%6, %7) of the view")
                                              .arg(ref, near ? "near" : "far")
                                              .arg(corner.x).arg(corner.y).arg(corner.z).arg(p.x).arg(p.y);
                    // From afar all eight corners must lie inside in both directions. Close up
                    // only the upper corners count, and only their height: feet at y = -1.4 pass,
                    // a head at y = 1.1 does not.
                    if (!near || head)
                        QVERIFY2(qAbs(p.y) <= 1.f && (near || qAbs(p.x) <= 1.f), qPrintable(where));
                }
            }
        }
        editor->Close(false, true);
    }

    void dariziAppearanceFromTheStandIn()
    {
        // The captain's card (its first outfit): the ".avatar" file, mesh,
        // skeleton and materials come from the stand-in; the host's avatar
        // module fills the avatar, and the editor lists the skeleton's clips
        // and plays "Stand".
        editor->Open("");
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return editor->AvatarWidgets().size() == 4; }, 20000));
        TravikAvatarWidget* captain = editor->AvatarWidgets().value(1);
        editor->OnAvatarSelected(captain, true);
        const EntityPtr avatar = editor->Data().avatar;
        QCOMPARE(editor->SelectedAvatarType(), QString("darizi"));
        boost::shared_ptr<EC_Mesh> mesh;
        QVERIFY(PumpFramesUntil(Fw(), [&]() {
            mesh = avatar->GetComponent<EC_Mesh>();
            return mesh && mesh->OgreEntity() && mesh->OgreEntity()->hasSkeleton();
        }, 30000));
        QCOMPARE(mesh->meshRef.Get().ref, service.Origin() + "/avatars/harbour_captain.mesh");
        QCOMPARE(mesh->skeletonRef.Get().ref, service.Origin() + "/avatars/harbour.skeleton");
        // The order matters: entry 0 is the coat and entry 1 the skin, and the check of the drawn
        // material below looks at the first submesh.
        QCOMPARE(mesh->meshMaterial.Get().refs.size(), 2);
        QCOMPARE(mesh->meshMaterial.Get().refs[0].ref, service.Origin() + "/avatars/captain_rain_coat.material");
        QCOMPARE(mesh->meshMaterial.Get().refs[1].ref, service.Origin() + "/avatars/skin.material");
        QVERIFY(!mesh->IsReplicated());
        // Drawn in the coat of the outfit's material file.
        QVERIFY(PumpFramesUntil(Fw(), [&]() {
            return QString::fromStdString(mesh->OgreEntity()->getSubEntity(0)->getMaterialName()) ==
                   AssetAPI::SanitateAssetRef(service.Origin() + "/avatars/captain_rain_coat.material");
        }, 30000));
        QComboBox* clips = editor->Form().comboBoxAnimations;
        // The list is filled only once the skeleton is there, so it too has to be waited for.
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return clips->count() > 0; }));
        QStringList names;
        for (int i = 0; i < clips->count(); ++i)
            names << clips->itemText(i);
        QCOMPARE(names, (QStringList{"Stand", "Walk"}));
        QCOMPARE(clips->currentText(), QString("Stand"));
        const auto controller = avatar->GetComponent<EC_AnimationController>();
        QVERIFY(controller);
        QCOMPARE(controller->ActiveAnimations(), QStringList{"Stand"});
        // The other outfit: the same mesh in another coat.
        editor->OnAvatarSelected(captain->Children().value(1), true);
        // Choosing an outfit makes a new avatar entity, so it is fetched again here; the pointer
        // from above still refers to the earlier one.
        const EntityPtr summer = editor->Data().avatar;
        QVERIFY(PumpFramesUntil(Fw(), [&]() {
            const auto m = summer->GetComponent<EC_Mesh>();
            // value(0) gives an empty reference while the list has no entries yet, so the
            // condition is simply false until the outfit's materials are set.
            return m && m->meshMaterial.Get().refs.value(0).ref.endsWith("/avatars/captain_summer_coat.material") &&
                   m->OgreEntity();
        }, 30000));
        QCOMPARE(summer->GetComponent<EC_Mesh>()->meshRef.Get().ref, service.Origin() + "/avatars/harbour_captain.mesh");
        editor->Close(false, true);
    }
    void legacyEditorWindow()
    {
        // Ctrl+L opens the host's legacy editor once and hands it a local avatar of the editor's scene.
        OpenWith(Listing(1));
        IModule* module = Fw()->ModuleByName("AvatarModule");
        QVERIFY(module);
        QObject* window = nullptr;
        // The module is reached by name through its slots, as its type is not included here.
        // Before the first shortcut it must answer null, which shows that opening the avatar
        // editor alone does not make the window.
        QVERIFY(QMetaObject::invokeMethod(module, "AvatarEditorWindow", Q_RETURN_ARG(QObject*, window)));
        QVERIFY(!window);
        for (int press = 1; press <= 2; ++press)
        {
            // A new event for each round, because the editor marks the one it used as handled.
            KeyEvent key;
            key.keyCode = Qt::Key_L;
            key.modifiers = Qt::ControlModifier;
            key.keyPressCount = 1;
            editor->OnKeyEvent(&key);
            QVERIFY(key.handled);
            QVERIFY(QMetaObject::invokeMethod(module, "AvatarEditorWindow", Q_RETURN_ARG(QObject*, window)));
            QVERIFY(window);
            QWidget* widget = qobject_cast<QWidget*>(window);
            // The second press hands a new avatar and leaves the window shown.
            QVERIFY(widget && widget->isVisible());
            EntityPtr edited;
            QVERIFY(QMetaObject::invokeMethod(window, "EntityToEdit", Q_RETURN_ARG(EntityPtr, edited)));
            QVERIFY(edited && edited->IsLocal());
            QCOMPARE(edited->ParentScene(), editor->Data().scene.get());
            QVERIFY(edited->GetComponent("EC_Name") && edited->GetComponent("EC_Placeable") &&
                    edited->GetComponent("EC_Avatar"));
        }
        editor->Close(false, true);
    }
    void storeFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("closesOnDismiss");
        // After a 500, dismissing the message closes the editor. After a 400 or a failed
        // connection it stays open with the choice still selected.
        QTest::newRow("500") << 500 << true;
        QTest::newRow("400") << 400 << false;
        QTest::newRow("network failure") << 0 << false;
    }
    void storeFailures()
    {
        QFETCH(int, status);
        QFETCH(bool, closesOnDismiss);
        OpenWith(Listing(2));
        QSignalSpy changed(editor.get(), &TravikAvatarEditor::AvatarAppearanceChanged);
        // The reply is handed in directly, so no save request is needed. A failed save must show
        // its message and must not announce a changed appearance.
        editor->OnBackendReply(Orvanite::UrlAvatarSet.Url(), "no", status, QString());
        QVERIFY(editor->Data().IsValid());
        QVERIFY(SplashTexts().contains("Failed to store new avatar appearance to your profile. Try again later."));
        DismissSplashes();
        QCOMPARE(!editor->Data().IsValid(), closesOnDismiss);
        QCOMPARE(changed.size(), 0);
    }
    void unlistedAvatarNotStored()
    {
        // An avatar shown from outside the listing (the world's) is not sent
        // when saving: the editor closes at once.
        OpenWith(Listing(2));
        // Changes the shown avatar behind the cards' back. The selected reference is read from the
        // avatar itself, so it follows at once although no card has that reference.
        editor->Data().avatar->GetComponent<EC_Avatar>()->appearanceRef.Set(
            AssetReference("http://127.0.0.1:9/from-the-world.avatar"), AttributeChange::LocalOnly);
        QCOMPARE(editor->SelectedAvatarRef(), QString("http://127.0.0.1:9/from-the-world.avatar"));
        // Closing at once is the proof: with a request under way, the editor would still be open
        // here, as listingAndStore() shows.
        editor->Close(true, true);
        QVERIFY(!editor->Data().IsValid());
    }
    // With a world joined, the editor has to clear the interface itself and later restore just
    // what it hid. Three items cover the possibilities: one visible, one already hidden, and one
    // deleted while the editor is open.
    void insideWorld()
    {
        connected = true;
        // The world's taskbar, shown (it is in the interface scene too).
        std::unique_ptr<TravikTaskbar> taskbar(new TravikTaskbar(Fw(), nullptr));
        taskbar->Show();
        QVERIFY(taskbar->isVisible());
        TravikTaskbar* bar = taskbar.get();
        editor.reset(new TravikAvatarEditor([&]() {
            TravikAvatarEditor::Services s = Services();
            s.taskbar = [bar]() { return bar; };
            return s;
        }()));
        editor->SetReplyDelays(0, 0);
        editor->OnAuthenticated(alice);
        QGraphicsScene* gs = Fw()->Ui()->GraphicsScene();
        QGraphicsWidget* shown = new QGraphicsWidget();
        QGraphicsWidget* hiddenBefore = new QGraphicsWidget();
        QGraphicsWidget* deletedMeanwhile = new QGraphicsWidget();
        gs->addItem(shown);
        gs->addItem(hiddenBefore);
        gs->addItem(deletedMeanwhile);
        hiddenBefore->hide();
        // A joined world has no default storage of the client's: none afterwards either.
        const AssetStorageVector storages = Fw()->Asset()->AssetStorages();
        // The copied list keeps the storages alive while they are out of the asset system, so they
        // can be added back at the end for the cases that follow.
        for (const AssetStoragePtr& storage : storages)
            Fw()->Asset()->RemoveAssetStorage(storage->Name());
        const AssetStoragePtr before = Fw()->Asset()->DefaultAssetStorage();
        QVERIFY(!before);
        OpenWith(Listing(2));
        QVERIFY(!shown->isVisible());
        QVERIFY(!deletedMeanwhile->isVisible());
        QVERIFY(!taskbar->isVisible());
        QVERIFY(editor->IsVisible());
        // The stand-in's background scene: its folder is the default storage while open.
        QVERIFY(PumpFramesUntil(Fw(), [&]() {
            const AssetStoragePtr d = Fw()->Asset()->DefaultAssetStorage();
            return d && d->Name() == editor->EditorName();
        }, 20000));
        QCOMPARE(lobbyHidden, 0);
        // Closing must pass over this item, so the editor may not rely on the items it hid still
        // being there.
        delete deletedMeanwhile;
        editor->Close(false, true);
        QVERIFY(shown->isVisible());
        QVERIFY(!hiddenBefore->isVisible());
        QVERIFY(taskbar->isVisible());
        QCOMPARE(lobbyShown, 0);
        QCOMPARE(Fw()->Asset()->DefaultAssetStorage(), before);
        QVERIFY(Fw()->Asset()->AssetStorages().empty());
        for (const AssetStoragePtr& storage : storages)
            Fw()->Asset()->AddAssetStorage(storage);
        delete shown;
        delete hiddenBefore;
        // Reset here because the editor's services return the taskbar, which is deleted when this
        // function ends.
        editor.reset();
    }

    // Inside a world of a real world server: the avatar is the one the world
    // gives the user, the world's interface makes room, and storing the
    // choice keeps the world as it is.
    void insideRealWorld()
    {
        const QString deckhand = service.Origin() + "/avatars/deckhand.avatar";
        const EntityPtr own = JoinWorld(deckhand);
        QVERIFY2(own, qPrintable(world.output));
        DariziLogic::Client* client = WorldClient();
        // The stand-in's avatar carries the appearance of the login.
        const auto avatarData = own->GetComponent<EC_DynamicComponent>("HalvoAvatarData");
        QVERIFY(avatarData);
        QCOMPARE(avatarData->GetAttribute("AvatarUrl").toString(), deckhand);
        // Kept to check that the editor notes it as the previous camera and makes it the main one
        // again after closing.
        Entity* worldCamera = Fw()->Renderer()->MainCamera();
        QVERIFY(worldCamera && worldCamera->ParentScene() == client->GetScene().get());
        std::unique_ptr<TravikTaskbar> bar(new TravikTaskbar(Fw(), nullptr));
        bar->Show();
        TravikTaskbar* taskbar = bar.get();
        MakeWorldEditor(&taskbar);
        // An item of the world's interface.
        QGraphicsWidget* worldItem = new QGraphicsWidget();
        Fw()->Ui()->GraphicsScene()->addItem(worldItem);
        const AssetStoragePtr before = Fw()->Asset()->DefaultAssetStorage();

        QSignalSpy changed(editor.get(), &TravikAvatarEditor::AvatarAppearanceChanged);
        editor->Open("");
        QVERIFY(editor->Data().IsValid());
        QCOMPARE(editor->Data().previousCamera.get(), worldCamera);
        QCOMPARE(Fw()->Renderer()->MainCamera(), editor->Data().camera.get());
        // The world's avatar is the one shown, before the listing and after
        // it (alice's profile avatar matches no card).
        QCOMPARE(editor->SelectedAvatarRef(), deckhand);
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return editor->AvatarWidgets().size() == 4 && editor->IsVisible(); }, 20000));
        QCOMPARE(editor->SelectedAvatarRef(), deckhand);
        QCOMPARE(editor->SelectedAvatarType(), QString("darizi"));
        QCOMPARE(editor->ControlsForm().info->text(), QString("Deckhand"));
        // Room made in the world, not in the lobby.
        QVERIFY(!taskbar->isVisible());
        QVERIFY(!worldItem->isVisible());
        QCOMPARE(lobbyHidden, 0);
        // Drawn from the stand-in's files in the editor's scene only.
        const EntityPtr avatar = editor->Data().avatar;
        QVERIFY(PumpFramesUntil(Fw(), [&]() {
            const auto mesh = avatar->GetComponent<EC_Mesh>();
            return mesh && mesh->OgreEntity() && mesh->meshRef.Get().ref.endsWith("/avatars/deckhand.mesh");
        }, 30000));
        QVERIFY(!avatar->IsReplicated() && avatar->ParentScene() == editor->Data().scene.get());
        // The editor's avatar must not turn up in the joined scene, where it would become part of
        // the world.
        QVERIFY(!client->GetScene()->EntityByName(editor->EditorName() + "_Avatar"));
        QVERIFY(PumpFramesUntil(Fw(), [&]() {
            const AssetStoragePtr d = Fw()->Asset()->DefaultAssetStorage();
            return d && d->Name() == editor->EditorName();
        }, 20000));

        // Saved: the world's avatar is a listed one, so it is stored.
        editor->Form().buttonSaveAndClose->click();
        // This avatar came from the world but matches a listed card, so saving sends it.
        // unlistedAvatarNotStored() covers the other outcome.
        QVERIFY(changed.wait(20000));
        QCOMPARE(changed.first().value(0).toString(), deckhand);
        QCOMPARE(changed.first().value(1).toString(), QString("darizi"));
        QVERIFY(!editor->Data().IsValid());
        // The world is as before: its interface, its camera, its storage and
        // its loaded assets; the lobby stays away.
        QVERIFY(taskbar->isVisible());
        QVERIFY(worldItem->isVisible());
        QCOMPARE(lobbyShown, 0);
        QCOMPARE(Fw()->Renderer()->MainCamera(), worldCamera);
        QCOMPARE(Fw()->Asset()->DefaultAssetStorage(), before);
        // Closing the editor removes its scene and storage, but the world's avatar uses the same
        // files. Its mesh must still be drawn and the asset still be loaded.
        QVERIFY(own->GetComponent<EC_Mesh>()->OgreEntity());
        QVERIFY(Fw()->Asset()->FindAsset(own->GetComponent<EC_Mesh>()->meshRef.Get().ref));
        QVERIFY(client->IsConnected());
        // The next session check answers the stored choice.
        QSignalSpy completed(backend.get(), &OrvaniteBackend::AuthCompleted);
        backend->Authenticate();
        QVERIFY(completed.wait(20000));
        QCOMPARE(completed.first().first().value<Orvanite::User>().avatarAppearanceUrl.toString(), deckhand);

        client->Logout();
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return !client->GetScene(); }));
        // The editor goes before the taskbar and the local variable that its services point to.
        editor.reset();
        delete worldItem;
    }
    void leavingTheWorldWhileOpen()
    {
        // The world goes (logout, a lost server) while the editor is open:
        // closing then brings back the lobby and the interface it hid, and
        // no camera of the world left.
        QVERIFY2(JoinWorld(service.Origin() + "/avatars/deckhand.avatar"), qPrintable(world.output));
        DariziLogic::Client* client = WorldClient();
        // The name is noted now because the client has no scene to ask once it has logged out.
        const QString worldName = client->GetScene()->Name();
        // A shared pointer keeps the camera entity in memory after its scene is gone. The
        // comparison at the end therefore cannot be misled by a new camera created at the same
        // address.
        const EntityPtr worldCamera = client->GetScene()->EntityById(Fw()->Renderer()->MainCamera()->Id());
        QVERIFY(worldCamera);
        TravikTaskbar* taskbar = new TravikTaskbar(Fw(), nullptr);
        taskbar->Show();
        MakeWorldEditor(&taskbar);
        // An item of the client's that outlives the world.
        QGraphicsWidget* clientItem = new QGraphicsWidget();
        Fw()->Ui()->GraphicsScene()->addItem(clientItem);
        editor->Open("");
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return editor->IsVisible(); }, 20000));
        QVERIFY(!clientItem->isVisible());
        // As the core does when the world goes: its taskbar goes too.
        client->Logout();
        delete taskbar;
        taskbar = nullptr;
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return !Fw()->Scene()->GetScene(worldName); }));
        QVERIFY(editor->Data().IsValid());
        editor->Form().buttonCloseWithoutSave->click();
        QVERIFY(!editor->Data().IsValid());
        // The editor was opened inside a world, but the connection is asked about again on
        // closing, so it is the lobby that comes back.
        QCOMPARE(lobbyShown, 1);
        QVERIFY(clientItem->isVisible());
        QVERIFY(Fw()->Renderer()->MainCamera() != worldCamera.get());
        QVERIFY(!Fw()->Scene()->GetScene(editor->EditorName()));
        editor.reset();
        delete clientItem;
    }
};

// Sets up a host with the plug-ins these cases need and runs them between starting and stopping
// its modules. A plug-in that does not load ends the program with 1 before any case runs.
int main(int argc, char** argv)
{
    // Declared before the framework, so the folder is removed only after the framework is gone.
    // The variable is set before the framework is made, which keeps the user's own data folder out
    // of the tests.
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    // The host sees only the program name. Options on the command line, such as the name of a
    // single case, are meant for Qt Test, which gets the full list.
    int hostArgc = 1;
    Framework framework(hostArgc, argv);
    if (!framework.LoadPlugin(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/libOgreRenderingModule.so"))
        return 1;
    framework.RegisterModule(new OrvaniteHttpPlugin());
    // The engine side of EC_Avatar, as run() loads it; the components
    // plug-in (EC_OrvaniteAvatar) and the model importer for ".dae" avatars.
    if (!framework.LoadPlugin(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/libAvatarModule.so"))
        return 1;
    for (const char* plugin : {"/libOrvaniteAssimpPlugin.so", "/libOrvaniteComponents.so"})
        if (!framework.LoadPlugin(qEnvironmentVariable("TRAVIK_PLUGIN_DIR") + plugin))
            return 1;
    // Called after all plug-ins are loaded, so that every module is known when the first one
    // starts up.
    framework.InitializeModules();
    int result;
    {
        // The inner block destroys the test object, with its child processes, its folders and any
        // editor left, before the modules it uses are shut down.
        TestLobbyAvatarEditor test;
        // The result is the number of failed cases, 0 when all passed, and becomes the program's
        // exit code.
        result = QTest::qExec(&test, argc, argv);
    }
    framework.UninitializeModules();
    return result;
}

#include "test_lobby_avatar_editor.moc"
