// Build mode: the permission gate, the selection and its groups, the
// undoable block operations, the environment entity and the context panel,
// on the host's renderer (windowless, offscreen widgets).
#include "TestSupport.h"
#include "TravikBuildContextWidget.h"
#include "TravikBuildEditor.h"
#include "ui_TravikBuildContextWidget.h"

#include "Application.h"
#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "EC_RigidBody.h"
#include "EC_Script.h"
#include "Entity.h"
#include "Framework.h"
#include "OrvaniteBackend.h"
#include "OrvaniteUser.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TravikTaskbar.h"
#include "UiAPI.h"
#include "UndoManager.h"

#include <QAction>
#include <QFile>
#include <QGraphicsScene>
#include <QLineEdit>
#include <QToolButton>
#include <QtTest>

#include <memory>

// Lets a QVariant carry the list, so selection() can read a recorded signal argument back with
// value<EntityList>().
Q_DECLARE_METATYPE(EntityList)

class TestBuildMode : public QObject
{
    Q_OBJECT

    std::unique_ptr<OrvaniteUser> user_;
    std::unique_ptr<OrvaniteBackend> backend_;
    // Holds raw pointers to backend_ and user_, so it is created after them and reset before them.
    std::unique_ptr<TravikBuildEditor> editor_;
    std::unique_ptr<TravikTaskbar> taskbar_;
    ScenePtr scene_;
    // Question texts in the order they were asked. Tests compare the whole list, so an unexpected
    // extra question fails as well.
    QStringList asked_;
    // Read when a question comes up, not when the asker is installed, so a test may change it at
    // any time before the call that asks.
    QMessageBox::StandardButton answer_ = QMessageBox::Yes;
    // Never reset between tests, so each scene gets a name of its own: Build1, Build2 and so on.
    int scenes_ = 0;

    Framework* Fw() const { return Framework::instance; }

    void NewScene()
    {
        scene_ = Fw()->Scene()->CreateScene(QString("Build%1").arg(++scenes_), true, true);
        EntityPtr camera = scene_->CreateLocalEntity({EC_Placeable::TypeNameStatic(), EC_Camera::TypeNameStatic()});
        Fw()->Renderer()->SetMainCamera(camera->Component<EC_Camera>().get());
    }
    // With block set, the entity also gets a placeable and a mesh, which makes it a source
    // CloneBlock() accepts. Without it there is only the name component, enough for selection,
    // grouping and deletion.
    EntityPtr Named(const QString& name, const QString& group = QString(), bool block = false)
    {
        QStringList types{EC_Name::TypeNameStatic()};
        if (block)
            types << EC_Placeable::TypeNameStatic() << EC_Mesh::TypeNameStatic();
        EntityPtr e = scene_->CreateEntity(0, types);
        e->Component<EC_Name>()->name.Set(name, AttributeChange::Default);
        e->Component<EC_Name>()->group.Set(group, AttributeChange::Default);
        return e;
    }
    /// A user at the level, the editor on a taskbar, answered.
    void Connect(int level)
    {
        user_->SetClientConnectionId(7);
        user_->SetPermissionLevel(Orvanite::PermissionLevel(level), false);
        // The level is already set when the entry is made, so the action has to pick up the
        // current level and not only later changes.
        editor_->UpdateTaskbarEntry(taskbar_.get());
        QVERIFY(editor_->ToggleAction());
        // Runs pending events before the caller looks at the action, so that posted updates have
        // been delivered.
        QTest::qWait(0);
        QCoreApplication::processEvents();
    }
    // Needs Connect() with a level of 1 or more first, as the gate refuses to open otherwise. A
    // failed check returns from this helper only; the calling test runs on with the failure
    // recorded.
    void Open()
    {
        editor_->ShowBuildWidget(true);
        QVERIFY(editor_->IsOpen());
        QVERIFY(editor_->Undos());
        QCOMPARE(editor_->CurrentScene(), scene_);
    }

private slots:
    void initTestCase()
    {
        // QSignalSpy can only record argument types known to the meta-object system at run time,
        // so this must come before the first spy on SelectionChanged.
        qRegisterMetaType<EntityList>("EntityList");
        // NewScene() uses the renderer unchecked. Qt Test runs no test function when
        // initTestCase() fails, so a missing renderer stops here.
        QVERIFY(Fw()->Renderer());
    }

