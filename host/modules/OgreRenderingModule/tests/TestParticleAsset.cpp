// Particle script assets: templates named after the asset (two files naming
// one system both load), reloads, several systems, materials resolved
// against the script and waited for, and scripts that do not compile
// registering nothing.
#include "RenderTestSupport.h"

#include "ConfigAPI.h"
#include "IAssetTransfer.h"
#include "OgreMaterialAsset.h"
#include "OgreParticleAsset.h"
#include "OgreWorld.h"
#include "ParticleBinding.h"

#include "EC_ParticleSystem.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <OgreMaterialManager.h>
#include <OgreParticleEmitter.h>
#include <OgreParticleSystem.h>
#include <OgreParticleSystemManager.h>
#include <OgreSceneNode.h>

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

namespace
{
    // Names of the templates the engine's particle manager holds at this moment. The manager is
    // one singleton for the whole process, so a template left behind by one test would show up in
    // the next. The list is sorted so that it can be compared whatever order the engine iterates
    // in.
    QStringList Templates()
    {
        QStringList names;
        auto it = Ogre::ParticleSystemManager::getSingleton().getTemplateIterator();
        for (; it.hasMoreElements(); it.moveNext())
            names << QString::fromStdString(it.peekNextKey());
        names.sort();
        return names;
    }

