// The teleport component on a client (windowless render system, Qt
// offscreen): the texts it sends, the local move, the request to another
// world, the dialog and its states, and the two triggers with ray casts
// against a real mesh.
#include "ComponentsTestSupport.h"

#include "DariziLogicModule.h"
#include "EC_OrvaniteTeleport.h"
#include "Server.h"
#include "EntityAction.h"
#include "FrameAPI.h"
#include "InputAPI.h"
#include "InputContext.h"
#include "InputEvents.h"
#include "TeleportText.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"

#include <QCheckBox>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QLabel>
#include <QPushButton>
#include <QUdpSocket>

typedef boost::shared_ptr<EC_OrvaniteTeleport> TeleportPtr;


// Tests share three members that init() sets up and cleanup() drops around every test function and
// every data row, so no row sees another's scene, dialog or pending request. A test places the
// user with LocalCamera, makes teleports with Pad, then drives them by direct calls, button clicks
// or delivered input. Results are read from the camera's transform, the module's TeleportRequest
// signal, the entity action and the dialog's child widgets.
class TestTeleport : public QObject
{
    Q_OBJECT
    std::unique_ptr<ComponentsFixture> f_;
    // Owned by the fixture's framework as well, so this reference has to go before f_ does.
    ScenePtr scene_;
    // Null until LocalCamera has run; CameraAt and MoveCamera dereference it unchecked, so a test
    // calls LocalCamera first.
    EntityPtr camera_;

    TeleportPtr AddTeleport(const EntityPtr& e)
    {
        // The cast gives a null pointer if the component type is not registered under this name,
        // and the test would then crash at its first use of the teleport.
        auto c = boost::dynamic_pointer_cast<EC_OrvaniteTeleport>(
            f_->Fw()->Scene()->CreateComponentByName(scene_.get(), "EC_OrvaniteTeleport"));
        e->AddComponent(c);
        return c;
    }
    /// A teleport on an entity of its own at pos (a placeable, no mesh).
    TeleportPtr Pad(const float3& pos = float3::zero, const QString& name = "Pad")
    {
        return AddTeleport(ComponentsFixture::Panel(scene_, pos, nullptr, name));
    }
    /// The user's view: a local camera (the free camera), active.
    void LocalCamera(const float3& pos, const float3& scale = float3(1, 1, 1))
    {
        // A local entity is moved directly on this client. With a replicated entity at the top of
        // the camera's parents, the teleport goes through the entity action instead, as
        // moveThroughTheServerAction shows.
        camera_ = scene_->CreateLocalEntity(QStringList() << "EC_Name" << "EC_Placeable" << "EC_Camera");
        camera_->SetName("FreeLookCamera");
        camera_->Component<EC_Placeable>()->transform.Set(Transform(pos, float3::zero, scale));
        camera_->Component<EC_Camera>()->SetActive();
    }
    Transform CameraAt() const { return camera_->Component<EC_Placeable>()->transform.Get(); }
    void MoveCamera(const float3& pos)
    {
        // Writes the whole transform: rotation goes back to zero and scale to one, so this does
        // not suit a test that checks either is kept.
        camera_->Component<EC_Placeable>()->transform.Set(Transform(pos, float3::zero, float3(1, 1, 1)));
    }
    // The dialog's parts are looked up by object name, so renaming one in the form makes the
    // lookup return null. DialogWidget() is dereferenced here, so the dialog must be open.
    static QLabel* Message(const TeleportPtr& t) { return t->DialogWidget()->findChild<QLabel*>("labelMessage"); }
    static QPushButton* Button(const TeleportPtr& t, const char* name)
    {
        return t->DialogWidget()->findChild<QPushButton*>(name);
    }
    static QWidget* Part(const TeleportPtr& t, const char* name) { return t->DialogWidget()->findChild<QWidget*>(name); }
    /// Clicks a dialog button and lets its queued call run.
    static void Click(QPushButton* b)
    {
        // The click only queues the teleport's reaction; without processEvents the checks that
        // follow would still see the old state. The reaction may destroy the dialog and this
        // button with it, so b must not be used afterwards.
        b->click();
        QCoreApplication::processEvents();
    }
    // Delivers one event straight to the host's input. Each call builds a new event, so handled
    // reports on this event alone and is overwritten every time.
    void Mouse(MouseEvent::EventType type, int x, int y, bool* handled = nullptr)
    {
        MouseEvent e;
        e.eventType = type;
        e.button = type == MouseEvent::MouseMove ? MouseEvent::NoButton : MouseEvent::LeftButton;
        e.x = x;
        e.y = y;
        f_->Fw()->Input()->DeliverMouseEvent(&e);
        if (handled)
            *handled = e.handled;
    }
    /// A move, then a frame: the host's ray under the mouse is cast at most
    /// once a frame.
    void MoveMouse(int x, int y)
    {
        Mouse(MouseEvent::MouseMove, x, y);
        f_->Fw()->ProcessOneFrame();
    }
    // The move and its frame come first, because the press is judged by the ray last cast under
    // the mouse; a press alone could be tested against an earlier position.
    void ClickAtCentre(bool* handled = nullptr)
    {
        const int x = f_->t->Renderer()->WindowWidth() / 2, y = f_->t->Renderer()->WindowHeight() / 2;
        MoveMouse(x, y);
        Mouse(MouseEvent::MousePressed, x, y, handled);
    }
    QGraphicsScene* UiScene() const { return f_->Fw()->Ui()->GraphicsScene(); }

private slots:
    void initTestCase()
    {
        // QSignalSpy stores signal arguments as QVariants, which needs their types registered by
        // the names the signals use. This has to happen before any spy is made.
        qRegisterMetaType<u32>("u32");
        qRegisterMetaType<float3>("float3");
    }
    void init()
    {
        // The fixture comes first, since the scene is made in its framework.
        f_.reset(new ComponentsFixture);
        scene_ = f_->NewScene("Teleports");
    }
    void cleanup()
    {
        // The reverse of init(): entity and scene references are released while the framework that
        // made them still exists. Resetting pointers that are already null is harmless, which
        // serverRunsItsOwnAction relies on.
        camera_.reset();
        scene_.reset();
        f_.reset();
    }

