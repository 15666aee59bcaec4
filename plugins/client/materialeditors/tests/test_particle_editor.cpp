// The particle editor on a host framework (windowless render system):
// the live asset or an in-memory copy, the form and tabs, the system
// handlers, adding and removing emitters and affectors, the material field
// and the script writer (fixtures in fixtures/).
#include "UrlCatcher.h"
#include "HttpTestServer.h"
#include "TestSupport.h"
#include "TravikParticleAffectorWidget.h"
#include "TravikMaterialEditor.h"
#include "TravikParticleEditor.h"
#include "TravikParticleEmitterWidget.h"
#include "WidgetLayout.h"

#include "AssetAPI.h"
#include "ConfigAPI.h"
#include "Framework.h"
#include "ITravikAssetEditor.h"
#include "IAssetTransfer.h"
#include "OgreMaterialAsset.h"
#include "OgreParticleAsset.h"
#include "OrvaniteAsset.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QSignalSpy>
#include <QTabWidget>
#include <QtTest>

#include <OgreBillboardParticleRenderer.h>
#include <OgreParticleAffector.h>
#include <OgreParticleEmitter.h>
#include <OgreParticleSystem.h>
#include <OgreParticleSystemManager.h>

#include <memory>

namespace
{
// Reads from the source directory named in the environment. A file that cannot be opened gives an
// empty array, the same as an empty file, so a wrong directory only shows in what the callers
// check later.
QByteArray Fixture(const QString& name)
{
    QFile f(qEnvironmentVariable("TRAVIK_TEST_SOURCE_DIR") + "/fixtures/" + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/// Every parameter of every object of a system, as "object: name=value".
QStringList Dictionary(Ogre::ParticleSystem* system)
{
    QStringList out;
    // System, renderer, emitters and affectors all implement Ogre's StringInterface, so one lambda
    // can list the parameters of each, for instance "emitter 0: angle=30".
    auto add = [&out](const QString& what, Ogre::StringInterface* o) {
        for (const Ogre::ParameterDef& def : o->getParameters())
            out << what + ": " + QString::fromStdString(def.name + "=" + o->getParameter(def.name));
    };
    add("system", system);
    // The billboard attributes belong to the renderer, not to the system's own parameter list, and
    // need a pass of their own.
    add("renderer", system->getRenderer());
    for (unsigned short i = 0; i < system->getNumEmitters(); ++i)
        add(QString("emitter %1").arg(i), system->getEmitter(i));
    // The index in the prefix keeps two objects of the same type apart and makes a change of order
    // show up as a difference.
    for (unsigned short i = 0; i < system->getNumAffectors(); ++i)
        add(QString("affector %1").arg(i), system->getAffector(i));
    return out;
}
}

// Each test builds its own editor through Editor or Copy, drives it by its slots or form widgets,
// and checks the Ogre system, the form and the collected errors. The temporary storage and the
// HTTP server are set up once in initTestCase and shared, while cleanup forgets the assets after
// each test so that references can be used again. An asset already loaded at the reference is
// edited in place; otherwise the downloaded bytes become a copy under a generated name.
class TestParticleEditor : public QObject
{
    Q_OBJECT

    QTemporaryDir files_;
    // Filled by the error sink as "title|text". All editors of one test write to the same list,
    // and cleanup empties it.
    QStringList errors_;
    LoopbackHttpServer http_;

    Framework* Fw() const { return Framework::instance; }
    AssetAPI* Assets() const { return Fw()->Asset(); }
    // The empty context makes the name resolve against the default storage, so this depends on
    // initTestCase having registered the temporary directory as the default.
    QString Ref(const QString& file) const { return Assets()->ResolveAssetRef("", file); }

    /// An editor of a reference, its errors collected.
    std::unique_ptr<TravikParticleEditor> Editor(const QString& ref, std::unique_ptr<OrvaniteAsset>& holder)
    {
        // The editor gets only a raw pointer, so the holder has to outlive it. The tests therefore
        // declare the holder first, as locals are destroyed in reverse order. Passing a holder
        // again destroys its previous asset, so the editor using that one must be gone by then.
        holder.reset(new OrvaniteAsset(ref, OrvaniteAsset::All));
        std::unique_ptr<TravikParticleEditor> e(new TravikParticleEditor(Fw(), nullptr, nullptr, holder.get()));
        // The sink captures this test object and appends to errors_, which lets the tests compare
        // the exact title and text.
        e->SetErrorSink([this](const QString& title, const QString& text) { errors_ << title + "|" + text; });
        return e;
    }
    /// The in-memory copy of a script, loaded into an editor.
    std::unique_ptr<TravikParticleEditor> Copy(const QString& file, const QByteArray& script,
                                               std::unique_ptr<OrvaniteAsset>& holder)
    {
        std::unique_ptr<TravikParticleEditor> e = Editor(Ref(file), holder);
        e->ResourceDownloaded(script);
        // The system may appear only after events have run, hence the wait of up to ten seconds. A
        // timeout just logs a warning, because QVERIFY cannot be used in a function that returns a
        // value; the caller still gets an editor, whose GetSystem() is null.
        if (!QTest::qWaitFor([&]() { return e->GetSystem() != nullptr; }, 10000))
            qWarning() << "no system" << errors_;
        return e;
    }
    QString Written(TravikParticleEditor& e)
    {
        // A refused serialization becomes a text that no script equals, so a comparison fails
        // visibly instead of matching an empty result.
        const ITravikAssetEditor::SerializationResult r = e.ResourceData();
        return r.ok ? QString::fromUtf8(r.data) : QString("(refused)");
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qgetenv("DISPLAY").isEmpty(), "these tests run without a display");
        // default=true is what makes Ref give references into this directory. The storage is
        // registered before the first test asks for one.
        QVERIFY(Assets()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files;default=true"));
        QVERIFY(http_.Start());
        // These copies let the asset system find the files by reference. same-name.particle is
        // left out because the tests hand over its bytes directly.
        for (const char* name : {"fire.particle", "fire.material", "two.particle", "example.particle"})
        {
            QFile f(files_.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(Fixture(name));
        }
    }
    void cleanup()
    {
        errors_.clear();
        // The next test must not find an asset of this one: a loaded particle left at the same
        // reference would be edited live instead of copied.
        Assets()->ForgetAllAssets();
        // Objects given to deleteLater are destroyed here and do not linger into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // No asset is loaded at the reference, so the editor has to build the copy. The inner block
    // ends the editor's life, after which the asset with the generated name must be gone from the
    // asset system.
    void generatedCopyIsForgotten()
    {
        std::unique_ptr<OrvaniteAsset> holder;
        QString name;
        {
            std::unique_ptr<TravikParticleEditor> e = Copy("fire.particle", Fixture("fire.particle"), holder);
            QVERIFY(e->GetSystem());
            // Kept outside the block because the last check needs the name when the editor no
            // longer exists.
            name = TravikParticleEditor::GeneratedName(Ref("fire.particle"));
            QCOMPARE(e->ParticleAsset()->Name(), name);
            QVERIFY(e->Form().labelMessage->text().contains("Particle Loaded [Generated]"));
            QCOMPARE(e->EditorForm().quotaSpinBox->value(), 200);
            QCOMPARE(e->EditorForm().emittersTabWidget->count(), 1);
            QCOMPARE(e->EditorForm().emittersTabWidget->tabText(0), QString("Point"));
            QCOMPARE(e->EditorForm().affectorsTabWidget->count(), 2);
            QCOMPARE(e->EditorForm().affectorsTabWidget->tabText(1), QString("ColourFader"));
            // The material beside the file shows as its bare name.
            QTRY_COMPARE(e->EditorForm().materialLineEdit->text(), QString("fire.material"));
            // The copy must not register anything under the original reference, or other users of
            // that reference would pick up the edited version.
            QVERIFY(!Assets()->FindAsset(Ref("fire.particle")));
            QVERIFY(errors_.isEmpty());
        }
        QVERIFY(!Assets()->FindAsset(name));
    }

    // The counterpart of the generated copy: the asset is loaded before the editor opens, is
    // changed in place, and survives the editor.
    void liveAssetIsEditedAndLeftAlone()
    {
        const AssetTransferPtr t = Assets()->RequestAsset(Ref("two.particle"));
        QVERIFY(QTest::qWaitFor([&]() { return t->Asset() && t->Asset()->IsLoaded(); }, 10000));
        const AssetPtr live = t->Asset();
        std::unique_ptr<OrvaniteAsset> holder;
        {
            std::unique_ptr<TravikParticleEditor> e = Editor(Ref("two.particle"), holder);
            // Deliberately invalid bytes. They would give an error if they were parsed, so passing
            // shows that the loaded asset takes precedence over the download.
            e->ResourceDownloaded("not even a script");
            QCOMPARE(e->ParticleAsset(), boost::dynamic_pointer_cast<OgreParticleAsset>(live));
            QVERIFY(!Assets()->FindAsset(TravikParticleEditor::GeneratedName(Ref("two.particle"))));
            // The first of its two systems.
            QCOMPARE(e->EditorForm().quotaSpinBox->value(), 50);
            QVERIFY(e->Form().labelMessage->text().contains("Particle Loaded [Live Preview]"));
            // The spy listens to the asset itself, so it sees what other users of the live asset
            // are told.
            QSignalSpy edited(live.get(), SIGNAL(TemplateEdited()));
            auto* tab = qobject_cast<TravikParticleEmitterWidget*>(e->EditorForm().emittersTabWidget->widget(0));
            QVERIFY(tab);
            // One change in the tab travels to the Ogre emitter, to a single TemplateEdited of the
            // asset and to the editor's touched flag.
            tab->Form().emissionRateSpinBox->setValue(33);
            QCOMPARE(e->GetSystem()->getEmitter(0)->getEmissionRate(), 33.f);
            QCOMPARE(edited.count(), 1);
            QVERIFY(e->IsTouched());
        }
        // Closing the editor must neither forget nor unload an asset that it did not create.
        QVERIFY(Assets()->FindAsset(Ref("two.particle")));
        QVERIFY(live->IsLoaded());
    }

    void liveAssetNotLoadedThenTheCopy()
    {
        // The script's brace is not closed, so loading fails and leaves an asset that is
        // registered but not loaded. This is the case between the live asset and no asset at all.
        const AssetPtr broken = Assets()->CreateNewAsset("OgreParticle", Ref("broken.particle"));
        QVERIFY(broken && !broken->LoadFromFileInMemory(QByteArray("particle_system {")));
        std::unique_ptr<OrvaniteAsset> holder;
        std::unique_ptr<TravikParticleEditor> e = Editor(Ref("broken.particle"), holder);
        e->ResourceDownloaded(Fixture("same-name.particle"));
        QVERIFY(QTest::qWaitFor([&]() { return e->GetSystem() != nullptr; }, 10000));
        // The failed live asset is reported once, and the fallback to the downloaded bytes adds no
        // second error.
        QCOMPARE(errors_.size(), 1);
        QVERIFY(errors_.first().startsWith("Failed Opening Particle|Particle could not be loaded"));
        // The broken asset still occupies the original reference, so the copy goes by its
        // generated name.
        QCOMPARE(e->ParticleAsset()->Name(), TravikParticleEditor::GeneratedName(Ref("broken.particle")));
        // A script that does not compile: one error, nothing held.
        errors_.clear();
        std::unique_ptr<OrvaniteAsset> holder2;
        std::unique_ptr<TravikParticleEditor> bad = Editor(Ref("bad.particle"), holder2);
        // Nothing is registered at this reference, so only the raw data path can fail. The unknown
        // emitter type stops the script from compiling, and the error is there as soon as the call
        // returns.
        bad->ResourceDownloaded("particle_system B { emitter Nope { } }");
        QCOMPARE(errors_, QStringList{"Particle Loading Failed|Failed to load a particle from raw input data. See "
                                      "console for load errors."});
        QVERIFY(!bad->GetSystem());
        // Without a system the editor refuses to serialize, so there is no empty script that could
        // be saved over a real one.
        QVERIFY(!bad->ResourceData().ok);
    }

    void reloadKeepsTheSelectedTabs()
    {
        std::unique_ptr<OrvaniteAsset> holder;
        std::unique_ptr<TravikParticleEditor> e = Copy("fire.particle", Fixture("fire.particle"), holder);
        // Index 1 is not what a freshly filled tab widget starts with, so it tells a restored
        // selection from a reset one.
        e->EditorForm().affectorsTabWidget->setCurrentIndex(1);
        // The reload goes through the asset, not the editor, which has to notice it and rebuild
        // its tabs.
        QVERIFY(e->ParticleAsset()->LoadFromFileInMemory(Fixture("fire.particle")));
        QTRY_COMPARE(e->EditorForm().affectorsTabWidget->count(), 2);
        QCOMPARE(e->EditorForm().affectorsTabWidget->currentIndex(), 1);
    }

    void clampedValuesAreNotWrittenBack()
    {
        std::unique_ptr<OrvaniteAsset> holder;
        // A system without attributes, emitters or affectors is the smallest valid input and also
        // covers the empty tab widgets.
        std::unique_ptr<TravikParticleEditor> e = Copy("zero.particle", "particle_system Z\n{\n}\n", holder);
        QVERIFY(e->GetSystem());
        // (The engine keeps a template's quota above 0 itself.) A size of 0 shows 0.01.
        e->GetSystem()->setDefaultDimensions(0, 0);
        // The sizes were changed behind the form's back, so the particle is loaded again to fill
        // the form from them.
        e->LoadParticle(e->ParticleAsset());
        QCOMPARE(e->EditorForm().sizeWidthSpinBox->value(), 0.01);
        QCOMPARE(e->EditorForm().sizeHeightSpinBox->value(), 0.01);
        // The box shows 0.01 while the engine still holds 0: filling the form must not send the
        // clamped value back, or opening a file would change it.
        QCOMPARE(e->GetSystem()->getDefaultWidth(), 0.f);
        QCOMPARE(e->EditorForm().emittersTabWidget->count(), 0);
        QCOMPARE(e->EditorForm().affectorsTabWidget->count(), 0);
        QVERIFY(!e->IsTouched());
        // Typing 0 into the quota shows 1 and writes 1.
        e->OnQuotaChanged(0);
        // The slot is called directly with 0. Unlike the filling above this counts as an edit, so
        // here the raised value does reach the system.
        QCOMPARE(e->EditorForm().quotaSpinBox->value(), 1);
        QCOMPARE(e->GetSystem()->getParticleQuota(), size_t(1));
        QVERIFY(e->IsTouched());
    }

    // Each control is changed through its widget and checked on the Ogre side. The slots are then
    // called with indices that the combo boxes cannot supply.
    void handlers()
    {
        std::unique_ptr<OrvaniteAsset> holder;
        std::unique_ptr<TravikParticleEditor> e = Copy("h.particle", "particle_system H\n{\n}\n", holder);
        Ogre::ParticleSystem* system = e->GetSystem();
        QVERIFY(system);
        // Captures from here on, so that the range errors provoked below can be looked up.
        LogCapture log;
        e->EditorForm().framerateSpinBox->setValue(0.5);
        QCOMPARE(system->getIterationInterval(), 0.5f);
        QCOMPARE(e->EditorForm().framerateSpinBox->styleSheet(), QString());
        // An interval of 0 is shown in grey, while 0.5 above left the style sheet empty.
        e->EditorForm().framerateSpinBox->setValue(0);
        QCOMPARE(e->EditorForm().framerateSpinBox->styleSheet(), QString("color: grey;"));
        e->EditorForm().sizeWidthSpinBox->setValue(2.5);
        QCOMPARE(system->getDefaultWidth(), 2.5f);
        e->EditorForm().sortedCheckBox->click();
        QVERIFY(system->getSortingEnabled());
        // The combo index is the enum value: 2 is BBT_ORIENTED_SELF, and below 0 is BBO_TOP_LEFT
        // and BBR_VERTEX. Reordering the entries in the form would break this mapping.
        e->EditorForm().bbTypeComboBox->setCurrentIndex(2);
        QCOMPARE(e->GetSystemRenderer()->getBillboardType(), Ogre::BBT_ORIENTED_SELF);
        e->EditorForm().bbOriginComboBox->setCurrentIndex(0);
        QCOMPARE(e->GetSystemRenderer()->getBillboardSet()->getBillboardOrigin(), Ogre::BBO_TOP_LEFT);
        e->EditorForm().bbRotationComboBox->setCurrentIndex(0);
        QCOMPARE(e->GetSystemRenderer()->getBillboardRotationType(), Ogre::BBR_VERTEX);
        // Ogre has five billboard types, 0 to 4, so 5 is the first value past the end and -1 is
        // what a combo box gives without a selection. Likewise 9 follows the last origin and 2 the
        // last rotation type.
        for (int bad : {5, -1})
            e->OnBillboardTypeChanged(bad);
        e->OnBillboardOriginChanged(9);
        e->OnBillboardRotationTypeChanged(2);
        QVERIFY(log.Contains("Error: [TravikParticleEditor]: Out of Ogre::BillboardType range: 5"));
        QVERIFY(log.Contains("Error: [TravikParticleEditor]: Out of Ogre::BillboardType range: -1"));
        QVERIFY(log.Contains("Out of Ogre::BillboardOrigin range: 9"));
        QVERIFY(log.Contains("Out of Ogre::BillboardRotationType range: 2"));
        // Rejected indices leave the last valid type in place.
        QCOMPARE(e->GetSystemRenderer()->getBillboardType(), Ogre::BBT_ORIENTED_SELF);
    }

    void addMenusAndPresets()
    {
        std::unique_ptr<OrvaniteAsset> holder;
        std::unique_ptr<TravikParticleEditor> e = Copy("add.particle", "particle_system A\n{\n}\n", holder);
        QStringList offered;
        // Stands in for the popup menu. It records the types offered and answers according to the
        // list: one with ColourInterpolator is the affector menu, anything else is taken as the
        // emitter menu and gets Box.
        e->SetMenuChooser([&](const QStringList& types) {
            offered = types;
            return types.contains("ColourInterpolator") ? QString("ColourInterpolator") : QString("Box");
        });
        e->OnAddNewAffector();
        // ColourImage is kept out of the menu, and the last line of this test shows that
        // AddAffector refuses it by name too.
        QVERIFY(!offered.contains("ColourImage"));
        for (const char* t : {"ColourFader", "ColourFader2", "ColourInterpolator", "DeflectorPlane",
                              "DirectionRandomiser", "LinearForce", "Rotator", "Scaler"})
            QVERIFY2(offered.contains(t), t);
        // The system started empty, so the affector just added has index 0.
        Ogre::ParticleAffector* a = e->GetSystem()->getAffector(0);
        // A new interpolator gets starting values: opaque red in the first stage, whose time is
        // 0.5, and fully transparent black in the second.
        QCOMPARE(QString::fromStdString(a->getParameter("time0")), QString("0.5"));
        QCOMPARE(QString::fromStdString(a->getParameter("colour0")), QString("1 0 0 1"));
        QCOMPARE(QString::fromStdString(a->getParameter("colour1")), QString("0 0 0 0"));
        QCOMPARE(e->EditorForm().affectorsTabWidget->currentIndex(), 0);
        QVERIFY(e->IsTouched());
        e->OnAddNewEmitter();
        for (const char* t : {"Point", "Box", "Ellipsoid", "HollowEllipsoid", "Ring", "Cylinder"})
            QVERIFY2(offered.contains(t), t);
        QCOMPARE(e->EditorForm().emittersTabWidget->tabText(0), QString("Box"));
        // One telling parameter for each type, written as name=value.
        const QList<QPair<QString, QString>> presets = {{"LinearForce", "force_vector=0 -0.25 0"},
                                                        {"ColourFader", "alpha=-0.2"},
                                                        {"ColourFader2", "state_change=2"},
                                                        {"Rotator", "rotation_speed_range_end=90"},
                                                        {"Scaler", "rate=-0.2"}};
        for (const auto& p : presets)
        {
            QVERIFY(e->AddAffector(p.first));
            // New affectors are appended, so the last index is the one just added, whatever
            // earlier rounds left in the system.
            Ogre::ParticleAffector* added = e->GetSystem()->getAffector(e->GetSystem()->getNumAffectors() - 1);
            // For example "force_vector=0 -0.25 0" splits into the name "force_vector" and the
            // value "0 -0.25 0"; the values contain no equals sign themselves.
            const QStringList kv = p.second.split('=');
            QCOMPARE(QString::fromStdString(added->getParameter(kv[0].toStdString())), kv[1]);
        }
        QVERIFY(!e->AddAffector("ColourImage"));
    }

    // Removal is a question that stays open while the program goes on, so the test covers what may
    // happen in between: a second request, a cancel and a reload.
    void removalAsksOnceAndActsOnItsTab()
    {
        std::unique_ptr<OrvaniteAsset> holder;
        std::unique_ptr<TravikParticleEditor> e = Copy("fire.particle", Fixture("fire.particle"), holder);
        QTabWidget* tabs = e->EditorForm().affectorsTabWidget;
        e->OnRemoveAffectorRequest(0);
        QMessageBox* box = e->RemovalQuestion();
        QVERIFY(box);
        QCOMPARE(box->text(), QString("Remove affector LinearForce permanently?"));
        // While a question is open, a request for another tab opens no second box; the same one
        // stays.
        e->OnRemoveAffectorRequest(1);
        QCOMPARE(e->RemovalQuestion(), box);
        box->button(QMessageBox::Cancel)->click();
        // The box disappears only once events have run, so this has to wait.
        QTRY_VERIFY(!e->RemovalQuestion());
        QCOMPARE(e->GetSystem()->getNumAffectors(), 2);
        QCOMPARE(tabs->count(), 2);
        // Yes removes the affector asked about.
        e->OnRemoveAffectorRequest(0);
        QVERIFY(e->RemovalQuestion());
        e->RemovalQuestion()->button(QMessageBox::Yes)->click();
        // The removal happens within the click itself and can be checked at once; only the box
        // takes longer to go.
        QCOMPARE(e->GetSystem()->getNumAffectors(), 1);
        // ColourFader was at index 1 and moved to 0, which proves that the affector asked about
        // was the one removed.
        QCOMPARE(QString::fromStdString(e->GetSystem()->getAffector(0)->getType()), QString("ColourFader"));
        QCOMPARE(tabs->count(), 1);
        QTRY_VERIFY(!e->RemovalQuestion());
        // A reload between question and answer removes nothing.
        e->OnRemoveEmitterRequest(0);
        QVERIFY(e->RemovalQuestion());
        // The reload replaces the emitters, so the pending question refers to an object that no
        // longer exists.
        QVERIFY(e->ParticleAsset()->LoadFromFileInMemory(Fixture("fire.particle")));
        // One affector was removed above and the fixture has two, so the count going from 1 to 2
        // shows that the reload has reached the form.
        QTRY_COMPARE(tabs->count(), 2);
        e->RemovalQuestion()->button(QMessageBox::Yes)->click();
        // Yes is then ignored: the new emitter at the same index must not be taken for the old
        // one.
        QCOMPARE(e->GetSystem()->getNumEmitters(), 1);
        QCOMPARE(e->EditorForm().emittersTabWidget->count(), 1);
    }

    void materialField()
    {
        std::unique_ptr<OrvaniteAsset> holder;
        std::unique_ptr<TravikParticleEditor> e = Copy("fire.particle", Fixture("fire.particle"), holder);
        // The folder of the particle, up to and including the last slash. References below it are
        // shown by their bare name.
        const QString base = Ref("fire.particle").left(Ref("fire.particle").lastIndexOf('/') + 1);
        // The system holds the sanitized form of a reference. The editor turns it back and
        // shortens it only if it lies beside the particle; one on another host stays whole.
        QCOMPARE(e->OgreMaterialToAssetReference(AssetAPI::SanitateAssetRef(base + "a.material")), QString("a.material"));
        QCOMPARE(e->OgreMaterialToAssetReference(AssetAPI::SanitateAssetRef(QString("http://elsewhere/b.material"))),
                 QString("http://elsewhere/b.material"));
        // BaseWhite stands for having no material, so it shows as an empty field, as does an empty
        // name.
        QCOMPARE(e->OgreMaterialToAssetReference("BaseWhite"), QString());
        QCOMPARE(e->OgreMaterialToAssetReference(""), QString());
        // Emptying the field puts BaseWhite on the system, once.
        QTRY_COMPARE(e->EditorForm().materialLineEdit->text(), QString("fire.material"));
        // Created only after the file's own material has arrived, so that its change is not
        // counted.
        QSignalSpy edited(e->ParticleAsset().get(), SIGNAL(TemplateEdited()));
        e->SetMaterial("");
        QCOMPARE(e->GetSystem()->getMaterialName(), std::string("BaseWhite"));
        QCOMPARE(edited.count(), 1);
        e->SetMaterial("");
        // Emptying an already empty field changes nothing and must not mark the asset as edited
        // again.
        QCOMPARE(edited.count(), 1);
        // A material that is not there turns the field red.
        e->SetMaterial("missing.material");
        QTRY_COMPARE(e->MaterialState(), ITravikAssetEditor::DependencyFailed);
        e->SetMaterial("fire.material");
        QTRY_COMPARE(e->MaterialState(), ITravikAssetEditor::DependencyOk);
        auto material = boost::dynamic_pointer_cast<OgreMaterialAsset>(Assets()->FindAsset(Ref("fire.material")));
        QVERIFY(material);
        // The system refers to the material by its name inside Ogre, which comes from the asset
        // and not from the text typed into the field.
        QCOMPARE(e->GetSystem()->getMaterialName(), material->OgreMaterialName());
    }

    // Walks the field through loading, failed and loaded over HTTP. The steps build on each other:
    // the material left on the system by one is the starting point of the next.
    void materialStatesOverHttp()
    {
        http_.Serve("/p/slow.material", QByteArray(), 0);
        http_.Serve("/p/good.material", Fixture("fire.material"));
        // Picture bytes under a material's file name: the transfer succeeds, but the content
        // cannot be loaded as a material.
        http_.Serve("/p/picture.material", QByteArray("\x89PNG\r\n\x1a\n not a material"));
        std::unique_ptr<OrvaniteAsset> holder;
        std::unique_ptr<TravikParticleEditor> e = Editor(http_.Url("/p/x.particle"), holder);
        // The script is handed over directly, so x.particle is not served. Its address still
        // matters, because relative material names resolve against the /p/ folder.
        e->ResourceDownloaded("particle_system X\n{\n    material BaseWhite\n}\n");
        QVERIFY(QTest::qWaitFor([&]() { return e->GetSystem() != nullptr; }, 10000));
        QLineEdit* field = e->EditorForm().materialLineEdit;
        QCOMPARE(field->text(), QString());
        // Blue with the loader while the server does not answer.
        e->SetMaterial("slow.material");
        // Checked without waiting: the state and the colour change inside SetMaterial, before any
        // answer.
        QCOMPARE(e->MaterialState(), ITravikAssetEditor::DependencyLoading);
        QCOMPARE(field->styleSheet(), QString("color: blue;"));
        QVERIFY(e->EditorForm().labelIcon->movie());
        QCOMPARE(e->MaterialUrl(), http_.Url("/p/slow.material"));
        // Red on 404; the same text again asks nothing more.
        e->SetMaterial("gone.material");
        QTRY_COMPARE(e->MaterialState(), ITravikAssetEditor::DependencyFailed);
        QCOMPARE(field->styleSheet(), QString("color: red;"));
        // The baseline for the next step. The short wait afterwards gives an unwanted request time
        // to reach the server.
        const int requests = http_.Requests();
        e->SetMaterial("gone.material");
        QTest::qWait(50);
        QCOMPARE(http_.Requests(), requests);
        // Bytes of another kind: red, the system keeps its material.
        e->SetMaterial("picture.material");
        QTRY_COMPARE(e->MaterialState(), ITravikAssetEditor::DependencyFailed);
        // BaseWhite is still the material from the script, as none of the attempts so far got as
        // far as the system.
        QCOMPARE(e->GetSystem()->getMaterialName(), std::string("BaseWhite"));
        // A material that loads: black, on the system, one change.
        QSignalSpy edited(e->ParticleAsset().get(), SIGNAL(TemplateEdited()));
        e->SetMaterial("good.material");
        QTRY_COMPARE(e->MaterialState(), ITravikAssetEditor::DependencyOk);
        QCOMPARE(field->styleSheet(), QString("color: black;"));
        QVERIFY(!e->EditorForm().labelIcon->pixmap()->isNull());
        auto material = boost::dynamic_pointer_cast<OgreMaterialAsset>(Assets()->FindAsset(http_.Url("/p/good.material")));
        QVERIFY(material);
        QCOMPARE(e->GetSystem()->getMaterialName(), material->OgreMaterialName());
        // Loading passes through several states, yet the asset reports one edit, made when the
        // material is put on the system.
        QCOMPARE(edited.count(), 1);
        // A loaded asset of another type (the ground's picture) is no
        // material: red, the log says why, the system goes back to
        // BaseWhite (one change), and the asset stays as it was: the field
        // did not load it.
        const QString pictureUrl = http_.Url("/textures/checker.png");
        // Registered by hand and loaded from memory, so it is already in the asset system when the
        // field asks for it. From /p/ the reference ../textures/checker.png leads to this address.
        const AssetPtr picture = Assets()->CreateNewAsset("Binary", pictureUrl);
        QVERIFY(picture);
        QVERIFY(picture->LoadFromFileInMemory(QByteArray("\x89PNG picture")));
        // Drops the signal of good.material so that the next count starts at zero.
        edited.clear();
        {
            LogCapture log;
            e->SetMaterial("../textures/checker.png");
            // No waiting here either: the asset is already loaded, so its type is known without a
            // fetch.
            QCOMPARE(e->MaterialState(), ITravikAssetEditor::DependencyFailed);
            QVERIFY2(log.Contains("[TravikParticleEditor]: Proposed material is loaded to the asset system but is not "
                                  "of material type: " + pictureUrl + " Resolved type: Binary"),
                     qPrintable(log.lines.join('\n')));
        }
        QCOMPARE(e->GetSystem()->getMaterialName(), std::string("BaseWhite"));
        QCOMPARE(edited.count(), 1);
        // Time for a delayed unload or replacement of the picture to take effect before it is
        // checked.
        QTest::qWait(50);
        QCOMPARE(Assets()->FindAsset(pictureUrl), picture);
        QVERIFY(picture->IsLoaded());
        // The material again, then a fetch that fails: BaseWhite as well.
        e->SetMaterial("good.material");
        QTRY_COMPARE(e->MaterialState(), ITravikAssetEditor::DependencyOk);
        QCOMPARE(e->GetSystem()->getMaterialName(), material->OgreMaterialName());
        e->SetMaterial("gone-too.material");
        QTRY_COMPARE(e->MaterialState(), ITravikAssetEditor::DependencyFailed);
        // A failed fetch after a good material falls back to BaseWhite; the old material does not
        // stay under a red field.
        QCOMPARE(e->GetSystem()->getMaterialName(), std::string("BaseWhite"));
        Assets()->ForgetAsset(picture, false);
    }

    // Every control of the editor is whole and reachable, on each emitter
    // and affector tab, at the editor's default size and at a 1024 x 768
    // screen's.
    void controlsWhole()
    {
        std::unique_ptr<OrvaniteAsset> holder;
        std::unique_ptr<TravikParticleEditor> e = Copy("fire.particle", Fixture("fire.particle"), holder);
        QVERIFY(e->GetSystem());
        e->show();
        // Sizes and positions of the controls are only meaningful once the window has been laid
        // out and shown.
        QVERIFY(QTest::qWaitForWindowExposed(e.get()));
        QTabWidget* emitters = e->EditorForm().emittersTabWidget;
        QTabWidget* affectors = e->EditorForm().affectorsTabWidget;
        QTRY_VERIFY(emitters->count() == 1 && affectors->count() == 2);
        // The list is built before the loop starts, so e->size() is the default size and not one
        // set by an earlier round.
        for (const QSize& size : {e->size(), QSize(1024, 768)})
        {
            e->resize(size);
            // Only the affector tabs need stepping through, since the check above established that
            // there is a single emitter tab.
            for (int a = 0; a < affectors->count(); ++a)
            {
                affectors->setCurrentIndex(a);
                // Retried because the layout follows the tab change only after events. On failure
                // the message lists the clipped controls.
                QTRY_VERIFY2(WidgetLayout::ClippedControls(e.get()).isEmpty(),
                             qPrintable(WidgetLayout::ClippedControls(e.get()).join('\n')));
            }
            // resize does not go below a window's minimum size, so an editor whose controls need
            // more than the screen offers would be caught here.
            QVERIFY(e->width() <= 1024 && e->height() <= 768);
        }
    }

    // The help buttons open the manual's pages below the origin of the
    // material editor's setting.
    void helpOpensManual()
    {
        UrlCatcher catcher;
        // Both schemes are needed: the default origin uses https, the one written below http. The
        // catcher keeps the addresses, so no browser opens.
        QDesktopServices::setUrlHandler("https", &catcher, "Open");
        QDesktopServices::setUrlHandler("http", &catcher, "Open");
        std::unique_ptr<OrvaniteAsset> holder;
        std::unique_ptr<TravikParticleEditor> e = Copy("help.particle", "particle_system H\n{\n}\n", holder);
        // Clicked before the setting is written, to cover the default origin.
        e->EditorForm().helpConfiguration->click();
        // Written while the editor is already open, so the next two clicks show that the origin is
        // read at the time of the click.
        Fw()->Config()->Write(ITravikAssetEditor::cConfigFile, "manuals", "ogre manual origin", "http://127.0.0.1:1/ogre");
        e->EditorForm().helpEmitters->click();
        e->EditorForm().helpAffectors->click();
        // Handlers and setting are restored before the first comparison: a failing QCOMPARE leaves
        // the function and would otherwise pass both on to later tests, with a handler that no
        // longer exists.
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("http");
        Fw()->Config()->Write(ITravikAssetEditor::cConfigFile, "manuals", "ogre manual origin", TravikMaterialEditor::cManualOriginDefault);
        QCOMPARE(catcher.urls.size(), 3);
        QCOMPARE(catcher.urls[0].toString(),
                 QString("https://www.ogre3d.org/docs/manual/manual_35.html#Particle-System-Attributes"));
        QCOMPARE(catcher.urls[1].toString(), QString("http://127.0.0.1:1/ogre/docs/manual/manual_36.html#Particle-Emitters"));
        QCOMPARE(catcher.urls[2].toString(),
                 QString("http://127.0.0.1:1/ogre/docs/manual/manual_40.html#Standard-Particle-Affectors"));
    }

    void writer()
    {
        std::unique_ptr<OrvaniteAsset> holder;
        {
            // The block destroys this editor before the holder is used again for the next one.
            std::unique_ptr<TravikParticleEditor> e = Copy("min.particle", "particle_system M\n{\n}\n", holder);
            // A system with nothing but defaults writes only its header and braces. The name comes
            // from the asset in sanitized form, not from the "M" in the script.
            QCOMPARE(Written(*e), "particle_system " + AssetAPI::SanitateAssetRef(e->ParticleAsset()->Name()) + "\n{\n}\n");
            // Shows the rule for defaults from both sides: 7 is written, while 3 equals the
            // default and drops the line.
            e->GetSystem()->setParameter("emit_emitter_quota", "7");
            QVERIFY(Written(*e).contains("    emit_emitter_quota 7\n"));
            e->GetSystem()->setParameter("emit_emitter_quota", "3");
            QVERIFY(!Written(*e).contains("emit_emitter_quota"));
        }
        std::unique_ptr<TravikParticleEditor> e = Copy("example.particle", Fixture("example.particle"), holder);
        // The material arrives later than the system, and the script is compared only once it is
        // in place.
        QTRY_COMPARE(e->EditorForm().materialLineEdit->text(), QString("fire.material"));
        // Exact text, so order, indentation and empty lines count. The material appears by its
        // short reference although the system holds the long name.
        const QString expected = "particle_system " + AssetAPI::SanitateAssetRef(e->ParticleAsset()->Name()) +
                                 "\n{\n    // Main attributes\n    quota 200\n    material fire.material\n"
                                 "    particle_width 1\n    particle_height 1\n\n"
                                 "    // Billboard renderer attributes\n    billboard_type oriented_self\n\n"
                                 "    // Emitters\n    emitter Point\n    {\n        angle 30\n"
                                 // The engine's "up" (derived from the direction) has no default.
                                 "        up -0 1 0\n        emission_rate 50\n"
                                 "    }\n\n    // Affectors\n    affector LinearForce\n    {\n"
                                 "        force_vector 0 -0.25 0\n    }\n}\n";
        // Prints the whole script first, because the message of QCOMPARE may cut long strings.
        if (Written(*e) != expected)
            qWarning().noquote() << Written(*e);
        QCOMPARE(Written(*e), expected);
    }

    // What a fresh emitter or affector of each factory writes: the values
    // the default table does not hold ("up" has no entry; the area
    // emitters' direction defaults to "0 0 1", the table's to "1 0 0").
    void freshObjectsWrite_data()
    {
        QTest::addColumn<bool>("emitter");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("body");
        // The five area emitters share this body. Their direction differs from the table's and is
        // therefore written.
        const QString area = "        direction 0 0 1\n        up 0 1 0\n";
        // The point emitter's direction equals the table's and is left out. The engine derives
        // "up" from it with a negative zero, and the comparison of texts keeps that sign.
        QTest::newRow("Point") << true << "Point" << "        up -0 1 0\n";
        for (const char* t : {"Box", "Ellipsoid", "HollowEllipsoid", "Ring", "Cylinder"})
            QTest::newRow(t) << true << t << area;
        // An empty body: each fresh value of these types equals its table entry, so only the
        // braces remain.
        for (const char* t : {"ColourFader", "ColourFader2", "LinearForce", "Rotator", "Scaler"})
            QTest::newRow(t) << false << t << "";
        // Of the six stages only 3 to 5 are written; stages 0 to 2 match the table.
        QTest::newRow("ColourInterpolator")
            << false << "ColourInterpolator"
            << "        colour3 0.5 0.5 0.5 0\n        time3 1\n        colour4 0.5 0.5 0.5 0\n        time4 1\n"
               "        colour5 0.5 0.5 0.5 0\n        time5 1\n";
        QTest::newRow("DeflectorPlane") << false << "DeflectorPlane"
                                        << "        plane_point 0 0 0\n        plane_normal 0 1 0\n        bounce 1\n";
        QTest::newRow("DirectionRandomiser")
            << false << "DirectionRandomiser" << "        randomness 1\n        scope 1\n        keep_velocity false\n";
    }
    void freshObjectsWrite()
    {
        QFETCH(bool, emitter);
        QFETCH(QString, type);
        QFETCH(QString, body);
        std::unique_ptr<OrvaniteAsset> holder;
        std::unique_ptr<TravikParticleEditor> e = Copy("fresh.particle", "particle_system F\n{\n}\n", holder);
        // Added straight to the system, because AddAffector would set starting values such as the
        // force "0 -0.25 0" and the object would not be fresh.
        if (emitter)
            QVERIFY(e->GetSystem()->addEmitter(type.toStdString()));
        else
            QVERIFY(e->GetSystem()->addAffector(type.toStdString()));
        const QString kind = emitter ? "Emitters" : "Affectors";
        const QString word = emitter ? "emitter " : "affector ";
        QCOMPARE(Written(*e), "particle_system " + AssetAPI::SanitateAssetRef(e->ParticleAsset()->Name()) + "\n{\n    // " +
                                  kind + "\n    " + word + type + "\n    {\n" + body + "    }\n}\n");
    }

    // Empty lines: between blocks and before the affectors, never before the end.
    void writerEmptyLines_data()
    {
        QTest::addColumn<QStringList>("emitters");
        QTest::addColumn<QStringList>("affectors");
        QTest::addColumn<QString>("blocks");
        // The bar stands for a line break, so two in a row mark an empty line.
        QTest::newRow("one emitter") << QStringList{"Point"} << QStringList() << "// Emitters|emitter Point|{|}";
        QTest::newRow("two emitters") << QStringList{"Point", "Point"} << QStringList()
                                      << "// Emitters|emitter Point|{|}||emitter Point|{|}";
        QTest::newRow("both") << QStringList{"Point"} << QStringList{"Scaler"}
                              << "// Emitters|emitter Point|{|}||// Affectors|affector Scaler|{|}";
        QTest::newRow("two affectors") << QStringList() << QStringList{"Scaler", "Rotator"}
                                       << "// Affectors|affector Scaler|{|}||affector Rotator|{|}";
    }
    void writerEmptyLines()
    {
        QFETCH(QStringList, emitters);
        QFETCH(QStringList, affectors);
        QFETCH(QString, blocks);
        std::unique_ptr<OrvaniteAsset> holder;
        std::unique_ptr<TravikParticleEditor> e = Copy("lines.particle", "particle_system L\n{\n}\n", holder);
        for (const QString& t : emitters)
            e->GetSystem()->addEmitter(t.toStdString())->setParameter("up", "-0 1 0");
        for (const QString& t : affectors)
            e->GetSystem()->addAffector(t.toStdString());
        // The script ends with a line break, so the last element is empty and the closing brace is
        // the one before it.
        QStringList lines = Written(*e).split('\n');
        // Only the structure: headers, braces and empty lines (no attribute lines).
        QStringList structure;
        // Skips the header and its brace at the front, and the closing brace and the empty rest at
        // the back. Attributes are indented by eight spaces, the kept lines by four or none.
        for (int i = 2; i < lines.size() - 2; ++i)
            if (!lines[i].startsWith("        "))
                structure << lines[i].trimmed();
        QCOMPARE(structure.join('|'), blocks);
        QCOMPARE(lines.value(lines.size() - 2), QString("}"));
        // The line before the closing brace must have content, so no block leaves an empty line
        // behind it.
        QVERIFY(!lines.value(lines.size() - 3).isEmpty());
    }

    void writerRoundTrip_data()
    {
        QTest::addColumn<QString>("file");
        for (const char* f : {"fire.particle", "two.particle", "same-name.particle", "example.particle"})
            QTest::newRow(f) << QString(f);
    }
    void writerRoundTrip()
    {
        QFETCH(QString, file);
        std::unique_ptr<OrvaniteAsset> holder, holder2;
        // The two prefixes give the copies different references, so both editors can exist at once
        // with generated names of their own.
        std::unique_ptr<TravikParticleEditor> first = Copy("rt-" + file, Fixture(file), holder);
        QVERIFY(first->GetSystem());
        QTest::qWait(0);
        const QString script = Written(*first);
        std::unique_ptr<TravikParticleEditor> second = Copy("rt2-" + file, script.toUtf8(), holder2);
        // If the written script does not load, the message shows the script itself.
        QVERIFY2(second->GetSystem(), qPrintable(script));
        // Comparing the parameters instead of the text also finds values that the writer left out
        // although they were not defaults.
        QStringList a = Dictionary(first->GetSystem()), b = Dictionary(second->GetSystem());
        // The material names the file next to each copy: compare its reference.
        a.replaceInStrings(QRegularExpression("^system: material=.*"), "system: material=" +
                           first->OgreMaterialToAssetReference(QString::fromStdString(first->GetSystem()->getMaterialName())));
        // Both sides are reduced to the reference as seen from their own particle, so equal short
        // names count as the same material.
        b.replaceInStrings(QRegularExpression("^system: material=.*"), "system: material=" +
                           second->OgreMaterialToAssetReference(QString::fromStdString(second->GetSystem()->getMaterialName())));
        QCOMPARE(b, a);
    }
};

int main(int argc, char** argv)
{
    return RunWithRenderingModule<TestParticleEditor>(argc, argv);
}
#include "test_particle_editor.moc"
