// The undo stack of the host's editors: command trees, removal and restore,
// one step per edit, the menus, the manager outliving its widget, and commands
// whose entity is gone.
#include "EntityIdChangeTracker.h"
#include "UndoCommands.h"
#include "UndoManager.h"

#include "EC_Light.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "SceneTestSupport.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QToolButton>
#include <QUndoStack>
#include <QtTest>

// Qt Test calls init and cleanup around each test function and around each data row, so every run
// gets its own framework and an empty scene. The managers on the stack are destroyed when their
// test returns, while the scene they point to still exists.
class TestUndoManager : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void entityTreeUndoRedoAndTracking();
    void removedEntityRestoredWithValues();
    void everyEditIsItsOwnStep();
    void menusListTheCommands();
    void widgetDeletedBeforeManager();
    void commandWhoseEntityIsGone_data();
    void commandWhoseEntityIsGone();

private:
    EntityPtr MakeBlock(const QString& name);
    static QStringList Texts(QMenu* menu);

    // Declared before scene, so that if both are still set when the object is destroyed, the scene
    // reference is released first, the same order as in cleanup.
    std::unique_ptr<TestFramework> fw;
    ScenePtr scene;
};

void TestUndoManager::init()
{
    fw.reset(new TestFramework);
    scene = fw->get()->Scene()->CreateScene("UndoTest", false, true);
    QVERIFY(scene);
}

void TestUndoManager::cleanup()
{
    scene.reset();
    fw.reset();
}

// The values differ from the defaults, so a restored entity cannot pass by being freshly made.
// Only two components are listed, but SetName adds the EC_Name, which is why the removal test
// counts three.
EntityPtr TestUndoManager::MakeBlock(const QString& name)
{
    EntityPtr e = scene->CreateEntity(0, QStringList() << "EC_Placeable" << "EC_Light");
    e->SetName(name);
    Transform t;
    t.pos = float3(1.f, 2.f, 3.f);
    t.scale = float3(2.f, 2.f, 2.f);
    e->Component<EC_Placeable>()->transform.Set(t);
    e->Component<EC_Light>()->range.Set(42.5f);
    return e;
}

// Keeps the order of the menu, so comparing the result checks the order of the commands as well as
// their texts.
QStringList TestUndoManager::Texts(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out << a->text();
    return out;
}