    void texts_data();
    void texts();
    void serverReading_data();
    void serverReading();
    void requestToAnotherWorld_data();
    void requestToAnotherWorld();
    void localMove();
    void moveThroughTheServerAction();
    void serverRunsItsOwnAction();
    void dialogTexts_data();
    void dialogTexts();
    void waitingThenFailed();
    void noAndEscape();
    void dontAskAgain();
    void oneDialogAmongTwo();
    void placementFollowsTheSceneRect();
    void leftClickOnTheTrigger();
    void proximity_data();
    void proximity();
    void proximityWithConfirmation();
    void proximityWithoutConfirmationOncePerEntry();
};

void TestTeleport::texts_data()
{
    QTest::addColumn<float3>("v");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("orEmpty");
    QTest::newRow("zero") << float3::zero << "0:0:0" << "";
    // Components of 1e-7 are printed as they are by Vector, but VectorOrEmpty counts the vector as
    // zero and gives an empty text.
    QTest::newRow("within 1e-6") << float3(1e-7f, -1e-7f, 0) << "1e-07:-1e-07:0" << "";
    QTest::newRow("plain") << float3(1.5f, 0, -2) << "1.5:0:-2" << "1.5:0:-2";
    // Six significant digits, not six decimals: 12.345678 becomes 12.3457, 100000 still fits, and
    // 1234567 turns to exponent form as 1.23457e+06.
    QTest::newRow("six digits") << float3(12.345678f, 100000, 1234567) << "12.3457:100000:1.23457e+06"
                                << "12.3457:100000:1.23457e+06";
}

void TestTeleport::texts()
{
    QFETCH(float3, v);
    QFETCH(QString, text);
    QFETCH(QString, orEmpty);
    QCOMPARE(TeleportText::Vector(v), text);
    QCOMPARE(TeleportText::VectorOrEmpty(v), orEmpty);
}

void TestTeleport::serverReading_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<float3>("expected");
    // Over (7, 8, 9): what does not read as a finite number keeps its value.
    QTest::newRow("all three") << "1:2:3" << float3(1, 2, 3);
    // Empty parts are dropped before the parts are assigned, so the 3 becomes y and z keeps its 9.
    QTest::newRow("empty part skipped") << "1::3" << float3(1, 3, 9);
    // Unlike an empty part, an unreadable one keeps its place: x stays 7 and the 2 still goes to
    // y.
    QTest::newRow("first not a number") << "a:2:3" << float3(7, 2, 3);
    QTest::newRow("two only") << "-1.5:4" << float3(-1.5f, 4, 9);
    QTest::newRow("more than three") << "1:2:3:4" << float3(1, 2, 3);
    QTest::newRow("empty") << "" << float3(7, 8, 9);
    // The largest float is about 3.4e38, so 1e39 does not fit and counts as not finite, just like
    // the written inf and nan.
    QTest::newRow("not finite") << "inf:nan:1e39" << float3(7, 8, 9);
    QTest::newRow("too long") << QString(300, '1') << float3(7, 8, 9);
}

