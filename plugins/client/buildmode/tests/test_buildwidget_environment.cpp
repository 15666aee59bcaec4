// The build panel's environment page: component slots and undo routing, the
// colour and material pickers, detection and the sky and water switches, the
// sky and time-of-day section, water, fog, shadows and post-processing; on
// the host's renderer (windowless render system, offscreen widgets) with the
// real environment plug-in.
#include "MessageBoxes.h"
#include "TestSupport.h"
#include "TravikBuildEditor.h"
#include "TravikBuildWidget.h"
#include "ui_TravikBuildWidget.h"

#include "AssetAPI.h"
#include "AssetsWindow.h"
#include "EC_Camera.h"
#include "EC_EnvironmentLight.h"
#include "EC_OgreCompositor.h"
#include "EC_OrvaniteWater.h"
#include "EC_Placeable.h"
#include "EC_SceneShadowSetup.h"
#include "EC_Sky.h"
#include "EC_WaterPlane.h"
#include "Entity.h"
#include "Framework.h"
#include "IAsset.h"
#include "OgreWorld.h"
#include "OrvaniteUser.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TravikNotifications.h"
#include "UndoManager.h"

#include <QColorDialog>
#include <QListWidget>
#include <QtTest>

#include <memory>

// Builds a fresh scene, camera, editor and panel for each test, drives the panel through widgets
// and setters, and compares the component's attributes, what the widgets show and the undo count.
// An edit goes from a widget through the panel to a component, mostly on the editor's environment
// entity; a change to the attribute comes back as a redraw, which must push no undo step. init and
// cleanup build and release the shared state in a fixed order, since the panel is given the editor
// and the editor the user. main loads the renderer and the environment plug-in before the tests
// run.
Q_DECLARE_METATYPE(EntityList)

class TestBuildWidgetEnvironment : public QObject
{
    Q_OBJECT

    std::unique_ptr<OrvaniteUser> user_;
    // Holds a raw pointer to user_. The three members are declared in the order they depend on
    // each other, so destruction in reverse order also takes the panel first.
    std::unique_ptr<TravikBuildEditor> editor_;
    // Created by the fixture itself with a raw pointer to editor_; whoever replaces the editor
    // must reset the panel first.
    std::unique_ptr<TravikBuildWidget> panel_;
    ScenePtr scene_;
    EntityPtr camera_;
    // Counts up over the whole run and is not reset in init, so scene names do not repeat:
    // "Environment1", "Environment2" and so on.
    int scenes_ = 0;
    // How often the editor has asked since init; tests use it to tell a silent switch from one
    // that needed consent.
    int questions_ = 0;
    // Read at the moment of the question, so a test can change it between two switches without
    // setting a new asker.
    QMessageBox::StandardButton answer_ = QMessageBox::Yes;

    Framework* Fw() const { return Framework::instance; }
    Ui::TravikBuildWidget* F() const { return panel_->Form(); }
    UndoManager* Undos() const { return editor_->Undos(); }
    EntityPtr Environment() const { return editor_->EnvironmentEntity(); }
    // Puts the component on a new entity of its own, apart from the editor's environment entity,
    // and by default without a name. Tests use it for things the world already has or that arrive
    // from elsewhere.
    template <typename T> boost::shared_ptr<T> Add(const QString& name = QString())
    {
        return scene_->CreateEntity()->GetOrCreateComponent<T>(name);
    }
    // Stands for opening the page: the panel looks for the scene's components again and redraws.
    void Enter() { panel_->RefreshEnvironmentPage(); }
    // The colour dialog now open, or null if the last request opened none.
    QColorDialog* Picker() const { return panel_->ColorPicker(); }

private slots:
    void initTestCase()
    {
        // The run-time registration lets Qt carry the type through queued connections and signal
        // spies; the declaration above the class is needed for it to compile.
        qRegisterMetaType<EntityList>("EntityList");
        QVERIFY(Fw()->Renderer());
    }

    // Runs before each test function, and again for each data row. The order matters: the camera
    // needs the scene, the editor takes the user, and the panel takes the editor and is then given
    // the scene.
    void init()
    {
        scene_ = Fw()->Scene()->CreateScene(QString("Environment%1").arg(++scenes_), true, true);
        camera_ = scene_->CreateLocalEntity({EC_Camera::TypeNameStatic(), EC_Placeable::TypeNameStatic()});
        camera_->SetName("AvatarCamera");
        Fw()->Renderer()->SetMainCamera(camera_->Component<EC_Camera>().get());
        user_.reset(new OrvaniteUser());
        editor_.reset(new TravikBuildEditor(Fw(), nullptr, user_.get(), nullptr, nullptr));
        questions_ = 0;
        answer_ = QMessageBox::Yes;
        // Replaces the question box, which would otherwise wait for a user. The lambda captures
        // the fixture, so it counts and answers with the members' current values.
        editor_->SetAsker([this](const QString&, const QString&) {
            ++questions_;
            return answer_;
        });
        panel_.reset(new TravikBuildWidget(Fw(), editor_.get()));
        panel_->SetScene(scene_);
        QVERIFY(Undos());
    }

