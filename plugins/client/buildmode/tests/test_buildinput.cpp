// Build mode's mouse and keys through the host's input (real Qt key, mouse
// and wheel events sent to the 3D view), the build panel's tucking away and
// the storage panel's moves;
// windowless render system, offscreen widgets, the asset library's index on
// a loopback HTTP server.
#include "HttpTestServer.h"
#include "RenderTestSupport.h"
#include "TestSupport.h"
#include "TravikBlockPlacer.h"
#include "TravikBuildContextWidget.h"
#include "TravikBuildEditor.h"
#include "TravikBuildWidget.h"
#include "ui_TravikBuildWidget.h"

#include "ConfigAPI.h"
#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_OrvaniteAvatar.h"
#include "EC_Placeable.h"
#include "EC_TransformGizmo.h"
#include "Entity.h"
#include "IComponentFactory.h"
#include "InputAPI.h"
#include "OrvaniteAssetLibrary.h"
#include "OrvaniteConstants.h"
#include "OrvaniteStorage.h"
#include "OrvaniteUser.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TravikStorageWidget.h"
#include "TransformEditor.h"
#include "TravikNotificationWidget.h"
#include "TravikNotifications.h"
#include "TravikTaskbar.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UiProxyWidget.h"
#include "UndoManager.h"

#include <QAction>
#include <QGraphicsScene>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include <memory>

// Drives build mode with synthetic mouse, wheel and key events sent to the graphics view, then
// checks the editor's selection, the placer's state and the scene's entities. The asset library is
// loaded once from a loopback server and shared, while init() and cleanup() give each test its own
// scene, camera, user, taskbar and editor. The events are delivered synchronously, so most checks
// follow at once; only meshes and panel animations need waiting for. init() parks the build panel
// far off the view, and a test that needs it brings it back itself.
Q_DECLARE_METATYPE(EntityList)

class TestBuildInput : public QObject
{
    Q_OBJECT

    QTemporaryDir files_;
    LoopbackHttpServer http_;
    ScenePtr scene_;
    EntityPtr camera_;
    // Loaded once in initTestCase() and lent to each test's editor as a raw pointer, so it must
    // outlive them.
    std::unique_ptr<OrvaniteAssetLibrary> library_;
    std::unique_ptr<OrvaniteUser> user_;
    std::unique_ptr<TravikTaskbar> taskbar_;
    std::unique_ptr<TravikBuildEditor> editor_;
    // The text of each question the editor has asked in this test. The asker set in init() answers
    // Yes at once, so no dialog blocks the run.
    QStringList asked_;
    // Counts up for each test, so that the scenes are named Input1, Input2 and so on and no name
    // is used twice.
    int scenes_ = 0;

    Framework* Fw() const { return Framework::instance; }
    // Asked of the editor anew each time, because editor_ is replaced between tests and once
    // within a test.
    TravikBuildWidget* Panel() const { return editor_->BuildWidget(); }
    TravikBlockPlacer* Placer() const { return editor_->BlockPlacer(); }
    QWidget* View() const { return Fw()->Ui()->GraphicsView(); }
    QWidget* Viewport() const { return Fw()->Ui()->GraphicsView()->viewport(); }
    // The camera sits on the z axis, so the ray through this point runs along that axis and meets
    // a block placed at the origin.
    QPoint Centre() const { return QPoint(Fw()->Renderer()->WindowWidth() / 2, Fw()->Renderer()->WindowHeight() / 2); }