void TestUndoManager::entityTreeUndoRedoAndTracking()
{
    UndoManager undo(scene.get(), nullptr);
    EntityIdChangeTracker* tracker = undo.Tracker();
    QVERIFY(tracker);
    // The scene's tracker and the manager's are the same object, so commands built with either one
    // share a single record of changed ids.
    QCOMPARE(EntityIdChangeTracker::ForScene(scene.get()), tracker);

    // As build mode makes a block: the entity pushed, its components added
    // as children and run at once, a copied value recorded as a child.
    auto* entityCommand = new AddEntityCommand(scene.get(), tracker, "", true, false);
    // Pushing runs the command, so the entity and its id exist only after this line.
    undo.Push(entityCommand);
    const entity_id_t firstId = entityCommand->EntityId();
    EntityPtr e = scene->EntityById(firstId);
    QVERIFY(e);
    const QList<u32> types = {EC_Placeable::TypeIdStatic(), EC_Name::TypeIdStatic(), EC_Light::TypeIdStatic()};
    for (u32 type : types)
    {
        // Passing entityCommand as parent makes this a child of a command already on the stack.
        // The stack will not run it now, hence the explicit redo, but later undos and redos of the
        // parent include it.
        auto* c = new AddComponentCommand(scene.get(), tracker, {firstId}, type, "", true, false, entityCommand);
        c->redo();
        if (type == EC_Light::TypeIdStatic())
        {
            IAttribute* range = e->Component<EC_Light>()->AttributeById("range");
            QVERIFY(range);
            // The value is set first because the command is given only the attribute and its
            // parent, not a new value. As a child of the component's command, it is redone after
            // the component has been added.
            range->FromString("7.5");
            (new EditIAttributeCommand(range, c))->redo();
        }
        // Handing the component to the entity again changes nothing.
        QVERIFY(e->AddComponent(e->Component(type)));
    }
    // Three types were added, and handing each component over a second time must not raise this to
    // six.
    QCOMPARE(e->NumComponents(), 3);
    // The component and value commands belong to the entity's tree, so the whole block is one
    // step.
    QCOMPARE(undo.Count(), 1);
    // Drops the test's own reference, so the undo below does not leave the old entity alive
    // through it.
    e.reset();

    undo.Undo();
    QCOMPARE(scene->NumEntities(), 0);
    undo.Redo();
    // Read again from the command, because redo makes the entity under a new id. The tracker must
    // lead from the first id to this one.
    const entity_id_t secondId = entityCommand->EntityId();
    QVERIFY(secondId != firstId);
    QCOMPARE(tracker->RetrieveId(firstId), secondId);
    e = scene->EntityById(secondId);
    QVERIFY(e);
    QCOMPARE(e->NumComponents(), 3);
    QCOMPARE(e->Component<EC_Light>()->range.Get(), 7.5f);

    // A later edit of the re-created entity.
    Transform moved;
    moved.pos = float3(5.f, 0.f, 0.f);
    // The placeable still has its default transform, so the undo of this step must return the
    // position to zero.
    undo.Push(new EditAttributeCommand<Transform>(&e->Component<EC_Placeable>()->transform, moved));
    QCOMPARE(e->Component<EC_Placeable>()->transform.Get().pos, float3(5.f, 0.f, 0.f));

    // The server gives the entity its own id (as on a client).
    const entity_id_t serverId = 5000;
    // The chain is now firstId to secondId to 5000. Commands made under either earlier id have to
    // follow it to the end.
    QVERIFY(scene->ChangeEntityId(secondId, serverId));
    QCOMPARE(tracker->RetrieveId(firstId), serverId);
    e.reset();

    // Both undone, both redone: a third id, and the edit still finds it.
    undo.Undo();
    // The edit was created while the entity had secondId, so its undo must find the component
    // through the tracker. Only the edit is undone here; the block itself goes with the next undo.
    QCOMPARE(scene->EntityById(serverId)->Component<EC_Placeable>()->transform.Get().pos, float3(0.f, 0.f, 0.f));
    undo.Undo();
    QCOMPARE(scene->NumEntities(), 0);
    undo.Redo();
    undo.Redo();
    const entity_id_t thirdId = entityCommand->EntityId();
    QVERIFY(thirdId != firstId && thirdId != secondId && thirdId != serverId);
    e = scene->EntityById(thirdId);
    QVERIFY(e);
    // The component this edit was created on is long gone. Redo has to apply it to the one made
    // under the third id.
    QCOMPARE(e->Component<EC_Placeable>()->transform.Get().pos, float3(5.f, 0.f, 0.f));
    QCOMPARE(e->Component<EC_Light>()->range.Get(), 7.5f);
}

void TestUndoManager::removedEntityRestoredWithValues()
{
    UndoManager undo(scene.get(), nullptr);
    EntityPtr a = MakeBlock("First");
    EntityPtr b = MakeBlock("Second");
    // Only the second block gets the flag, so the checks below cover both a temporary and an
    // ordinary component.
    b->Component<EC_Placeable>()->SetTemporary(true);
    const entity_id_t aId = a->Id(), bId = b->Id();

    // The list holds weak pointers, so the command's argument does not keep the entities alive.
    undo.Push(new RemoveCommand(scene.get(), undo.Tracker(), QList<EntityWeakPtr>() << a << b));
    a.reset();
    b.reset();
    QCOMPARE(scene->NumEntities(), 0);

    // The second round removes and restores entities that an undo had already made again, so the
    // original ids must still resolve after more than one change.
    for (int round = 0; round < 2; ++round)
    {
        undo.Undo();
        QCOMPARE(scene->NumEntities(), 2);
        for (const auto& [id, name] : {qMakePair(aId, QString("First")), qMakePair(bId, QString("Second"))})
        {
            EntityPtr e = undo.Tracker()->Entity(id);
            QVERIFY(e);
            QCOMPARE(e->Name(), name);
            QCOMPARE(e->NumComponents(), 3);
            QCOMPARE(e->Component<EC_Placeable>()->transform.Get().pos, float3(1.f, 2.f, 3.f));
            QCOMPARE(e->Component<EC_Placeable>()->transform.Get().scale, float3(2.f, 2.f, 2.f));
            QCOMPARE(e->Component<EC_Light>()->range.Get(), 42.5f);
            QCOMPARE(e->Component<EC_Placeable>()->IsTemporary(), name == "Second");
        }
        undo.Redo();
        QCOMPARE(scene->NumEntities(), 0);
    }
}