    // Releases in the reverse order of init. Qt also calls it when a test function stops early at
    // a failed check, so tests need not tidy the members themselves.
    void cleanup()
    {
        panel_.reset();
        editor_.reset();
        user_.reset();
        // The renderer must let go of the camera before the entity and its scene are released.
        Fw()->Renderer()->SetMainCamera(nullptr);
        camera_.reset();
        // The name is read through scene_, so the pointer is dropped only afterwards.
        Fw()->Scene()->RemoveScene(scene_->Name());
        scene_.reset();
        // Objects given to deleteLater would otherwise wait for an event loop and could outlive
        // the scene they worked on; this deletes them now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Slots and undo routing

    void sliderStepsAreUndoSteps()
    {
        // Sets the mode directly, without the combo box; the new component sits on the environment
        // entity under the name "TravikSky".
        panel_->SetSkyMode(TravikBuildWidget::Complex);
        auto skyX = Environment()->Component<EC_SkyX>("TravikSky");
        QVERIFY(skyX);
        // The typed view of the slot is null when the slot holds another type, so the same slot
        // can be asked for either kind of sky.
        QVERIFY(panel_->Component<EC_SkyX>(panel_->SkyComponent()));
        QVERIFY(!panel_->Component<EC_OrvaniteSky>(panel_->SkyComponent()));
        const int before = Undos()->Count();
        F()->skyTimeSlider->setValue(1000);
        // Counted after the first move, because that move may or may not push a step: a slider
        // that already stands at 1000 sends no change.
        const int start = Undos()->Count();
        for (int v = 1001; v <= 1010; ++v)
            F()->skyTimeSlider->setValue(v);
        // Ten moves give ten steps, so successive moves are not merged into one.
        QCOMPARE(Undos()->Count() - start, 10);
        QVERIFY(start - before <= 1);
        // The slider counts hundredths of an hour: 1010 / 100 = 10.1.
        QCOMPARE(skyX->time.Get(), 10.1f);
        Undos()->Undo();
        // One undo takes back just the last move, from 1010 to 1009, which is 10.09 hours.
        QCOMPARE(skyX->time.Get(), 10.09f);
        // The redraw follows the undo without pushing anything.
        QCOMPARE(F()->skyTimeSlider->value(), 1009);
        // An index one below the count means the undone step can still be redone. A step pushed by
        // the redraw would have taken its place and left the two equal.
        QCOMPARE(Undos()->Index(), Undos()->Count() - 1);

        // An Orvanite sky: the SkyX view of its slot is null.
        panel_->SetSkyMode(TravikBuildWidget::ComplexOrvanite);
        QVERIFY(!Environment()->Component<EC_SkyX>());
        QVERIFY(!panel_->Component<EC_SkyX>(panel_->SkyComponent()));
        QVERIFY(panel_->Component<EC_OrvaniteSky>(panel_->SkyComponent()));
    }

    // The sky and water switches ask through the client's own question box:
    // its text reads as written, without markup.
    void switchQuestionsShowTheirText_data()
    {
        QTest::addColumn<QString>("combo");
        QTest::addColumn<QString>("shown");
        QTest::newRow("sky") << "skyComboBox"
                             << "This will remove your current sky and forgets its settings.\n\nContinue Anyway?";
        QTest::newRow("water") << "waterComboBox"
                               << "This will remove your current water and forgets its settings.\n\nContinue Anyway?";
    }

    // The fixture's asker would hide the real question box, so this test builds its own editor
    // with notifications and sets no asker on it.
    void switchQuestionsShowTheirText()
    {
        QFETCH(QString, combo);
        QFETCH(QString, shown);
        TravikNotifications notifications(Fw());
        // The panel holds a pointer to the old editor, so it goes first; the new one is made after
        // the new editor.
        panel_.reset();
        editor_.reset(new TravikBuildEditor(Fw(), nullptr, user_.get(), nullptr, &notifications));
        panel_.reset(new TravikBuildWidget(Fw(), editor_.get()));
        panel_->SetScene(scene_);
        Enter();
        // Something must be in place to lose: a first water, for one, is added without a question.
        // Both modes also leave a following entry in the combo box to move to.
        if (combo == "skyComboBox")
            panel_->SetSkyMode(TravikBuildWidget::Complex);
        else
            panel_->SetWaterMode(TravikBuildWidget::Simple);
        Enter();
        QComboBox* box = combo == "skyComboBox" ? F()->skyComboBox : F()->waterComboBox;
        QVERIFY(box);
        const int before = box->currentIndex();
        // Prepared before the key press, because the question is asked and answered inside the
        // keyClick call.
        TestMessageBoxes::Answered question;
        TestMessageBoxes::AnswerNextQuestion(QMessageBox::Cancel, &question);
        // Moves to a neighbour that exists: down normally, up if the box already stands on its
        // last entry. Here sky goes from 2 to 3 and water from 1 to 2.
        QTest::keyClick(box, before + 1 < box->count() ? Qt::Key_Down : Qt::Key_Up);
        QVERIFY(question.asked);
        QCOMPARE(question.text, shown);
        QCOMPARE(question.format, Qt::RichText);
        // Cancelled: the choice is back.
        QCOMPARE(box->currentIndex(), before);
        // The editor was given the local notifications object, so panel and editor must be gone
        // before it leaves scope. cleanup then finds both pointers empty.
        panel_.reset();
        editor_.reset();
    }

    // Follows one colour through the dialog: a preview writes the attribute without an undo step,
    // OK pushes a single step from the original colour to the last one, and cancel writes the
    // original back.
    void colourProtocol()
    {
        Enter();
        panel_->SetFogEnabled(true);
        auto fog = Environment()->Component<EC_Fog>("TravikFog");
        QVERIFY(fog);
        const Color before(0.2f, 0.3f, 0.4f, 1.f);
        fog->color.Set(before, AttributeChange::Default);
        // Channels are shown as value times 255, rounded: 0.2 gives 51, 0.3 gives 76.5 and so 77,
        // 0.4 gives 102. The text turns white on this dark colour.
        QCOMPARE(F()->fogColorButton->styleSheet(), QString("QPushButton { color: rgb(255,255,255); "
                                                             "background-color: rgba(51,77,102,255); }"));
        const int start = Undos()->Count();

        // Five previews and OK: one step back to the colour before the dialog.
        panel_->OpenColorPickerForFogColor();
        // A guarded pointer, since the panel owns the dialog's lifetime; it turns null if the
        // dialog is deleted.
        QPointer<QColorDialog> dialog = Picker();
        QVERIFY(dialog);
        dialog->setProperty("colorButtonName", "fogColorButton");
        // The previews run through red values 40, 80, 120, 160 and 200; each must reach the
        // attribute at once.
        for (int i = 1; i <= 5; ++i)
        {
            dialog->setCurrentColor(QColor(40 * i, 0, 0));
            QCOMPARE(fog->color.Get(), Color(QColor(40 * i, 0, 0)));
        }
        // Still the count from before the dialog, so the previews pushed nothing.
        QCOMPARE(Undos()->Count(), start);
        dialog->accept();
        QCOMPARE(Undos()->Count(), start + 1);
        QCOMPARE(fog->color.Get(), Color(QColor(200, 0, 0)));
        QVERIFY(F()->fogColorButton->styleSheet().contains("rgba(200,0,0,255)"));
        Undos()->Undo();
        // Back to the colour from before the dialog, not to the fourth preview with red 160.
        QCOMPARE(fog->color.Get(), before);
        Undos()->Redo();
        QCOMPARE(fog->color.Get(), Color(QColor(200, 0, 0)));

        // Cancel: the old colour, no step.
        panel_->OpenColorPickerForFogColor();
        dialog = Picker();
        dialog->setCurrentColor(QColor(0, 255, 0));
        QCOMPARE(fog->color.Get(), Color(QColor(0, 255, 0)));
        dialog->reject();
        // Cancel returns to the colour this dialog opened with, red 200 from the redo, and not to
        // the older one.
        QCOMPARE(fog->color.Get(), Color(QColor(200, 0, 0)));
        QCOMPARE(Undos()->Count(), start + 1);

        // A second picker cancels the first while its colour is still its own.
        panel_->SetSkyMode(TravikBuildWidget::Simple);
        auto light = Environment()->Component<EC_EnvironmentLight>("TravikEnvironmentLight");
        QVERIFY(light);
        const Color ambient = light->ambientColor.Get();
        // The first dialog is left open on blue. Opening the ambient picker must take the fog back
        // to red 200, and the blue must not reach the ambient colour.
        panel_->OpenColorPickerForFogColor();
        QPointer<QColorDialog> first = Picker();
        first->setCurrentColor(QColor(0, 0, 255));
        panel_->OpenColorPickerForAmbientLightColor();
        QCOMPARE(fog->color.Get(), Color(QColor(200, 0, 0)));
        // Both checks are needed: if the first dialog is already deleted, the guarded pointer is
        // null, and a missing second dialog would be equal to it.
        QVERIFY(Picker() && Picker() != first);
        Picker()->setCurrentColor(QColor(10, 20, 30));
        QCOMPARE(light->ambientColor.Get(), Color(QColor(10, 20, 30)));
        Picker()->reject();
        QCOMPARE(light->ambientColor.Get(), ambient);
        // Neither the cancelled fog preview nor the cancelled ambient one left a step.
        QCOMPARE(Undos()->Count(), start + 1);

        // Setters that a picker did not call do nothing.
        panel_->SetFogColor(QColor(1, 2, 3), true);
        QCOMPARE(fog->color.Get(), Color(QColor(200, 0, 0)));
    }

    // For a black attribute the dialog starts on some other colour. The attribute must still be
    // black after cancel, so what is restored is the stored colour and not the dialog's first one.
    void blackOpensTheDialogDefault()
    {
        Enter();
        panel_->SetFogEnabled(true);
        auto fog = Environment()->Component<EC_Fog>("TravikFog");
        fog->color.Set(Color(0.f, 0.f, 0.f, 1.f), AttributeChange::Default);
        panel_->OpenColorPickerForFogColor();
        QVERIFY(Picker());
        QVERIFY(Picker()->currentColor() != QColor(0, 0, 0));
        QVERIFY(Picker()->testOption(QColorDialog::ShowAlphaChannel));
        Picker()->reject();
        QCOMPARE(fog->color.Get(), Color(0.f, 0.f, 0.f, 1.f));
    }

    // Exercises the routine that puts a component in a slot: the same one again changes nothing, a
    // different one removes the old from its entity, and null removes the old and empties the
    // slot.
    void componentInternalKeepsTheHeldOne()
    {
        auto sky = Add<EC_Sky>();
        ComponentWeakPtr slot;
        panel_->SetComponentInternal(sky, slot, SLOT(RefreshSkySettings()));
        panel_->SetComponentInternal(sky, slot, SLOT(RefreshSkySettings()));
        // The second call passed the component already held; treating it as a replacement would
        // have taken it off its entity.
        QVERIFY(sky->ParentEntity());
        QCOMPARE(slot.lock(), ComponentPtr(sky));
        // Connected once: one change, one redraw of the material button.
        int redraws = 0;
        QObject::connect(sky.get(), &IComponent::AttributeChanged, [&redraws]() { ++redraws; });
        sky->materialRef.Set(AssetReference("a/b/Night.material"), AttributeChange::Default);
        QCOMPARE(redraws, 1);
        // Another component removes the held one from its entity.
        auto other = Add<EC_Sky>();
        // Fetched before the exchange, since the removed component may no longer know its entity
        // afterwards.
        Entity* parent = sky->ParentEntity();
        panel_->SetComponentInternal(other, slot, SLOT(RefreshSkySettings()));
        QVERIFY(!parent->Component<EC_Sky>());
        panel_->SetComponentInternal(ComponentPtr(), slot, SLOT(RefreshSkySettings()));
        // Accepts either outcome of the removal: the component has no parent any more, or its
        // former parent no longer has a sky.
        QVERIFY(!other->ParentEntity() || !other->ParentEntity()->Component<EC_Sky>());
        QVERIFY(!slot.lock());
    }

    // Detection and switches

    void detectionKeepsWhatTheWorldHas()
    {
        // Five components on five entities, with two rival skies and two rival waters, so
        // detection has to choose.
        auto box = Add<EC_Sky>();
        auto skyX = Add<EC_SkyX>();
        auto plane = Add<EC_WaterPlane>();
        auto ocean = Add<EC_OrvaniteWater>();
        auto light = Add<EC_EnvironmentLight>();
        LogCapture log;
        // The capture starts before this call because detection writes its messages during it.
        Enter();
        QVERIFY(log.Contains("TravikBuildEditor: Sky will be replaced with SkyX."));
        QVERIFY(log.Contains("TravikBuildEditor: WaterPlane and Hydrax will be replaced with OrvaniteWater."));
        // The messages speak of replacing, but looking at the page must leave the losing
        // components on their entities.
        QVERIFY(box->ParentEntity() && box->ParentEntity()->Component<EC_Sky>());
        QVERIFY(plane->ParentEntity() && plane->ParentEntity()->Component<EC_WaterPlane>());
        QVERIFY(light->ParentEntity() && light->ParentEntity()->Component<EC_EnvironmentLight>());
        QCOMPARE(int(panel_->SkyMode()), int(TravikBuildWidget::Complex));
        QCOMPARE(panel_->SkyComponent(), ComponentPtr(skyX));
        // A SkyX brings its own light, so it fills the light slot too and the separate light
        // component is passed over.
        QCOMPARE(panel_->EnvironmentLightComponent(), ComponentPtr(skyX));
        QCOMPARE(int(panel_->WaterMode()), int(TravikBuildWidget::Complex));
        QCOMPARE(panel_->WaterComponent(), ComponentPtr(ocean));
        QCOMPARE(F()->skyComboBox->currentIndex(), 2);
        QCOMPARE(F()->waterComboBox->currentIndex(), 2);
        // Viewing makes no shadow setup and pushes nothing.
        QVERIFY(!Environment()->Component<EC_SceneShadowSetup>());
        QCOMPARE(Undos()->Count(), 0);
        QCOMPARE(questions_, 0);
    }

    // With no sky in the scene, a light that was set on the panel beforehand must survive the
    // page's detection, and the page shows its settings instead of the "missing" label.
    void noSkyKeepsTheLightsPageLight()
    {
        auto light = Add<EC_EnvironmentLight>();
        panel_->SetEnvironmentLightComponent(light);
        Enter();
        QCOMPARE(int(panel_->SkyMode()), int(TravikBuildWidget::ES_None));
        QVERIFY(light->ParentEntity() && light->ParentEntity()->Component<EC_EnvironmentLight>());
        QVERIFY(!F()->envLightSettingsWidget->isHidden());
        QVERIFY(F()->envLightMissingLabel->isHidden());
    }

    void waterSwitches()
    {
        Enter();
        // A first water: no question.
        F()->waterComboBox->setCurrentIndex(1);
        QCOMPARE(questions_, 0);
        auto plane = Environment()->Component<EC_WaterPlane>("TravikWater");
        QVERIFY(plane);
        QVERIFY(!F()->waterHeightSpinBox->isHidden());
        // Three different numbers, so a height read from the wrong axis would show: the water
        // level is y, 12.5.
        plane->position.Set(float3(1.f, 12.5f, 2.f), AttributeChange::Default);
        const int start = Undos()->Count();
        // Cancel: the combo goes back silently.
        answer_ = QMessageBox::Cancel;
        // Watches the combo's own signal: the move to 2 is counted, and the return to 1 after the
        // cancel must not be, or it would look like another choice.
        QSignalSpy changed(F()->waterComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged));
        F()->waterComboBox->setCurrentIndex(2);
        QCOMPARE(questions_, 1);
        QCOMPARE(F()->waterComboBox->currentIndex(), 1);
        QCOMPARE(changed.count(), 1);
        QVERIFY(Environment()->Component<EC_WaterPlane>());
        // Complex keeps the height through one undoable edit.
        answer_ = QMessageBox::Yes;
        F()->waterComboBox->setCurrentIndex(2);
        QVERIFY(!Environment()->Component<EC_WaterPlane>());
        auto ocean = Environment()->Component<EC_OrvaniteWater>("TravikWater");
        QVERIFY(ocean);
        QCOMPARE(ocean->seaLevel.Get(), 12.5f);
        // Taking over the height is the one undoable edit; removing the old water and adding the
        // new one push no step.
        QCOMPARE(Undos()->Count(), start + 1);
        QCOMPARE(F()->waterHeightSpinBox->value(), 12.5);
    }

