// Scenes, entities and components: ids, change signalling, factories,
// actions and content from scene descriptions.
#include "EC_DynamicComponent.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "HostComponents.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "SceneTestSupport.h"

#include "kNet/DataDeserializer.h"
#include "kNet/DataSerializer.h"
#include "kNet/NetException.h"

#include <QtTest>

namespace
{
/// A plug-in style component: no static type id, remembers what
/// AttributesChanged saw.
class EC_TestProbe : public IComponent
{
    Q_OBJECT
public:
    // speed is declared ahead of label, so it is constructed and registered first. The joined
    // strings that the tests compare rely on that order: "speed,label" is expected even where
    // label was written before speed.
    explicit EC_TestProbe(Scene* scene) : IComponent(scene), speed(this, "speed", "Speed", 1.f), label(this, "label", "Label") {}
    // The name is built once, in a function-local static, so the reference handed out stays valid
    // for later callers. EnsureTypeNameWithPrefix turns "TestProbe" into "EC_TestProbe", the name
    // under which the tests create the component.
    static const QString& TypeNameStatic()
    {
        static const QString n = IComponent::EnsureTypeNameWithPrefix("TestProbe");
        return n;
    }
    const QString& TypeName() const override { return TypeNameStatic(); }
    // The number can be asked of an instance alone, as there is no static counterpart.
    // componentFactories expects 509 from a look-up by name and a probe from a look-up by id, so a
    // change here needs a change there.
    u32 TypeId() const override { return 509; }
    // Appends one entry to calls per invocation: the ids whose flag is up at that moment, joined
    // by commas in attribute order. The flags are read here and not cleared, and a call with none
    // raised adds an empty string.
    void AttributesChanged() override
    {
        QStringList seen;
        for (IAttribute* a : Attributes())
            if (a && a->ValueChanged())
                seen << a->Id();
        calls << seen.join(",");
        if (onChanged)
        {
            // The hook is copied and emptied before it runs, so it fires once. A signalled write
            // made by the hook re-enters AttributesChanged, finds onChanged empty and does not
            // recurse, and the local copy keeps the running closure alive.
            auto f = onChanged;
            onChanged = nullptr;
            f();
        }
    }
    std::function<void()> onChanged;
    Attribute<float> speed;
    Attribute<QString> label;
    // One entry per AttributesChanged call, not per attribute. Tests clear it after setting a
    // probe up, so that they judge just the writes that follow.
    QStringList calls;
};
}

// One framework serves the whole run, while the scene is replaced around each test function and
// each data row. Ids, names, observers and connections therefore start afresh, which
// lookupsAndOrder needs when it expects the first free id to be 1.
class TestSceneModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { fw.reset(); }
    // The last argument makes this scene the authority; tests that need a client's view build
    // their own Scene with false there. Qt Test calls init() once per data row, not once per test
    // function.
    void init() { scene.reset(new Scene("TestScene", fw->get(), false, true)); }
    void cleanup() { scene.reset(); }

    void idRanges();
    void changeTypeSignalling_data();
    void changeTypeSignalling();
    void disconnectedWritesSeenLater();
    void flagsPastSixtyFourAttributes();
    void componentSignalReachesEveryReceiver();
    void attributeObservers();
    void structureSignals_data();
    void structureSignals();
    void lookupsAndOrder();
    void nameLookupsFollowEveryChange();
    void placeableWorldValuesFollowEveryChange_data();
    void placeableWorldValuesFollowEveryChange();
    void placeableChainComposedOncePerChange();
    void componentFactories();
    void hostComponentTypeIds_data();
    void hostComponentTypeIds();
    void componentBinaryForm();
    void addComponentRules();
    void cloneOfLocalTemplate();
    void execActions();
    void sceneService();
    void contentFromDesc_data();
    void contentFromDesc();
    void contentFromBadDescChangesNothing_data();
    void contentFromBadDescChangesNothing();

private:
    // Declared before scene, because members are destroyed in reverse order: a scene still held at
    // the end goes before the framework it was built on.
    std::unique_ptr<TestFramework> fw;
    ScenePtr scene;
};

void TestSceneModel::initTestCase()
{
    fw.reset(new TestFramework);
    // Registered before the first scene exists and for the whole run, so that CreateEntity can
    // make the probe from "EC_TestProbe" like a built-in component.
    fw->get()->Scene()->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_TestProbe>()));
}

// Ids fall into ranges that the checks below pin down: replicated ones lie below 0x80000000, local
// ones start there, and a client's provisional ones lie from 0x40000000 up to, but not including,
// 0x80000000. Id 0 is no entity's id; passed to CreateEntity it asks for a free one.
void TestSceneModel::idRanges()
{
    QSet<entity_id_t> seen;
    // Nothing is created between these calls, yet five different ids must come back. Asking for an
    // id uses it up, so two callers that ask before creating do not collide.
    for (int i = 0; i < 5; ++i)
    {
        entity_id_t id = scene->NextFreeId();
        QVERIFY(id != 0 && id < 0x80000000u);
        QVERIFY(!seen.contains(id));
        seen.insert(id);
    }
    EntityPtr e = scene->CreateEntity(0, QStringList() << "EC_Name");
    QVERIFY(e && !e->IsLocal() && e->IsReplicated());
    QVERIFY(!seen.contains(e->Id()));
    // A removed entity's id is not handed out again.
    const entity_id_t removedId = e->Id();
    QVERIFY(scene->RemoveEntity(removedId));
    QVERIFY(scene->NextFreeId() != removedId);
    // Ids taken explicitly are skipped.
    const entity_id_t next = scene->NextFreeId() + 1;
    // If the call above gave 8, entity 9 is now made by hand. A plain counter would hand out 9
    // next, so the generator has to look at the ids in use as well.
    QVERIFY(scene->CreateEntity(next));
    QVERIFY(scene->NextFreeId() != next);

    // Component types are accepted with or without the "EC_" prefix. No replication is asked for
    // by name here: the components must come out unreplicated because their entity is local.
    EntityPtr local = scene->CreateLocalEntity(QStringList() << "Name" << "Placeable", AttributeChange::LocalOnly);
    QVERIFY(local);
    QVERIFY(local->Id() >= 0x80000000u);
    QVERIFY(local->IsLocal());
    QCOMPARE(local->NumComponents(), 2);
    QVERIFY(!local->Component("EC_Placeable")->IsReplicated());
    QVERIFY(scene->NextFreeIdLocal() > local->Id());

    LogCatcher log;
    QVERIFY(!scene->CreateEntity(next)); // taken
    QVERIFY(!scene->CreateEntity(0x80000005u)); // local id for a replicated entity
    QVERIFY(!scene->CreateEntity(7, QStringList(), AttributeChange::Default, false)); // replicated id for a local one
    // Each of the three refusals returns a null entity and logs exactly one error, so a caller
    // that ignores the result still leaves a trace.
    QCOMPARE(log.errors.size(), 3);

    // A client's view hands out ids the server has not acknowledged.
    Scene client("Client", fw->get(), false, false);
    QVERIFY(client.NextFreeId() >= 0x40000000u);
    QVERIFY(client.NextFreeId() < 0x80000000u);
}

// The rows carry the change type as a bare int, so the numbers are part of what is tested.
// structureSignals_data uses the same table, so a row added here also runs there.
void TestSceneModel::changeTypeSignalling_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("signalled");
    QTest::addColumn<bool>("replicated");
    QTest::newRow("0 Default") << 0 << true << true;
    QTest::newRow("1 Disconnected") << 1 << false << false;
    QTest::newRow("2 LocalOnly") << 2 << true << false;
    QTest::newRow("3 Replicate") << 3 << true << true;
}