void TestUndoManager::everyEditIsItsOwnStep()
{
    UndoManager undo(scene.get(), nullptr);
    // Both spies are in place before the first push, so they see every change of state from the
    // empty stack on.
    QSignalSpy canUndo(&undo, &UndoManager::CanUndoChanged);
    QSignalSpy canRedo(&undo, &UndoManager::CanRedoChanged);
    EntityPtr e = MakeBlock("Lamp");
    Attribute<float>& range = e->Component<EC_Light>()->range;
    // Ten edits of one attribute, from 101 to 110, must stay ten commands and not merge into one.
    for (int i = 1; i <= 10; ++i)
        undo.Push(new EditAttributeCommand<float>(&range, 100.f + i));
    QCOMPARE(undo.Count(), 10);
    QCOMPARE(range.Get(), 110.f);
    // Only the first push turns undo from unavailable to available, so nine further pushes send no
    // signal.
    QCOMPARE(canUndo.count(), 1);
    QCOMPARE(canUndo.first().first().toBool(), true);
    for (int i = 9; i >= 0; --i)
    {
        undo.Undo();
        // With i at 9 the value goes back to 109, with i at 1 to 101, and the last undo returns
        // the 42.5 set by MakeBlock.
        QCOMPARE(range.Get(), i ? 100.f + i : 42.5f);
    }
    QVERIFY(!undo.CanUndo());
    QCOMPARE(canUndo.last().first().toBool(), false);
    // Redo became available at the first undo and stayed so through the other nine.
    QCOMPARE(canRedo.count(), 1);
    QVERIFY(undo.CanRedo());
}

void TestUndoManager::menusListTheCommands()
{
    UndoManager undo(scene.get(), nullptr);
    EntityPtr e = MakeBlock("Lamp");
    undo.Push(new AddEntityCommand(scene.get(), undo.Tracker(), "Crate", true, false));
    undo.Push(new EditAttributeCommand<float>(&e->Component<EC_Light>()->range, 1.f));
    // The block already has an EC_Name from SetName, so this one is added under a name of its own.
    undo.Push(new AddComponentCommand(scene.get(), undo.Tracker(), {e->Id()}, EC_Name::TypeIdStatic(), "second",
                                      true, false));
    QMenu* undoMenu = undo.UndoMenu();
    QMenu* redoMenu = undo.RedoMenu();
    QVERIFY(undoMenu && redoMenu);
    // Latest command first, as that is the next to be undone.
    QCOMPARE(Texts(undoMenu), QStringList({"Add EC_Name", "Edit Light range", "Add entity \"Crate\""}));
    QCOMPARE(Texts(redoMenu), QStringList());
    QVERIFY(!redoMenu->isEnabled());

    // Choosing the second undoes both the latest and it.
    undo.UndoMenu()->actions().at(1)->trigger();
    QCOMPARE(e->Component<EC_Light>()->range.Get(), 42.5f);
    QCOMPARE(Texts(undo.UndoMenu()), QStringList({"Add entity \"Crate\""}));
    // The redo menu starts with the command that is redone next, so the order is the reverse of
    // the undo menu's.
    QCOMPARE(Texts(undo.RedoMenu()), QStringList({"Edit Light range", "Add EC_Name"}));
    // The second entry redoes both, taking the index from 1 back to 3.
    undo.RedoMenu()->actions().at(1)->trigger();
    QCOMPARE(undo.Index(), 3);
    QCOMPARE(e->Component<EC_Light>()->range.Get(), 1.f);
}