    // Runs before each test function and each of its data rows, so no row sees the selection,
    // history or entities of another. The editor comes last because it takes the backend and the
    // user.
    void init()
    {
        NewScene();
        user_.reset(new OrvaniteUser());
        backend_.reset(new OrvaniteBackend(Fw()));
        taskbar_.reset(new TravikTaskbar(Fw(), nullptr));
        editor_.reset(new TravikBuildEditor(Fw(), backend_.get(), user_.get(), nullptr, nullptr));
        // The link is made here by hand. Through it a plain SetPermissionLevel() on the user opens
        // or shuts the gate in the tests below.
        connect(user_.get(), &OrvaniteUser::PermissionLevelChanged, editor_.get(),
                &TravikBuildEditor::OnPermissionLevelChanged);
        asked_.clear();
        answer_ = QMessageBox::Yes;
        // Answers at once in place of a message box, which would wait for a click that never comes
        // in an unattended run.
        editor_->SetAsker([this](const QString& text, const QString&) {
            asked_ << text;
            return answer_;
        });
    }

    void cleanup()
    {
        // The editor goes first, while the backend, the user and the scene it works on still
        // exist.
        editor_.reset();
        taskbar_.reset();
        backend_.reset();
        user_.reset();
        // The camera belongs to the scene removed next, so the renderer must let go of it before
        // that.
        Fw()->Renderer()->SetMainCamera(nullptr);
        Fw()->Scene()->RemoveScene(scene_->Name());
        scene_.reset();
        // Objects released with deleteLater() wait for an event loop to destroy them. Sending
        // those events now keeps them from living on into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The gate

    void permissionOnConnect_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("offered");
        QTest::newRow("Basic") << 0 << false;
        QTest::newRow("Elevated") << 1 << true;
        QTest::newRow("Admin") << 2 << true;
        QTest::newRow("SuperAdmin") << 3 << true;
    }
    void permissionOnConnect()
    {
        QFETCH(int, level);
        QFETCH(bool, offered);
        Connect(level);
        QAction* action = editor_->ToggleAction();
        QCOMPARE(action->text(), QString("Build Mode"));
        QCOMPARE(action->toolTip(), QString("Build Mode (Ctrl+B)"));
        // The action sits on the taskbar at every level, Basic included; only its visibility
        // depends on the permission.
        QVERIFY(taskbar_->Actions().contains(action));
        // Retries while events are processed, as the visibility may settle a little after
        // Connect() returns.
        QTRY_COMPARE(action->isVisible(), offered);
        // The taskbar's toggle and a script both pass the gate.
        action->toggle();
        QCOMPARE(editor_->IsOpen(), offered);
        // At Basic, toggle() first checks the action, and the refused opening has to uncheck it
        // again. A button left checked would claim an open build mode.
        QCOMPARE(action->isChecked(), offered);
        // Calls by name, as a script would, so it fails if the method is no longer invokable. The
        // result only tells that the call was made; whether the gate held is checked on the next
        // line.
        QVERIFY(QMetaObject::invokeMethod(editor_.get(), "ShowBuildWidget", Q_ARG(bool, true)));
        QCOMPARE(editor_->IsOpen(), offered);
        QCOMPARE(bool(editor_->ContextWidget()), offered);
        // A new taskbar entry is made once per taskbar.
        editor_->UpdateTaskbarEntry(taskbar_.get());
        QCOMPARE(taskbar_->Actions().count(action), 1);
    }