void TestTeleport::serverReading()
{
    QFETCH(QString, text);
    QFETCH(float3, expected);
    float3 v(7, 8, 9);
    TeleportText::ReadVector(text, v);
    QCOMPARE(v, expected);
    entity_id_t id = 77;
    QVERIFY(TeleportText::ReadEntityId("12", id) && id == 12);
    // 4294967296 is 2^32, one more than an unsigned 32-bit id can hold; it must be refused rather
    // than wrap round to 0.
    QVERIFY(!TeleportText::ReadEntityId("-1", id) && !TeleportText::ReadEntityId("x", id) &&
            !TeleportText::ReadEntityId("", id) && !TeleportText::ReadEntityId("4294967296", id));
    // The four failed reads must leave the output alone, so the 12 from the one good read is still
    // there.
    QCOMPARE(id, entity_id_t(12));
}

void TestTeleport::requestToAnotherWorld_data()
{
    QTest::addColumn<QString>("sceneId");
    QTest::addColumn<float3>("pos");
    QTest::addColumn<float3>("rot");
    QTest::addColumn<QStringList>("request");
    // The scene id is trimmed, and zero vectors go out as empty texts rather than "0:0:0".
    QTest::newRow("zero vectors") << " harbour " << float3::zero << float3::zero << QStringList{"harbour", "", ""};
    QTest::newRow("position") << "harbour" << float3(1.5f, 0, -2) << float3::zero
                              << QStringList{"harbour", "1.5:0:-2", ""};
    QTest::newRow("rotation") << "w2" << float3::zero << float3(0, 12.345678f, 0)
                              << QStringList{"w2", "", "0:12.3457:0"};
}

// Another scene's id turns TeleportNow into a TeleportRequest signal with three texts: scene id,
// position and rotation. The count then follows the pending state: 1 sent, a repeat held back, a
// failure lets the 2nd go, another failure the 3rd, and the wait running out the 4th.
void TestTeleport::requestToAnotherWorld()
{
    QFETCH(QString, sceneId);
    QFETCH(float3, pos);
    QFETCH(float3, rot);
    QFETCH(QStringList, request);
    LocalCamera(float3(3, 0, 0));
    TeleportPtr t = Pad();
    t->destinationScene.Set(sceneId);
    t->destinationPos.Set(pos);
    t->destinationRot.Set(rot);
    QVERIFY(!t->IsParentSceneTeleport());
    QSignalSpy requests(f_->Module(), &OrvaniteComponents::TeleportRequest);
    t->TeleportNow();
    QCOMPARE(requests.size(), 1);
    QCOMPARE((QStringList{requests[0][0].toString(), requests[0][1].toString(), requests[0][2].toString()}), request);
    QCOMPARE(CameraAt().pos, float3(3, 0, 0));  // nothing moves here
    // While the answer is awaited nothing more goes out; a failure (or the
    // wait running out) lets the next one go.
    t->TeleportNow();
    QCOMPARE(requests.size(), 1);
    t->TeleportationFailed("no");
    t->TeleportNow();
    QCOMPARE(requests.size(), 2);
    // The short wait is set while the second request is still pending; the failure ends that one,
    // so it is the third request that runs out after 10 ms.
    t->SetRequestWaitMs(10);
    t->TeleportationFailed("no");
    t->TeleportNow();
    QCOMPARE(requests.size(), 3);
    // The wait ends through the event loop, which QTRY_VERIFY keeps running; a plain QVERIFY would
    // check too early.
    QTRY_VERIFY(!t->IsRequestPending());
    t->TeleportNow();
    QCOMPARE(requests.size(), 4);
}

void TestTeleport::localMove()
{
    // All defaults: no trigger, and the user goes to the origin, rotation
    // zero, scale kept.
    LocalCamera(float3(3, 4, 5), float3(2, 2, 2));
    // The pad stands away from the origin, so arriving at the origin shows that the destination
    // attribute is used and not the pad's own place.
    TeleportPtr t = Pad(float3(10, 0, 0));
    QVERIFY(!t->IsTriggeredWithProximity());
    QVERIFY(t->IsParentSceneTeleport());
    QSignalSpy changes(camera_->Component<EC_Placeable>().get(), &IComponent::AttributeChanged);
    t->TeleportNow();
    QCOMPARE(CameraAt(), Transform(float3::zero, float3::zero, float3(2, 2, 2)));
    // Position and rotation arrive in a single transform write; two writes would show a half-moved
    // user to everyone listening.
    QCOMPARE(changes.size(), 1);

    // A destination scene of spaces is this scene; the top-most placeable
    // parent of the camera (a local one) is what moves.
    EntityPtr rig = scene_->CreateLocalEntity(QStringList() << "EC_Placeable");
    EntityPtr mid = scene_->CreateLocalEntity(QStringList() << "EC_Placeable");
    // The chain is camera, then mid, then rig. With two levels above the camera, a search that
    // stopped at the direct parent would return mid and fail.
    mid->Component<EC_Placeable>()->parentRef.Set(EntityReference(rig->Id()));
    camera_->Component<EC_Placeable>()->parentRef.Set(EntityReference(mid->Id()));
    QCOMPARE(t->TargetEntity(), rig.get());
    t->destinationScene.Set("   ");
    QVERIFY(t->IsParentSceneTeleport());
    t->destinationPos.Set(float3(1, 2, 3));
    t->destinationRot.Set(float3(0, 90, 0));
    t->TeleportNow();
    QCOMPARE(rig->Component<EC_Placeable>()->transform.Get().pos, float3(1, 2, 3));
    QCOMPARE(rig->Component<EC_Placeable>()->transform.Get().rot, float3(0, 90, 0));
    // A loop of parents ends at the first entity seen twice.
    rig->Component<EC_Placeable>()->parentRef.Set(EntityReference(camera_->Id()));
    QVERIFY(t->TargetEntity());
}