// Follows one write through the three places that can hear of it: the component's signal, the
// scene's signal and AttributesChanged. A quiet write must still store the value but reach none of
// them.
void TestSceneModel::changeTypeSignalling()
{
    QFETCH(int, change);
    QFETCH(bool, signalled);
    QFETCH(bool, replicated);
    // The rows are cast straight to the enum further down, so the four numbers are pinned first.
    // If they moved, the rows would silently test other types than their names say.
    QCOMPARE(int(AttributeChange::Default), 0);
    QCOMPARE(int(AttributeChange::Disconnected), 1);
    QCOMPARE(int(AttributeChange::LocalOnly), 2);
    QCOMPARE(int(AttributeChange::Replicate), 3);
    const AttributeChange::Type type = AttributeChange::Type(change);

    EntityPtr e = scene->CreateEntity(0, QStringList() << "EC_TestProbe");
    auto probe = e->Component<EC_TestProbe>();
    QVERIFY(probe);
    // Creating the entity may already have called AttributesChanged, so the record is emptied
    // before the write that is judged.
    probe->calls.clear();
    QSignalSpy sceneSpy(scene.get(), SIGNAL(AttributeChanged(IComponent*, IAttribute*, AttributeChange::Type)));
    QSignalSpy compSpy(probe.get(), SIGNAL(AttributeChanged(IAttribute*, AttributeChange::Type)));
    // The scene signal arrives inside the write, with the new value in place.
    float seenInside = -1.f;
    connect(scene.get(), &Scene::AttributeChanged, this, [&](IComponent*, IAttribute* a, AttributeChange::Type) {
        // The cast holds because speed is the one attribute written in this test. seenInside
        // starts at -1, a value that is not written, so a signal that did not arrive cannot pass
        // for one that did.
        seenInside = static_cast<Attribute<float>*>(a)->Get();
    });
    probe->speed.Set(5.f, type);
    QCOMPARE(probe->speed.Get(), 5.f);
    QCOMPARE(sceneSpy.count(), signalled ? 1 : 0);
    QCOMPARE(compSpy.count(), signalled ? 1 : 0);
    if (signalled)
    {
        // The spied pointers are compared as base-class pointers, since the signal's parameters
        // carry IComponent* and IAttribute*.
        QCOMPARE(sceneSpy.at(0).at(0).value<IComponent*>(), static_cast<IComponent*>(probe.get()));
        QCOMPARE(sceneSpy.at(0).at(1).value<IAttribute*>(), static_cast<IAttribute*>(&probe->speed));
        // The type arrives as it was passed in. Default comes through as 0 and is not turned into
        // Replicate, although IsReplicated answers true for both.
        QCOMPARE(int(sceneSpy.at(0).at(2).value<AttributeChange::Type>()), change);
        QCOMPARE(seenInside, 5.f);
        // What the network layer sends on: replicated object and a replicating change type.
        QCOMPARE(AttributeChange::IsReplicated(sceneSpy.at(0).at(2).value<AttributeChange::Type>()), replicated);
        QCOMPARE(probe->calls, QStringList() << "speed");
        // A signalled write has dropped its changed flag by the time Set returns, while a quiet
        // one leaves it up, as the other branch checks, for a later signalled write to report.
        QVERIFY(!probe->speed.ValueChanged());
    }
    else
    {
        QVERIFY(probe->calls.isEmpty());
        QVERIFY(probe->speed.ValueChanged());
    }
    QCOMPARE(AttributeChange::IsReplicated(type), replicated);
    QCOMPARE(AttributeChange::IsSignalled(type), signalled);
}

// Follows the changed flag through its life. A quiet write raises it and tells nobody; the next
// signalled write on the same component lets AttributesChanged see the flags gathered so far, and
// then they go down.
void TestSceneModel::disconnectedWritesSeenLater()
{
    EntityPtr e = scene->CreateEntity(0, QStringList() << "EC_TestProbe");
    auto probe = e->Component<EC_TestProbe>();
    probe->calls.clear();
    probe->label.Set("quiet", AttributeChange::Disconnected);
    QVERIFY(probe->calls.isEmpty());
    // The next signalled write shows both changed flags to AttributesChanged.
    probe->speed.Set(2.f, AttributeChange::LocalOnly);
    QCOMPARE(probe->calls, QStringList() << "speed,label");
    // Changed(Default) marks and signals without a new value.
    QSignalSpy spy(scene.get(), SIGNAL(AttributeChanged(IComponent*, IAttribute*, AttributeChange::Type)));
    // No value is written here, so the new entry in calls comes from the flag that Changed itself
    // raises. The earlier flag on label went down with the signalled write of speed.
    probe->label.Changed(AttributeChange::Default);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(probe->calls.last(), QString("label"));
    // ComponentChanged signals every flagged attribute once.
    probe->label.Set("a", AttributeChange::Disconnected);
    probe->speed.Set(3.f, AttributeChange::Disconnected);
    spy.clear();
    // The two quiet writes give two scene signals, one per flagged attribute, but a single
    // AttributesChanged call that sees both, recorded as "speed,label".
    probe->ComponentChanged(AttributeChange::Replicate);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(probe->calls.last(), QString("speed,label"));
    // A quiet write made from inside AttributesChanged keeps its flag for the next call.
    probe->onChanged = [&] { probe->label.Set("inner", AttributeChange::Disconnected); };
    // The write raises speed's flag, AttributesChanged records "speed", and the hook then raises
    // label's flag quietly. Clearing every flag after AttributesChanged returned would lose
    // label's, so just the flags that were reported may go down.
    probe->speed.Set(4.f, AttributeChange::LocalOnly);
    QCOMPARE(probe->calls.last(), QString("speed"));
    QVERIFY(probe->label.ValueChanged());
    QVERIFY(!probe->speed.ValueChanged());
}

// Uses 70 attributes, a0 to a69, so that the last six lie past the 64th slot. A flag set held in
// one 64-bit word would pass with small components and lose a64 to a69 here.
void TestSceneModel::flagsPastSixtyFourAttributes()
{
    EntityPtr e = scene->CreateEntity(0, QStringList() << "EC_DynamicComponent");
    auto* dc = static_cast<EC_DynamicComponent*>(e->Component("EC_DynamicComponent").get());
    for (int i = 0; i < 70; ++i)
        QVERIFY(dc->CreateAttribute("int", QString("a%1").arg(i), AttributeChange::Disconnected));
    // Creation can leave flags raised. They are lowered by hand so that the three signals counted
    // below come from the three attributes touched after this point.
    for (IAttribute* a : dc->Attributes())
        a->SetValueChanged(false);
    QSignalSpy spy(scene.get(), SIGNAL(AttributeChanged(IComponent*, IAttribute*, AttributeChange::Type)));
    // Quiet writes before and past the 64th slot, then one signalled write.
    dc->AttributeById("a3")->FromString("1", AttributeChange::Disconnected);
    dc->AttributeById("a68")->FromString("1", AttributeChange::Disconnected);
    // Raises a flag with no write at all. ComponentChanged goes by the flags, so a69 has to be
    // signalled just like the two attributes that were written.
    dc->AttributeById("a69")->SetValueChanged(true);
    dc->ComponentChanged(AttributeChange::LocalOnly);
    QCOMPARE(spy.count(), 3);
    // Signals come in slot order: a3, then a68, then a69. Index 1 is thus the first one past the
    // 64th slot.
    QCOMPARE(spy.at(1).at(1).value<IAttribute*>(), dc->AttributeById("a68"));
    for (IAttribute* a : dc->Attributes())
        QVERIFY2(!a->ValueChanged(), qPrintable(a->Id()));
    // A signalled write of the last one clears a quiet one's flag with it.
    dc->AttributeById("a65")->FromString("2", AttributeChange::Disconnected);
    dc->AttributeById("a69")->FromString("2", AttributeChange::LocalOnly);
    QVERIFY(!dc->AttributeById("a65")->ValueChanged());
    QVERIFY(!dc->AttributeById("a69")->ValueChanged());
}

// Checks that the component's own signal keeps working as receivers come and go, and that the
// scene and AttributesChanged do not depend on it having receivers.
void TestSceneModel::componentSignalReachesEveryReceiver()
{
    EntityPtr e = scene->CreateEntity(0, QStringList() << "EC_TestProbe");
    auto probe = e->Component<EC_TestProbe>();
    int lambda = 0, slot = 0;
    // Every way of connecting is told of the next write.
    auto c1 = connect(probe.get(), &IComponent::AttributeChanged, [&](IAttribute*, AttributeChange::Type) { ++lambda; });
    // Held by pointer so that the test can destroy it midway. Qt drops a connection whose context
    // object is gone, and the functor tied to it is then not called again.
    std::unique_ptr<QObject> receiver(new QObject);
    connect(probe.get(), &IComponent::AttributeChanged, receiver.get(), [&](IAttribute*, AttributeChange::Type) { ++slot; });
    {
        // The inner scope ends the spy, and with it the spy's connection, before the next write.
        QSignalSpy spy(probe.get(), SIGNAL(AttributeChanged(IAttribute*, AttributeChange::Type)));
        probe->speed.Set(2.f);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(lambda, 1);
        QCOMPARE(slot, 1);
    }
    // One disconnected, one receiver gone, the spy gone: the last one still hears.
    receiver.reset();
    probe->speed.Set(3.f);
    QCOMPARE(lambda, 2);
    // c1 was the last receiver left, so the write of 4 finds nobody and lambda stays at 2.
    disconnect(c1);
    probe->speed.Set(4.f);
    QCOMPARE(lambda, 2);
    // All receivers of all signals dropped at once, then a new one.
    connect(probe.get(), &IComponent::AttributeChanged, [&](IAttribute*, AttributeChange::Type) { ++lambda; });
    // Without arguments QObject::disconnect drops the connections of all the probe's signals at
    // once, with no separate disconnect per receiver. A count of receivers kept by hand has to
    // survive this as well.
    probe->disconnect();
    probe->speed.Set(5.f);
    QCOMPARE(lambda, 2);
    {
        // A component that had settled on "nobody listens" after the mass disconnect would miss
        // this spy, so a new connection has to be noticed.
        QSignalSpy late(probe.get(), SIGNAL(AttributeChanged(IAttribute*, AttributeChange::Type)));
        probe->speed.Set(6.f);
        QCOMPARE(late.count(), 1);
    }
    // Without any receiver the write still reaches the scene and AttributesChanged().
    QSignalSpy inScene(scene.get(), SIGNAL(AttributeChanged(IComponent*, IAttribute*, AttributeChange::Type)));
    probe->calls.clear();
    probe->speed.Set(7.f);
    // The probe's connections were all dropped above and the scene still hears of the write, so
    // the way to the scene cannot run through a connection to the component's signal.
    QCOMPARE(inScene.count(), 1);
    QCOMPARE(probe->calls, QStringList() << "speed");
}