    // A fixture that cannot be opened comes back as empty bytes. The failure then shows later, as
    // a script that "defines no particle system", and not here.
    QByteArray Fixture(const QString& name)
    {
        QFile f(QString(TRAVIK_PARTICLE_FIXTURES) + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Looks the template up under the name the asset gave it, since the name written in the script
    // is not the one registered. The pointer is to the engine's own object, so a change made
    // through it changes the template itself.
    Ogre::ParticleSystem* TemplateOf(const OgreParticleAssetPtr& asset, int index)
    {
        return Ogre::ParticleSystemManager::getSingleton().getTemplate(asset->GetTemplateName(index).toStdString());
    }
}

// One framework serves all the tests, because starting the renderer is done once in initTestCase.
// A test therefore has to undo whatever outlives its assets: scenes it created and limits it wrote
// to the configuration. Assets and their templates are handled by cleanup().
class TestParticleAsset : public QObject
{
    Q_OBJECT

    std::unique_ptr<RenderTestFramework> t_;
    // The default asset storage: a bare reference such as "fire.particle" resolves to a file in
    // here. The framework is reset in cleanupTestCase, while this directory still exists.
    QTemporaryDir files_;

    // Makes an asset with no content; nothing is read until Load() or LoadFromFileInMemory() is
    // called. The name matters even for assets loaded from memory, because template names and
    // relative material references are derived from it. The cast gives null if the factory made
    // another type.
    OgreParticleAssetPtr Make(const QString& name)
    {
        return boost::dynamic_pointer_cast<OgreParticleAsset>(t_->Assets()->CreateNewAsset("OgreParticle", name));
    }
    /// Loads the bytes and waits for Loaded; the reason of a refusal otherwise.
    QString Load(const OgreParticleAssetPtr& asset, const QByteArray& bytes)
    {
        // The spy has to exist before the load starts. Loaded may be emitted inside the call
        // below, and a spy made afterwards would miss it.
        QSignalSpy loaded(asset.get(), &IAsset::Loaded);
        // The word "refused" stands in for an empty reason, so a failed load gives text that
        // differs from "ok".
        if (!asset->LoadFromFileInMemory(bytes))
            return asset->LoadError().isEmpty() ? QString("refused") : asset->LoadError();
        // Waits only if the signal has not come yet. QSignalSpy::wait() looks for a further
        // emission, so calling it after a load that finished at once would sit out the full 10
        // seconds and report a failure.
        if (loaded.isEmpty() && !loaded.wait(10000))
            return "(no Loaded)";
        return "ok";
    }

private slots:
    void initTestCase()
    {
        // An unset DISPLAY and an empty one both pass.
        QVERIFY2(qgetenv("DISPLAY").isEmpty(), "these tests run without a display");
        t_.reset(new RenderTestFramework);
        // Templates() and the material checks go straight to Ogre's singletons, which need a
        // living Ogre root.
        QVERIFY(t_->Renderer() && t_->Renderer()->OgreRoot());
        // Being the default storage is what lets the tests use references without a path, and what
        // ResolveAssetRef("", ...) resolves against.
        QVERIFY(t_->Assets()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files;default=true"));
        for (const char* name : {"fire.particle", "fire.material", "two.particle", "same-name.particle"})
            RenderTest::WriteFile(files_.filePath(name), Fixture(name));
    }
    // Qt runs this after every test function and after every data row. Once the assets are
    // forgotten no template may be left, so a leak is reported against the test that caused it and
    // does not disturb the next one.
    void cleanup()
    {
        t_->Assets()->ForgetAllAssets();
        QCOMPARE(Templates(), QStringList());
    }
    void cleanupTestCase() { t_.reset(); }

    void factoryAndCreation()
    {
        const AssetTypeFactoryPtr factory = t_->Assets()->AssetTypeFactory("OgreParticle");
        QVERIFY(factory);
        QCOMPARE(factory->Extensions(), QStringList({".particle"}));
        QCOMPARE(t_->Assets()->ResourceTypeForAssetRef("http://h/a.particle"), QString("OgreParticle"));
        OgreParticleAssetPtr asset = Make("mem://x.particle");
        QVERIFY(asset && !asset->IsLoaded());
        // Asking for a template of an asset that has not loaded gives an empty name, not an error.
        QCOMPARE(asset->GetTemplateName(0), QString());
    }

    // Both assets load the same bytes, so the system name in the script is identical. Only the
    // asset names differ, and the template names have to come from those or the second load would
    // collide with the first.
    void twoFilesNamingOneSystem()
    {
        OgreParticleAssetPtr a = Make("http://one.example/fire.particle");
        OgreParticleAssetPtr b = Make("http://two.example/fire.particle");
        QCOMPARE(Load(a, Fixture("same-name.particle")), QString("ok"));
        QCOMPARE(Load(b, Fixture("same-name.particle")), QString("ok"));
        QVERIFY(a->GetTemplateName(0) != b->GetTemplateName(0));
        for (const OgreParticleAssetPtr& asset : {a, b})
        {
            // The name can be computed from the asset name and the index alone, without loading
            // anything. It begins with the sanitised asset reference, as the next check shows.
            QCOMPARE(asset->GetTemplateName(0), OgreParticleAsset::TemplateNameFor(asset->Name(), 0));
            QVERIFY(asset->GetTemplateName(0).startsWith(AssetAPI::SanitateAssetRef(asset->Name())));
            Ogre::ParticleSystem* system = TemplateOf(asset, 0);
            QVERIFY(system);
            // Quota 10 and emission rate 7 are the values in the fixture. Checking them on both
            // assets shows that each template was filled from the script and is not merely
            // registered.
            QCOMPARE(system->getParticleQuota(), size_t(10));
            QCOMPARE(system->getNumEmitters(), 1);
            QCOMPARE(system->getEmitter(0)->getEmissionRate(), 7.f);
        }
        QCOMPARE(Templates().size(), 2);
        // Unloading takes its templates away.
        a->Unload();
        // Just the other asset's template remains, so unloading removes by the asset's own names
        // and leaves the same-named system of the other file alone.
        QCOMPARE(Templates(), QStringList{b->GetTemplateName(0)});
    }

    void reloadKeepsOneTemplatePerSystem()
    {
        OgreParticleAssetPtr asset = Make("http://h/two.particle");
        // Counts over both loads in this test, whereas Load() makes a fresh spy for each call.
        QSignalSpy loaded(asset.get(), &IAsset::Loaded);
        LogRecorder log;
        QCOMPARE(Load(asset, Fixture("two.particle")), QString("ok"));
        QCOMPARE(asset->NumTemplates(), 2);
        QCOMPARE(TemplateOf(asset, 0)->getParticleQuota(), size_t(50));
        QCOMPARE(TemplateOf(asset, 1)->getParticleQuota(), size_t(20));
        QCOMPARE(TemplateOf(asset, 1)->getNumAffectors(), 1);
        // Emitter parameters are read back as text. This one lies between 0 and 1, the range the
        // loader accepts for inner sizes.
        QCOMPARE(QString::fromStdString(TemplateOf(asset, 1)->getEmitter(0)->getParameter("inner_height")), QString("0.75"));
        // The top-level material went nowhere.
        QVERIFY(!Ogre::MaterialManager::getSingleton().getByName("Sneaky", Ogre::RGN_DEFAULT));
        // The material block is skipped with a warning and the load still succeeds. It is also not
        // counted as a reference, as the next check shows.
        QCOMPARE(log.WarningsContaining("left out (only particle systems are read): material"), 1);
        QCOMPARE(asset->FindReferences().size(), size_t(0));
        QByteArray edited = Fixture("two.particle");
        // Changes the bytes in memory only; the file in the storage keeps quota 50.
        edited.replace("quota 50", "quota 60");
        QCOMPARE(Load(asset, edited), QString("ok"));
        QCOMPARE(loaded.count(), 2);
        // Two, not four: the second load replaces the templates of the first under the same names.
        QCOMPARE(Templates().size(), 2);
        QCOMPARE(TemplateOf(asset, 0)->getParticleQuota(), size_t(60));
        // Serializing gives back the bytes last loaded, including the material block that was left
        // out, and not a script written anew from the templates.
        std::vector<u8> saved;
        QVERIFY(asset->SerializeTo(saved));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(saved.data()), int(saved.size())), edited);
    }

    void materialResolvedAndWaitedFor()
    {
        // Goes through a transfer, unlike most tests here, because the point is that the transfer
        // finishes only after the material it depends on has been loaded too.
        const AssetTransferPtr transfer = t_->Assets()->RequestAsset("fire.particle");
        QCOMPARE(RenderTest::WaitForTransfer(transfer), QString("ok"));
        auto asset = boost::dynamic_pointer_cast<OgreParticleAsset>(transfer->Asset());
        QVERIFY(asset && asset->IsLoaded());
        const std::vector<AssetReference> refs = asset->FindReferences();
        QCOMPARE(refs.size(), size_t(1));
        // The script says just "fire.material"; the expected reference is that name resolved
        // against the location of the script itself.
        const QString material = t_->Assets()->ResolveAssetRef(asset->Name(), "fire.material");
        QCOMPARE(refs[0].ref, material);
        auto materialAsset = boost::dynamic_pointer_cast<OgreMaterialAsset>(t_->Assets()->FindAsset(material));
        QVERIFY2(materialAsset, qPrintable(material));
        QVERIFY2(materialAsset->IsLoaded(), qPrintable(materialAsset->LoadError()));
        Ogre::ParticleSystem* system = TemplateOf(asset, 0);
        // The template has to carry the name under which the material asset registered itself with
        // Ogre. The reference from the script would mean nothing to the engine.
        QCOMPARE(system->getMaterialName(), materialAsset->OgreMaterialName());
        QCOMPARE(system->getNumAffectors(), 2);
    }

    void missingMaterialFallsBackToBaseWhite()
    {
        // The name is placed in the default storage so that "missing.material" resolves to a place
        // that exists but holds no such file. The script itself comes from memory.
        OgreParticleAssetPtr asset = Make(t_->Assets()->ResolveAssetRef("", "lonely.particle"));
        LogRecorder log;
        // A material that cannot be fetched does not fail the script. The asset loads, its
        // template falls back to BaseWhite and one warning is logged.
        QCOMPARE(Load(asset, "particle_system A\n{\n material missing.material\n emitter Point { }\n}\n"), QString("ok"));
        QCOMPARE(TemplateOf(asset, 0)->getMaterialName(), std::string("BaseWhite"));
        QCOMPARE(log.WarningsContaining("its systems use BaseWhite instead"), 1);
        // A material the engine does not have is not made up by it.
        OgreParticleAssetPtr named = Make("http://h/named.particle");
        QCOMPARE(Load(named, "particle_system A\n{\n material NoSuchEngineMaterial\n}\n"), QString("ok"));
        QCOMPARE(TemplateOf(named, 0)->getMaterialName(), std::string("BaseWhite"));
        // RGN_AUTODETECT looks through all resource groups, so an empty material created in any of
        // them would be found.
        QVERIFY(!Ogre::MaterialManager::getSingleton().getByName("NoSuchEngineMaterial", Ogre::RGN_AUTODETECT));
        QCOMPARE(log.WarningsContaining("unknown materials, BaseWhite instead: NoSuchEngineMaterial"), 1);
    }

    void componentFollowsTheAssetAndItsEdits()
    {
        ScenePtr scene = t_->fw->Scene()->CreateScene("ParticleScene", true, true);
        QVERIFY(scene);
        auto world = scene->Subsystem<OgreRenderer::OgreWorld>();
        QVERIFY(world);
        EntityPtr e = scene->CreateEntity(0, {EC_Placeable::TypeNameStatic(), EC_ParticleSystem::TypeNameStatic()});
        auto component = e->Component<EC_ParticleSystem>();
        // The binding is the renderer's side of the component and owns the view of which Ogre
        // systems it currently has. The tests read the result there and not from the component.
        auto* binding = dynamic_cast<OgreRenderer::ParticleSystemBinding*>(world->BindingOf(component.get()));
        QVERIFY(binding);
        QVERIFY(binding->Systems().empty());
        component->particleRef.Set(AssetReference("same-name.particle"), AttributeChange::Default);
        // The asset is fetched asynchronously, so the systems appear some time after the reference
        // is set.
        QTRY_COMPARE_WITH_TIMEOUT(int(binding->Systems().size()), 1, 10000);
        Ogre::ParticleSystem* system = binding->Systems()[0];
        QCOMPARE(system->getEmitter(0)->getEmissionRate(), 7.f);
        QVERIFY(system->getParentSceneNode() && system->getParentSceneNode()->isInSceneGraph());

        // An edit of the template reaches the system once the asset says so.
        auto asset = boost::dynamic_pointer_cast<OgreParticleAsset>(
            t_->Assets()->FindAsset(t_->Assets()->ResolveAssetRef("", "same-name.particle")));
        QVERIFY(asset);
        // Editing the template does not touch systems already made from it: the running one still
        // emits at 7. Only the TemplateEdited signal below carries the new rate of 400 over, and
        // it does so before emit returns.
        TemplateOf(asset, 0)->getEmitter(0)->setEmissionRate(400);
        QCOMPARE(binding->Systems()[0]->getEmitter(0)->getEmissionRate(), 7.f);
        emit asset->TemplateEdited();
        QCOMPARE(binding->Systems()[0]->getEmitter(0)->getEmissionRate(), 400.f);

        // Over host frames the system emits.
        system = binding->Systems()[0];
        QCOMPARE(system->getNumParticles(), size_t(0));
        QElapsedTimer timer;
        timer.start();
        // Emission depends on time passing between frames, so frames are run until the first
        // particle appears, for at most 20 seconds. The short wait lets time advance and events be
        // handled.
        while (system->getNumParticles() == 0 && timer.elapsed() < 20000)
        {
            t_->fw->ProcessOneFrame();
            QTest::qWait(1);
        }
        QVERIFY(system->getNumParticles() > 0);

        // Flags, a reload and another reference.
        component->enabled.Set(false, AttributeChange::Default);
        QVERIFY(!binding->Systems()[0]->getVisible());
        component->castShadows.Set(true, AttributeChange::Default);
        QVERIFY(binding->Systems()[0]->getCastShadows());
        // The reload brings back rate 7 from the script, dropping the edit to 400. The systems are
        // up to date as soon as the call returns, and the disabled state set above has to be
        // applied to them again.
        QVERIFY(asset->LoadFromFileInMemory(Fixture("same-name.particle")));
        QCOMPARE(int(binding->Systems().size()), 1);
        QCOMPARE(binding->Systems()[0]->getEmitter(0)->getEmissionRate(), 7.f);
        QVERIFY(!binding->Systems()[0]->getVisible());
        // This file defines two systems, so the count going from 1 to 2 shows that the new asset
        // has taken over.
        component->particleRef.Set(AssetReference("two.particle"), AttributeChange::Default);
        QTRY_COMPARE_WITH_TIMEOUT(int(binding->Systems().size()), 2, 10000);
        // The component has moved on to another asset, so unloading the old one must leave its
        // systems alone. Forgetting the asset in use, below, takes them away at once.
        asset->Unload();
        QCOMPARE(int(binding->Systems().size()), 2);
        t_->Assets()->ForgetAsset(t_->Assets()->ResolveAssetRef("", "two.particle"), false);
        QCOMPARE(int(binding->Systems().size()), 0);
        t_->fw->Scene()->RemoveScene("ParticleScene");
    }

    // The reason is a fragment that must occur in the error text. It ties each row to the check
    // meant to refuse it, so that a script rejected for some other cause still fails the test.
    void scriptsThatDoNotCompile_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("reason");
        QTest::newRow("garbage") << QByteArray("\x01\x7f garbage {{ ]]") << "the particle script does not parse";
        QTest::newRow("not closed") << QByteArray("particle_system A\n{\n emitter Point {\n") << "a block is not closed";
        QTest::newRow("stray brace") << QByteArray("}\nparticle_system A { }") << "a closing brace";
        QTest::newRow("no system") << QByteArray("material M { technique { pass { } } }") << "defines no particle system";
        QTest::newRow("empty") << QByteArray() << "defines no particle system";
        // The length is given explicitly: 21 characters of script and the zero byte. Without it
        // the constructor would stop at the zero and the script would be valid.
        QTest::newRow("zero byte") << QByteArray("particle_system A { }\0", 22) << "zero byte";
        QTest::newRow("unknown emitter") << QByteArray("particle_system A\n{\n emitter NoSuchEmitter { }\n}\n")
                                         << "does not compile";
        // The first system is fine on its own. The script is refused as a whole, so no template
        // for A may remain either.
        QTest::newRow("second system bad") << QByteArray("particle_system A { quota 3 }\n"
                                                         "particle_system B { affector NoSuchAffector { } }\n")
                                           << "does not compile";
        // One byte over the limit. The content is nothing but spaces, so the reason has to come
        // from the size check.
        QTest::newRow("too large") << QByteArray(OgreParticleAsset::MaxScriptBytes + 1, ' ') << "larger than";
        // The engine's emitters end the process on these instead of failing.
        const char* innerSize = "not a number between 0 and 1";
        QTest::newRow("ring inner width 1.5")
            << QByteArray("particle_system A\n{\n emitter Ring\n {\n  inner_width 1.5\n }\n}\n") << innerSize;
        // Written on a single line, so the check cannot depend on how the script is broken into
        // lines.
        QTest::newRow("ring inner height 0")
            << QByteArray("particle_system A { emitter Ring { inner_height 0 } }") << innerSize;
        QTest::newRow("ring inner width negative")
            << QByteArray("particle_system A {\n emitter Ring {\n  inner_width -0.5\n }\n}") << innerSize;
        QTest::newRow("ring inner width no number")
            << QByteArray("particle_system A {\n emitter Ring {\n  inner_width wide\n }\n}") << innerSize;
        QTest::newRow("ring inner width without value")
            << QByteArray("particle_system A {\n emitter Ring {\n  inner_width\n }\n}") << innerSize;
        QTest::newRow("hollow ellipsoid inner depth 1")
            << QByteArray("particle_system A {\n emitter HollowEllipsoid {\n  inner_depth 1\n }\n}") << innerSize;
        // The engine makes whatever a block inside a system names, as a thing of its own.
        QTest::newRow("material inside a system")
            << QByteArray("particle_system A {\n material Sneaky\n {\n  technique { pass { } }\n }\n}") << "inside a particle system";
        QTest::newRow("system inside a system")
            << QByteArray("particle_system A {\n particle_system B {\n  quota 5\n }\n}") << "inside a particle system";
        // The word before the inner name is no keyword of the format; a block nested in an emitter
        // is refused whatever it is called.
        QTest::newRow("block inside an emitter")
            << QByteArray("particle_system A {\n emitter Point {\n  x Ring {\n  }\n }\n}") << "inside a particle system";
        // NaN compares false with every number, so a check that asks only whether the value is too
        // small or too large would let it pass.
        QTest::newRow("hollow ellipsoid inner width nan")
            << QByteArray("particle_system A {\n emitter HollowEllipsoid {\n  inner_width nan\n }\n}") << innerSize;
    }
    void scriptsThatDoNotCompile()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, reason);
        OgreParticleAssetPtr asset = Make("http://h/bad.particle");
        QSignalSpy loaded(asset.get(), &IAsset::Loaded);
        // A refusal returns at once with the reason, without waiting for a signal. Besides the
        // reason, the asset must stay unloaded, emit no Loaded and leave no template.
        const QString result = Load(asset, script);
        QVERIFY2(result.contains(reason), qPrintable(result));
        QVERIFY(!asset->IsLoaded());
        QCOMPARE(loaded.count(), 0);
        QCOMPARE(Templates(), QStringList());
    }

    void innerSizesTheEngineTakes()
    {
        OgreParticleAssetPtr asset = Make("http://h/ring.particle");
        QCOMPARE(Load(asset, "particle_system A {\n emitter Ring {\n  inner_width 0.5\n  inner_height 0.25\n }\n"
                             " emitter HollowEllipsoid {\n  inner_depth 0.9\n }\n}\n"),
                 QString("ok"));
        QCOMPARE(TemplateOf(asset, 0)->getEmitter(0)->getParameter("inner_width"), std::string("0.5"));
        QCOMPARE(TemplateOf(asset, 0)->getEmitter(1)->getParameter("inner_depth"), std::string("0.9"));
    }

    void quotasAndRatesHeldToTheLimits()
    {
        // Written before the load, because the limits are applied to the templates while the
        // script is read. The numbers are small so that two components are enough to use up the
        // world's budget.
        t_->fw->Config()->Write("darizi", "rendering limits", "particles per system", 1000);
        t_->fw->Config()->Write("darizi", "rendering limits", "particles per world", 1500);
        t_->fw->Config()->Write("darizi", "rendering limits", "emission rate", 200);
        QStringList log;
        SetLogSink([&log](int, const QString& line) { log << line; });
        OgreParticleAssetPtr asset = Make("http://h/big.particle");
        // Big exceeds each limit: its quota of 20000000 and its emitter quota of 4000000000 both
        // become 1000, and its rate of 1e30 becomes 200. Small asks for 800 and keeps it. Negative
        // covers a quota below zero.
        const QString result = Load(asset, "particle_system Big\n{\n quota 20000000\n emit_emitter_quota 4000000000\n"
                                           " emitter Point\n {\n  emission_rate 1e30\n }\n}\n"
                                           "particle_system Small { quota 800 }\n"
                                           "particle_system Negative { quota -1 }\n");
        SetLogSink(LogSink());
        QCOMPARE(result, QString("ok"));
        QCOMPARE(TemplateOf(asset, 0)->getParticleQuota(), size_t(1000));
        QCOMPARE(TemplateOf(asset, 0)->getEmittedEmitterQuota(), size_t(1000));
        QCOMPARE(TemplateOf(asset, 0)->getEmitter(0)->getEmissionRate(), 200.f);
        QCOMPARE(TemplateOf(asset, 1)->getParticleQuota(), size_t(800));
        // (-1 would read as 4294967295: held to 0, which the engine takes as its default.)
        QVERIFY(TemplateOf(asset, 2)->getParticleQuota() <= size_t(1000));
        // One line for the whole script, although several values were lowered.
        QCOMPARE(log.filter("held to the particle limits").size(), 1);

        // Two components of one world share its budget of 1500.
        RenderTest::WriteFile(files_.filePath("big.particle"), asset->RawData());
        ScenePtr scene = t_->fw->Scene()->CreateScene("BudgetScene", true, true);
        auto world = scene->Subsystem<OgreRenderer::OgreWorld>();
        QVERIFY(world);
        auto bindingOf = [&](const EntityPtr& e) {
            return dynamic_cast<OgreRenderer::ParticleSystemBinding*>(
                world->BindingOf(e->Component<EC_ParticleSystem>().get()));
        };
        // Sums the quotas of the live systems, which the world's budget may have lowered further
        // than the templates.
        auto quotaOf = [](OgreRenderer::ParticleSystemBinding* b) {
            size_t total = 0;
            for (Ogre::ParticleSystem* system : b->Systems())
                total += system->getParticleQuota();
            return total;
        };
        log.clear();
        SetLogSink([&log](int, const QString& line) { log << line; });
        EntityPtr first = scene->CreateEntity(0, {EC_Placeable::TypeNameStatic(), EC_ParticleSystem::TypeNameStatic()});
        first->Component<EC_ParticleSystem>()->particleRef.Set(AssetReference("big.particle"), AttributeChange::Default);
        QTRY_COMPARE_WITH_TIMEOUT(int(bindingOf(first)->Systems().size()), 3, 10000);
        // 1000 and 500 of the budget; the third system keeps the one particle the engine cannot go below.
        QCOMPARE(quotaOf(bindingOf(first)), size_t(1501));
        EntityPtr second = scene->CreateEntity(0, {EC_Placeable::TypeNameStatic(), EC_ParticleSystem::TypeNameStatic()});
        second->Component<EC_ParticleSystem>()->particleRef.Set(AssetReference("big.particle"), AttributeChange::Default);
        QTRY_COMPARE_WITH_TIMEOUT(int(bindingOf(second)->Systems().size()), 3, 10000);
        // The first component has used up the budget, so each of the three systems here is left
        // with the single particle that is the engine's minimum: 1 + 1 + 1.
        QCOMPARE(quotaOf(bindingOf(second)), size_t(3));
        // One line per component, not one per system that was cut.
        QCOMPARE(log.filter("held to the world's particle budget").size(), 2);
        // The first one's particles come back to the world when it goes.
        scene->RemoveEntity(first->Id());
        // Clearing the reference drops the starved systems, and setting it again builds them anew
        // against the freed budget. The total is then 1000 + 500 + 1, as it was for the first
        // component.
        second->Component<EC_ParticleSystem>()->particleRef.Set(AssetReference(), AttributeChange::Default);
        second->Component<EC_ParticleSystem>()->particleRef.Set(AssetReference("big.particle"), AttributeChange::Default);
        QTRY_COMPARE_WITH_TIMEOUT(int(bindingOf(second)->Systems().size()), 3, 10000);
        QCOMPARE(quotaOf(bindingOf(second)), size_t(1501));
        SetLogSink(LogSink());
        t_->fw->Scene()->RemoveScene("BudgetScene");
        // The configuration belongs to the shared framework, so the limits are put back to the
        // values of a default ParticleLimits for whichever test comes next.
        const ParticleLimits defaults;
        t_->fw->Config()->Write("darizi", "rendering limits", "particles per system", defaults.particlesPerSystem);
        t_->fw->Config()->Write("darizi", "rendering limits", "particles per world", defaults.particlesPerWorld);
        t_->fw->Config()->Write("darizi", "rendering limits", "emission rate", defaults.emissionRate);
    }
};

// Runs on a QCoreApplication, which needs no window system, in keeping with the check for an empty
// DISPLAY.
QTEST_GUILESS_MAIN(TestParticleAsset)
#include "TestParticleAsset.moc"