void TestTeleport::moveThroughTheServerAction()
{
    // A replicated user entity is moved by the server: this client runs the
    // action on the teleport's entity with the target id and both vectors,
    // zero ones included. (No server here: the action's own signal shows
    // what goes out; the server's part is TestTeleportNet.)
    EntityPtr avatar = scene_->CreateEntity(0, QStringList() << "EC_Placeable");
    // The replicated avatar becomes the camera's top-most parent, which makes it the target. The
    // camera itself is local, so without the parent reference the move would be done here and no
    // action would run.
    LocalCamera(float3(3, 0, 0));
    camera_->Component<EC_Placeable>()->parentRef.Set(EntityReference(avatar->Id()));
    TeleportPtr t = Pad();
    t->destinationPos.Set(float3(12.345678f, 0, -2));
    // The action runs on the pad's entity, not on the avatar; the avatar is named only by the id
    // in the first parameter.
    QSignalSpy triggered(t->ParentEntity()->Action(EC_OrvaniteTeleport::ActionName), &EntityAction::Triggered);
    t->TeleportNow();
    QCOMPARE(triggered.size(), 1);
    QCOMPARE(triggered[0][0].toString(), QString::number(avatar->Id()));
    QCOMPARE(triggered[0][1].toString(), QString("12.3457:0:-2"));
    // A zero rotation is spelled out here, while a request to another world sends an empty text
    // for it. On the server an empty text leaves the old rotation as it is, so it could not turn
    // the user to zero.
    QCOMPARE(triggered[0][2].toString(), QString("0:0:0"));
    // Not a server: the local copy moves nothing.
    QCOMPARE(avatar->Component<EC_Placeable>()->transform.Get().pos, float3::zero);
}

void TestTeleport::serverRunsItsOwnAction()
{
    // A world server process of its own (no user): the action the server
    // runs itself has no sending connection and moves what it names.
    scene_.reset();
    f_.reset();
    // Binding to port 0 lets the system pick a free UDP port. The probe must be closed before the
    // server starts, or the port would still be taken.
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress(QHostAddress::LocalHost), quint16(0)));
    const QByteArray port = QByteArray::number(probe.localPort());
    probe.close();
    // Declared before the framework, so the directory is removed only after the framework using it
    // has been destroyed.
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    char a0[] = "teleport-test", a1[] = "--server", a2[] = "--headless", a3[] = "--port";
    QByteArray a4 = port;
    // The entries must be writable and stay alive as long as the framework, hence local arrays and
    // a named QByteArray for the port. The count of 5 passed below leaves out the closing null.
    char* argv[] = {a0, a1, a2, a3, a4.data(), nullptr};
    Framework fw(5, argv);
    QVERIFY(fw.LoadPlugin(qEnvironmentVariable("TRAVIK_PLUGIN_DIR") + "/libOrvaniteComponents.so"));
    fw.InitializeModules();
    auto* logic = fw.GetModule<DariziLogic::DariziLogicModule>();
    QVERIFY(logic && logic->IsServer() && logic->GetServer());
    ScenePtr scene = logic->GetServer()->GetScene();
    QVERIFY(scene);
    EntityPtr avatar = scene->CreateEntity(0, QStringList() << "EC_Name" << "EC_Placeable");
    avatar->SetName("Avatar7");
    avatar->Component<EC_Placeable>()->transform.Set(Transform(float3(1, 1, 1), float3::zero, float3(2, 2, 2)));
    EntityPtr pad = scene->CreateEntity(0, QStringList() << "EC_Placeable");
    auto t = boost::dynamic_pointer_cast<EC_OrvaniteTeleport>(fw.Scene()->CreateComponentByName(scene.get(), "EC_OrvaniteTeleport"));
    pad->AddComponent(t);
    // The x is not a number, so that part keeps the avatar's present value 0 and the rotation
    // becomes (0, 90, 0). The scale of 2 is not part of the action and must survive.
    pad->Exec(EntityAction::Server, EC_OrvaniteTeleport::ActionName, QString::number(avatar->Id()), "4:5:6", "0:90:x");
    QCOMPARE(avatar->Component<EC_Placeable>()->transform.Get(), Transform(float3(4, 5, 6), float3(0, 90, 0), float3(2, 2, 2)));
    // Once connected however often the entity is set; an id that does not
    // read moves nothing.
    t->ServerPostInit();
    QSignalSpy changes(avatar->Component<EC_Placeable>().get(), &IComponent::AttributeChanged);
    pad->Exec(EntityAction::Server, EC_OrvaniteTeleport::ActionName, QString::number(avatar->Id()), "7:7:7", "");
    QCOMPARE(changes.size(), 1);
    pad->Exec(EntityAction::Server, EC_OrvaniteTeleport::ActionName, "x", "1:1:1", "");
    QCOMPARE(changes.size(), 1);
    // Every reference into the server's scene is dropped before the modules that own it are shut
    // down.
    t.reset();
    pad.reset();
    avatar.reset();
    scene.reset();
    fw.UninitializeModules();
}