namespace
{
struct RecordingObserver : Scene::AttributeObserver
{
    // Records attribute id and change number, so a LocalOnly write of speed reads "speed:2". The
    // entry is added before then runs, so an observer that removes itself during the call still
    // counts that call. Unlike the probe's onChanged, then stays set and runs each time.
    void SceneAttributeChanged(IComponent*, IAttribute* attribute, AttributeChange::Type change) override
    {
        seen << attribute->Id() + ":" + QString::number(int(change));
        if (then)
            then();
    }
    QStringList seen;
    std::function<void()> then;
};
}

// Observers are told by a direct call instead of a Qt connection. The scene is given the addresses
// of locals, so this test removes them or drops the scene before they go out of scope.
void TestSceneModel::attributeObservers()
{
    EntityPtr e = scene->CreateEntity(0, QStringList() << "EC_TestProbe");
    auto probe = e->Component<EC_TestProbe>();
    RecordingObserver first, second, added;
    scene->AddAttributeObserver(&first);
    scene->AddAttributeObserver(&second);
    scene->AddAttributeObserver(&first); // once only
    // Told inside the write, before the signal; not of quiet writes.
    bool observerFirst = false;
    connect(scene.get(), &Scene::AttributeChanged, this, [&](IComponent*, IAttribute*, AttributeChange::Type) {
        // At the write of 2 the observer has one entry by the time the signal arrives. Were the
        // signal sent first, the size would be 0 and the result false. Later writes overwrite the
        // flag, so it is checked before the next one.
        observerFirst = first.seen.size() == 1;
    });
    probe->speed.Set(2.f, AttributeChange::LocalOnly);
    probe->label.Set("quiet", AttributeChange::Disconnected);
    // One entry shows two rules at once: adding the same observer twice does not tell it twice,
    // and the quiet write of label does not reach it.
    QCOMPARE(first.seen, QStringList() << "speed:2");
    QCOMPARE(second.seen, QStringList() << "speed:2");
    QVERIFY(observerFirst);
    // Removing itself and adding another while being told.
    first.then = [&] {
        scene->RemoveAttributeObserver(&first);
        scene->AddAttributeObserver(&added);
    };
    // The observer list changes while it is being walked. At this write first is told and leaves,
    // second must be neither skipped nor told twice, and added has to wait. At the next write
    // first stays at 2, second reaches 3 and added gets its first entry.
    probe->speed.Set(3.f);
    QCOMPARE(first.seen.size(), 2);
    QCOMPARE(second.seen.size(), 2);
    QVERIFY(added.seen.isEmpty());
    probe->speed.Set(4.f);
    QCOMPARE(first.seen.size(), 2);
    QCOMPARE(second.seen.size(), 3);
    QCOMPARE(added.seen.size(), 1);
    scene->RemoveAttributeObserver(&second);
    scene->RemoveAttributeObserver(&added);
    // The scene's signal after all its receivers were dropped at once.
    scene->disconnect();
    {
        QSignalSpy again(scene.get(), SIGNAL(AttributeChanged(IComponent*, IAttribute*, AttributeChange::Type)));
        probe->speed.Set(4.5f);
        QCOMPARE(again.count(), 1);
    }
    // An entity kept past its removal, and past its scene: its writes reach no scene.
    QSignalSpy spy(scene.get(), SIGNAL(AttributeChanged(IComponent*, IAttribute*, AttributeChange::Type)));
    // second goes back in so that there is somebody to tell. Its count must stay at 3 after the
    // removal, which shows that the write did not reach the scene.
    scene->AddAttributeObserver(&second);
    // e still holds the entity, so the probe lives on and can be written after it has left the
    // scene.
    QVERIFY(scene->RemoveEntity(e->Id()));
    probe->speed.Set(5.f);
    QCOMPARE(second.seen.size(), 3);
    QCOMPARE(spy.count(), 0);
    // Drops the scene while the entity and its component are still held; the write that follows
    // must store its value without a scene to go to. cleanup() resets the same pointer again,
    // which does nothing once it is empty.
    scene.reset();
    probe->speed.Set(6.f);
    QCOMPARE(probe->speed.Get(), 6.f);
}

// The shared table brings a replicated column too, which structureSignals does not fetch.
void TestSceneModel::structureSignals_data() { changeTypeSignalling_data(); }

// Runs an entity through its whole life with one change type and counts the signals at each step.
// n is 1 for a signalled type and 0 for Disconnected, so the same expectations serve every row.
void TestSceneModel::structureSignals()
{
    QFETCH(int, change);
    QFETCH(bool, signalled);
    const AttributeChange::Type type = AttributeChange::Type(change);
    QSignalSpy created(scene.get(), SIGNAL(EntityCreated(Entity*, AttributeChange::Type)));
    QSignalSpy added(scene.get(), SIGNAL(ComponentAdded(Entity*, IComponent*, AttributeChange::Type)));
    QSignalSpy removedComp(scene.get(), SIGNAL(ComponentRemoved(Entity*, IComponent*, AttributeChange::Type)));
    QSignalSpy removed(scene.get(), SIGNAL(EntityRemoved(Entity*, AttributeChange::Type)));
    const int n = signalled ? 1 : 0;

    EntityPtr e = scene->CreateEntity(0, QStringList() << "Name", type);
    QCOMPARE(created.count(), n);
    QCOMPARE(added.count(), n);
    QSignalSpy entityAdded(e.get(), SIGNAL(ComponentAdded(IComponent*, AttributeChange::Type)));
    // Type 20 is EC_Placeable, created here with an empty name. The entity's spy was attached
    // after the Name component was in, so it counts n where the scene's spy counts 2 * n.
    ComponentPtr p = e->CreateComponent(20, "", type);
    QCOMPARE(added.count(), 2 * n);
    QCOMPARE(entityAdded.count(), n);
    e->RemoveComponent(p, type);
    QCOMPARE(removedComp.count(), n);
    // p keeps the component alive after its removal, and it must no longer point at the entity it
    // came from.
    QVERIFY(!p->ParentEntity());
    // The entity is still whole while its removal is signalled.
    int componentsSeen = -1;
    connect(scene.get(), &Scene::EntityRemoved, this, [&](Entity* ent, AttributeChange::Type) {
        // The placeable is gone by now, so the Name component alone is left and 1 is expected. A
        // removal that emptied the entity before signalling would give 0, and no signal at all
        // leaves -1.
        componentsSeen = ent->NumComponents();
    });
    EntityWeakPtr weak = e;
    const entity_id_t id = e->Id();
    // With the test's own pointer dropped, the scene holds the entity. The weak pointer must then
    // expire on removal, which shows that nothing else kept a share; p is still held but does not
    // own its former entity.
    e.reset();
    QVERIFY(scene->RemoveEntity(id, type));
    QCOMPARE(removed.count(), n);
    if (signalled)
    {
        QCOMPARE(componentsSeen, 1);
        QCOMPARE(int(removed.at(0).at(1).value<AttributeChange::Type>()), change);
    }
    QVERIFY(weak.expired());
    QVERIFY(!scene->EntityById(id));
}