    void levelDropAndSignOutCloseBuildMode_data()
    {
        QTest::addColumn<bool>("signOut");
        QTest::newRow("level drop") << false;
        QTest::newRow("sign-out") << true;
    }
    // Both rows start from an open build mode and must close it at once, by two different signals.
    // They part afterwards: a sign-out leaves the user's level at 1, a level drop does not.
    void levelDropAndSignOutCloseBuildMode()
    {
        QFETCH(bool, signOut);
        Connect(1);
        QTRY_VERIFY(editor_->ToggleAction()->isVisible());
        Open();
        // A QPointer turns null when its widget is destroyed. That separates two steps: the editor
        // drops its pointer immediately, while the widget itself may be destroyed later, hence the
        // QTRY_VERIFY on it.
        QPointer<TravikBuildContextWidget> panel = editor_->ContextWidget();
        QVERIFY(panel);
        if (signOut)
            emit backend_->AuthReset();
        else
            user_->SetPermissionLevel(Orvanite::Basic, false);
        QVERIFY(!editor_->IsOpen());
        QVERIFY(!editor_->ToggleAction()->isVisible());
        QVERIFY(!editor_->ToggleAction()->isChecked());
        QVERIFY(!editor_->ContextWidget());
        QTRY_VERIFY(!panel);
        // Closed for good: the toggle opens nothing until the level is back.
        editor_->ShowBuildWidget(true);
        QCOMPARE(editor_->IsOpen(), signOut);  // sign-out alone keeps the level
        // Closes what the sign-out row has just reopened, so that both rows go on from the same
        // closed state.
        editor_->ShowBuildWidget(false);
        user_->SetPermissionLevel(Orvanite::Basic, false);
        editor_->ShowBuildWidget(true);
        QVERIFY(!editor_->IsOpen());
        user_->SetPermissionLevel(Orvanite::Admin, false);
        // The same action comes back when the level rises; no new taskbar entry is needed.
        QVERIFY(editor_->ToggleAction()->isVisible());
    }

    void reopeningForgetsTheHistory()
    {
        Connect(2);
        Open();
        // Used only until build mode closes. After reopening, the history is fetched again through
        // Undos().
        UndoManager* first = editor_->Undos();
        // An empty component list is accepted and still counts as one undo step.
        QVERIFY(editor_->CreateBlock({}));
        QCOMPARE(first->Count(), 1);
        editor_->ShowBuildWidget(false);
        Open();
        QCOMPARE(editor_->Undos()->Count(), 0);
        QVERIFY(editor_->GizmoEditor());
    }

    // Selection

    void selection()
    {
        Connect(1);
        Open();
        EntityPtr a = Named("a", "g"), b = Named("b", "g"), c = Named("c", "g"), d = Named("d");
        // The spies start after the entities are made, so only the selection calls below are
        // counted.
        QSignalSpy changed(editor_.get(), &TravikBuildEditor::SelectionChanged);
        QSignalSpy group(editor_.get(), &TravikBuildEditor::ActiveGroupChanged);

        editor_->AppendSelection(a);
        editor_->AppendSelection(a);
        // The second append of the same entity changes nothing and sends nothing, so the count
        // stays at 1.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(editor_->ActiveEntity(), a);
        QCOMPARE(group.count(), 1);
        QCOMPARE(group.last().at(0).toString(), QString("g"));

        changed.clear();
        // d is not selected, yet the signal is sent with the unchanged list. Removing a list
        // reports even without effect, unlike appending a duplicate.
        editor_->RemoveFromSelection(EntityList{d});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.last().at(0).value<EntityList>(), EntityList{a});

        // Whole-group selection widens a selection and each new member.
        changed.clear();
        group.clear();
        editor_->SetSelectGroupsEnabled(true);
        // The selection held a alone; a, b and c share the group "g", which makes 3. With several
        // selected there is no active entity.
        QCOMPARE(editor_->Selection().size(), 3);
        QVERIFY(!editor_->ActiveEntity());
        // Removal works on whole groups too while the switch is on: taking out b takes a and c
        // with it.
        editor_->RemoveFromSelection(b);
        QVERIFY(editor_->Selection().isEmpty());
        editor_->AppendSelection(d);
        // d has an empty group name, which does not count as a group to widen by, so it comes in
        // alone.
        QCOMPARE(editor_->Selection(), EntityList{d});
        editor_->SetSelectGroupsEnabled(false);
        editor_->SetSelection(b);
        // With the switch off again b stays alone, although a and c are still in its group.
        QCOMPARE(editor_->Selection(), EntityList{b});