void TestTeleport::dialogTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("asking");
    QTest::addColumn<QString>("waiting");
    QTest::newRow("no name") << "  " << "Do you want to launch teleport?" << "Processing teleportation, please wait...";
    QTest::newRow("name") << " Harbour " << "Do you want to launch teleport to Harbour?"
                          << "Processing teleportation to Harbour, please wait...";
    QTest::newRow("markup stays text") << "<b>x</b>" << "Do you want to launch teleport to <b>x</b>?"
                                       << "Processing teleportation to <b>x</b>, please wait...";
}

void TestTeleport::dialogTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, asking);
    QFETCH(QString, waiting);
    LocalCamera(float3::zero);
    TeleportPtr t = Pad();
    t->destinationName.Set(name);
    // With another scene as the destination the dialog stays open after Yes and shows the waiting
    // text; a move within this scene would close it at once.
    t->destinationScene.Set("harbour");
    t->ShowConfirmDialog();
    QVERIFY(t->IsShowingDialog());
    QCOMPARE(Message(t)->text(), asking);
    // Plain text format keeps a destination name with markup from being rendered, so the user sees
    // the tags as typed.
    QCOMPARE(Message(t)->textFormat(), Qt::PlainText);
    QCOMPARE(t->DialogWidget()->objectName(), QString("EC_OrvaniteTeleport"));
    QVERIFY(!Part(t, "labelIcon")->findChild<QLabel*>() &&
            !static_cast<QLabel*>(Part(t, "labelIcon"))->pixmap()->isNull());  // the drawn icon
    Click(Button(t, "buttonYes"));
    QCOMPARE(Message(t)->text(), waiting);
}

// Walks the dialog through its states: asking, then waiting with the buttons hidden and the dialog
// shorter, then failed with the reason shown, Yes and the check box hidden, No renamed to Close,
// and the first height restored.
void TestTeleport::waitingThenFailed()
{
    LocalCamera(float3::zero);
    TeleportPtr t = Pad();
    t->destinationScene.Set("harbour");
    QSignalSpy requests(f_->Module(), &OrvaniteComponents::TeleportRequest);
    // Starts as true so that the call has to write its answer. invokeMethod returns false if no
    // method of that name and signature can be invoked, which catches a rename that the compiler
    // would not.
    bool open = true;
    QVERIFY(QMetaObject::invokeMethod(t.get(), "IsDialogOpen", Qt::DirectConnection, Q_RETURN_ARG(bool, open)));
    QVERIFY(!open);
    t->TeleportNowWithConfirmation();
    QVERIFY(QMetaObject::invokeMethod(t.get(), "IsDialogOpen", Qt::DirectConnection, Q_RETURN_ARG(bool, open)));
    QVERIFY(open);
    const int askingHeight = t->DialogWidget()->height();
    Click(Button(t, "buttonYes"));
    QCOMPARE(requests.size(), 1);
    QVERIFY(t->IsShowingDialog());
    QVERIFY(Part(t, "frameButtons")->isHidden());
    QVERIFY(t->DialogWidget()->height() < askingHeight);
    // The client core's call, by name as it makes it.
    QVERIFY(QMetaObject::invokeMethod(t.get(), "TeleportationFailed", Qt::DirectConnection,
                                      Q_ARG(QString, QString("<i>Authentication</i> is required"))));
    QCOMPARE(Message(t)->text(), QString("<i>Authentication</i> is required"));
    QCOMPARE(Button(t, "buttonNo")->text(), QString("Close"));
    QVERIFY(Button(t, "buttonYes")->isHidden());
    QVERIFY(Part(t, "checkBoxAskAgain")->isHidden());
    QVERIFY(!Part(t, "frameButtons")->isHidden());
    QCOMPARE(t->DialogWidget()->height(), askingHeight);
    Click(Button(t, "buttonNo"));
    QVERIFY(!t->IsShowingDialog());
    // Close is the same button as No, but the box was not ticked, so closing a failure must not
    // switch the teleport off.
    QVERIFY(!t->IsDisabledLocally());
    // Without a dialog a failure shows nothing.
    t->TeleportationFailed("later");
    QVERIFY(!t->IsShowingDialog());
    // A request already waiting (sent without the dialog): Yes waits with
    // it and sends nothing more.
    t->TeleportNow();
    QCOMPARE(requests.size(), 2);
    t->ShowConfirmDialog();
    Click(Button(t, "buttonYes"));
    QCOMPARE(requests.size(), 2);
    QCOMPARE(Message(t)->text(), QString("Processing teleportation, please wait..."));
    QVERIFY(Part(t, "frameButtons")->isHidden());
}