    void skySwitchQuestion()
    {
        panel_->SetSkyMode(TravikBuildWidget::Complex);
        auto skyX = Environment()->Component<EC_SkyX>("TravikSky");
        // A refused switch must leave the same component in place, not an equal new one; the
        // pointer comparison below checks that.
        answer_ = QMessageBox::Cancel;
        F()->skyComboBox->setCurrentIndex(3);
        QCOMPARE(questions_, 1);
        QCOMPARE(F()->skyComboBox->currentIndex(), 2);
        QCOMPARE(Environment()->Component<EC_SkyX>("TravikSky"), skyX);
        answer_ = QMessageBox::Yes;
        F()->skyComboBox->setCurrentIndex(0);
        QVERIFY(!Environment()->Component<EC_SkyX>());
        // The SkyX also served as the light, so removing it empties the light slot and hides the
        // light settings.
        QVERIFY(!panel_->EnvironmentLightComponent());
        QVERIFY(F()->envLightSettingsWidget->isHidden());
    }

    // Sky section

    void skyValues_data()
    {
        // The columns pair what is stored in the sky with what the widgets should show for it; the
        // rows choose values beyond the sliders' ranges or between their steps.
        QTest::addColumn<float>("time");
        QTest::addColumn<int>("timeSlider");
        QTest::addColumn<QString>("timeLabel");
        QTest::addColumn<float>("direction");
        QTest::addColumn<int>("directionSlider");
        QTest::addColumn<float>("speed");
        QTest::addColumn<int>("speedSlider");
        // 14.5 hours is slider 1450 and half past two. 725.9 degrees less two full turns is 5.9,
        // cut to 5. Speed 2500 stops at the slider's 1000.
        QTest::newRow("afternoon") << 14.5f << 1450 << "14:30" << 725.9f << 5 << 2500.f << 1000;
        // 0.99 of an hour is 59.4 minutes, cut to 59. A direction of -10 wraps to 350, and 3.7 is
        // cut to 3.
        QTest::newRow("last minute") << 23.99f << 2399 << "23:59" << -10.f << 350 << 3.7f << 3;
        // 24 hours would be 2400, one past the slider's end, so the slider stays at 2399 while the
        // label still reads the stored time.
        QTest::newRow("midnight") << 24.f << 2399 << "24:00" << 0.f << 0 << 0.f << 0;
    }
    // Goes from attribute to widget only: the values are written to the component, and the redraw
    // has to convert, wrap and limit them.
    void skyValues()
    {
        QFETCH(float, time);
        QFETCH(int, timeSlider);
        QFETCH(QString, timeLabel);
        QFETCH(float, direction);
        QFETCH(int, directionSlider);
        QFETCH(float, speed);
        QFETCH(int, speedSlider);
        panel_->SetSkyMode(TravikBuildWidget::ComplexOrvanite);
        auto sky = Environment()->Component<EC_OrvaniteSky>("TravikSky");
        QVERIFY(sky);
        sky->timeMode.Set(1, AttributeChange::Default);
        sky->time.Set(time, AttributeChange::Default);
        sky->windDirection.Set(direction, AttributeChange::Default);
        sky->windSpeed.Set(speed, AttributeChange::Default);
        QCOMPARE(F()->skyTimeSlider->value(), timeSlider);
        QCOMPARE(F()->skyTimeValueLabel->text(), timeLabel);
        QCOMPARE(F()->skyDirSlider->value(), directionSlider);
        // The label carries the whole number of the slider, so 725.9 reads 5 and not 5.9.
        QCOMPARE(F()->skyDirValueLabel->text(), QString("%1&deg;").arg(directionSlider));
        QCOMPARE(F()->skySpeedSlider->value(), speedSlider);
        QCOMPARE(F()->skySpeedValueLabel->text(), QString("%1 m/s").arg(speedSlider));
        // Moving the sliders during the redraw must not count as user edits, even where the shown
        // value differs from the stored one.
        QCOMPARE(Undos()->Count(), 0);
    }