        // The group of the active entity changes; another's does not count.
        group.clear();
        b->Component<EC_Name>()->group.Set("h", AttributeChange::Default);
        QCOMPARE(group.count(), 1);
        QCOMPARE(group.last().at(0).toString(), QString("h"));
        // c is not selected, so its change must not reach listeners that follow the active
        // entity's group.
        c->Component<EC_Name>()->group.Set("k", AttributeChange::Default);
        QCOMPARE(group.count(), 1);

        // Clearing.
        changed.clear();
        group.clear();
        editor_->ClearSelection();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(group.count(), 1);
        // Losing the active entity is reported as an empty group name, so listeners can clear
        // their display.
        QCOMPARE(group.last().at(0).toString(), QString());
        editor_->ClearSelection();
        // Clearing an empty selection sends neither signal; both counts stay at 1.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(group.count(), 1);
    }

    void removedEntityLeavesTheSelection()
    {
        Connect(1);
        Open();
        EntityPtr a = Named("a"), b = Named("b");
        editor_->SetSelection(EntityList{a, b});
        QSignalSpy changed(editor_.get(), &TravikBuildEditor::SelectionChanged);
        // Removed through the scene and not through the editor, so the editor must notice the
        // removal by itself.
        scene_->RemoveEntity(a->Id());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(editor_->Selection(), EntityList{b});
        // Drops the test's own reference, so the test no longer keeps the removed entity alive
        // during the deletion below.
        a.reset();
        // Deleting now acts on b alone.
        editor_->DeleteSelection(true);
        QCOMPARE(asked_, QStringList{"Are you sure you want to delete 1 entity?"});
        QVERIFY(!scene_->EntityById(b->Id()));
    }

    // Block operations

    void createBlockIsOneStep()
    {
        Connect(1);
        Open();
        // The components are made without an entity, as a template for the block, and
        // CreateBlock() gets them as a list.
        auto name = Fw()->Scene()->CreateComponentByName(scene_.get(), EC_Name::TypeNameStatic());
        auto placeable = Fw()->Scene()->CreateComponentByName(scene_.get(), EC_Placeable::TypeNameStatic());
        auto mesh = Fw()->Scene()->CreateComponentByName(scene_.get(), EC_Mesh::TypeNameStatic());
        QVERIFY(name && placeable && mesh);
        // Disconnected sets the value without signalling a change, which suits a component that
        // has no entity yet.
        boost::static_pointer_cast<EC_Name>(name)->name.Set("Brick", AttributeChange::Disconnected);
        boost::static_pointer_cast<EC_Placeable>(placeable)->SetPosition(float3(1, 2, 3));
        // Counted after Open(), because opening may itself add the environment entity.
        const int before = scene_->NumEntities();
        EntityPtr block = editor_->CreateBlock({name, placeable, mesh});
        QVERIFY(block);
        QCOMPARE(editor_->Undos()->Count(), 1);
        QCOMPARE(block->NumComponents(), 3);
        QCOMPARE(block->Name(), QString("Brick"));
        QCOMPARE(block->Component<EC_Placeable>()->Position(), float3(1, 2, 3));
        QVERIFY(editor_->Undo());
        QCOMPARE(scene_->NumEntities(), before);
        QVERIFY(editor_->Redo());
        // Looked up by name because the redo may build a new entity; the old block pointer says
        // nothing about it. The component values must return as well, not just the entity.
        EntityList again = scene_->FindEntitiesByName("Brick");
        QCOMPARE(again.size(), 1);
        QCOMPARE(again.first()->NumComponents(), 3);
        QCOMPARE(again.first()->Component<EC_Placeable>()->Position(), float3(1, 2, 3));
    }

    void cloneBlock()
    {
        Connect(1);
        Open();
        EntityPtr source = Named("Source", "", true);
        source->Component<EC_Placeable>()->SetPosition(float3(4, 5, 6));
        // The rigid body and the script tell the two cases apart: the clone keeps the script and
        // leaves out the rigid body.
        source->GetOrCreateComponent(EC_RigidBody::TypeNameStatic());
        source->GetOrCreateComponent(EC_Script::TypeNameStatic());
        EntityPtr clone = editor_->CloneBlock(source, false, true);
        QVERIFY(clone);
        QCOMPARE(editor_->Undos()->Count(), 1);
        QCOMPARE(clone->Name(), QString("Source"));
        QVERIFY(clone->Component<EC_Mesh>());
        QVERIFY(clone->Component<EC_Script>());
        QVERIFY(!clone->Component<EC_RigidBody>());
        // Name, placeable, mesh and script: the source's five components less the rigid body.
        QCOMPARE(clone->NumComponents(), 4);
        // The open panel shows the placer: the clone stands at its block.
        auto placer = editor_->BlockPlacer()->placerPlaceable.lock();
        QVERIFY(placer);
        // The source stands at (4, 5, 6), but the clone goes to the placer. The small tolerance
        // allows for float rounding in the world transform.
        QVERIFY(clone->Component<EC_Placeable>()->WorldPosition().Equals(placer->WorldPosition(), 1e-4f));

        // A source without mesh is refused before anything is pushed.
        EntityPtr plain = Named("Plain");
        // Gives it a placeable too, so the missing mesh is the only reason left for a refusal.
        plain->GetOrCreateComponent(EC_Placeable::TypeNameStatic());
        const int entities = scene_->NumEntities();
        QVERIFY(!editor_->CloneBlock(plain, true, true));
        QCOMPARE(editor_->Undos()->Count(), 1);
        QCOMPARE(scene_->NumEntities(), entities);
        // The refused clone left no step behind, so this undo takes back the first clone.
        QVERIFY(editor_->Undo());
        QVERIFY(!scene_->EntityById(clone->Id()));
    }

    void deleteSelection_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("question");
        QTest::newRow("one") << 1 << true << "Are you sure you want to delete 1 entity?";
        QTest::newRow("three") << 3 << true << "Are you sure you want to delete 3 entities?";
        QTest::newRow("three cancelled") << 3 << false << "Are you sure you want to delete 3 entities?";
    }
    void deleteSelection()
    {
        QFETCH(int, count);
        QFETCH(bool, confirm);
        QFETCH(QString, question);
        Connect(1);
        Open();
        EntityList chosen;
        for (int i = 0; i < count; ++i)
            chosen << Named(QString("e%1").arg(i));
        editor_->SetSelection(chosen);
        answer_ = confirm ? QMessageBox::Yes : QMessageBox::Cancel;
        // Taken after the entities are made. With three chosen, the count must fall by 3 and a
        // single undo must bring back all 3.
        const int before = scene_->NumEntities();
        editor_->DeleteSelection();
        QCOMPARE(asked_, QStringList{question});
        if (!confirm)
        {
            // Cancelling must leave the selection, the scene and the history as they were.
            QCOMPARE(editor_->Selection().size(), count);
            QCOMPARE(scene_->NumEntities(), before);
            QCOMPARE(editor_->Undos()->Count(), 0);
            return;
        }
        QVERIFY(editor_->Selection().isEmpty());
        QCOMPARE(scene_->NumEntities(), before - count);
        QCOMPARE(editor_->Undos()->Count(), 1);
        QVERIFY(editor_->Undo());
        QCOMPARE(scene_->NumEntities(), before);
    }

    void environmentEntity_data()
    {
        QTest::addColumn<QString>("kinds");  // r replicated, l local, in scene order
        QTest::addColumn<int>("keeperIndex");  // -1: a new replicated clone
        QTest::newRow("none") << "" << -1;
        QTest::newRow("two replicated") << "rr" << 0;
        QTest::newRow("local and replicated") << "lr" << 1;
        QTest::newRow("local only") << "l" << -1;
    }
    void environmentEntity()
    {
        QFETCH(QString, kinds);
        QFETCH(int, keeperIndex);
        EntityList made;
        for (QChar k : kinds)
        {
            EntityPtr e = k == 'l' ? scene_->CreateLocalEntity({EC_Name::TypeNameStatic()})
                                   : scene_->CreateEntity(0, {EC_Name::TypeNameStatic()});
            // All candidates bear the same name, so only replication and scene order can decide
            // between them.
            e->SetName("TravikEnvironment");
            made << e;
        }
        Connect(1);
        Open();  // opening makes the entity when missing
        EntityPtr keeper = editor_->EnvironmentEntity();
        QVERIFY(keeper);
        QVERIFY(keeper->IsReplicated());
        QCOMPARE(keeper->Name(), QString("TravikEnvironment"));
        // The first replicated entity is kept: "rr" gives index 0, while "lr" skips the local one
        // and gives 1. A local entity alone is not enough, so a new one is made.
        if (keeperIndex >= 0)
            QCOMPARE(keeper, made[keeperIndex]);
        // Nothing is removed from the world; a second call finds the same one.
        for (const EntityPtr& e : made)
            QCOMPARE(scene_->EntityById(e->Id()), e);
        // For "l" this is 1 + 1 = 2, the local entity and the new one; for "rr" it is 2 + 0, as
        // nothing is added.
        QCOMPARE(scene_->FindEntitiesByName("TravikEnvironment").size(), made.size() + (keeperIndex < 0 ? 1 : 0));
        QCOMPARE(editor_->EnvironmentEntity(), keeper);
        // The property, which scripts can read, must return the same entity as the method.
        QCOMPARE(editor_->property("environmentEntity").value<EntityPtr>(), keeper);
    }

    void shapeWords_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("shape");
        // 4 is the answer for empty, blank and unknown words alike, as the last row shows with
        // "mesh".
        QTest::newRow("empty") << "" << 4;
        QTest::newRow("blank") << "   " << 4;
        QTest::newRow("Cube") << "Cube" << 0;
        QTest::newRow("SphereBox: box first") << "SphereBox" << 0;
        // The word is searched for inside the text and case is ignored, so "a sphere" and
        // "CYLINDER" both match.
        QTest::newRow("sphere") << "a sphere" << 1;
        QTest::newRow("cylinder") << "CYLINDER" << 2;
        QTest::newRow("capsule") << "capsule" << 3;
        QTest::newRow("heightfield") << "heightfield" << 5;
        // The spelling without the t is accepted on purpose and must keep giving the same shape as
        // the full word.
        QTest::newRow("heighfield") << "Heighfield" << 5;
        QTest::newRow("convexhull") << "ConvexHull" << 6;
        QTest::newRow("cone") << "cone" << 7;
        QTest::newRow("other") << "mesh" << 4;
    }
    void shapeWords()
    {
        QFETCH(QString, word);
        QFETCH(int, shape);
        QCOMPARE(StringToRigidBodyShapeType(word), shape);
    }

    void positionInFrontOfCamera_data()
    {
        QTest::addColumn<float3>("pos");
        QTest::addColumn<float>("yaw");
        QTest::addColumn<float>("distance");
        QTest::addColumn<float3>("expected");
        QTest::newRow("origin, -Z") << float3(0, 0, 0) << 0.f << 10.f << float3(0, 0, -10);
        QTest::newRow("moved") << float3(1, 2, 3) << 0.f << 2.f << float3(1, 2, 1);
        // A yaw of 90 degrees about Y turns the forward direction -Z into -X, so 5 units ahead of
        // the origin is (-5, 0, 0).
        QTest::newRow("turned left") << float3(0, 0, 0) << 90.f << 5.f << float3(-5, 0, 0);
    }
    void positionInFrontOfCamera()
    {
        QFETCH(float3, pos);
        QFETCH(float, yaw);
        QFETCH(float, distance);
        QFETCH(float3, expected);
        // A placeable is all the function needs; this entity has no camera component.
        EntityPtr camera = scene_->CreateLocalEntity({EC_Placeable::TypeNameStatic()});
        camera->Component<EC_Placeable>()->transform.Set(Transform(pos, float3(0, yaw, 0), float3(1, 1, 1)),
                                                         AttributeChange::Default);
        const float3 got = ComputePositionInFrontOfCamera(camera.get(), distance);
        QVERIFY2(got.Distance(expected) < 1e-3f, qPrintable(got.ToString()));
        QCOMPARE(CameraPosition(camera.get(), true), pos);
        // Without an entity, or with one that has no placeable, the result is the zero vector and
        // not a crash.
        QCOMPARE(ComputePositionInFrontOfCamera(nullptr, 3), float3::zero);
        EntityPtr bare = scene_->CreateLocalEntity();
        QCOMPARE(CameraPosition(bare.get(), false), float3::zero);
    }

    // Context panel

    void contextPanelRename()
    {
        Connect(1);
        Open();
        TravikBuildContextWidget* panel = editor_->ContextWidget();
        QVERIFY(panel);
        EntityPtr a = Named("Old", "g");
        editor_->SetSelection(a);
        QLineEdit* field = panel->Form()->entityNameLineEdit;
        QVERIFY(field->isEnabled());
        QCOMPARE(field->text(), QString("Old"));
        QCOMPARE(panel->Form()->groupComboBox->currentText(), QString("g"));
        field->setText("New");
        // setText() does not emit editingFinished, which normally follows Enter or a loss of
        // focus, so the test emits it.
        emit field->editingFinished();
        QCOMPARE(a->Name(), QString("New"));
        QCOMPARE(editor_->Undos()->Count(), 1);
        emit field->editingFinished();  // the same name: no command
        QCOMPARE(editor_->Undos()->Count(), 1);
        // click() on a disabled button does nothing, so the enabled state is checked before the
        // undo relies on it.
        QVERIFY(panel->UndoButton()->isEnabled());
        panel->UndoButton()->click();
        QCOMPARE(a->Name(), QString("Old"));
        // The field must follow the undo; otherwise the next editingFinished would write the stale
        // "New" back as another command.
        QCOMPARE(field->text(), QString("Old"));
        QVERIFY(panel->RedoButton()->isEnabled());
        // Nothing selected: both fields disabled and empty.
        editor_->ClearSelection();
        QVERIFY(!field->isEnabled());
        QCOMPARE(field->placeholderText(), QString("(no name)"));
        QVERIFY(!panel->Form()->groupComboBox->isEnabled());
    }

    void contextPanelGroupQuestion_data()
    {
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<bool>("yes");
        QTest::newRow("empty and named") << QStringList{"", "g"} << true << true;
        QTest::newRow("refused") << QStringList{"", "g"} << true << false;
        // Entities that share one group are moved without a question, even though the new group
        // differs from theirs.
        QTest::newRow("same group") << QStringList{"g", "g"} << false << true;
        QTest::newRow("names escaped") << QStringList{"<b>x</b>", "y&z"} << true << true;
    }
    void contextPanelGroupQuestion()
    {
        QFETCH(QStringList, groups);
        QFETCH(bool, asks);
        QFETCH(bool, yes);
        Connect(1);
        Open();
        TravikBuildContextWidget* panel = editor_->ContextWidget();
        EntityList chosen;
        for (int i = 0; i < groups.size(); ++i)
            chosen << Named(QString("e%1").arg(i), groups[i]);
        editor_->SetSelection(chosen);
        // The panel has an asker of its own, separate from the editor's, so these questions do not
        // land in asked_.
        QStringList panelAsked;
        panel->SetAsker([&](const QString& text, const QString&) {
            panelAsked << text;
            return yes ? QMessageBox::Yes : QMessageBox::Cancel;
        });
        panel->Form()->groupComboBox->setEditText("new <group>");
        emit panel->Form()->groupComboBox->lineEdit()->editingFinished();
        QCOMPARE(panelAsked.size(), asks ? 1 : 0);
        if (asks)
        {
            const QString& q = panelAsked.first();
            // Group names are user text shown in a rich text question, so each must appear
            // escaped: "y&z" as "y&amp;z". The empty group shows as a pair of quotes.
            for (const QString& g : groups)
                QVERIFY2(q.contains("\"" + g.toHtmlEscaped() + "\""), qPrintable(q));
            QVERIFY(q.contains(" and "));
            QVERIFY(q.endsWith("to the group \"new &lt;group&gt;\"?"));
        }
        const bool assigned = !asks || yes;
        // Each entity gets its own undo step, so two entities give 2; a refusal pushes none and
        // leaves the groups alone.
        QCOMPARE(editor_->Undos()->Count(), assigned ? groups.size() : 0);
        for (const EntityPtr& e : chosen)
            QCOMPARE(e->Group() == "new <group>", assigned);
    }

    void groupListText()
    {
        QCOMPARE(GroupListText({"a", "b", "c"}), QString("\"a\", \"b\", and \"c\""));
        // The comma before "and" stays even with two names, and an empty name keeps its place as
        // empty quotes.
        QCOMPARE(GroupListText({"", "a"}), QString("\"\", and \"a\""));
    }

    void contextPanelLayout_data()
    {
        QTest::addColumn<int>("viewWidth");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("height");
        QTest::addColumn<bool>("twoRows");
        // The panel takes what the left panel leaves: 1100 - 300 = 800, too narrow for one row, so
        // it doubles its height from 36 to 72. At 1200 the remaining 900 is enough.
        QTest::newRow("1100") << 1100 << 800.0 << 72.0 << true;
        QTest::newRow("1200") << 1200 << 900.0 << 36.0 << false;
    }
    void contextPanelLayout()
    {
        QFETCH(int, viewWidth);
        QFETCH(qreal, width);
        QFETCH(qreal, height);
        QFETCH(bool, twoRows);
        Connect(1);
        Open();
        TravikBuildContextWidget* panel = editor_->ContextWidget();
        QGraphicsScene* ui = Fw()->Ui()->GraphicsScene();
        // The graphics scene is shared by all tests, so its rectangle is saved here and put back
        // at the end.
        const QRectF old = ui->sceneRect();
        TravikSceneWidget left(Fw(), true);
        ui->addItem(&left);
        left.setPos(0, 0);
        left.resize(300, 400);
        left.show();
        panel->SetLeftPanel(&left);
        // No explicit Resize() follows: the change of the scene rectangle alone must lay the panel
        // out again.
        ui->setSceneRect(0, 0, viewWidth, 800);
        QCOMPARE(panel->pos(), QPointF(300, 0));
        QCOMPARE(panel->size(), QSizeF(width, height));
        QCOMPARE(panel->IsTwoRows(), twoRows);
        // indexOf() gives -1 for a widget outside the layout. The gizmo container is in the bottom
        // row only when there are two rows.
        QCOMPARE(panel->Form()->bottomLayout->indexOf(panel->Form()->gizmoContainer) >= 0, twoRows);
        // It follows the left panel as that one slides away.
        left.setPos(-150, 0);
        panel->Resize();
        // The left panel is 300 wide and now starts at -150, so its right edge, where this panel
        // begins, is at 150.
        QCOMPARE(panel->pos(), QPointF(150, 0));
        // The left panel lives on the stack while the scene owns its items. Both the scene and the
        // context panel must let go of it before the function returns.
        ui->removeItem(&left);
        panel->SetLeftPanel(nullptr);
        ui->setSceneRect(old);
    }

    void undoIconsInstalled()
    {
        for (const char* icon : {"undo-icon.png", "redo-icon.png"})
        {
            // The icons are read from the installed tree, so TRAVIK_BIN_DIR must be set for the
            // run. A file that is missing or unreadable gives an image of width 0.
            const QString path = qEnvironmentVariable("TRAVIK_BIN_DIR") + "/data/ui/images/icon/" + icon;
            QVERIFY2(QImage(path).width() > 0, qPrintable(path));
        }
        QVERIFY(!QIcon(":/images/icon-build-mode.png").isNull());
    }
};

// The tests reach everything through Framework::instance, so the framework and its renderer must
// be up before the first one runs; the helper is given the whole run for that.
int main(int argc, char** argv)
{
    return RunWithRenderingModule<TestBuildMode>(argc, argv);
}

#include "test_buildmode.moc"