void TestSceneModel::lookupsAndOrder()
{
    // The ids are created out of order on purpose, so that the ascending order expected below
    // cannot come from the order of creation.
    for (entity_id_t id : {9u, 2u, 5u})
    {
        EntityPtr e = scene->CreateEntity(id, QStringList() << "EC_Placeable");
        // SetName gives an entity an EC_Name if it has none. That is why the search for "Name"
        // further down finds four entities although no creation call here lists that type.
        e->SetName(QString("Slide%1").arg(id));
        e->SetGroup(id == 5 ? "Walls" : "");
    }
    EntityPtr cam = scene->CreateEntity(0);
    // The trailing blank is part of the name. An exact look-up without it must find nothing, while
    // the wildcard search still matches, because its last star covers the blank.
    cam->SetName("MyFreeLookCamera ");
    cam->SetDescription("flies");
    // Name, group and description live in EC_Name.
    auto name = cam->Component<EC_Name>();
    QVERIFY(name);
    QCOMPARE(name->name.Get(), QString("MyFreeLookCamera "));
    QCOMPARE(name->description.Get(), QString("flies"));
    QCOMPARE(cam->Description(), QString("flies"));
    QCOMPARE(cam->Id(), 1u); // the lowest free id
    QCOMPARE(scene->Entities().keys(), QList<entity_id_t>() << 1 << 2 << 5 << 9);
    QCOMPARE(scene->EntityByName("Slide5")->Id(), 5u);
    QVERIFY(!scene->EntityByName("MyFreeLookCamera")); // untrimmed
    QCOMPARE(scene->FindEntities("Slide*").size(), 3);
    QCOMPARE(scene->FindEntities("*FreeLookCamera*").size(), 1);
    QCOMPARE(scene->FindEntitiesByName("slide2", Qt::CaseInsensitive).size(), 1);
    QCOMPARE(scene->EntitiesOfGroup("Walls").size(), 1);
    QCOMPARE(scene->EntitiesWithComponent(20).size(), 3);
    QCOMPARE(scene->EntitiesWithComponent("Name").size(), 4);
    QVERIFY(scene->IsUniqueName("Slide2"));
    // The components come back ordered by the id of their entity: 2, 5, 9. Index 0 is therefore
    // Slide2, although Slide9 was created first.
    const auto placeables = scene->Components<EC_Placeable>();
    QCOMPARE(int(placeables.size()), 3);
    QCOMPARE(placeables[0]->ParentEntity()->Id(), 2u);
    QCOMPARE(placeables[2]->ParentEntity()->Id(), 9u);
    QCOMPARE(cam->ToString(), QString("Entity \"MyFreeLookCamera \" (%1)").arg(cam->Id()));
    // Entity references by id or by name.
    QCOMPARE(EntityReference("5").Lookup(scene.get()), scene->EntityById(5));
    QCOMPARE(EntityReference("Slide9").Lookup(scene.get()), scene->EntityById(9));
    QVERIFY(!EntityReference("Nobody").Lookup(scene.get()));
    QVERIFY(EntityReference("").IsEmpty());
}

void TestSceneModel::nameLookupsFollowEveryChange()
{
    // The name look-ups are kept in an index: after every kind of change
    // they answer as a walk over the entities would (the lowest id first).
    const QStringList names{"a", "b", "c", "d", ""};
    // Returns an empty string when all is well, and otherwise the step and the look-up that went
    // wrong. QVERIFY cannot be used inside, since its bare return does not fit a lambda that
    // returns a string and would not leave the test anyway.
    auto check = [&](const char* step) {
        for (const QString& n : names)
        {
            EntityList expected;
            for (const EntityPtr& e : scene->Entities())
                if (e->Name() == n)
                    expected << e;
            // The empty name is special: EntityByName("") must give null even if unnamed entities
            // exist.
            const EntityPtr first = n.isEmpty() || expected.isEmpty() ? EntityPtr() : expected.first();
            if (scene->EntityByName(n) != first)
                return QString("%1: EntityByName(\"%2\")").arg(step, n);
            // Unique means at most one holder, so a name nobody bears counts as unique too.
            // Unnamed entities are counted for "": with two of them IsUniqueName("") is false.
            if (scene->IsUniqueName(n) != (expected.size() <= 1))
                return QString("%1: IsUniqueName(\"%2\")").arg(step, n);
            if (!n.isEmpty() && scene->FindEntitiesByName(n) != expected)
                return QString("%1: FindEntitiesByName(\"%2\")").arg(step, n);
        }
        return QString();
    };
// A macro and not a function, so that the return inside QVERIFY2 leaves the test itself and a
// failure is reported at the line of the step. The do/while makes it one statement.
#define CHECK_NAMES(step)                          \
    do                                             \
    {                                              \
        const QString fault = check(step);         \
        QVERIFY2(fault.isEmpty(), qPrintable(fault)); \
    } while (0)
    EntityPtr e1 = scene->CreateEntity(1), e2 = scene->CreateEntity(2), e3 = scene->CreateEntity(3);
    // Entity 3 takes the name before entity 1 does, yet the look-up for "a" must give entity 1.
    // The index has to order its holders by id, not by when they were named.
    e3->SetName("a");
    e1->SetName("a");
    e2->SetName("b");
    CHECK_NAMES("named");
    // This write sends no signal, so an index kept up to date by listening to the scene's signals
    // would miss it.
    e1->Component<EC_Name>()->name.Set("c", AttributeChange::Disconnected);
    CHECK_NAMES("renamed without signals");
    QVERIFY(e2->Component<EC_Name>()->name.FromString("a", AttributeChange::Replicate));
    CHECK_NAMES("renamed from text");
    e2->Component<EC_Name>()->name.ResetToDefault(AttributeChange::LocalOnly);
    CHECK_NAMES("name reset");
    // The name goes away with no write to the attribute and no signal, so removing the component
    // has to tell the index by itself.
    e3->RemoveComponent(e3->Component<EC_Name>(), AttributeChange::Disconnected);
    CHECK_NAMES("name component removed");
    // The component gets its name while it has neither entity nor scene, so there is no index to
    // tell at that point. The name has to be picked up when the component is added.
    ComponentPtr detached = fw->get()->Scene()->CreateComponentById(nullptr, EC_Name::TypeIdStatic(), "");
    boost::static_pointer_cast<EC_Name>(detached)->name.Set("d");
    QVERIFY(e3->AddComponent(detached, AttributeChange::Disconnected));
    CHECK_NAMES("name component named before it was added");
    QVERIFY(scene->ChangeEntityId(3, 0x40000010u));
    CHECK_NAMES("id changed");
    EntityPtr e4 = scene->CreateEntity(4);
    // Entity 4 now stands before the renumbered one, 0x40000010, so "d" must give e4. An index
    // still ordered by the former id 3 would answer with the other entity.
    e4->SetName("d");
    CHECK_NAMES("a second of a name, a higher id");
    QVERIFY(scene->RemoveEntity(0x40000010u, AttributeChange::Disconnected));
    CHECK_NAMES("entity removed");
    QCOMPARE(scene->EntityByName("d"), e4);
    // An entity kept by someone after it left answers no more.
    e4->SetName("a");
    // e4 is still held and can be renamed after leaving. Neither its last name in the scene nor
    // the new one may lead to it.
    QVERIFY(scene->RemoveEntity(4));
    e4->SetName("b");
    CHECK_NAMES("written after it left");
    const QList<Entity*> made = scene->CreateContentFromXml(
        QString("<scene><entity id=\"7\"><component type=\"EC_Name\"><attribute id=\"name\" value=\"b\"/>"
                "</component></entity></scene>"),
        true, AttributeChange::Default);
    QCOMPARE(made.size(), 1);
    CHECK_NAMES("from a scene file");
    QCOMPARE(scene->EntityByName("b")->Id(), 7u);
    scene->RemoveAllEntities();
    CHECK_NAMES("cleared");
    QVERIFY(!scene->EntityByName("a"));
#undef CHECK_NAMES
}