    // The way back, from widget to attribute, with the same scale: 1450 on the slider is 14.5
    // hours.
    void skySliderEdits()
    {
        panel_->SetSkyMode(TravikBuildWidget::ComplexOrvanite);
        auto sky = Environment()->Component<EC_OrvaniteSky>("TravikSky");
        sky->timeMode.Set(1, AttributeChange::Default);
        F()->skyTimeSlider->setValue(1450);
        QCOMPARE(sky->time.Get(), 14.5f);
        QCOMPARE(F()->skyTimeValueLabel->text(), QString("14:30"));
        F()->skyTimeSlider->setValue(2399);
        QCOMPARE(sky->time.Get(), 23.99f);
        QCOMPARE(F()->skyTimeValueLabel->text(), QString("23:59"));
        panel_->SetSkyTime(QTime(18, 45));
        // 45 minutes are 0.75 of an hour, so 18:45 is stored as 18.75.
        QCOMPARE(sky->time.Get(), 18.75f);
        // With this sky the cloud box sets the coverage, with the index as the value, and the
        // label beside it is named to match.
        F()->cloudTypeComboBox->setCurrentIndex(5);
        QCOMPARE(sky->cloudCoverage.Get(), 5u);
        QCOMPARE(F()->cloudTypeLabel->text(), QString("Cloud Coverage"));
        F()->skyGammaSpinBox->setValue(2.5);
        QCOMPARE(sky->gamma.Get(), 2.5f);
    }