void TestTeleport::noAndEscape()
{
    LocalCamera(float3(3, 0, 0));
    TeleportPtr t = Pad();
    t->destinationPos.Set(float3(9, 9, 9));
    t->ShowConfirmDialog();
    // A QPointer turns null when its widget is destroyed, so the check below is valid where a
    // plain pointer would dangle.
    QPointer<QWidget> widget = t->DialogWidget();
    Click(Button(t, "buttonNo"));
    QVERIFY(!t->IsShowingDialog());
    QVERIFY(widget.isNull());  // destroyed at once
    QCOMPARE(CameraAt().pos, float3(3, 0, 0));

    t->ShowConfirmDialog();
    KeyEvent other;
    other.eventType = KeyEvent::KeyPressed;
    other.keyCode = Qt::Key_A;
    f_->Fw()->Input()->DeliverKeyEvent(&other, false);
    // While the dialog is open other keys pass through unhandled, so the rest of the input still
    // receives them; Escape alone is taken here.
    QVERIFY(t->IsShowingDialog() && !other.handled);
    KeyEvent escape;
    escape.eventType = KeyEvent::KeyPressed;
    escape.keyCode = Qt::Key_Escape;
    f_->Fw()->Input()->DeliverKeyEvent(&escape, false);
    QVERIFY(!t->IsShowingDialog());
    QVERIFY(escape.handled);
    // Yes moves and closes.
    t->ShowConfirmDialog();
    Click(Button(t, "buttonYes"));
    QVERIFY(!t->IsShowingDialog());
    QCOMPARE(CameraAt().pos, float3(9, 9, 9));
}

void TestTeleport::dontAskAgain()
{
    LocalCamera(float3(3, 0, 0));
    TeleportPtr t = Pad();
    t->destinationPos.Set(float3(9, 9, 9));
    t->ShowConfirmDialog();
    auto* box = static_cast<QCheckBox*>(Part(t, "checkBoxAskAgain"));
    box->setChecked(true);
    // Ticking the box rules out Yes, so the only way on is No, which then disables the teleport on
    // this client.
    QVERIFY(!Button(t, "buttonYes")->isEnabled());
    box->setChecked(false);
    QVERIFY(Button(t, "buttonYes")->isEnabled());
    box->setChecked(true);
    Click(Button(t, "buttonNo"));
    QVERIFY(!t->IsShowingDialog());
    QVERIFY(t->IsDisabledLocally());
    // All three ways in must respect the local switch: the direct teleport, the one with
    // confirmation and the dialog itself. The camera staying at (3, 0, 0) shows that none moved
    // it.
    t->TeleportNow();
    t->TeleportNowWithConfirmation();
    t->ShowConfirmDialog();
    QVERIFY(!t->IsShowingDialog());
    QCOMPARE(CameraAt().pos, float3(3, 0, 0));
    t->EnableLocally();
    t->TeleportNow();
    QCOMPARE(CameraAt().pos, float3(9, 9, 9));
}

void TestTeleport::oneDialogAmongTwo()
{
    LocalCamera(float3::zero);
    TeleportPtr a = Pad(float3::zero, "A");
    TeleportPtr b = Pad(float3(1, 0, 0), "B");
    // ParentEntity() gives a plain pointer, so shared_from_this() is needed to obtain the owning
    // pointer that AddTeleport takes. This puts two teleports on one entity, which must share the
    // one dialog just as those on separate entities do.
    TeleportPtr sameEntity = AddTeleport(a->ParentEntity()->shared_from_this());
    a->ShowConfirmDialog();
    b->ShowConfirmDialog();
    sameEntity->ShowConfirmDialog();
    QVERIFY(a->IsShowingDialog());
    QVERIFY(!b->IsShowingDialog() && !sameEntity->IsShowingDialog());
    a->CloseConfirmDialog();
    b->ShowConfirmDialog();
    QVERIFY(b->IsShowingDialog());
    // The component going closes its dialog.
    QPointer<QWidget> widget = b->DialogWidget();
    // Both the entity's reference and the test's own are dropped before the check, since the
    // component lives on while either holds it.
    b->ParentEntity()->RemoveComponent(b);
    b.reset();
    QVERIFY(widget.isNull());
}