namespace
{
/// World position, orientation and scale as a walk up the chain from the
/// attributes composes them, nothing kept: the chain stops where it would
/// come back, and the placeable where it closes is at the root.
struct WalkedWorld
{
    float3 pos = float3::zero;
    Quat rot = Quat::identity;
    float3 scale = float3::one;
};
// The reference that the kept world values are measured against. It gathers the chain from the
// placeable up to its root, then composes from the root down, reading just transforms and parent
// links so that no kept value can slip in.
WalkedWorld WalkUp(EC_Placeable* placeable)
{
    std::vector<EC_Placeable*> chain{placeable};
    for (boost::shared_ptr<EC_Placeable> p = placeable->ParentPlaceableComponent(); p; p = p->ParentPlaceableComponent())
    {
        const auto at = std::find(chain.begin(), chain.end(), p.get());
        if (at != chain.end())
        {
            // Take d with parent b, and the cycle b, a, c, b. The chain reads d, b, a, c when b
            // turns up again; everything from b on is cut and b put back, leaving d, b. So b acts
            // as root and d hangs below it. Started at b itself, the chain shrinks to b alone.
            chain.erase(at, chain.end());
            chain.push_back(p.get());
            break;
        }
        chain.push_back(p.get());
    }
    WalkedWorld w;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    {
        const Transform& t = (*it)->transform.Get();
        const float3 local(t.pos.x * w.scale.x, t.pos.y * w.scale.y, t.pos.z * w.scale.z);
        // The position must be updated before rotation and scale, since it needs those of the
        // parent, which w still holds here. With a parent scale of 2, a local offset of 1 along x
        // adds 2 in the parent's rotated frame.
        w.pos = w.pos + w.rot * local;
        w.rot = w.rot * t.Orientation();
        w.scale = float3(w.scale.x * t.scale.x, w.scale.y * t.scale.y, w.scale.z * t.scale.z);
    }
    return w;
}
// Compares exactly, with no tolerance. The kept values must therefore be composed by the same
// operations in the same order as in WalkUp, as a mere regrouping of a product can change the last
// bits.
bool Same(const float3& a, const float3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
bool Same(const Quat& a, const Quat& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
}

void TestSceneModel::placeableWorldValuesFollowEveryChange_data()
{
    // Steps on six entities "a" ... "f" (ids 1 ... 6), each with a placeable
    // turned and scaled its own way; "parents" gives their references first.
    QTest::addColumn<QStringList>("parents");
    QTest::addColumn<QStringList>("steps");
    // Entry i is the parent reference of entity i + 1. Here b hangs on a, c on b and d on c, by
    // name, while e refers to b by its id 2, so that both kinds of reference are covered in each
    // row that uses this list.
    const QStringList chain{"", "a", "b", "c", "2", ""};
    QTest::newRow("plain chain, moves")
        << chain << QStringList{"move a", "move c", "quietly move b", "move f", "parent f d", "move d", "parent e"};
    // a, b and c form a cycle, with d hanging on b and e on d. "parent c" has no second word and
    // so clears the reference, which opens the cycle; "parent c b" closes it again, and "parent a
    // a" makes an entity its own parent.
    QTest::newRow("cycle with a tail")
        << QStringList{"c", "a", "b", "b", "d", ""}
        << QStringList{"move b", "parent c", "parent c b", "move a", "parent a a", "parent f e", "parent b f"};
    // The words are looked up when the step runs. After "name e a" the letter a means entity 5, so
    // "name a" empties the name of that one, and entity 1 is reached as x in the last step. While
    // entity 5 is called a, b hangs on it and it on b, a cycle made by renaming alone.
    QTest::newRow("renamed parents")
        << chain << QStringList{"name a x", "name e a", "name a", "quietly name b y", "name f c", "unname 6", "name x a"};
    // Removing b leaves the reference of c by name and that of e by id pointing at nothing. "add
    // b" makes an entity with the same id and name, and both must find their parent again without
    // being written themselves.
    QTest::newRow("removed parents")
        << chain << QStringList{"remove b", "add b", "unplace c", "place c", "move c", "remove a", "unplace e", "add a"};
    // "parent c 3" refers to c itself by id. After "id 1 40" the reference 1 held by c finds
    // nothing, while b still finds its parent by the name a. "id 40 1" turns this round: c has its
    // parent back and the reference 40 held by d is empty.
    QTest::newRow("moved middle links")
        << chain << QStringList{"parent c e", "move e", "parent c 3", "parent c 1", "id 1 40", "parent d 40", "id 40 1", "quietly parent d b"};
}

void TestSceneModel::placeableWorldValuesFollowEveryChange()
{
    // World values are kept between changes: after every change they are
    // those a walk up the chain gives, for every placeable.
    QFETCH(QStringList, parents);
    QFETCH(QStringList, steps);
    const QString names = "abcdef";
    // Each index gives its own offset, turn and uneven scale, so that a wrong parent or a wrong
    // order of composing shows in the numbers. Index 2, for instance, gets position (3, 0, 1),
    // turn (20, 39, -30) and scale (2, 1, 1.5).
    auto place = [&](const EntityPtr& e, int i) {
        auto p = e->GetOrCreateComponent<EC_Placeable>();
        p->transform.Set(Transform(float3(float(i) + 1, 2 - float(i), 0.5f * float(i)),
                                   float3(10 * float(i), 25 + 7 * float(i), -15 * float(i)),
                                   float3(1 + 0.5f * float(i), 1, 2 - 0.25f * float(i))));
        p->parentRef.Set(EntityReference(parents[i]));
    };
    // The id is derived from the letter, so an entity that is removed and added again gets its
    // former id, name and first parent reference back.
    auto add = [&](int i) {
        EntityPtr e = scene->CreateEntity(entity_id_t(i + 1));
        e->SetName(names.mid(i, 1));
        place(e, i);
    };
    // A word that reads as a number is taken as an id, anything else as a name. Steps need the id
    // form for an entity that has lost or changed its name.
    auto entity = [&](const QString& name) {
        bool numeric = false;
        const uint id = name.toUInt(&numeric);
        return numeric ? scene->EntityById(id) : scene->EntityByName(name);
    };
    for (int i = 0; i < names.size(); ++i)
        add(i);
    int moves = 0;
    // Also prepares the next step: asking each placeable for its world values makes it keep them,
    // so a value that the next change fails to drop shows up as stale.
    auto check = [&](const QString& step) {
        for (const auto& p : scene->Components<EC_Placeable>())
        {
            const WalkedWorld w = WalkUp(p.get());
            if (!Same(p->WorldPosition(), w.pos) || !Same(p->WorldOrientation(), w.rot) ||
                !Same(p->WorldScale(), w.scale) || !p->LocalToWorld().Equals(float3x4::FromTRS(w.pos, w.rot, w.scale), 0))
                return QString("after \"%1\": entity %2 is at %3, walked %4")
                    .arg(step)
                    .arg(p->ParentEntity()->Id())
                    .arg(p->WorldPosition().ToString(), w.pos.ToString());
        }
        return QString();
    };
    QString fault = check("made");
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    for (const QString& step : steps)
    {
        const QStringList w = step.split(' ');
        const bool quiet = w[0] == "quietly";
        const QStringList word = quiet ? QStringList(w.mid(1)) : w;
        const AttributeChange::Type change = quiet ? AttributeChange::Disconnected : AttributeChange::Default;
        const QString& verb = word[0];
        if (verb == "move")
        {
            // The counter goes into the new transform, so that moving the same entity twice gives
            // two different places and the second move cannot pass by standing still.
            ++moves;
            entity(word[1])->Component<EC_Placeable>()->transform.Set(
                Transform(float3(3, float(moves), -1), float3(5 * float(moves), 40, 0), float3(1, 1.5f, 1)), change);
        }
        else if (verb == "parent")
            entity(word[1])->Component<EC_Placeable>()->parentRef.Set(EntityReference(word.value(2)), change);
        else if (verb == "name")
            entity(word[1])->Component<EC_Name>()->name.Set(word.value(2), change);
        else if (verb == "unname")
            entity(word[1])->RemoveComponent(entity(word[1])->Component<EC_Name>());
        else if (verb == "remove")
            QVERIFY(scene->RemoveEntity(entity(word[1])->Id()));
        else if (verb == "add")
            add(names.indexOf(word[1]));
        else if (verb == "unplace")
            entity(word[1])->RemoveComponent(entity(word[1])->Component<EC_Placeable>());
        else if (verb == "place")
            place(entity(word[1]), names.indexOf(word[1]));
        else if (verb == "id")
            QVERIFY(scene->ChangeEntityId(word[1].toUInt(), word[2].toUInt()));
        else
            QFAIL(qPrintable("unknown step " + step));
        fault = check(step);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
}

// Counts how often world values are composed rather than measuring time, so the result does not
// depend on the machine.
void TestSceneModel::placeableChainComposedOncePerChange()
{
    // A long chain costs each placeable's values once between two changes,
    // whichever end is asked first.
    const int n = 1000;
    std::vector<boost::shared_ptr<EC_Placeable>> chain;
    // Every link refers to the one before it by name and turns one more step about y, which keeps
    // the world values of the links apart.
    for (int i = 0; i < n; ++i)
    {
        EntityPtr e = scene->CreateEntity(entity_id_t(i + 1));
        e->SetName(QString("link %1").arg(i));
        chain.push_back(e->GetOrCreateComponent<EC_Placeable>());
        chain.back()->transform.Set(Transform(float3(1, 0, 0), float3(0, 1, 0), float3::one));
        if (i > 0)
            chain.back()->parentRef.Set(EntityReference(QString("link %1").arg(i - 1)));
    }
    // The counter is read through the class and not through one placeable, so it also holds the
    // work done earlier. The checks use differences.
    quint64 before = EC_Placeable::WorldValuesComposed();
    // Starts at the far end: the first call has to compose all 1000 links, and the 999 after it
    // find theirs ready. Walking up anew for each would cost 1000 * 1001 / 2 = 500500.
    for (int i = n - 1; i >= 0; --i)
        chain[size_t(i)]->WorldPosition();
    QCOMPARE(EC_Placeable::WorldValuesComposed() - before, quint64(n));
    // Moving the root outdates the whole chain, so the 1000 values are due once more. This time
    // the walk starts at the root, and each call finds its parent already composed.
    chain.front()->SetPosition(float3(2, 0, 0));
    before = EC_Placeable::WorldValuesComposed();
    for (int i = 0; i < n; ++i)
        chain[size_t(i)]->LocalToWorld();
    QCOMPARE(EC_Placeable::WorldValuesComposed() - before, quint64(n));
    // Unchanged: nothing is composed again.
    before = EC_Placeable::WorldValuesComposed();
    // Orientation is asked where the matrix was asked before. The count of 0 requires that one
    // composing yields all world values of a placeable.
    for (const auto& p : chain)
        p->WorldOrientation();
    QCOMPARE(EC_Placeable::WorldValuesComposed() - before, quint64(0));
    QVERIFY(chain.back()->WorldPosition().Equals(WalkUp(chain.back().get()).pos, 0));
}

void TestSceneModel::componentFactories()
{
    SceneAPI* api = fw->get()->Scene();
    // Detached: no entity, no scene.
    ComponentPtr c = api->CreateComponentById(nullptr, 20, "p");
    QVERIFY(boost::dynamic_pointer_cast<EC_Placeable>(c));
    QVERIFY(!c->ParentEntity());
    QVERIFY(!c->ParentScene());
    QCOMPARE(c->Name(), QString("p"));
    // An unknown type gives a null component by id and by name alike. The look-up of a type id has
    // no null to give and answers 0xFFFFFFFF for an unknown name.
    QVERIFY(!api->CreateComponentById(nullptr, 4242));
    QVERIFY(!api->CreateComponentByName(nullptr, "EC_NoSuchThing"));
    QVERIFY(api->CreateComponentByName(nullptr, "Placeable"));
    QCOMPARE(api->ComponentTypeIdForTypeName("Placeable"), 20u);
    QCOMPARE(api->ComponentTypeIdForTypeName("EC_NoSuchThing"), 0xFFFFFFFFu);
    QCOMPARE(api->ComponentTypeNameForTypeId(26), QString("EC_Name"));
    QVERIFY(api->ComponentTypes().contains("EC_DynamicComponent"));
    // A plug-in factory without a static id: found by both.
    QCOMPARE(api->ComponentTypeIdForTypeName("EC_TestProbe"), 509u);
    QVERIFY(boost::dynamic_pointer_cast<EC_TestProbe>(api->CreateComponentById(nullptr, 509)));
    // The test for a prefix ignores case, but the name is returned as written: "ec_Thing" gets
    // neither a second prefix nor a corrected one.
    QCOMPARE(IComponent::EnsureTypeNameWithPrefix("ec_Thing"), QString("ec_Thing"));
    QCOMPARE(IComponent::EnsureTypeNameWithPrefix("Thing"), QString("EC_Thing"));
    QCOMPARE(IComponent::EnsureTypeNameWithoutPrefix("EC_Thing"), QString("Thing"));
    // Clones copy values and flags.
    auto p = boost::dynamic_pointer_cast<EC_Placeable>(c);
    p->transform.Set(Transform(float3(1, 2, 3), float3::zero, float3::one), AttributeChange::Disconnected);
    p->SetTemporary(true);
    // The clone takes over the value and the temporary flag, but its name comes from the argument,
    // "copy" and not "p".
    auto copy = boost::dynamic_pointer_cast<EC_Placeable>(api->CloneComponent(c, "copy"));
    QVERIFY(copy);
    QCOMPARE(copy->transform.Get().pos, float3(1, 2, 3));
    QVERIFY(copy->IsTemporary());
    QCOMPARE(copy->Name(), QString("copy"));
}

// Each row pins a type name, its id and the first attributes as "id:type", in order. The list is a
// beginning and not the whole: a component may have more attributes after those named.
void TestSceneModel::hostComponentTypeIds_data()
{
    QTest::addColumn<QString>("typeName");
    QTest::addColumn<uint>("typeId");
    QTest::addColumn<QString>("firstAttributes");
    QTest::newRow("Avatar") << "EC_Avatar" << 1u << "appearanceRef:AssetReference";
    QTest::newRow("Billboard") << "EC_Billboard" << 2u << "materialRef:AssetReference";
    QTest::newRow("Script") << "EC_Script" << 5u << "scriptRef:AssetReferenceList,runOnLoad:bool,runMode:int";
    QTest::newRow("Sound") << "EC_Sound" << 6u << "soundRef:AssetReference";
    QTest::newRow("EnvironmentLight") << "EC_EnvironmentLight" << 8u << "sunColor:Color,ambientColor:Color,sunDirection:float3";
    QTest::newRow("Fog") << "EC_Fog" << 9u << "mode:int,color:Color,startDistance:real,endDistance:real,expDensity:real";
    QTest::newRow("Sky") << "EC_Sky" << 10u << "materialRef:AssetReference,textureRefs:AssetReferenceList,distance:real";
    QTest::newRow("Terrain") << "EC_Terrain" << 11u << "nodeTransformation:Transform";
    QTest::newRow("WaterPlane") << "EC_WaterPlane" << 12u << "xSize:int";
    QTest::newRow("Camera") << "EC_Camera" << 15u << "upVector:float3,nearPlane:real,farPlane:real";
    QTest::newRow("Light") << "EC_Light" << 16u << "type:int,diffColor:Color,specColor:Color,castShadows:bool,range:real,brightness:real,innerAngle:real,outerAngle:real";
    QTest::newRow("Mesh") << "EC_Mesh" << 17u << "meshRef:AssetReference,meshMaterial:AssetReferenceList,skeletonRef:AssetReference,nodeTransformation:Transform";
    QTest::newRow("Placeable") << "EC_Placeable" << 20u << "transform:Transform,parentRef:EntityReference,visible:bool,selectionLayer:int";
    QTest::newRow("RigidBody") << "EC_RigidBody" << 23u << "mass:real,shapeType:int,size:float3";
    // This type has no fixed attributes, so the expected list is empty and just name and id are
    // checked.
    QTest::newRow("DynamicComponent") << "EC_DynamicComponent" << 25u << "";
    QTest::newRow("Name") << "EC_Name" << 26u << "name:string,description:string,group:string";
    QTest::newRow("SkyX") << "EC_SkyX" << 38u << "cloudType:int,time:real,timeMultiplier:real,windDirection:real,windSpeed:real,ambientLightColor:Color,sunlightDiffuseColor:Color,moonlightDiffuseColor:Color";
    QTest::newRow("Hydrax") << "EC_Hydrax" << 39u << "configRef:AssetReference";
    QTest::newRow("SlideShow") << "EC_SlideShow" << 41u << "slides:QVariantList";
    QTest::newRow("WidgetBillboard") << "EC_WidgetBillboard" << 42u << "visible:bool";
}

void TestSceneModel::hostComponentTypeIds()
{
    QFETCH(QString, typeName);
    QFETCH(uint, typeId);
    QFETCH(QString, firstAttributes);
    ComponentPtr c = fw->get()->Scene()->CreateComponentById(nullptr, typeId);
    QVERIFY(c);
    QCOMPARE(c->TypeName(), typeName);
    QCOMPARE(c->TypeId(), typeId);
    QStringList got;
    for (IAttribute* a : c->NonEmptyAttributes())
        got << a->Id() + ":" + a->TypeName();
    // Without SkipEmptyParts an empty text would split into a list with one empty string, and the
    // row with no attributes would fail against an empty result.
    const QStringList want = firstAttributes.split(',', Qt::SkipEmptyParts);
    // Just the leading attributes are compared. A new attribute at the end passes, while one put
    // in between, a changed type or a missing one fails.
    QCOMPARE(got.mid(0, want.size()), want);
}

// Writes a component to bytes and reads it into a new one, with fixed attributes and with
// attributes made at run time. In the second case the copy starts without attributes, so the body
// has to carry what is needed to create them.
void TestSceneModel::componentBinaryForm()
{
    SceneAPI* api = fw->get()->Scene();
    auto src = api->CreateComponent<EC_Placeable>();
    src->transform.Set(Transform(float3(1, 2, 3), float3(0, 30, 0), float3(2, 2, 2)), AttributeChange::Disconnected);
    src->parentRef.Set(EntityReference("Root"), AttributeChange::Disconnected);
    src->selectionLayer.Set(-4, AttributeChange::Disconnected);
    auto dyn = boost::dynamic_pointer_cast<EC_DynamicComponent>(api->CreateComponentByName(nullptr, "EC_DynamicComponent"));
    dyn->CreateAttribute("string", "AvatarUrl")->FromString("http://a/b.avatar", AttributeChange::Disconnected);
    dyn->CreateAttribute("QVariantList", "list")->FromString("a;b", AttributeChange::Disconnected);

    for (const ComponentPtr& c : {ComponentPtr(src), ComponentPtr(dyn)})
    {
        kNet::DataSerializer ds;
        c->SerializeToBinary(ds);
        const QByteArray bytes(ds.GetData(), int(ds.BytesFilled()));
        ComponentPtr copy = api->CreateComponentById(nullptr, c->TypeId());
        // Taken before the first attempt, as the state each failed read must leave behind. A cut
        // near the end fails after the earlier attributes have been read, so none of them may have
        // been applied by then.
        const ComponentDesc pristine = copy->ToDesc();
        // Every cut of the body throws and leaves the component as it was.
        for (int cut = 0; cut < bytes.size(); ++cut)
        {
            kNet::DataDeserializer dd(bytes.constData(), size_t(cut));
            QVERIFY_EXCEPTION_THROWN(copy->DeserializeFromBinary(dd, AttributeChange::Default), kNet::NetException);
            QVERIFY(copy->ToDesc() == pristine);
        }
        // Attached after the cuts have been tried, so it counts the signals of the complete read
        // alone.
        QSignalSpy changed(copy.get(), SIGNAL(AttributeChanged(IAttribute*, AttributeChange::Type)));
        kNet::DataDeserializer dd(bytes.constData(), size_t(bytes.size()));
        copy->DeserializeFromBinary(dd, AttributeChange::LocalOnly);
        // The reader must use up exactly what the writer produced. Bytes left over would be taken
        // for the start of whatever follows in a longer message.
        QCOMPARE(dd.BytesLeft(), size_t(0));
        QVERIFY(copy->ToDesc().attributes == c->ToDesc().attributes);
        QVERIFY(changed.count() >= 1);
    }
    // A count that promises more than the body holds.
    const char hostile[] = {char(0xFF), char(0xFF), char(0xFF), char(0x3F), 0, 0};
    kNet::DataDeserializer dd(hostile, sizeof(hostile));
    QVERIFY_EXCEPTION_THROWN(src->DeserializeFromBinary(dd, AttributeChange::Default), kNet::NetException);
    // src held -4 before the failed read and must still hold it, the same rule as for the cut
    // bodies but on a component that already has values.
    QCOMPARE(src->selectionLayer.Get(), -4);
}

// A component belongs to one entity at a time. Adding it again to its own entity succeeds without
// a second signal, while adding it to another is refused with one error and leaves the first
// parent in place.
void TestSceneModel::addComponentRules()
{
    EntityPtr a = scene->CreateEntity(0);
    EntityPtr b = scene->CreateEntity(0);
    ComponentPtr c = fw->get()->Scene()->CreateComponentByName(nullptr, "EC_Sound");
    QSignalSpy added(scene.get(), SIGNAL(ComponentAdded(Entity*, IComponent*, AttributeChange::Type)));
    QSignalSpy parentSet(c.get(), SIGNAL(ParentEntitySet()));
    QVERIFY(a->AddComponent(c));
    // A second add of the same component is a no-op.
    QVERIFY(a->AddComponent(c));
    QCOMPARE(a->NumComponents(), 1);
    QCOMPARE(added.count(), 1);
    QCOMPARE(parentSet.count(), 1);
    QCOMPARE(c->ParentScene(), scene.get());
    {
        LogCatcher log;
        QVERIFY(!b->AddComponent(c));
        QCOMPARE(log.errors.size(), 1);
    }
    QCOMPARE(c->ParentEntity(), a.get());
    // Get-or-create reuses by type and name.
    ComponentPtr named = a->GetOrCreateComponent("EC_Sound", "second");
    QVERIFY(named != c);
    QCOMPARE(a->GetOrCreateComponent("Sound", "second"), named);
    // Asked without a name, the look-up gives c, the unnamed sound, and not the one called
    // "second". The next check asks for the same by type id 6.
    QCOMPARE(a->GetOrCreateComponent("EC_Sound", AttributeChange::Default), c);
    QCOMPARE(a->GetOrCreateComponent(6u, AttributeChange::Default), c);
    QVERIFY(named->Id() != c->Id());
    // Removes by type, whatever the name, so both sounds go and the entity is left empty.
    a->RemoveComponents(6u);
    QCOMPARE(a->NumComponents(), 0);
    // A local entity's components are never replicated.
    EntityPtr l = scene->CreateLocalEntity();
    // Replication is asked for twice over, by the change type and by the last argument, and the
    // local parent overrules both.
    QVERIFY(!l->CreateComponent(5, "s", AttributeChange::Replicate, true)->IsReplicated());
}

// The replicated state must come from the entity that a component ends up in. The template's
// placeable is unreplicated because its parent is local, and copying that along with the value
// would keep the clone from being sent.
void TestSceneModel::cloneOfLocalTemplate()
{
    EntityPtr tmpl = scene->CreateLocalEntity(QStringList() << "Placeable", AttributeChange::LocalOnly, false, true);
    tmpl->SetName("Template");
    tmpl->Component<EC_Placeable>()->selectionLayer.Set(3, AttributeChange::Disconnected);
    EntityPtr clone = tmpl->Clone(false, false, "Copy", AttributeChange::Replicate);
    QVERIFY(clone);
    QVERIFY(!clone->IsLocal());
    QVERIFY(!clone->IsTemporary());
    QCOMPARE(clone->Name(), QString("Copy"));
    QCOMPARE(clone->Component<EC_Placeable>()->selectionLayer.Get(), 3);
    QVERIFY(clone->Component<EC_Placeable>()->IsReplicated());
    QCOMPARE(tmpl->Name(), QString("Template"));
}

// The first argument of Exec picks where the action runs: 1 on the spot, 2 on the server. Which
// signal fires for 2 depends on whether the scene is the authority.
void TestSceneModel::execActions()
{
    EntityPtr e = scene->CreateEntity(0);
    QSignalSpy triggered(e->Action("EC_OrvaniteTeleport_Teleport"),
                         SIGNAL(Triggered(QString, QString, QString, QStringList)));
    QSignalSpy travels(scene.get(), SIGNAL(ActionTriggered(Entity*, const QString&, const QStringList&, unsigned int)));
    // On the authority a server action runs here.
    e->Exec(2, "EC_OrvaniteTeleport_Teleport", "7", "1:2:3", "0:0:0");
    QCOMPARE(triggered.count(), 1);
    QCOMPARE(triggered.at(0).at(1).toString(), QString("1:2:3"));
    // A server action that has run on the authority is not passed on as well, or it would be
    // handled twice.
    QCOMPARE(travels.count(), 0);
    // A client's view hands it to the network layer instead.
    Scene client("Client", fw->get(), false, false);
    EntityPtr ce = client.CreateEntity(0);
    QSignalSpy clientTriggered(ce->Action("Go"), SIGNAL(Triggered(QString, QString, QString, QStringList)));
    QSignalSpy clientTravels(&client, SIGNAL(ActionTriggered(Entity*, const QString&, const QStringList&, unsigned int)));
    ce->Exec(2, "Go", "a");
    QCOMPARE(clientTriggered.count(), 0);
    QCOMPARE(clientTravels.count(), 1);
    QCOMPARE(clientTravels.at(0).at(2).toStringList(), QStringList() << "a");
    // A local action runs at once even in a client's view, so the count that stayed at 0 for the
    // server action now becomes 1.
    ce->Exec(1, "Go");
    QCOMPARE(clientTriggered.count(), 1);
}

void TestSceneModel::sceneService()
{
    SceneAPI* api = fw->get()->Scene();
    QSignalSpy added(api, SIGNAL(SceneAdded(const QString&)));
    QSignalSpy created(api, SIGNAL(SceneCreated(Scene*, AttributeChange::Type)));
    QSignalSpy aboutToRemove(api, SIGNAL(SceneAboutToBeRemoved(Scene*, AttributeChange::Type)));
    QSignalSpy removed(api, SIGNAL(SceneRemoved(const QString&)));
    ScenePtr s = api->CreateScene("TravikMarlune", true, true, AttributeChange::LocalOnly);
    QVERIFY(s);
    QCOMPARE(added.count(), 1);
    QCOMPARE(created.count(), 1);
    QCOMPARE(api->GetScene("TravikMarlune"), s);
    QCOMPARE(api->SceneByName("TravikMarlune"), s);
    {
        LogCatcher log;
        // A name that is taken gives a null scene; the existing one is not handed out in its
        // place.
        QVERIFY(!api->CreateScene("TravikMarlune", true, true));
    }
    SceneWeakPtr weak = s;
    s->CreateEntity(0, QStringList() << "Name");
    // Gives up the test's share first, so that RemoveScene releases the last one and the weak
    // pointer can show that the scene is really gone.
    s.reset();
    QVERIFY(api->RemoveScene("TravikMarlune"));
    QCOMPARE(aboutToRemove.count(), 1);
    QCOMPARE(removed.count(), 1);
    QVERIFY(weak.expired());
    QVERIFY(!api->RemoveScene("TravikMarlune"));
    // A component kept after its scene is gone no longer points at it.
    ComponentPtr kept;
    {
        ScenePtr shortLived = api->CreateScene("ShortLived", false, true);
        kept = shortLived->CreateEntity(0, QStringList() << "Name")->Component("EC_Name");
        QCOMPARE(kept->ParentScene(), shortLived.get());
        // shortLived still holds the scene at this point, so it ends at the closing brace. The
        // parent pointers are therefore checked after the block.
        api->RemoveScene("ShortLived");
    }
    QVERIFY(!kept->ParentEntity());
    QVERIFY(!kept->ParentScene());
    QVERIFY(!api->MainCameraScene());
}

namespace
{
EntityDesc MakeEntity(const QString& id, const QString& name, const QString& parent)
{
    EntityDesc e;
    e.id = id;
    ComponentDesc n;
    n.typeId = 26;
    n.typeName = "EC_Name";
    n.attributes << AttributeDesc{"string", "Name", name, "name"};
    e.components << n;
    ComponentDesc p;
    p.typeName = "EC_Placeable"; // no type id: found by name
    p.attributes << AttributeDesc{"Transform", "Transform", "1,2,3,0,0,0,1,1,1", "transform"};
    // The attribute id is left empty, so the attribute has to be found by its display name.
    // contentFromDesc checks that the value reaches parentRef.
    p.attributes << AttributeDesc{"EntityReference", "Parent entity ref", parent, ""};
    e.components << p;
    return e;
}

// Child refers to its parent by id and Outside by name, to show that just the id form is
// rewritten. contentFromBadDescChangesNothing picks entities, components and attributes out of
// this by index, so their order matters.
SceneDesc SmallDesc()
{
    SceneDesc d;
    d.entities << MakeEntity("10", "Root", "") << MakeEntity("11", "Child", "10") << MakeEntity("12", "Outside", "Root");
    ComponentDesc unknown;
    unknown.typeName = "EC_NotRegistered";
    d.entities[2].components << unknown;
    return d;
}
}

void TestSceneModel::contentFromDesc_data()
{
    QTest::addColumn<bool>("useIds");
    QTest::addColumn<int>("change");
    QTest::newRow("ids from desc, replicate") << true << 3;
    QTest::newRow("new ids, replicate") << false << 3;
    QTest::newRow("new ids, disconnected") << false << 1;
}

// Reads the description in three ways and checks ids, references, properties and signals of the
// result. The same entities must come out whether or not anybody is told.
void TestSceneModel::contentFromDesc()
{
    QFETCH(bool, useIds);
    QFETCH(int, change);
    // An entity already there takes the next free id.
    EntityPtr existing = scene->CreateEntity(0);
    QSignalSpy created(scene.get(), SIGNAL(EntityCreated(Entity*, AttributeChange::Type)));
    QSignalSpy attrs(scene.get(), SIGNAL(AttributeChanged(IComponent*, IAttribute*, AttributeChange::Type)));
    LogCatcher log;
    const QList<Entity*> out = scene->CreateContentFromSceneDesc(SmallDesc(), useIds, AttributeChange::Type(change));
    QCOMPARE(out.size(), 3);
    QCOMPARE(out[0]->Name(), QString("Root"));
    QCOMPARE(out[1]->Name(), QString("Child"));
    QCOMPARE(out[2]->Name(), QString("Outside"));
    QCOMPARE(out[2]->NumComponents(), 2); // the unknown type is left out (with a warning)
    QVERIFY(log.lines.join("\n").contains("EC_NotRegistered"));
    // An unknown component type costs a warning but no error, and the entity is still created with
    // its other two components.
    QVERIFY(log.errors.isEmpty());
    if (useIds)
    {
        QCOMPARE(out[0]->Id(), 10u);
        QCOMPARE(out[1]->Id(), 11u);
    }
    else
    {
        // Fresh ids, handed out in description order.
        QCOMPARE(out[0]->Id(), existing->Id() + 1);
        // In a fresh scene existing has id 1, so Root, Child and Outside become 2, 3 and 4. The
        // reference "10" of Child must then read "2", while the name "Root" held by Outside stays
        // as it is.
        QCOMPARE(out[1]->Id(), existing->Id() + 2);
        QCOMPARE(out[2]->Id(), existing->Id() + 3);
    }
    // The child's parent reference follows its parent's id; a name stays.
    QCOMPARE(out[1]->Component<EC_Placeable>()->parentRef.Get().ref, QString::number(out[0]->Id()));
    QCOMPARE(out[2]->Component<EC_Placeable>()->parentRef.Get().ref, QString("Root"));
    QCOMPARE(out[1]->Component<EC_Placeable>()->transform.Get().pos, float3(1, 2, 3));
    for (Entity* e : out)
        QCOMPARE(scene->EntityById(e->Id()).get(), e);
    // Every attribute of the new components is a Qt property of its id, with its value.
    for (Entity* e : out)
        for (const ComponentPtr& c : e->Components())
            for (IAttribute* a : c->Attributes())
            {
                const QVariant v = c->property(a->Id().toUtf8().constData());
                std::unique_ptr<IAttribute> copy(a->Clone(nullptr));
                // The clone starts with the right value, which would make the comparison pass by
                // itself. Resetting it first means that the value must have come through the
                // property.
                copy->ResetToDefault(AttributeChange::Disconnected);
                QVERIFY2(v.isValid() && copy->FromQVariant(v, AttributeChange::Disconnected) && copy->Equals(a),
                         qPrintable(c->TypeName() + "." + a->Id()));
            }
    QCOMPARE(out[1]->Component<EC_Placeable>()->property("parentRef").value<EntityReference>().ref,
             QString::number(out[0]->Id()));
    QCOMPARE(created.count(), change == 1 ? 0 : 3);
    QCOMPARE(attrs.isEmpty(), change == 1);
    // Taken again with the description's ids: refused, nothing created.
    if (useIds)
    {
        // The ids 10, 11 and 12 are taken from the first round. The call must fail as a whole,
        // with one error for it all, and not create those that would fit.
        const int before = scene->NumEntities();
        QVERIFY(scene->CreateContentFromSceneDesc(SmallDesc(), true, AttributeChange::Replicate).isEmpty());
        QCOMPARE(scene->NumEntities(), before);
        QCOMPARE(log.errors.size(), 1);
    }
}

void TestSceneModel::contentFromBadDescChangesNothing_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("value does not read") << 0;
    QTest::newRow("repeated id") << 1;
    QTest::newRow("id not a number") << 2;
    QTest::newRow("local id for replicated") << 3;
}

// Reading a description is all or nothing. The faults sit in the second or third entity, so code
// that created entities as it went would already have made Root when it met them.
void TestSceneModel::contentFromBadDescChangesNothing()
{
    QFETCH(int, fault);
    SceneDesc d = SmallDesc();
    switch (fault)
    {
    // Three numbers stand where a transform takes nine. Component 1 is the placeable and its
    // attribute 0 the transform, as MakeEntity lays them out.
    case 0: d.entities[2].components[1].attributes[0].value = "1,2,3"; break;
    case 1: d.entities[2].id = "10"; break;
    case 2: d.entities[1].id = "eleven"; break;
    // 2147483660 is 0x8000000C, which lies in the local range and is refused for a replicated
    // entity. It still reads as a valid unsigned number, so this differs from the case above.
    case 3: d.entities[1].id = "2147483660"; break;
    }
    scene->CreateEntity(0, QStringList() << "Name");
    // One entity is present beforehand, so the text is not trivially empty. Comparing the whole
    // scene as XML also catches damage to what was already there, which the count of signals would
    // miss.
    const QByteArray before = scene->GetSceneXML(true, true);
    QSignalSpy created(scene.get(), SIGNAL(EntityCreated(Entity*, AttributeChange::Type)));
    LogCatcher log;
    QVERIFY(scene->CreateContentFromSceneDesc(d, true, AttributeChange::Replicate).isEmpty());
    QCOMPARE(log.errors.size(), 1);
    QCOMPARE(created.count(), 0);
    QCOMPARE(scene->GetSceneXML(true, true), before);
}

// Runs the tests without a GUI application. The moc include below is needed because classes with
// Q_OBJECT are defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSceneModel)
#include "tst_scene_model.moc"