    void timeZones_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("zone");
        // Blanks and case are ignored. Zero is UTC, 1 to 12 are the zones ahead of it, and those
        // behind follow: UTC-3 is 12 + 3 = 15, UTC-12 is 24.
        QTest::newRow("lower case with blanks") << " utc-3 " << 15;
        QTest::newRow("utc") << "UTC" << 0;
        QTest::newRow("plus twelve") << "UTC+12" << 12;
        QTest::newRow("minus twelve") << "UTC-12" << 24;
        // Detection by longitude comes after the fixed zones, at 25.
        QTest::newRow("detect") << "detect time zone from longitude" << 25;
        // In this table -1 marks a text that must be refused; it is not a value of the enum.
        QTest::newRow("gmt") << "GMT" << -1;
    }
    void timeZones()
    {
        QFETCH(QString, text);
        QFETCH(int, zone);
        panel_->SetSkyMode(TravikBuildWidget::ComplexOrvanite);
        auto sky = Environment()->Component<EC_OrvaniteSky>("TravikSky");
        // A starting zone that none of the rows expects, so both a change and a refusal can be
        // seen.
        sky->timeZone.Set(7, AttributeChange::Default);
        LogCapture log;
        panel_->SetSkyTimeZone(text);
        if (zone < 0)
        {
            QVERIFY(log.Contains("Failed to resolve enum from time zone: " + text));
            QCOMPARE(sky->timeZone.Get(), 7u);
            QCOMPARE(Undos()->Count(), 0);
        }
        else
        {
            QCOMPARE(int(sky->timeZone.Get()), zone);
            // The box shows the zone's own wording, not the text as typed, so " utc-3 " comes back
            // in its regular form.
            QCOMPARE(F()->timeZoneComboBox->currentText(),
                     TravikBuildWidget::GetSkyTimeZoneString(EC_OrvaniteSky::TimeZone(zone)));
        }
        // 26 is one past the last zone; the name of an unknown zone is an empty string.
        QCOMPARE(TravikBuildWidget::GetSkyTimeZoneString(EC_OrvaniteSky::TimeZone(26)), QString());
    }

    // A stored value of "old" means the text was refused and the attribute kept what it had.
    void dates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("error");
        QTest::newRow("accepted") << "1.2.2014" << "1.2.2014" << QString();
        // Outer blanks are dropped, but the separators stay as typed; the date is not rewritten
        // with dots.
        QTest::newRow("slashes") << " 3/4/2015 " << "3/4/2015" << QString();
        QTest::newRow("no separator") << "2014" << "old" << "format invalid";
        // Splits into three parts with an empty middle one, so it fails for another reason than a
        // text with no separator.
        QTest::newRow("missing part") << "12..2014" << "old" << "does not contain all needed parts";
        // An empty text is accepted and clears the stored date without an error.
        QTest::newRow("empty") << "" << "" << QString();
    }
    void dates()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        QFETCH(QString, error);
        panel_->SetSkyMode(TravikBuildWidget::ComplexOrvanite);
        auto sky = Environment()->Component<EC_OrvaniteSky>("TravikSky");
        // Written straight to the attribute, so it does not pass the checks that SetSkyDate makes.
        sky->date.Set("old", AttributeChange::Default);
        LogCapture log;
        // SetSkyDate takes no argument and reads this edit, so the text has to be in place before
        // the call.
        F()->skyDateEdit->setText(text);
        panel_->SetSkyDate();
        QCOMPARE(sky->date.Get(), stored);
        if (error.isEmpty())
            QVERIFY(!log.Contains("Date attribute"));
        else
        {
            // One message per refused text; a second would mean that writing the hint into the
            // edit had started another check.
            QCOMPARE(log.Count("Date attribute"), 1);
            QVERIFY(log.Contains(error));
            QCOMPARE(F()->skyDateEdit->text(), QString("Invalid date, use 'DD.MM.YYYY'"));
        }
    }

    // Time mode 0 leaves the zone box and hides the time, multiplier, date and longitude rows;
    // mode 1 does the reverse. In mode 0 the longitude also depends on the zone, since it serves
    // to detect it.
    void visibilityByTimeMode()
    {
        panel_->SetSkyMode(TravikBuildWidget::ComplexOrvanite);
        auto sky = Environment()->Component<EC_OrvaniteSky>("TravikSky");
        sky->timeMode.Set(0, AttributeChange::Default);
        sky->timeZone.Set(2, AttributeChange::Default);
        // isHidden reports whether the widget itself was hidden. isVisible would be false for all
        // of them here, because the fixture does not show the panel.
        for (QWidget* w : {static_cast<QWidget*>(F()->skyTimeSlider), static_cast<QWidget*>(F()->timeMultiplierSpinBox),
                           static_cast<QWidget*>(F()->skyDateEdit), static_cast<QWidget*>(F()->longitudeSpinBox)})
            QVERIFY2(w->isHidden(), qPrintable(w->objectName()));
        QVERIFY(!F()->timeZoneComboBox->isHidden());
        QVERIFY(F()->skyMaterialButton->isHidden());
        // The zone box picks "detect": longitude comes back.
        F()->timeZoneComboBox->setCurrentIndex(0);
        // The box lists detection first although its value is 25, so index and stored value
        // differ.
        QCOMPARE(sky->timeZone.Get(), 25u);
        QVERIFY(!F()->longitudeSpinBox->isHidden());
        sky->timeMode.Set(1, AttributeChange::Default);
        QVERIFY(F()->timeZoneComboBox->isHidden());
        for (QWidget* w : {static_cast<QWidget*>(F()->skyTimeSlider), static_cast<QWidget*>(F()->timeMultiplierSpinBox),
                           static_cast<QWidget*>(F()->skyDateEdit), static_cast<QWidget*>(F()->longitudeSpinBox)})
            QVERIFY2(!w->isHidden(), qPrintable(w->objectName()));
        // A simple sky shows its material and none of the time rows.
        answer_ = QMessageBox::Yes;
        // Replacing the existing sky asks first, so the answer must be Yes for the switch to
        // happen.
        F()->skyComboBox->setCurrentIndex(1);
        QVERIFY(!F()->skyMaterialButton->isHidden());
        QVERIFY(F()->skyTimeSlider->isHidden());
        QVERIFY(F()->latitudeSpinBox->isHidden());
    }

    void sunlightTarget()
    {
        panel_->SetSkyMode(TravikBuildWidget::Complex);
        auto skyX = Environment()->Component<EC_SkyX>("TravikSky");
        // Just after sunset both bodies are down: no picker.
        skyX->time.Set(20.6f, AttributeChange::Default);
        // Checks the precondition: if either body were up at 20.6 hours, the missing picker below
        // would prove nothing.
        QVERIFY(!skyX->IsSunVisible() && !skyX->IsMoonVisible());
        panel_->OpenColorPickerForSunlightColor();
        QVERIFY(!Picker());
        // At noon the sun's colour; a sunset while the dialog is open does
        // not move the edit to the moon.
        skyX->time.Set(12.f, AttributeChange::Default);
        // Kept for comparison, since an edit that went to the moon by mistake would change this
        // colour.
        const Color moon = skyX->moonlightDiffuseColor.Get();
        panel_->OpenColorPickerForSunlightColor();
        QVERIFY(Picker());
        // Night falls without a change signal, so the open dialog gets no notice of it; the target
        // chosen at opening must hold.
        skyX->time.Set(23.f, AttributeChange::Disconnected);
        Picker()->setCurrentColor(QColor(255, 128, 0));
        QCOMPARE(skyX->sunlightDiffuseColor.Get(), Color(QColor(255, 128, 0)));
        QCOMPARE(skyX->moonlightDiffuseColor.Get(), moon);
        Picker()->reject();
    }

    // The camera looks along its local -z axis. Turned by 90 degrees about y, (0,0,-1) becomes
    // (-1,0,0), and that view direction becomes the sun's direction in one undoable step.
    void environmentLightDirectionFromCamera()
    {
        panel_->SetSkyMode(TravikBuildWidget::Simple);
        auto light = Environment()->Component<EC_EnvironmentLight>("TravikEnvironmentLight");
        camera_->Component<EC_Placeable>()->transform.Set(Transform(float3::zero, float3(0, 90, 0), float3::one),
                                                          AttributeChange::Default);
        const float3 old = light->sunDirection.Get();
        panel_->SetEnvironmentLightDirectionFromCamera();
        QCOMPARE(Undos()->Count(), 1);
        // Compared with a tolerance, because the rotation is computed in floats and the zero
        // components may come out slightly off.
        QVERIFY(light->sunDirection.Get().Equals(float3(-1, 0, 0), 1e-4f));
        Undos()->Undo();
        QVERIFY(light->sunDirection.Get().Equals(old, 1e-6f));
    }

    // Pickers

    void buttonColours_data()
    {
        // The text colour follows the background so that it stays readable: dark grey on white,
        // white on opaque black, black on light grey and on a nearly transparent colour.
        QTest::addColumn<Color>("color");
        QTest::addColumn<QString>("sheet");
        QTest::newRow("white") << Color(1, 1, 1, 1)
                               << "QPushButton { color: rgb(40,40,40); background-color: rgba(255,255,255,255); }";
        QTest::newRow("black") << Color(0, 0, 0, 1)
                               << "QPushButton { color: rgb(255,255,255); background-color: rgba(0,0,0,255); }";
        // Black with little alpha gets black text, so transparency counts as well as brightness.
        // An alpha of 0.3 is 76.5 of 255, rounded to 77.
        QTest::newRow("faint") << Color(0, 0, 0, 0.3f)
                               << "QPushButton { color: rgb(0,0,0); background-color: rgba(0,0,0,77); }";
        QTest::newRow("light grey") << Color(QColor(170, 170, 170))
                                    << "QPushButton { color: rgb(0,0,0); background-color: rgba(170,170,170,255); }";
    }
    void buttonColours()
    {
        QFETCH(Color, color);
        QFETCH(QString, sheet);
        QPushButton button;
        TravikBuildWidget::SetButtonColor(&button, color);
        QCOMPARE(button.styleSheet(), sheet);
        // A null button is allowed; the call must simply return.
        TravikBuildWidget::SetButtonColor(nullptr, color);
    }

    // The name is the last non-empty part of the path, after a leading media prefix is dropped
    // whatever its case. A reference without folders comes back unchanged.
    void assetFilenames_data()
    {
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("name");
        QTest::newRow("media") << "Ogre Media:Ocean.material" << "Ocean.material";
        QTest::newRow("media other case") << "ogre media:Ocean.material" << "Ocean.material";
        QTest::newRow("folders") << "textures/water/Ocean.material" << "Ocean.material";
        // The empty part after the last slash is skipped, which leaves "water".
        QTest::newRow("trailing slash") << "textures/water/" << "water";
        // No part is left at all, so the result is empty.
        QTest::newRow("only slashes") << "//" << "";
        QTest::newRow("plain") << "Sky.material" << "Sky.material";
    }
    void assetFilenames()
    {
        QFETCH(QString, ref);
        QFETCH(QString, name);
        QCOMPARE(TravikBuildWidget::AssetFilename(ref), name);
    }

    void assetPicker()
    {
        panel_->SetSkyMode(TravikBuildWidget::Simple);
        auto sky = Environment()->Component<EC_Sky>("TravikSky");
        sky->materialRef.Set(AssetReference("Before.material"), AttributeChange::Default);
        // Made by hand so that the picker has two known materials to list, without loading files.
        AssetPtr a = Fw()->Asset()->CreateNewAsset("OgreMaterial", "EnvPickA.material");
        AssetPtr b = Fw()->Asset()->CreateNewAsset("OgreMaterial", "EnvPickB.material");
        QVERIFY(a && b);
        // Remembers "Before.material" as the sky's original. The direct OpenAssetPicker calls
        // below do not do this, which decides what the cancel restores.
        panel_->OpenMaterialPickerForSky();
        // The slots are for a selection, for the final pick and for cancel. The first two are the
        // same here, since a preview sets the material just as a pick does.
        panel_->OpenAssetPicker("OgreMaterial", SLOT(SetSkyMaterial(AssetPtr)), SLOT(SetSkyMaterial(AssetPtr)),
                                SLOT(RestoreOriginalSkyMaterial()));
        auto* picker = qobject_cast<AssetsWindow*>(panel_->AssetPicker());
        QVERIFY(picker);
        QVERIFY(picker->windowFlags() & Qt::Tool);
        QVERIFY(picker->ListedAssets().contains("EnvPickA.material"));
        QVERIFY(picker->ListedAssets().contains("EnvPickB.material"));
        QVERIFY(picker->SelectAsset("EnvPickB.material"));
        picker->PickSelected();
        QCOMPARE(sky->materialRef.Get().ref, QString("EnvPickB.material"));
        QCOMPARE(F()->skyMaterialButton->text(), QString("EnvPickB.material"));
        // Cancel reaches the restore slot: the material before the picker.
        panel_->OpenAssetPicker("OgreMaterial", SLOT(SetSkyMaterial(AssetPtr)), SLOT(SetSkyMaterial(AssetPtr)),
                                SLOT(RestoreOriginalSkyMaterial()));
        picker = qobject_cast<AssetsWindow*>(panel_->AssetPicker());
        picker->SelectAsset("EnvPickA.material");
        // Selecting an entry is enough to apply it; nothing has been picked yet.
        QCOMPARE(sky->materialRef.Get().ref, QString("EnvPickA.material"));
        picker->Cancel();
        // Not "EnvPickB.material", although that was picked in between: the remembered original
        // dates from OpenMaterialPickerForSky.
        QCOMPARE(sky->materialRef.Get().ref, QString("Before.material"));
        // The asset store belongs to the framework and outlives the test, so the made assets are
        // taken out of it again.
        Fw()->Asset()->ForgetAsset(a, false);
        Fw()->Asset()->ForgetAsset(b, false);
    }

    // Sky and water remember their original materials separately. Opening the water picker second
    // must not overwrite the sky's memory, and restoring one must leave the other as it is.
    void materialPickersRememberTheirOwn()
    {
        panel_->SetSkyMode(TravikBuildWidget::Simple);
        panel_->SetWaterMode(TravikBuildWidget::Simple);
        auto sky = Environment()->Component<EC_Sky>("TravikSky");
        auto plane = Environment()->Component<EC_WaterPlane>("TravikWater");
        sky->materialRef.Set(AssetReference("Sky.material"), AttributeChange::Default);
        plane->materialRef.Set(AssetReference("Water.material"), AttributeChange::Default);
        panel_->OpenMaterialPickerForSky();
        panel_->OpenMaterialPickerForWater();
        panel_->SetSkyMaterial(AssetPtr(Fw()->Asset()->CreateNewAsset("OgreMaterial", "EnvOther.material")));
        // Changed after both pickers were opened, so restoring the sky can be seen to leave the
        // water alone.
        plane->materialRef.Set(AssetReference("Changed.material"), AttributeChange::Default);
        panel_->RestoreOriginalSkyMaterial();
        QCOMPARE(sky->materialRef.Get().ref, QString("Sky.material"));
        QCOMPARE(plane->materialRef.Get().ref, QString("Changed.material"));
        panel_->RestoreOriginalWaterMaterial();
        QCOMPARE(plane->materialRef.Get().ref, QString("Water.material"));
        QCOMPARE(F()->waterMaterialButton->text(), QString("Water.material"));
        Fw()->Asset()->ForgetAsset(QString("EnvOther.material"), false);
    }

    // Water

    void waterPlaneHeight()
    {
        // The spin box edits the y of the position. x = 3 and z = -2 must survive both the edit
        // and its undo, so the step covers the whole vector.
        panel_->SetWaterMode(TravikBuildWidget::Simple);
        auto plane = Environment()->Component<EC_WaterPlane>("TravikWater");
        plane->position.Set(float3(3, 7, -2), AttributeChange::Default);
        const int start = Undos()->Count();
        F()->waterHeightSpinBox->setValue(12.5);
        QCOMPARE(Undos()->Count(), start + 1);
        QCOMPARE(plane->position.Get(), float3(3, 12.5f, -2));
        Undos()->Undo();
        QCOMPARE(plane->position.Get(), float3(3, 7, -2));
        QCOMPARE(F()->waterHeightSpinBox->value(), 7.0);
    }

    void oceanSetters()
    {
        panel_->SetWaterMode(TravikBuildWidget::Complex);
        auto ocean = Environment()->Component<EC_OrvaniteWater>("TravikWater");
        QVERIFY(ocean);
        // The intensity is held between 0 and 1: 1.7 becomes 1 and -0.2 becomes 0.
        panel_->SetOrvaniteWaterReflectionIntensity(1.7);
        QCOMPARE(ocean->reflectionIntensity.Get(), 1.f);
        panel_->SetOrvaniteWaterReflectionIntensity(-0.2);
        QCOMPARE(ocean->reflectionIntensity.Get(), 0.f);
        // Not a number passes no ordinary range comparison, so it needs its own case; the stored
        // value must stay a number.
        panel_->SetOrvaniteWaterReflectionIntensity(std::nan(""));
        QCOMPARE(ocean->reflectionIntensity.Get(), 0.f);
        // The index is stored unchanged as the Beaufort number, so both ends of the list, 12 and
        // 0, are tried.
        F()->EC_OrvaniteWaterWeatherConditionComboBox->setCurrentIndex(12);
        QCOMPARE(ocean->beaufortScale.Get(), 12u);
        F()->EC_OrvaniteWaterWeatherConditionComboBox->setCurrentIndex(0);
        QCOMPARE(ocean->beaufortScale.Get(), 0u);
        ocean->reflectionIntensity.Set(0.6f, AttributeChange::Default);
        ocean->reflectionsEnabled.Set(true, AttributeChange::Default);
        QCOMPARE(F()->EC_OrvaniteWaterReflectionIntensitySpinBox->value(), 0.6);
        F()->EC_OrvaniteWaterReflectionsCheckBox->setChecked(false);
        QVERIFY(!ocean->reflectionsEnabled.Get());
        QVERIFY(!F()->EC_OrvaniteWaterReflectionIntensitySpinBox->isEnabled());
        // The box falls to 0 for display, but the stored 0.6 must not be overwritten by it, or
        // switching reflections on again would lose the setting.
        QCOMPARE(F()->EC_OrvaniteWaterReflectionIntensitySpinBox->value(), 0.0);
        QCOMPARE(ocean->reflectionIntensity.Get(), 0.6f);
    }

    // Reflections off: the intensity box reads "Off", not a made-up 0.00;
    // on again, it reads the stored intensity.
    void reflectionIntensityReadsOffWhileReflectionsAreOff()
    {
        panel_->SetWaterMode(TravikBuildWidget::Complex);
        auto ocean = Environment()->Component<EC_OrvaniteWater>("TravikWater");
        QVERIFY(ocean);
        ocean->reflectionIntensity.Set(0.6f, AttributeChange::Default);
        ocean->reflectionsEnabled.Set(true, AttributeChange::Default);
        QAbstractButton* reflections = F()->EC_OrvaniteWaterReflectionsCheckBox;
        QDoubleSpinBox* intensity = F()->EC_OrvaniteWaterReflectionIntensitySpinBox;
        QCOMPARE(intensity->text(), QString("0.60"));
        // The Space key toggles the check box as a user would, through its click handling.
        QTest::keyClick(reflections, Qt::Key_Space);
        QVERIFY(!ocean->reflectionsEnabled.Get());
        QCOMPARE(intensity->text(), QString("Off"));
        QVERIFY(!intensity->isEnabled());
        QTest::keyClick(reflections, Qt::Key_Space);
        QVERIFY(ocean->reflectionsEnabled.Get());
        // The text comes from the attribute, which kept 0.6 while the box read "Off".
        QCOMPARE(intensity->text(), QString("0.60"));
        QVERIFY(intensity->isEnabled());
    }

    // With an empty water slot the height reads 0 and the setters return without making a
    // component or a step.
    void noWaterEditsNothing()
    {
        Enter();
        QCOMPARE(F()->waterHeightSpinBox->value(), 0.0);
        panel_->SetWaterHeight(5.0);
        panel_->SetOrvaniteWaterChoppiness(2.0);
        QCOMPARE(Undos()->Count(), 0);
    }

    // Fog and shadows

    void fogOnAndModes()
    {
        Enter();
        F()->fogButton->setChecked(true);
        auto fog = Environment()->Component<EC_Fog>("TravikFog");
        QVERIFY(fog);
        // Fog switched on through the button starts with these distances. They come with the new
        // component and are not an edit, so the undo count stays at 0.
        QCOMPARE(fog->startDistance.Get(), 1750.f);
        QCOMPARE(fog->endDistance.Get(), 3000.f);
        QCOMPARE(F()->fogButton->text(), QString("Enabled"));
        QCOMPARE(Undos()->Count(), 0);
        QCOMPARE(int(panel_->FogMode()), int(EC_Fog::Linearly));
        QVERIFY(F()->fogExpDensitySpinBox->isHidden());
        QVERIFY(!F()->fogStartDistanceSpinBox->isHidden());
        // The two distances bound each other: the end cannot go below the start, 1750, and the
        // start cannot pass the end, 3000.
        QCOMPARE(F()->fogEndDistanceSpinBox->minimum(), 1750.0);
        QCOMPARE(F()->fogStartDistanceSpinBox->maximum(), 3000.0);
        F()->fogModeComboBox->setCurrentIndex(0);
        // Index 0 of the box stands for mode 1, so the index is not stored as it is. The density
        // row then replaces the distance rows.
        QCOMPARE(fog->mode.Get(), 1);
        QCOMPARE(Undos()->Count(), 1);
        QVERIFY(!F()->fogExpDensitySpinBox->isHidden());
        QVERIFY(F()->fogStartDistanceSpinBox->isHidden());
        F()->fogButton->setChecked(false);
        QVERIFY(!Environment()->Component<EC_Fog>());
        QCOMPARE(F()->fogButton->text(), QString("Disabled"));
        QVERIFY(!panel_->IsFogEnabled());
    }

    void removedElsewhereRedraws()
    {
        // Selects the environment page as the panel's mode, unlike the tests that only refresh it,
        // so that the page follows changes made elsewhere.
        panel_->SetMode(TravikBuildWidget::EnvironmentMode);
        F()->fogButton->setChecked(true);
        F()->bloomCheckBox->setChecked(true);
        Environment()->RemoveComponent(Environment()->Component<EC_Fog>("TravikFog"));
        Environment()->RemoveComponent(Environment()->Component<EC_OgreCompositor>("Bloom"));
        // The redraw after a removal comes later, through the event loop, so the check retries
        // instead of looking once.
        QTRY_VERIFY(!F()->fogButton->isChecked());
        QCOMPARE(F()->fogButton->text(), QString("Disabled"));
        QTRY_VERIFY(!F()->bloomCheckBox->isChecked());
        QVERIFY(F()->bloomAdvancedOptionsWidget->isHidden());
        // A sky arriving from elsewhere fills the empty slot.
        auto skyX = Add<EC_SkyX>();
        // With no sky held, the new one is taken over without a question, and the combo box moves
        // to its mode.
        QTRY_COMPARE(panel_->SkyComponent(), ComponentPtr(skyX));
        QCOMPARE(F()->skyComboBox->currentIndex(), int(TravikBuildWidget::Complex));
        // Changes made elsewhere, and the page's reaction to them, are not the user's edits and
        // leave no step.
        QCOMPARE(Undos()->Count(), 0);
    }

    void shadowValues()
    {
        Enter();
        // Opening the page makes no shadow setup; the first edit below creates it.
        QVERIFY(!Environment()->Component<EC_SceneShadowSetup>());
        F()->shadowDepthBias3SpinBox->setValue(0.25);
        auto setup = Environment()->Component<EC_SceneShadowSetup>("TravikShadowSetup");
        QVERIFY(setup);
        QCOMPARE(setup->depthBias3.Get(), 0.25f);
        // A component made without a scene, used for its default values. Comparing with it shows
        // that the edit to the third bias left the other three alone.
        auto defaults = Fw()->Scene()->CreateComponent<EC_SceneShadowSetup>(nullptr, "");
        QCOMPARE(setup->depthBias1.Get(), defaults->depthBias1.Get());
        QCOMPARE(setup->depthBias2.Get(), defaults->depthBias2.Get());
        QCOMPARE(setup->depthBias4.Get(), defaults->depthBias4.Get());
        // Creating the setup and setting the bias count as one step together.
        QCOMPARE(Undos()->Count(), 1);
        // Only a marked spin box edits a bias.
        panel_->SetShadowDepthBias(0.5);
        // Called directly, the setter has no spin box to tell it which of the four biases is
        // meant, so it does nothing.
        QCOMPARE(Undos()->Count(), 1);
        // The debug panels change no attribute and no undo step.
        const QVariantList before = [&]() {
            QVariantList l;
            // Takes the attributes as text in their fixed order, so two lists are equal only if no
            // value changed.
            for (IAttribute* a : setup->Attributes())
                l << a->ToString();
            return l;
        }();
        F()->shadowDebugPanelsCheckBox->setChecked(true);
        F()->shadowDebugPanelsCheckBox->setChecked(false);
        QVariantList after;
        for (IAttribute* a : setup->Attributes())
            after << a->ToString();
        QCOMPARE(after, before);
        QCOMPARE(Undos()->Count(), 1);
    }

    // Post-processing

    void compositors()
    {
        Enter();
        F()->bloomCheckBox->setChecked(true);
        auto bloom = Environment()->Component<EC_OgreCompositor>("Bloom");
        QVERIFY(bloom);
        QVERIFY(bloom->enabled.Get());
        QCOMPARE(bloom->compositorref.Get(), QString("Bloom"));
        // No parameter is stored yet, as the single entry after the first edit shows, so these
        // values are the defaults shown in place of missing ones.
        QCOMPARE(F()->bloomBlurWeightSpinBox->value(), 0.1);
        QCOMPARE(F()->bloomOriginalImageWeightSpinBox->value(), 1.0);
        QVERIFY(!F()->bloomAdvancedOptionsWidget->isHidden());
        QCOMPARE(Undos()->Count(), 0);

        F()->bloomBlurWeightSpinBox->setValue(0.25);
        QCOMPARE(bloom->parameters.Get(), QVariantList{"BlurWeight=0.25"});
        // "MyBlurWeight" ends with the name being edited. It must survive the next edit, so names
        // are compared whole and not by their ending.
        bloom->parameters.Set(QVariantList{"BlurWeight=0.25", "MyBlurWeight=3", "OriginalImageWeight=1"},
                              AttributeChange::Default);
        F()->bloomBlurWeightSpinBox->setValue(0.3);
        // The old entry is taken out and the new one added at the end, which is why BlurWeight is
        // now last.
        QCOMPARE(bloom->parameters.Get(), (QVariantList{"MyBlurWeight=3", "OriginalImageWeight=1", "BlurWeight=0.3"}));
        QCOMPARE(panel_->CompositorParameterValue("Bloom", "BlurWeight"), 0.3);
        // There is no HDR component yet, so the value reads 0 instead of failing.
        QCOMPARE(panel_->CompositorParameterValue("HDR", "Gamma"), 0.0);

        F()->hdrCheckBox->setChecked(true);
        auto hdr = Environment()->Component<EC_OgreCompositor>("HDR");
        QVERIFY(hdr);
        hdr->parameters.Set(QVariantList{"LuminanceMax=1", "BloomWeight=1"}, AttributeChange::Default);
        panel_->SetCompositorParameterValue("HDR", "LuminanceMax", 2.5);
        // The same rule as for bloom: LuminanceMax leaves the first place and returns at the end
        // with its new value.
        QCOMPARE(hdr->parameters.Get(), (QVariantList{"BloomWeight=1", "LuminanceMax=2.5"}));
        QCOMPARE(F()->hdrMaxLuminanceSpinBox->value(), 2.5);
        const int steps = Undos()->Count();
        F()->hdrCheckBox->setChecked(false);
        QVERIFY(!Environment()->Component<EC_OgreCompositor>("HDR"));
        // Switching an effect off removes its component without an undo step.
        QCOMPARE(Undos()->Count(), steps);
        Undos()->Undo();
        // An undo after the component is gone must cope with the missing target and not bring it
        // back.
        QVERIFY(!Environment()->Component<EC_OgreCompositor>("HDR"));

        // A compositor switched off elsewhere shows unchecked.
        bloom->enabled.Set(false, AttributeChange::Default);
        QVERIFY(!F()->bloomCheckBox->isChecked());

        LogCapture log;
        // A name the panel does not know is logged and dropped, even though a valid component
        // comes with it.
        panel_->SetCompositorComponent("Blur", bloom);
        QVERIFY(log.Contains("TravikBuildWidget::SetCompositorComponent: trying to set unsupported compositor "
                             "\"Blur\", ignoring."));
        QCOMPARE(panel_->CompositorParameterDefaultValue("HDR", "LuminanceMin"), 0.0);
        QCOMPARE(panel_->CompositorParameterDefaultValue("HDR", "BloomWeight"), 1.0);
    }
};

// Sets up the host by hand instead of using the shared helper, since this test needs the
// environment plug-in as well as the renderer.
int main(int argc, char** argv)
{
    // Declared before the framework, so the directory outlives it. The variable must be set before
    // the framework is constructed for it to take effect there.
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    // The framework is told of the program name alone; the real arguments are for Qt's test
    // runner.
    int hostArgc = 1;
    Framework framework(hostArgc, argv);
    // The renderer is loaded first, and a failure of either plug-in ends the run with 1 before a
    // test starts. Both are loaded before the modules are initialised.
    if (!framework.LoadPlugin(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/libOgreRenderingModule.so") ||
        !framework.LoadPlugin(qEnvironmentVariable("TRAVIK_PLUGIN_DIR") + "/libOrvaniteEnvironmentPlugin.so"))
        return 1;
    framework.InitializeModules();
    int result;
    {
        // The inner block destroys the test object, with whatever scene, editor and panel it still
        // holds, before the modules are taken down.
        TestBuildWidgetEnvironment test;
        result = QTest::qExec(&test, argc, argv);
    }
    framework.UninitializeModules();
    return result;
}

#include "test_buildwidget_environment.moc"