void TestTeleport::placementFollowsTheSceneRect()
{
    LocalCamera(float3::zero);
    TeleportPtr t = Pad();
    UiScene()->setSceneRect(QRectF(0, 0, 800, 600));
    t->ShowConfirmDialog();
    QGraphicsProxyWidget* proxy = t->DialogProxy();
    QVERIFY(proxy && proxy->scene() == UiScene() && proxy->isVisible());
    QCOMPARE(proxy->zValue(), 1000.0);
    const qreal w = t->DialogWidget()->width();
    QCOMPARE(w, 458.0);
    // Centred across and against the top: 400 - 229 = 171 for a dialog 458 wide.
    QCOMPARE(proxy->pos(), QPointF(400 - 0.5 * w, 0));
    UiScene()->setSceneRect(QRectF(10, 20, 1200, 700));
    // The left edge of the rect counts but its top does not: 10 + 600 - 229 = 381, and y stays 0
    // although the rect now begins at 20.
    QCOMPARE(proxy->pos(), QPointF(10 + 600 - 0.5 * w, 0));
    t->CloseConfirmDialog();
    // Closed: a later change moves nothing and nothing is left in the scene.
    for (QGraphicsItem* item : UiScene()->items())
        QVERIFY(item != static_cast<QGraphicsItem*>(proxy));
}

void TestTeleport::leftClickOnTheTrigger()
{
    // The camera at the origin looks along -z at the quad of the mesh.
    LocalCamera(float3::zero);
    // Placed so that the middle of the view meets the mesh, which ClickAtCentre depends on. Moving
    // the camera or the panel breaks the clicks below.
    EntityPtr panel = ComponentsFixture::Panel(scene_, float3(-0.5f, -0.5f, -5), "local://three.mesh", "Door");
    // The mesh loads asynchronously, and until its Ogre entity exists there is nothing for a ray
    // to hit.
    QTRY_VERIFY(panel->Component<EC_Mesh>()->OgreEntity());
    // The teleport's own entity has no mesh and stands 20 units aside, so only the referenced
    // trigger entity can take the click.
    TeleportPtr t = Pad(float3(20, 0, 0));
    t->triggerEntity.Set(EntityReference(QString("Door")));
    QCOMPARE(t->TriggerEntity(), panel.get());
    t->destinationPos.Set(float3(7, 0, 0));
    bool handled = false;
    // Not on: a click does nothing.
    ClickAtCentre(&handled);
    QVERIFY(!handled);
    QVERIFY(!t->IsShowingDialog());

    t->teleportOnLeftClick.Set(true);
    // A click beside the mesh does nothing.
    MoveMouse(5, 5);
    Mouse(MouseEvent::MousePressed, 5, 5, &handled);
    QVERIFY(!handled && !t->IsShowingDialog());
    // On the mesh: the dialog; a click while it is open is not taken.
    ClickAtCentre(&handled);
    QVERIFY(handled);
    QVERIFY(t->IsShowingDialog());
    ClickAtCentre(&handled);
    QVERIFY(!handled);
    t->CloseConfirmDialog();

    // An interface widget under the pointer: nothing.
    auto* cover = new QLabel("over the view");
    cover->resize(300, 300);
    QGraphicsProxyWidget* coverProxy = UiScene()->addWidget(cover);
    coverProxy->setPos(f_->t->Renderer()->WindowWidth() / 2 - 150, f_->t->Renderer()->WindowHeight() / 2 - 150);
    // Makes sure the label really covers the click point; otherwise the missing dialog would prove
    // nothing about widgets over the view.
    QVERIFY(f_->Fw()->Ui()->GraphicsView()->VisibleItemAtCoords(f_->t->Renderer()->WindowWidth() / 2,
                                                                f_->t->Renderer()->WindowHeight() / 2));
    ClickAtCentre(&handled);
    QVERIFY(!t->IsShowingDialog());
    // Deleting the proxy takes it out of the scene and deletes the label embedded in it. Left in
    // place, it would swallow the next click.
    delete coverProxy;

    // Without confirmation the click teleports at once.
    t->confirmTeleport.Set(false);
    ClickAtCentre(&handled);
    QVERIFY(handled);
    QCOMPARE(CameraAt().pos, float3(7, 0, 0));

    // Switched off again: disconnected.
    MoveCamera(float3::zero);
    t->teleportOnLeftClick.Set(false);
    ClickAtCentre(&handled);
    QCOMPARE(CameraAt().pos, float3::zero);
}