void TestUndoManager::widgetDeletedBeforeManager()
{
    auto* widget = new QWidget;
    auto* button = new QToolButton(widget);
    // The QPointers turn null when their object is deleted, which lets the test see who outlives
    // whom.
    QPointer<UndoManager> undo = new UndoManager(scene.get(), widget, nullptr, nullptr);
    // A tool button does not take ownership of its menu, so deleting the button must leave the
    // menu alone.
    button->setMenu(undo->UndoMenu());
    QPointer<QMenu> menu = undo->UndoMenu();
    EntityPtr e = MakeBlock("Lamp");
    undo->Push(new EditAttributeCommand<float>(&e->Component<EC_Light>()->range, 3.f));

    delete widget;
    QVERIFY(undo);
    QVERIFY(menu);
    undo->Undo();
    QCOMPARE(e->Component<EC_Light>()->range.Get(), 42.5f);
    QCOMPARE(Texts(undo->RedoMenu()), QStringList({"Edit Light range"}));
    delete undo.data();
    // The menu belongs to the manager and goes with it.
    QVERIFY(!menu);
}

void TestUndoManager::commandWhoseEntityIsGone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("edit") << "edit";
    QTest::newRow("edit attribute") << "iedit";
    QTest::newRow("add component") << "component";
    QTest::newRow("remove") << "remove";
    QTest::newRow("add entity") << "entity";
}

// Each row pushes one kind of command, removes its entity behind the stack's back, then steps over
// the command both ways and counts the warnings. The stack must stay usable for another entity.
void TestUndoManager::commandWhoseEntityIsGone()
{
    QFETCH(QString, kind);
    UndoManager undo(scene.get(), nullptr);
    EntityPtr e = MakeBlock("Lamp");
    EntityPtr other = MakeBlock("Other");
    IAttribute* range = e->Component<EC_Light>()->AttributeById("range");

    QUndoCommand* command = nullptr;
    if (kind == "edit")
        command = new EditAttributeCommand<float>(&e->Component<EC_Light>()->range, 9.f);
    else if (kind == "iedit")
    {
        range->FromString("9");
        command = new EditIAttributeCommand(range);
    }
    else if (kind == "component")
        command = new AddComponentCommand(scene.get(), undo.Tracker(), {e->Id()}, EC_Name::TypeIdStatic(), "x", true,
                                          false);
    else if (kind == "remove")
        command = new RemoveCommand(scene.get(), undo.Tracker(), e);
    else
        command = new AddEntityCommand(scene.get(), undo.Tracker(), "Made", true, false);
    undo.Push(command);

    // Another user removes the entity the command works on (for the removal:
    // the entity its undo brought back).
    entity_id_t gone = e->Id();
    if (kind == "remove")
    {
        undo.Undo();
        // The undo made the entity under a new id, while e still refers to the removed object with
        // the old one.
        gone = undo.Tracker()->RetrieveId(gone);
        QVERIFY(gone != e->Id());
    }
    else if (kind == "entity")
        gone = static_cast<AddEntityCommand*>(command)->EntityId();
    // Held elsewhere all the same: a removed entity is gone for the command.
    EntityPtr stillHeld = scene->EntityById(gone);
    e.reset();
    QVERIFY(scene->RemoveEntity(gone));

    // One warning for the step that misses it; the step after it finds
    // nothing to miss when the first one did nothing (remove) or made a new
    // entity (add entity).
    const bool forward = kind == "remove";
    // For the edits and the added component, nothing brings the entity back between the two steps,
    // so the second one warns again.
    const int secondWarnings = (kind == "remove" || kind == "entity") ? 0 : 1;
    {
        // Each step has its own catcher, so the first warning is not counted twice.
        LogCatcher log;
        forward ? undo.Redo() : undo.Undo();
        QCOMPARE(log.lines.filter("no longer exists").size(), 1);
    }
    {
        LogCatcher log;
        forward ? undo.Undo() : undo.Redo();
        QCOMPARE(log.lines.filter("no longer exists").size(), secondWarnings);
    }
    // The stack goes on working.
    undo.Push(new EditAttributeCommand<float>(&other->Component<EC_Light>()->range, 1.f));
    undo.Undo();
    QCOMPARE(other->Component<EC_Light>()->range.Get(), 42.5f);
    undo.Redo();
    QCOMPARE(other->Component<EC_Light>()->range.Get(), 1.f);
}

// The menus and the widget need a full application object, which this macro creates.
QTEST_MAIN(TestUndoManager)
#include "tst_UndoManager.moc"