    /// A unit cube at the position; waits for its mesh.
    EntityPtr Block(const float3& pos, const QString& extra = QString())
    {
        QStringList types{EC_Placeable::TypeNameStatic(), EC_Mesh::TypeNameStatic(), EC_Name::TypeNameStatic()};
        if (!extra.isEmpty())
            types << extra;
        EntityPtr e = scene_->CreateEntity(0, types);
        e->Component<EC_Placeable>()->transform.Set(Transform(pos, float3(), float3(1, 1, 1)));
        auto mesh = e->Component<EC_Mesh>();
        mesh->meshRef.Set(AssetReference("files:box.mesh"));
        // Callers click the block as soon as this returns, so its mesh has to be there. A timeout
        // only warns, because QVERIFY returns without a value and cannot be used in a function
        // that returns one.
        if (!QTest::qWaitFor([&]() { return mesh->HasMesh(); }, 10000))
            qWarning("the box did not load");
        return e;
    }
    // Goes to the view itself, while mouse and wheel events go to its viewport. With repeat set
    // the event is marked as auto-repeat, as Qt does for a key held down.
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, QEvent::Type type = QEvent::KeyPress,
             bool repeat = false)
    {
        QKeyEvent e(type, key, mods, QString(), repeat);
        QCoreApplication::sendEvent(View(), &e);
    }
    void Press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        Key(key, mods);
        Key(key, mods, QEvent::KeyRelease);
    }
    /// A left click at the point of the view (its centre by default).
    void Click(Qt::KeyboardModifiers mods = Qt::NoModifier, bool doubleClick = false, QPoint p = QPoint())
    {
        // QPoint::isNull() is true for (0, 0), so the view's top left corner cannot be clicked
        // with this helper: it means the centre.
        if (p.isNull())
            p = Centre();
        QMouseEvent press(QEvent::MouseButtonPress, p, Viewport()->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(Viewport(), &press);
        // The left button is named as the one that changed, but the held buttons are already
        // empty, as in a real release.
        QMouseEvent release(QEvent::MouseButtonRelease, p, Viewport()->mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                            mods);
        QCoreApplication::sendEvent(Viewport(), &release);
        if (!doubleClick)
            return;
        // Follows Qt's own order for a double click: press, release, double click, release. The
        // second press arrives as MouseButtonDblClick, not as another MouseButtonPress.
        QMouseEvent dbl(QEvent::MouseButtonDblClick, p, Viewport()->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                        mods);
        QCoreApplication::sendEvent(Viewport(), &dbl);
        QCoreApplication::sendEvent(Viewport(), &release);
    }
    void Wheel(int delta, Qt::KeyboardModifiers mods = Qt::NoModifier, int heldKey = 0)
    {
        // The key is down while the wheel turns and released afterwards. The modifiers travel only
        // in the wheel event, not in the two key events.
        if (heldKey)
            Key(heldKey);
        const QPointF p = Centre();
        // Only the angle delta is filled in; 120 is one notch of an ordinary mouse wheel.
        QWheelEvent e(p, Viewport()->mapToGlobal(p.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(Viewport(), &e);
        if (heldKey)
            Key(heldKey, Qt::NoModifier, QEvent::KeyRelease);
    }
    void MouseTo(int x)
    {
        // The height is fixed, since the tucking tests depend only on how far the mouse is from
        // the panel sideways.
        const QPoint p(x, 100);
        QMouseEvent move(QEvent::MouseMove, p, Viewport()->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Viewport(), &move);
    }
    void SetPlacerMode(TravikBlockPlacer::PlacerMode mode)
    {
        Placer()->SetBlockPlacerMode(mode);
        // A failing QCOMPARE leaves only this helper: the failure is recorded, but the calling
        // test runs on.
        QCOMPARE(Placer()->placerMode, mode);
    }
    Transform PlacerTransform() const { return Placer()->placerPlaceable.lock()->transform.Get(); }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<EntityList>("EntityList");
        QVERIFY(Fw()->Renderer());
        SceneAPI* scenes = Fw()->Scene();
        // Registering is skipped if the type is already known. Block() needs it, as it creates the
        // avatar component by its type name.
        if (!scenes->IsComponentTypeRegistered(EC_OrvaniteAvatar::TypeNameStatic()))
            scenes->RegisterComponentFactory(boost::make_shared<GenericComponentFactory<EC_OrvaniteAvatar>>());
        // The same box data is used for the tests' own blocks, from the files storage, and for
        // both library shapes, from the HTTP server.
        const QByteArray box = RenderTest::MakeBox(files_.filePath("box.mesh"));
        QVERIFY(Fw()->Asset()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files"));
        QVERIFY(http_.Start());
        // The key takes the origin without the final slash, so the last character of Url("/") is
        // cut off. It must be written before the library is asked to update.
        Fw()->Config()->Write(Orvanite::cServicesConfigFile, Orvanite::cServicesConfigSection,
                              Orvanite::cStaticStoreOriginKey, http_.Url("/").chopped(1));
        http_.Serve("/asset-library/cube.mesh", box);
        http_.Serve("/asset-library/wedge.mesh", box);
        // The order of the entries matters to shapeAndMaterialShortcuts(): Wedge is the first
        // shape and Cube the second, Red the first material and Blue the second.
        http_.Serve("/asset-library/orvanite-library.json",
                    R"({"meshes": [{"name": "Wedge", "assetRef": "wedge.mesh", "tags": ["Building Block"]},
                                   {"name": "Cube", "assetRef": "cube.mesh", "tags": ["Building Block"]}],
                        "materials": [{"name": "Red", "assetRef": "red.material"},
                                      {"name": "Blue", "assetRef": "blue.material"}]})");
        library_.reset(new OrvaniteAssetLibrary(Fw()));
        library_->UpdateLibrary();
        // The index comes over HTTP, so frames are pumped until it has been read. If this fails,
        // none of the tests are run.
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return library_->HasAssets(); }, 20000));
    }

    // The editors that borrowed the library are gone by now, as cleanup() has run after each test.
    void cleanupTestCase() { library_.reset(); }

    void init()
    {
        {
            // Drops the stored build mode settings, so that a test does not start from what the
            // one before saved. The inner block matters: QSettings writes its changes out at the
            // latest when it is destroyed, which is before the editor is made.
            QSettings file(Fw()->Config()->FilePath("halvorsoft"), QSettings::IniFormat);
            file.remove("build mode");
        }
        scene_ = Fw()->Scene()->CreateScene(QString("Input%1").arg(++scenes_), true, true);
        camera_ = scene_->CreateLocalEntity({EC_Placeable::TypeNameStatic(), EC_Camera::TypeNameStatic()});
        // Ten units back on the z axis. Blocks with a larger z are nearer to the camera, which the
        // picking tests rely on.
        camera_->Component<EC_Placeable>()->transform.Set(Transform(float3(0, 0, 10), float3(), float3(1, 1, 1)));
        Fw()->Renderer()->SetMainCamera(camera_->Component<EC_Camera>().get());
        user_.reset(new OrvaniteUser());
        taskbar_.reset(new TravikTaskbar(Fw(), nullptr));
        // The editor is given bare pointers to the user and, below, to the library, so both have
        // to live longer than it does.
        editor_.reset(new TravikBuildEditor(Fw(), nullptr, user_.get(), nullptr, nullptr));
        editor_->SetAssetLibrary(library_.get());
        asked_.clear();
        // Records the question and agrees to it, so a confirmed deletion goes through within the
        // key press that asked for it.
        editor_->SetAsker([this](const QString& text, const QString&) {
            asked_ << text;
            return QMessageBox::Yes;
        });
        user_->SetClientConnectionId(7);
        user_->SetPermissionLevel(Orvanite::PermissionLevel(1), false);
        // The toggle action is checked right after this call, and has to exist before it can be
        // made visible.
        editor_->UpdateTaskbarEntry(taskbar_.get());
        QVERIFY(editor_->ToggleAction());
        editor_->ToggleAction()->setVisible(true);
        editor_->ShowBuildWidget(true);
        QVERIFY(Panel());
        QVERIFY(Placer());
        // Every test starts on the blocks page; those about other pages switch by themselves.
        QCOMPARE(int(Panel()->Mode()), int(TravikBuildWidget::BlocksMode));
        // The placer's block shows the library's cube.
        QVERIFY(PumpFramesUntil(Fw(), [this]() {
            auto mesh = Placer()->placerMesh.lock();
            return Placer()->meshAsset && mesh && mesh->HasMesh();
        }, 20000));
        // Nothing of the interface under the mouse, no Qt focus.
        Panel()->Animations()->Stop();
        // The slide is stopped before the panel is moved, as a running one could set the position
        // again. At x = -5000 the panel cannot take the clicks aimed at the middle of the view.
        Panel()->setPos(-5000, 0);
        if (QGraphicsScene* ui = Fw()->Ui()->GraphicsScene())
            ui->setFocusItem(nullptr);
    }

    void cleanup()
    {
        // The editor goes first, since it was given the taskbar and a pointer to the user.
        editor_.reset();
        taskbar_.reset();
        user_.reset();
        // The renderer lets go of the camera before its entity and scene are taken down.
        Fw()->Renderer()->SetMainCamera(nullptr);
        camera_.reset();
        // The scene is removed by name, so scene_ is still needed here and is released only
        // afterwards.
        Fw()->Scene()->RemoveScene(scene_->Name());
        scene_.reset();
        // Carries out pending deleteLater() calls now, so that objects of this test do not linger
        // into the next one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Mouse

    void clickSelectsAndToggles()
    {
        EntityPtr block = Block(float3(0, 0, 0));
        SetPlacerMode(TravikBlockPlacer::EditBlock);
        Click();
        QCOMPARE(editor_->Selection(), EntityList{block});
        // The same click on a block that is already selected takes it out again, leaving the
        // selection empty for the Ctrl clicks.
        Click();
        QCOMPARE(editor_->SelectionCount(), 0);
        Click(Qt::ControlModifier);
        QCOMPARE(editor_->Selection(), EntityList{block});
        Click(Qt::ControlModifier);
        QCOMPARE(editor_->SelectionCount(), 0);
        // On another page the click picks too.
        Panel()->SetMode(TravikBuildWidget::EnvironmentMode);
        // The selection is empty at this point, so finding the block in it shows that this click
        // picked it.
        Click();
        QCOMPARE(editor_->Selection(), EntityList{block});
    }

    // Clicks on the interface make no block in the Create mode: the
    // notification's close button, a window's title bar and its close
    // button (outside the window's shape), each pressed and released through
    // the view.
    void clicksOnTheInterfaceMakeNoBlocks()
    {
        SetPlacerMode(TravikBlockPlacer::CreateBlock);
        // The first click, on the open view, must make one block. It proves that clicks do create
        // here, so the unchanged counts below mean something.
        const int before = scene_->NumEntities();
        Click();
        QCOMPARE(scene_->NumEntities(), before + 1);

        TravikNotifications notifications(Fw());
        TravikNotificationWidget* notification = notifications.ShowNotification("Welcome");
        QVERIFY(notification);
        // The notification slides in, and the button's place is read next; a position taken during
        // the slide would be out of date when the click lands.
        QTRY_VERIFY(notification->isVisible() && !notification->Animations()->IsRunning());
        QPushButton* close = notification->widget()->findChild<QPushButton*>("buttonClose");
        QVERIFY(close && close->isVisible());
        Click(Qt::NoModifier, false,
              notification->mapToScene(QPointF(close->mapTo(notification->widget(), close->rect().center()))).toPoint());
        QCOMPARE(scene_->NumEntities(), before + 1);
        // Either outcome counts as closed: taken off the list, or still listed but hidden.
        QTRY_VERIFY(notifications.Notifications().isEmpty() || !notification->isVisible());

        QWidget* content = new QWidget;
        content->resize(300, 200);
        UiProxyWidget* window = Fw()->Ui()->AddWidgetToScene(content);
        window->setPos(Centre() - QPoint(150, 100));
        window->show();
        const QRectF frame = window->windowFrameGeometry();
        // The title bar's height is the gap between the top of the frame and the top of the
        // content. With a frame at 170 and content at 200 it is 30, so the clicks below land at y
        // = 185, and the second one 15 in from the right edge.
        const qreal bar = window->geometry().top() - frame.top();
        // Without a real title bar both points would fall on or beside the content and the clicks
        // would test something else.
        QVERIFY(bar > 4);
        for (const QPointF& at : {QPointF(frame.center().x(), frame.top() + bar / 2),
                                  QPointF(frame.right() - bar / 2, frame.top() + bar / 2)})
        {
            Click(Qt::NoModifier, false, at.toPoint());
            QCOMPARE(scene_->NumEntities(), before + 1);
        }
        // Deleting the proxy deletes the embedded content widget with it.
        delete window;
    }

    void gizmoAndAvatarsAreNotPicked()
    {
        EntityPtr block = Block(float3(0, 0, 0));
        // At z = 3 the avatar stands between the camera and the block, so the ray meets it first.
        // The click must still select the block behind.
        EntityPtr avatar = Block(float3(0, 0, 3), EC_OrvaniteAvatar::TypeNameStatic());
        SetPlacerMode(TravikBlockPlacer::EditBlock);
        Click();
        QCOMPARE(editor_->Selection(), EntityList{block});
        // Clears the selection, so that the count of 0 below can only mean that the next click
        // picked nothing.
        Click();
        // A gizmo on the ray has the click.
        EntityPtr gizmo = Block(float3(0, 0, -3), EC_TransformGizmo::TypeNameStatic());
        // The gizmo is at z = -3, behind the block as the camera sees it, and yet the click does
        // not reach the block.
        Click();
        QCOMPARE(editor_->SelectionCount(), 0);
        Q_UNUSED(avatar);
        Q_UNUSED(gizmo);
    }

    // The gizmo follows the selection whatever moves it but the gizmo's own
    // drag (an undo or redo, another user, the reset key): it never stays
    // where the block was.
    void gizmoFollowsTheSelection()
    {
        EntityPtr block = Block(float3(0, 0, 0));
        SetPlacerMode(TravikBlockPlacer::EditBlock);
        Click();
        QCOMPARE(editor_->Selection(), EntityList{block});
        std::shared_ptr<TransformEditor> gizmo = editor_->GizmoEditor();
        QVERIFY(gizmo && gizmo->IsGizmoVisible());
        // The block was selected at the origin, so that is where the gizmo has to start.
        QVERIFY2(gizmo->Pivot().Equals(float3::zero, 1e-3f), qPrintable(gizmo->Pivot().ToString()));
        // Moved by a change from elsewhere (as an undo or another client
        // makes it).
        auto placeable = block->Component<EC_Placeable>();
        // The transform is set on the component directly, not through the gizmo or the editor. No
        // frame is processed before the next check, so the gizmo has to follow within the change
        // itself.
        placeable->transform.Set(Transform(float3(2, 1, 0), float3(), float3(1, 1, 1)), AttributeChange::Default);
        QVERIFY2(gizmo->Pivot().Equals(float3(2, 1, 0), 1e-3f), qPrintable(gizmo->Pivot().ToString()));
        // The reset key puts the block back where it was chosen; the gizmo
        // goes along.
        Press(Qt::Key_R, Qt::ControlModifier);
        QVERIFY(placeable->WorldPosition().Equals(float3::zero, 1e-4f));
        QVERIFY2(gizmo->Pivot().Equals(float3::zero, 1e-3f), qPrintable(gizmo->Pivot().ToString()));
        // A block that is not selected moves the gizmo not.
        EntityPtr other = Block(float3(0, 3, 0));
        // Moves the unselected block from y = 3 to y = 4; the pivot must stay at the origin with
        // the selected one.
        other->Component<EC_Placeable>()->transform.Set(Transform(float3(0, 4, 0), float3(), float3(1, 1, 1)),
                                                        AttributeChange::Default);
        QVERIFY(gizmo->Pivot().Equals(float3::zero, 1e-3f));
    }

    void doubleClickCreatesOneBlock()
    {
        const int before = scene_->NumEntities();
        Click(Qt::NoModifier, true);
        // The helper sends both a press and a double click event. If each made a block, the count
        // would rise by 2.
        QCOMPARE(scene_->NumEntities(), before + 1);
        // One block also has to mean one step on the undo stack.
        QCOMPARE(editor_->Undos()->Count(), 1);
    }

    void wheel_data()
    {
        QTest::addColumn<bool>("edit");
        QTest::addColumn<int>("delta");
        // Modifiers travel as plain integers and are turned back into Qt::KeyboardModifiers in
        // wheel().
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("heldKey");
        QTest::addColumn<float3>("rot");
        QTest::addColumn<float3>("scale");
        QTest::addColumn<float>("distance");
        const int shift = int(Qt::ShiftModifier), ctrl = int(Qt::ControlModifier), alt = int(Qt::AltModifier);
        // Turning takes a tenth of the delta in degrees: 120 gives 12, and the next row's -120
        // gives -12 on both of its axes.
        QTest::newRow("Q+Shift turns x") << true << 120 << shift << int(Qt::Key_Q) << float3(12, 0, 0) << float3::one
                                         << 40.f;
        QTest::newRow("Q+Ctrl+Alt turn y, z") << true << -120 << (ctrl | alt) << int(Qt::Key_Q) << float3(0, -12, -12)
                                              << float3::one << 40.f;
        // The held key without a modifier names no axis: nothing turns, and the block is not
        // scaled either.
        QTest::newRow("Q alone turns nothing") << true << 120 << 0 << int(Qt::Key_Q) << float3::zero << float3::one
                                               << 40.f;
        // Scaling adds a thousandth of the delta: 1 + 120 * 0.001 = 1.12. With edit false the
        // placer's own block is the target.
        QTest::newRow("scale all, placer") << false << 120 << 0 << 0 << float3::zero << float3(1.12f, 1.12f, 1.12f)
                                           << 40.f;
        QTest::newRow("Alt scales z") << true << 120 << alt << 0 << float3::zero << float3(1, 1, 1.12f) << 40.f;
        // By the same sum this delta would give 1 - 100 = -99, so the scale has to stop at the
        // smallest value, 0.01.
        QTest::newRow("floor") << true << -100000 << 0 << 0 << float3::zero << float3(0.01f, 0.01f, 0.01f) << 40.f;
        // One notch with this key held adds 1 to the distance, 40 to 41, and leaves turn and scale
        // alone.
        QTest::newRow("Z moves the distance by one") << false << 120 << 0 << int(Qt::Key_Z) << float3::zero
                                                     << float3::one << 41.f;
    }
    void wheel()
    {
        QFETCH(bool, edit);
        QFETCH(int, delta);
        QFETCH(int, modifiers);
        QFETCH(int, heldKey);
        QFETCH(float3, rot);
        QFETCH(float3, scale);
        QFETCH(float, distance);
        Placer()->SetMaxBlockDistance(40.f);
        EntityPtr block = Block(float3(0, 0, 0));
        // The placer's own block is the target unless the row is about editing, where it becomes
        // the selected block.
        boost::shared_ptr<EC_Placeable> target = Placer()->placerPlaceable.lock();
        if (edit)
        {
            SetPlacerMode(TravikBlockPlacer::EditBlock);
            editor_->SetSelection(block);
            target = block->Component<EC_Placeable>();
        }
        // The position is kept; turn and scale are set to neutral so that the row's values can be
        // compared as they are, not as differences.
        Transform start = target->transform.Get();
        start.rot = float3::zero;
        start.scale = float3::one;
        target->transform.Set(start, AttributeChange::Default);
        Wheel(delta, Qt::KeyboardModifiers(modifiers), heldKey);
        const Transform t = target->transform.Get();
        QVERIFY2(t.rot.Equals(rot, 1e-4f), qPrintable(QString("%1 %2 %3").arg(t.rot.x).arg(t.rot.y).arg(t.rot.z)));
        QVERIFY2(t.scale.Equals(scale, 1e-4f),
                 qPrintable(QString("%1 %2 %3").arg(t.scale.x).arg(t.scale.y).arg(t.scale.z)));
        QCOMPARE(Placer()->maxBlockDistance, distance);
        // The wheel works only on the blocks page.
        Panel()->SetMode(TravikBuildWidget::LightsMode);
        // Selected again after the page change, so an edit row still has a block the wheel could
        // act on.
        if (edit)
            editor_->SetSelection(block);
        Wheel(delta, Qt::KeyboardModifiers(modifiers), heldKey);
        // Compared exactly with the transform from before: on this page the same wheel event must
        // change nothing at all.
        QVERIFY(target->transform.Get() == t);
    }

    // Keys

    void sectionCyclesThePlacerModes()
    {
        EntityPtr block = Block(float3(0, 0, 0));
        // Four presses walk through all the modes from 0 and wrap round: 1, 2, 3, then 0 again.
        for (int expected : {1, 2, 3, 0})
        {
            // A block is selected before each press, as every mode change is expected to drop the
            // selection.
            editor_->SetSelection(block);
            Press(Qt::Key_section);
            QCOMPARE(int(Placer()->placerMode), expected);
            QCOMPARE(editor_->SelectionCount(), 0);
        }
        // A held key repeats: the mode moves once.
        Key(Qt::Key_section);
        // The loop ended in mode 0. Acting on the repeats as well would end in mode 3, not 1.
        Key(Qt::Key_section, Qt::NoModifier, QEvent::KeyPress, true);
        Key(Qt::Key_section, Qt::NoModifier, QEvent::KeyPress, true);
        Key(Qt::Key_section, Qt::NoModifier, QEvent::KeyRelease);
        QCOMPARE(int(Placer()->placerMode), 1);
    }

    void tabDeleteAndDistanceKeys()
    {
        EntityPtr block = Block(float3(0, 0, 0));
        Press(Qt::Key_Tab);
        QCOMPARE(int(Placer()->placementMode), int(TravikBlockPlacer::FreePlacement));
        Press(Qt::Key_Tab);
        QCOMPARE(int(Placer()->placementMode), int(TravikBlockPlacer::SnapPlacement));
        // Delete outside the edit mode does nothing.
        editor_->SetSelection(block);
        // The placer is not in its edit mode yet, so neither a question nor a deletion may follow.
        Press(Qt::Key_Delete);
        QVERIFY(asked_.isEmpty());
        QVERIFY(scene_->EntityById(block->Id()));
        Placer()->SetMaxBlockDistance(40.f);
        Press(Qt::Key_PageUp);
        // Unlike the mode key, this one does act on repeats: 40, then 41 from the press and 42
        // from the repeat.
        Key(Qt::Key_PageUp, Qt::NoModifier, QEvent::KeyPress, true);
        QCOMPARE(Placer()->maxBlockDistance, 42.f);
        Press(Qt::Key_PageDown);
        QCOMPARE(Placer()->maxBlockDistance, 41.f);
        // In the edit mode Tab does nothing and Delete asks once.
        SetPlacerMode(TravikBlockPlacer::EditBlock);
        editor_->SetSelection(block);
        Press(Qt::Key_Tab);
        QCOMPARE(int(Placer()->placementMode), int(TravikBlockPlacer::SnapPlacement));
        Key(Qt::Key_Delete);
        // The repeat must not lead to a second question; one press asks once, and the recorded
        // answer of Yes deletes the block.
        Key(Qt::Key_Delete, Qt::NoModifier, QEvent::KeyPress, true);
        Key(Qt::Key_Delete, Qt::NoModifier, QEvent::KeyRelease);
        QCOMPARE(asked_.size(), 1);
        QVERIFY(!scene_->EntityById(block->Id()));
    }

    // Using the panel gives it the keyboard; a click in the 3D view takes it
    // back, also when build mode acts on the click: after the panel's "Edit"
    // button, a click that selects a block, then Delete deletes it, Ctrl+Z
    // brings it back, Page Up moves the distance and Ctrl+B closes build mode.
    void keysAfterThePanelIsUsed()
    {
        EntityPtr block = Block(float3(0, 0, 0));
        const int blocks = scene_->NumEntities();
        // The panel beside the block in the middle of the view.
        TravikBuildWidget* panel = Panel();
        // The panel's left edge is 20 pixels right of the centre, so a click in the middle still
        // reaches the block while the panel's button can be clicked too.
        panel->setPos(Centre().x() + 20, 0);
        panel->setOpacity(panel->ShowOpacity());
        QGraphicsScene* ui = Fw()->Ui()->GraphicsScene();
        QEvent activate(QEvent::WindowActivate);
        // The scene is activated by hand, since a QGraphicsScene gives its items input focus only
        // while it is active.
        QCoreApplication::sendEvent(ui, &activate);
        QPushButton* edit = panel->widget()->findChild<QPushButton*>("blockEditButton");
        QVERIFY(edit && edit->isVisible());
        Click(Qt::NoModifier, false,
              panel->mapToScene(QPointF(edit->mapTo(panel->widget(), edit->rect().center()))).toPoint());
        QCOMPARE(int(Placer()->placerMode), int(TravikBlockPlacer::EditBlock));
        // The cast is there because QCOMPARE needs both sides to be of the same type.
        QCOMPARE(ui->focusItem(), static_cast<QGraphicsItem*>(panel));

        Click();
        QCOMPARE(editor_->Selection(), EntityList{block});
        // No item may hold the focus any more, otherwise the keys sent next would go to the panel
        // and not to build mode.
        QVERIFY(!ui->focusItem());
        Press(Qt::Key_Delete);
        QCOMPARE(asked_.size(), 1);
        QVERIFY(!scene_->EntityById(block->Id()));
        Press(Qt::Key_Z, Qt::ControlModifier);
        // The count taken before the deletion is reached again, so the undo has brought one entity
        // back.
        QCOMPARE(scene_->NumEntities(), blocks);
        Placer()->SetMaxBlockDistance(40.f);
        Press(Qt::Key_PageUp);
        QCOMPARE(Placer()->maxBlockDistance, 41.f);
        Press(Qt::Key_B, Qt::ControlModifier);
        QVERIFY(!editor_->ToggleAction()->isChecked());
        // The panel may be gone altogether or only hidden; both count as closed.
        QVERIFY(!Panel() || !Panel()->isVisible());
    }

    void shapeAndMaterialShortcuts()
    {
        OrvaniteAsset* before = Placer()->meshAsset;
        QVERIFY(before);
        // The library has only two shapes, so the third shortcut finds none and the current shape
        // stays.
        Press(Qt::Key_3);
        QCOMPARE(Placer()->meshAsset, before);
        // The keys count from 1 in the order of the served index: 1 is Wedge, 2 is Cube.
        Press(Qt::Key_1);
        QCOMPARE(Placer()->meshAsset->name, QString("Wedge"));
        Press(Qt::Key_2);
        QCOMPARE(Placer()->meshAsset->name, QString("Cube"));
        // With Ctrl the same key chooses a material: the second entry, Blue, goes to the first
        // material slot.
        Press(Qt::Key_2, Qt::ControlModifier);
        QVERIFY(!Placer()->materials.isEmpty());
        QVERIFY(Placer()->materials[0].asset);
        QCOMPARE(Placer()->materials[0].asset->name, QString("Blue"));
    }

    void resetAndUndo()
    {
        // The placer's block loses its turn and scale.
        auto placeable = Placer()->placerPlaceable.lock();
        // Keeps the position and spoils only turn and scale, the two things the reset is checked
        // for here.
        placeable->transform.Set(Transform(placeable->transform.Get().pos, float3(30, 0, 0), float3(2, 2, 2)),
                                 AttributeChange::Default);
        Press(Qt::Key_R, Qt::ControlModifier);
        QVERIFY(placeable->transform.Get().rot.Equals(float3::zero, 1e-3f));
        QVERIFY(placeable->transform.Get().scale.Equals(float3::one, 1e-3f));
        // In the edit mode the active entity goes back where it was.
        EntityPtr block = Block(float3(0, 0, 0));
        SetPlacerMode(TravikBlockPlacer::EditBlock);
        editor_->SetSelection(block);
        // Moved after it was selected, so the place to go back to is the origin, where it was when
        // chosen.
        block->Component<EC_Placeable>()->SetPosition(float3(7, 0, 0));
        Press(Qt::Key_R, Qt::ControlModifier);
        QVERIFY(block->Component<EC_Placeable>()->WorldPosition().Equals(float3::zero, 1e-4f));
        // Ctrl+Z undoes on any page.
        SetPlacerMode(TravikBlockPlacer::CreateBlock);
        const int entities = scene_->NumEntities();
        Click();
        QCOMPARE(scene_->NumEntities(), entities + 1);
        // The block was made on the blocks page; the undo must work although another page is
        // showing.
        Panel()->SetMode(TravikBuildWidget::EnvironmentMode);
        Press(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(scene_->NumEntities(), entities);
    }

    void toggleKeyActsOnceAndFollowsTheBinding()
    {
        Key(Qt::Key_B, Qt::ControlModifier);
        // Were the repeat acted on, build mode would be open again after this and the next check
        // would fail.
        Key(Qt::Key_B, Qt::ControlModifier, QEvent::KeyPress, true);
        Key(Qt::Key_B, Qt::ControlModifier, QEvent::KeyRelease);
        QVERIFY(!editor_->IsOpen());
        QVERIFY(!editor_->ToggleAction()->isChecked());
        // A binding of the user's own counts at once; the old one no longer.
        Fw()->Input()->SetKeyBinding("Travik.ToggleBuildMode", QKeySequence(Qt::CTRL + Qt::Key_M));
        // The old keys must leave build mode closed, which the new ones then open.
        Press(Qt::Key_B, Qt::ControlModifier);
        QVERIFY(!editor_->IsOpen());
        Press(Qt::Key_M, Qt::ControlModifier);
        QVERIFY(editor_->IsOpen());
        // The binding lives in the framework's input, which outlasts this test, so the usual keys
        // are put back for the tests after it.
        Fw()->Input()->SetKeyBinding("Travik.ToggleBuildMode", QKeySequence(Qt::CTRL + Qt::Key_B));
    }

    // Tucking away

    void tucking_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("tucked");
        // The two rows stand on either side of the limit of 70 pixels from the panel's right edge.
        QTest::newRow("69 right of the panel") << 69 << false;
        QTest::newRow("71 right of the panel") << 71 << true;
    }
    void tucking()
    {
        QFETCH(int, offset);
        QFETCH(bool, tucked);
        TravikBuildWidget* panel = Panel();
        TravikAnimationEngine* engine = panel->Animations();
        panel->setPos(0, 0);
        // Starts in full view at the left edge, the state the panel must return to at the end.
        panel->setOpacity(panel->ShowOpacity());
        const qreal width = panel->size().width();
        MouseTo(int(width) + offset);
        QTRY_VERIFY(!engine->IsRunning());
        // Tucked away, 150 pixels stay in view: a panel 400 wide ends at x = -250.
        QCOMPARE(panel->pos().x(), tucked ? 150 - width : 0.0);
        QCOMPARE(panel->opacity(), tucked ? 0.5 : panel->ShowOpacity());
        // Back when the mouse comes near.
        MouseTo(10);
        QTRY_VERIFY(!engine->IsRunning());
        // The mouse at x = 10 is over the strip left in view, and the panel slides all the way
        // back.
        QCOMPARE(panel->pos().x(), 0.0);
        QCOMPARE(panel->opacity(), panel->ShowOpacity());
    }

    // Build mode left alone draws its interface no more: the blocks page
    // shown, the placer following the still mouse over a block every frame,
    // in each placer mode and with the panel tucked away or pinned in view.
    void idleFramesRepaintNothing_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("pinned");
        QTest::newRow("create, tucked") << int(TravikBlockPlacer::CreateBlock) << false;
        QTest::newRow("create, pinned") << int(TravikBlockPlacer::CreateBlock) << true;
        QTest::newRow("clone, pinned") << int(TravikBlockPlacer::CloneBlock) << true;
        QTest::newRow("edit, pinned") << int(TravikBlockPlacer::EditBlock) << true;
        QTest::newRow("remove, pinned") << int(TravikBlockPlacer::RemoveBlock) << true;
    }
    void idleFramesRepaintNothing()
    {
        QFETCH(int, mode);
        QFETCH(bool, pinned);
        // The ground: a block wide enough to be under the mouse near the
        // view's right edge, clear of the panel.
        EntityPtr ground = Block(float3(0, 0, 0));
        // The unit cube stretched to 100 by 100 fills the view behind the panel, so the mouse near
        // the right edge is still over it.
        ground->Component<EC_Placeable>()->transform.Set(Transform(float3(), float3(), float3(100, 100, 1)));
        SetPlacerMode(TravikBlockPlacer::PlacerMode(mode));
        TravikBuildWidget* panel = Panel();
        // Called by name through the meta object, which returns false if there is no such slot, so
        // a renamed one fails here.
        QVERIFY(QMetaObject::invokeMethod(panel, "SetPinned", Q_ARG(bool, pinned)));
        panel->setPos(0, 0);
        const QPoint mouse(Fw()->Renderer()->WindowWidth() - 20, Centre().y());
        // The mouse must be beyond the 70 pixel limit, or the unpinned row would never tuck the
        // panel away.
        QVERIFY(mouse.x() > panel->size().width() + 70);
        QMouseEvent move(QEvent::MouseMove, mouse, Viewport()->mapToGlobal(mouse), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(Viewport(), &move);
        int frames = 0;
        // The first ten rounds are not enough whatever the animation says, so a slide that has not
        // yet begun is not taken for one that has ended.
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return ++frames > 10 && !panel->Animations()->IsRunning(); }));
        QCOMPARE(panel->pos().x(), pinned ? 0.0 : 150 - panel->size().width());
        // Outside the edit mode the placer must have found the block under the mouse; only then do
        // the idle frames include its following.
        if (mode != TravikBlockPlacer::EditBlock)
            QVERIFY(Placer()->activeBlock.lock());
        Fw()->ProcessOneFrame();  // the last step of the slide is drawn
        const int before = Fw()->Ui()->InterfaceRepaints();
        for (int i = 0; i < 50; ++i)
            Fw()->ProcessOneFrame();
        // Not one repaint in 50 frames, although the placer is updated throughout.
        QCOMPARE(Fw()->Ui()->InterfaceRepaints(), before);
        // What does change is drawn: a label of the panel.
        panel->setPos(panel->pos() + QPointF(1, 0));
        // The counter-check: moving the panel by a pixel costs exactly one repaint, so the count
        // above did not stand still because nothing is counted.
        Fw()->ProcessOneFrame();
        QCOMPARE(Fw()->Ui()->InterfaceRepaints(), before + 1);
    }

    void pinnedContextAndResize()
    {
        TravikBuildWidget* panel = Panel();
        TravikAnimationEngine* engine = panel->Animations();
        panel->setPos(0, 0);
        const qreal width = panel->size().width();
        // Pinned: never tucked away.
        QVERIFY(QMetaObject::invokeMethod(panel, "SetPinned", Q_ARG(bool, true)));
        // 200 pixels past the panel is well beyond the limit of 70, so only the pin keeps it in
        // place.
        MouseTo(int(width) + 200);
        QTRY_VERIFY(!engine->IsRunning());
        QCOMPARE(panel->pos().x(), 0.0);
        QVERIFY(QMetaObject::invokeMethod(panel, "SetPinned", Q_ARG(bool, false)));
        // One pixel further than the last move, so the event carries a new position now that the
        // pin is off.
        MouseTo(int(width) + 201);
        QTRY_VERIFY(!engine->IsRunning());
        QCOMPARE(panel->pos().x(), 150 - width);
        // A window resize brings it back and tucks it again for the new size.
        QVERIFY(QMetaObject::invokeMethod(editor_.get(), "OnWindowResize", Q_ARG(int, 800), Q_ARG(int, 600)));
        QTRY_VERIFY(!engine->IsRunning());
        QCOMPARE(panel->pos().x(), 150 - width);
        // The context panel showing (a selection's, with the blocks page)
        // brings it back.
        editor_->ContextWidget()->Show();
        // Waits first for the context panel to show, then for the build panel's slide that this
        // sets off.
        QTRY_VERIFY(editor_->ContextWidget()->IsVisible());
        QTRY_VERIFY(!engine->IsRunning());
        QCOMPARE(panel->pos().x(), 0.0);
    }

    void storagePanelMovesTheContextPanel()
    {
        // Build mode open before the storage's panel exists.
        OrvaniteStorage storage(Fw());
        // Replaces the editor from init() with one that knows the storage, so the taskbar entry
        // and the panel have to be set up again for it.
        editor_.reset(new TravikBuildEditor(Fw(), nullptr, user_.get(), &storage, nullptr));
        editor_->UpdateTaskbarEntry(taskbar_.get());
        editor_->ShowBuildWidget(true);
        TravikBuildContextWidget* context = editor_->ContextWidget();
        QVERIFY(context);
        context->Show();
        QTRY_VERIFY(context->IsVisible() && !context->Animations()->IsRunning());
        // Taken only after the panel's animation has ended: this is the place beside the build
        // panel that the last check expects again.
        const QPointF placed = context->pos();

        TravikStorageWidget storagePanel(Fw(), &storage, QString());
        // A null panel must be tolerated and connect nothing, so the progress signal below leaves
        // the context panel where it was put.
        emit storage.StorageWidgetCreated(nullptr);
        context->setPos(placed + QPointF(300, 200));
        // Sends out the progress signal without running a slide, which is enough to tell listeners
        // that the storage panel has moved.
        storagePanel.Animations()->EmitProgress(0);
        QCOMPARE(context->pos(), placed + QPointF(300, 200));
        // Once created, the storage panel's moves place the context panel
        // beside the build panel again.
        emit storage.StorageWidgetCreated(&storagePanel);
        storagePanel.Animations()->EmitProgress(0);
        // The context panel was still displaced by (300, 200), so being back at its first place
        // shows that the signal is now followed.
        QCOMPARE(context->pos(), placed);
    }
};

int main(int argc, char** argv)
{
    // The tests reach everything through Framework::instance, so a framework with a renderer must
    // be running before the first of them starts; initTestCase() checks for the renderer.
    return RunWithRenderingModule<TestBuildInput>(argc, argv);
}

#include "test_buildinput.moc"