void TestTeleport::proximity_data()
{
    QTest::addColumn<float>("distance");
    QTest::addColumn<uint>("proximity");
    QTest::addColumn<bool>("inRange");
    // The range reaches up to, but not including, one unit more than the attribute: with 5, a
    // distance of 5.99 is inside and 6.0 is outside.
    QTest::newRow("5.99 of 5") << 5.99f << 5u << true;
    QTest::newRow("6.0 of 5") << 6.0f << 5u << false;
    QTest::newRow("0 of 0 (off)") << 0.f << 0u << false;
    // 4294967295 is the largest value of the 32-bit attribute, where adding one would wrap to 0. A
    // distance of 1e30 must still come out as beyond it.
    QTest::newRow("far of the largest") << 1e30f << 4294967295u << false;
}

void TestTeleport::proximity()
{
    QFETCH(float, distance);
    QFETCH(uint, proximity);
    QFETCH(bool, inRange);
    LocalCamera(float3(distance, 0, 0));
    TeleportPtr t = Pad();
    t->teleportProximity.Set(proximity);
    t->teleportOnProximity.Set(true);
    QCOMPARE(t->IsTriggeredWithProximity(), proximity != 0);
    // Frame times add up between checks: 0.4 s is too little, and the further 0.1 s reaches the
    // half second at which the distance is tested.
    t->OnUpdate(0.4f);
    QVERIFY(!t->IsShowingDialog());  // below half a second: no check
    t->OnUpdate(0.1f);
    QCOMPARE(t->IsShowingDialog(), inRange);
    // Through the host frame as well.
    t->CloseConfirmDialog();
    // Switching off and on makes the teleport forget that the user is already in range. Otherwise
    // the second part would show no dialog, since one stay triggers only once.
    t->teleportOnProximity.Set(false);
    t->teleportOnProximity.Set(true);
    f_->Fw()->Frame()->Updated(0.6f);
    QCOMPARE(t->IsShowingDialog(), inRange);
}

void TestTeleport::proximityWithConfirmation()
{
    LocalCamera(float3(3, 0, 0));
    TeleportPtr t = Pad();
    t->teleportOnProximity.Set(true);
    t->OnUpdate(0.5f);
    QVERIFY(t->IsShowingDialog());
    Click(Button(t, "buttonNo"));
    // Still in range: not again until the user has left and come back.
    t->OnUpdate(0.5f);
    QVERIFY(!t->IsShowingDialog());
    MoveCamera(float3(30, 0, 0));
    // The check while the user is away is what notices the leaving. Without this update the camera
    // would jump out and back unseen, and the next one would count as the same stay.
    t->OnUpdate(0.5f);
    MoveCamera(float3(3, 0, 0));
    t->OnUpdate(0.5f);
    QVERIFY(t->IsShowingDialog());
    t->CloseConfirmDialog();
    // Build mode put the teleport next to the user.
    MoveCamera(float3(30, 0, 0));
    t->OnUpdate(0.5f);
    MoveCamera(float3(3, 0, 0));
    // Marks the present stay as already dealt with, so the check that follows opens nothing
    // although the user has just come into range.
    t->IgnoreCurrentProximity();
    t->OnUpdate(0.5f);
    QVERIFY(!t->IsShowingDialog());
    // Switched off locally: no check at all.
    MoveCamera(float3(30, 0, 0));
    t->OnUpdate(0.5f);
    MoveCamera(float3(3, 0, 0));
    t->DisableLocally();
    t->OnUpdate(0.5f);
    QVERIFY(!t->IsShowingDialog());
}

void TestTeleport::proximityWithoutConfirmationOncePerEntry()
{
    // The destination lies inside the range: one teleport per entry, not
    // one every half second.
    LocalCamera(float3(3, 0, 0));
    TeleportPtr t = Pad();
    t->confirmTeleport.Set(false);
    // The destination is 1 unit from the pad, so the user is still in range after arriving.
    t->destinationPos.Set(float3(1, 0, 0));
    t->teleportOnProximity.Set(true);
    QSignalSpy moves(camera_->Component<EC_Placeable>().get(), &IComponent::AttributeChanged);
    t->OnUpdate(0.5f);
    QCOMPARE(CameraAt().pos, float3(1, 0, 0));
    QCOMPARE(moves.size(), 1);
    t->OnUpdate(0.5f);
    t->OnUpdate(0.5f);
    // Two more checks passed with the user in range and no further write; the count is on the
    // camera's transform, since a repeated move to the same place would not show in the position.
    QCOMPARE(moves.size(), 1);
    MoveCamera(float3(30, 0, 0));
    t->OnUpdate(0.5f);
    // Returns at 2 rather than 1, so that ending up at (1, 0, 0) shows a new teleport and not just
    // the place the camera was put.
    MoveCamera(float3(2, 0, 0));
    t->OnUpdate(0.5f);
    QCOMPARE(CameraAt().pos, float3(1, 0, 0));
    QVERIFY(!t->IsShowingDialog());
}

QTEST_MAIN(TestTeleport)
#include "TestTeleport.moc"
