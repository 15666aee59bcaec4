// The build panel's lights and teleports pages: the lists kept in step with
// the scene, New, Clone, Remove and Execute, the active light's and
// teleport's undoable settings and the teleport's destination marker.
#include "BuildWidgetPageFixture.h"

#include "EC_EnvironmentLight.h"
#include "EC_Light.h"
#include "EC_Mesh.h"
#include "EC_OrvaniteTeleport.h"
#include "EC_SkyX.h"
#include "EntityListWidgetItem.h"
#include "TransformEditor.h"

#include <QListWidget>

// Drives the two pages through their widgets and through the scene, and checks that list, editor
// selection, settings and components agree. Every slot builds its own fixture, so no scene, panel
// or undo stack passes from one to the next. Scene changes must reach the list without a refresh,
// choosing an entry must open its settings, and an edited setting must reach the component with
// one undo step. New, Clone and moving the destination marker record no step.
class TestBuildWidgetLights : public QObject
{
    Q_OBJECT

    using F = BuildWidgetPageFixture;

    // An entry of another kind or a null item, such as currentItem() of a list without one, gives
    // an empty pointer, because dynamic_cast passes null through.
    static EntityPtr EntityOf(QListWidgetItem* item)
    {
        auto* entry = dynamic_cast<EntityListWidgetItem*>(item);
        return entry ? entry->Entity() : EntityPtr();
    }
    // The pointer owns nothing: it is good only while the entity keeps its teleport. Null when the
    // entity or the component is missing.
    static EC_OrvaniteTeleport* TeleportOf(const EntityPtr& e)
    {
        return e ? e->Component<EC_OrvaniteTeleport>().get() : nullptr;
    }

private slots:
    // Lists

    void environmentLightSources()
    {
        // The panel comes to a world that has them already, and the lights
        // page is the first to look (the environment page chooses the same
        // source by the sky it finds, without these warnings).
        auto reopen = [](F& f) {
            // A new panel has chosen no light source yet. The argument is built before reset()
            // deletes the old panel, so for a moment both exist on the same editor. Physics mode
            // comes first so that entering the lights page is a real change of mode.
            f.panel.reset(new TravikBuildWidget(Framework::instance, f.editor.get()));
            f.panel->SetScene(f.scene);
            f.panel->SetMode(TravikBuildWidget::PhysicsMode);
            f.panel->SetMode(TravikBuildWidget::LightsMode);
        };
        {
            // The braces end this fixture, its scene and its log before the second case builds its
            // own. Starting in physics mode keeps the fixture's first panel off the lights page.
            F f(TravikBuildWidget::PhysicsMode);
            f.Make("Sun", {EC_EnvironmentLight::TypeNameStatic()});
            f.Make("Moon", {EC_EnvironmentLight::TypeNameStatic()});
            // Started after the entities are made, so only what the reopened panel logs is
            // counted.
            LogCapture log;
            reopen(f);
            // Two sources give one warning: it comes once per choice, not once per source.
            QCOMPARE(log.Count("More than one EnvironmentLight components found in the scene."), 1);
            // Kept while it lives: entering again warns no more.
            f.panel->SetMode(TravikBuildWidget::PhysicsMode);
            f.panel->SetMode(TravikBuildWidget::LightsMode);
            QCOMPARE(log.Count("More than one EnvironmentLight"), 1);
        }
        F f(TravikBuildWidget::PhysicsMode);
        EntityPtr env = f.Make("Env", {EC_EnvironmentLight::TypeNameStatic(), EC_SkyX::TypeNameStatic()});
        LogCapture log;
        reopen(f);
        QCOMPARE(log.Count("TravikBuildEditor: EnvironmentLight will be replaced with SkyX."), 1);
        // Viewing removes nothing of the world's.
        QVERIFY(env->Component<EC_EnvironmentLight>());
        QVERIFY(env->Component<EC_SkyX>());
    }

    void listFollowsScene()
    {
        F f(TravikBuildWidget::LightsMode);
        QListWidget* list = f.Form()->lightListWidget;
        EntityPtr lamp = f.Make("Lamp", {EC_Placeable::TypeNameStatic(), EC_Light::TypeNameStatic()});
        EntityPtr torch = f.Make("Torch", {EC_Placeable::TypeNameStatic(), EC_Light::TypeNameStatic()});
        // No refresh was called, so these entries come from following the scene.
        QCOMPARE(F::Texts(list), (QStringList{"Lamp", "Torch"}));
        // One more light updates one entry: the others stay as they are.
        QListWidgetItem* first = list->item(0);
        QListWidgetItem* second = list->item(1);
        EntityPtr candle = f.Make("Candle", {EC_Placeable::TypeNameStatic(), EC_Light::TypeNameStatic()});
        QCOMPARE(F::Texts(list), (QStringList{"Lamp", "Torch", "Candle"}));
        // Compares the item objects, since equal texts would also result from clearing and
        // refilling the list.
        QCOMPARE(list->item(0), first);
        QCOMPARE(list->item(1), second);
        // Brings the list back to two entries, the number the next checks start from.
        f.scene->RemoveEntity(candle->Id());
        // A second light on a listed entity adds no entry.
        lamp->CreateComponent<EC_Light>("second");
        QCOMPARE(list->count(), 2);
        lamp->SetName("Street lamp");
        QCOMPARE(F::Texts(list), (QStringList{"Street lamp", "Torch"}));
        // Another user removing one of two lights: the entry and the other
        // light stay.
        lamp->RemoveComponent(lamp->Component<EC_Light>("second"));
        QCOMPARE(list->count(), 2);
        QCOMPARE(lamp->ComponentsOfType<EC_Light>().size(), size_t(1));
        // The scene removing a light entity drops its entry and nothing else;
        // the light being edited stays active.
        f.editor->SetSelection(lamp);
        // Selecting in the editor is enough to open the settings; the list was not touched.
        // isHidden() is used because isVisible() would also be false whenever a parent window is
        // not shown.
        QVERIFY(!f.Form()->lightSettingsWidget->isHidden());
        f.scene->RemoveEntity(torch->Id());
        QCOMPARE(F::Texts(list), QStringList{"Street lamp"});
        QVERIFY(lamp->Component<EC_Light>());
        QCOMPARE(f.editor->ActiveEntity(), lamp);
        QVERIFY(!f.Form()->lightSettingsWidget->isHidden());
        // Deselected first, so the last light goes from an entity that is not being edited.
        f.editor->SetSelection(EntityPtr());
        // The last light going drops the entry, the entity stays.
        lamp->RemoveComponents(EC_Light::TypeIdStatic());
        QCOMPARE(list->count(), 0);
        QVERIFY(f.scene->EntityById(lamp->Id()));
        // A rebuild lists the scene's lights in its order.
        f.Make("Later", {EC_Placeable::TypeNameStatic(), EC_Light::TypeNameStatic()});
        f.panel->RefreshLightsPage();
        // "Street lamp" is still in the scene but has no light left, so the rebuild must pass over
        // it.
        QCOMPARE(F::Texts(list), QStringList{"Later"});
    }

    // A rebuild over the same lights shows what the scene holds now: names
    // changed without notice and a name given later (followed from then on),
    // no entry selected or current.
    void rebuildOverTheSameLights()
    {
        F f(TravikBuildWidget::LightsMode);
        QListWidget* list = f.Form()->lightListWidget;
        EntityPtr lamp = f.Make("Lamp", {EC_Placeable::TypeNameStatic(), EC_Light::TypeNameStatic()});
        f.Make("Torch", {EC_Placeable::TypeNameStatic(), EC_Light::TypeNameStatic()});
        // Made without a name component, so its entry starts with an empty text.
        EntityPtr bare = f.scene->CreateEntity(0, {EC_Placeable::TypeNameStatic(), EC_Light::TypeNameStatic()});
        f.panel->RefreshLightsPage();
        QCOMPARE(F::Texts(list), (QStringList{"Lamp", "Torch", ""}));
        // Sets a current entry, so that the checks after the refresh show it being dropped.
        list->setCurrentRow(0);
        QVERIFY(list->currentItem());
        // A Disconnected change sends no signal, so the entry cannot know of it and keeps "Lamp"
        // until the rebuild.
        lamp->Component<EC_Name>()->name.Set("Quiet", AttributeChange::Disconnected);
        // This change does signal, but the name component came after the entry was made, so the
        // entry is not following it yet.
        bare->CreateComponent<EC_Name>()->name.Set("Named later", AttributeChange::Default);
        QCOMPARE(F::Texts(list), (QStringList{"Lamp", "Torch", ""}));
        f.panel->RefreshLightsPage();
        QCOMPARE(F::Texts(list), (QStringList{"Quiet", "Torch", "Named later"}));
        QVERIFY(!list->currentItem());
        QVERIFY(list->selectedItems().isEmpty());
        // After the rebuild the entry follows the new name component, so this rename shows without
        // another refresh.
        bare->SetName("Renamed");
        QCOMPARE(F::Texts(list), (QStringList{"Quiet", "Torch", "Renamed"}));
        // Another entity in a listed one's place: its own entry.
        f.scene->RemoveEntity(bare->Id());
        f.Make("Candle", {EC_Placeable::TypeNameStatic(), EC_Light::TypeNameStatic()});
        f.panel->RefreshLightsPage();
        QCOMPARE(F::Texts(list), (QStringList{"Quiet", "Torch", "Candle"}));
    }

    // Each row gives a light type and the settings it shows: angles only for a spot light, shadows
    // only for a directional one, and a direction for both. The headings match the columns fetched
    // in lightTypeRows.
    void lightTypeRows_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("angles");
        QTest::addColumn<bool>("direction");
        QTest::addColumn<bool>("shadows");
        QTest::newRow("point") << 0 << false << false << false;
        QTest::newRow("spot") << 1 << true << true << false;
        QTest::newRow("directional") << 2 << false << true << true;
    }
    void lightTypeRows()
    {
        QFETCH(int, type);
        QFETCH(bool, angles);
        QFETCH(bool, direction);
        QFETCH(bool, shadows);
        F f(TravikBuildWidget::LightsMode);
        EntityPtr lamp = f.Make("Lamp", {EC_Placeable::TypeNameStatic(), EC_Light::TypeNameStatic()});
        // Set on the component before the light becomes active, so the form has to read the type
        // from the light.
        lamp->Component<EC_Light>()->type.Set(type);
        f.panel->SetActiveLightEntity(lamp);
        auto* ui = f.Form();
        QVERIFY(!ui->lightSettingsWidget->isHidden());
        QCOMPARE(ui->lightTypeComboBox->currentIndex(), type);
        QCOMPARE(!ui->lightInnerAngleSpinBox->isHidden(), angles);
        QCOMPARE(!ui->lightOuterAngleLabel->isHidden(), angles);
        QCOMPARE(!ui->setLightDirectionFromCameraButton->isHidden(), direction);
        QCOMPARE(!ui->lightCastShadowsButton->isHidden(), shadows);
        QCOMPARE(!ui->labelCastShadows->isHidden(), shadows);
        QCOMPARE(ui->lightCastShadowsButton->text(), QString("Disabled"));
        // For point and spot lights this button is hidden, but setChecked() still toggles it, so
        // the attribute and the text are checked for every type.
        ui->lightCastShadowsButton->setChecked(true);
        QVERIFY(lamp->Component<EC_Light>()->castShadows.Get());
        QCOMPARE(ui->lightCastShadowsButton->text(), QString("Enabled"));
        // Only the shadow button counts: neither the direct type change nor filling the form from
        // the light made a step.
        QCOMPARE(f.Undos()->Count(), 1);
    }

    // Lights page

    void newAndClone()
    {
        F f(TravikBuildWidget::LightsMode);
        QListWidget* list = f.Form()->lightListWidget;
        f.Form()->newLightButton->click();
        f.Form()->newLightButton->click();
        QCOMPARE(F::Texts(list), (QStringList{"Light", "Light (2)"}));
        for (int i = 0; i < 2; ++i)
        {
            EntityPtr e = EntityOf(list->item(i));
            QVERIFY(e->IsReplicated());
            // The camera has not moved between the two presses, so both lights stand at the same
            // point; the second does not make room for the first.
            QVERIFY(e->Component<EC_Placeable>()->WorldPosition().Equals(float3(0, 0, -40), 1e-4f));
        }
        EntityPtr second = EntityOf(list->item(1));
        QCOMPARE(EntityOf(list->currentItem()), second);
        QVERIFY(f.Form()->cloneLightButton->isEnabled());
        f.Form()->cloneLightButton->click();
        // The clone keeps the name of its source instead of becoming "Light (3)". Names are
        // therefore not unique, and the checks below compare entities.
        QCOMPARE(F::Texts(list), (QStringList{"Light", "Light (2)", "Light (2)"}));
        EntityPtr clone = EntityOf(list->currentItem());
        QVERIFY(clone && clone != second);
        QVERIFY(list->currentItem()->isSelected());
        QCOMPARE(f.editor->ActiveEntity(), clone);
        QVERIFY(!f.Form()->lightSettingsWidget->isHidden());
        QCOMPARE(f.Undos()->Count(), 0);
    }

    void brightnessStepsAndSecondPress()
    {
        F f(TravikBuildWidget::LightsMode);
        f.Form()->newLightButton->click();
        EntityPtr light = EntityOf(f.Form()->lightListWidget->currentItem());
        QDoubleSpinBox* brightness = f.Form()->lightBrightnessSpinBox;
        brightness->setValue(2.5);
        // Key_Up adds one step of the box, 0.25, so 2.5 becomes 2.75. The two edits stay separate
        // on the stack, and one undo returns to 2.5 and not to the starting value.
        QTest::keyClick(brightness, Qt::Key_Up);
        QCOMPARE(light->Component<EC_Light>()->brightness.Get(), 2.75f);
        QCOMPARE(f.Undos()->Count(), 2);
        f.Undos()->Undo();
        QCOMPARE(light->Component<EC_Light>()->brightness.Get(), 2.5f);
        // The settings follow the light's own changes, pushing nothing.
        QCOMPARE(brightness->value(), 2.5);
        light->Component<EC_Light>()->type.Set(1);
        QVERIFY(!f.Form()->lightInnerAngleSpinBox->isHidden());
        // Index() counts the steps in force: two edits less one undo. Had the form recorded its
        // own update as an edit, it would have moved on to 2.
        QCOMPARE(f.Undos()->Index(), 1);

        // A second press on the active light's entry ends the editing.
        QListWidgetItem* item = f.Form()->lightListWidget->currentItem();
        // Ending the editing must clear everything together: the entry's selection, the settings,
        // the Remove button and the editor's selection.
        f.panel->SetActiveLight(item);
        f.panel->SetActiveLight(item);
        QVERIFY(!item->isSelected());
        QVERIFY(f.Form()->lightSettingsWidget->isHidden());
        QVERIFY(!f.Form()->removeLightButton->isEnabled());
        QCOMPARE(f.editor->SelectionCount(), 0);
    }

    void clicksOnTheList()
    {
        F f(TravikBuildWidget::TeleportsMode);
        EntityPtr gate = f.Make("Gate", {EC_Placeable::TypeNameStatic(), EC_OrvaniteTeleport::TypeNameStatic()});
        QListWidget* list = f.Form()->teleportsListWidget;
        // Real mouse events need a list that is laid out, so the window is sized and shown and its
        // events are handled before the entry's position is read.
        QWidget* top = list->window();
        top->resize(420, 900);
        top->show();
        QCoreApplication::processEvents();
        const QPoint at = list->visualItemRect(list->item(0)).center();
        // A click makes it active, a second click on it ends the editing.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(f.editor->ActiveEntity(), gate);
        QVERIFY(f.panel->TeleportDestinationMarker());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(f.editor->SelectionCount(), 0);
        QVERIFY(!f.panel->TeleportDestinationMarker());
        QVERIFY(!list->item(0)->isSelected());
        // A third click shows that the ended entry can be chosen again and is not left in a
        // half-selected state.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(f.editor->ActiveEntity(), gate);
        top->hide();
    }

    void doubleClickLocates()
    {
        F f(TravikBuildWidget::LightsMode);
        EntityPtr lamp = f.Make("Lamp", {EC_Placeable::TypeNameStatic(), EC_Light::TypeNameStatic()});
        lamp->Component<EC_Placeable>()->SetPosition(float3(30, 0, 0));
        QListWidgetItem* item = f.Form()->lightListWidget->item(0);
        f.panel->FocusCameraToLight(item);
        // The main camera is not the free one here, so locating must leave it at the origin.
        QVERIFY(f.camera->Component<EC_Placeable>()->WorldPosition().Equals(float3::zero, 1e-4f));

        // A world that makes the free camera the main one: the panel shows
        // "Free Look" and locates.
        EntityPtr free = f.Camera("FreeLookCamera", float3(0, 0, 10));
        // The camera modes are set up once the free camera exists and before it becomes the main
        // one, so the combo box can follow that change.
        f.panel->InitializeCameraModes();
        Framework::instance->Renderer()->SetMainCamera(free->Component<EC_Camera>().get());
        QCOMPARE(f.Form()->cameraModeComboBox->currentText(), QString("Free Look"));
        f.panel->FocusCameraToLight(item);
        const auto placeable = free->Component<EC_Placeable>();
        // A camera looks along its local -z, so this axis in world space is the view direction.
        const float3 forward = placeable->LocalToWorld().TransformDir(float3(0, 0, -1)).Normalized();
        // Measured from where the camera ended, not from where it started.
        const float3 toLight = (float3(30, 0, 0) - placeable->WorldPosition()).Normalized();
        QVERIFY2(forward.Equals(toLight, 1e-3f), qPrintable(forward.ToString()));
        // From (0, 0, 10) the lamp is about 31.6 away, so less than 5 shows that the camera moved
        // and did not just turn.
        QVERIFY(placeable->WorldPosition().Distance(float3(30, 0, 0)) < 5.f);
    }

    // Remove deletes the whole entity when it is still as New made it. With a mesh beside the
    // light or teleport, only that component goes and the entity stays.
    void removal_data()
    {
        QTest::addColumn<bool>("teleport");
        QTest::addColumn<bool>("withMesh");
        QTest::addColumn<bool>("entityGone");
        QTest::newRow("light made with New") << false << false << true;
        QTest::newRow("light beside a mesh") << false << true << false;
        QTest::newRow("teleport made with New") << true << false << true;
        QTest::newRow("teleport beside a mesh") << true << true << false;
    }
    void removal()
    {
        QFETCH(bool, teleport);
        QFETCH(bool, withMesh);
        QFETCH(bool, entityGone);
        F f(teleport ? TravikBuildWidget::TeleportsMode : TravikBuildWidget::LightsMode);
        QListWidget* list = teleport ? f.Form()->teleportsListWidget : f.Form()->lightListWidget;
        (teleport ? f.Form()->newTeleportButton : f.Form()->newLightButton)->click();
        // Holding the pointer keeps the entity alive after the scene drops it, so its id can still
        // be looked up below.
        EntityPtr e = EntityOf(list->currentItem());
        QVERIFY(e);
        if (withMesh)
            e->CreateComponent<EC_Mesh>();
        (teleport ? f.Form()->removeTeleportButton : f.Form()->removeLightButton)->click();
        QCOMPARE(list->count(), 0);
        QCOMPARE(!f.scene->EntityById(e->Id()), entityGone);
        if (!entityGone)
        {
            QVERIFY(e->Component<EC_Mesh>());
            // Neither kind may be left, whichever page did the removing.
            QVERIFY(!e->Component<EC_Light>() && !e->Component<EC_OrvaniteTeleport>());
        }
        QVERIFY(!f.panel->TeleportDestinationMarker());
    }

    // Teleports page

    void newTeleports()
    {
        F f(TravikBuildWidget::TeleportsMode);
        f.camera->Component<EC_Placeable>()->SetPosition(float3(1, 2, 3));
        for (int i = 0; i < 3; ++i)
            f.Form()->newTeleportButton->click();
        QListWidget* list = f.Form()->teleportsListWidget;
        QCOMPARE(F::Texts(list), (QStringList{"Teleport", "Teleport (2)", "Teleport (3)"}));
        // Looks at the first teleport although the last one is active, so the defaults are seen to
        // stay on a teleport that is no longer being edited.
        EC_OrvaniteTeleport* t = TeleportOf(EntityOf(list->item(0)));
        QVERIFY(t->teleportOnProximity.Get());
        QVERIFY(t->confirmTeleport.Get());
        QCOMPARE(t->teleportProximity.Get(), 5u);
        // The teleport stands at the camera, (1, 2, 3). Its destination keeps x and z and lies 7.5
        // higher, outside the proximity of 5.
        QVERIFY(t->destinationPos.Get().Equals(float3(1, 9.5f, 3), 1e-4f));
        QVERIFY(EntityOf(list->item(0))->Component<EC_Placeable>()->WorldPosition().Equals(float3(1, 2, 3), 1e-4f));
        // The last one is active with its marker and gizmo.
        EntityPtr marker = f.panel->TeleportDestinationMarker();
        // The marker is a local entity, a help for this user that is not replicated to others.
        QVERIFY(marker && marker->IsLocal());
        QCOMPARE(marker->Name(), QString("BuildModeTeleportDestination"));
        QVERIFY(f.panel->TeleportDestinationGizmo());
        QVERIFY(!f.Form()->teleportSettingsPanel->isHidden());
        QCOMPARE(f.Undos()->Count(), 0);
        // The settings fit the panel's narrowest width.
        const int needed = f.Form()->teleportSettingsPanel->minimumSizeHint().width();
        QVERIFY2(needed <= int(TravikBuildWidget::cMinWidth), qPrintable(QString::number(needed)));
    }

    void addToSelectedEntity()
    {
        F f(TravikBuildWidget::TeleportsMode);
        f.camera->Component<EC_Placeable>()->SetPosition(float3(0, 1, 0));
        EntityPtr gate = f.Make("Gate", {EC_Placeable::TypeNameStatic(), EC_Mesh::TypeNameStatic()});
        // The button needs a selected entity without a teleport: off with nothing selected, on for
        // the gate, and off again once the gate has one.
        QVERIFY(!f.Form()->addTeleportToEntityButton->isEnabled());
        f.editor->SetSelection(gate);
        QVERIFY(f.Form()->addTeleportToEntityButton->isEnabled());
        f.Form()->addTeleportToEntityButton->click();
        // The entry shows the name the entity already had; a teleport added this way does not
        // rename it to "Teleport".
        QCOMPARE(F::Texts(f.Form()->teleportsListWidget), QStringList{"Gate"});
        QVERIFY(TeleportOf(gate)->destinationPos.Get().Equals(float3(0, 3, 0), 1e-4f));
        QVERIFY(!f.Form()->addTeleportToEntityButton->isEnabled());
        QVERIFY(f.Form()->removeTeleportButton->isEnabled());
        // A second press deselects it and takes the marker away.
        QListWidgetItem* item = f.Form()->teleportsListWidget->item(0);
        f.panel->SetActiveTeleport(item);
        f.panel->SetActiveTeleport(item);
        QVERIFY(!f.panel->TeleportDestinationMarker());
        QVERIFY(f.Form()->teleportSettingsPanel->isHidden());
    }

    void destinationBothWays()
    {
        F f(TravikBuildWidget::TeleportsMode);
        f.Form()->newTeleportButton->click();
        EC_OrvaniteTeleport* t = TeleportOf(EntityOf(f.Form()->teleportsListWidget->currentItem()));
        EntityPtr marker = f.panel->TeleportDestinationMarker();
        auto placeable = marker->Component<EC_Placeable>();
        const float3 start = t->destinationPos.Get();
        QVERIFY(placeable->transform.Get().pos.Equals(start, 1e-4f));

        // The box rounds to two decimals, so 1.256 is stored as 1.26. Marker and gizmo must take
        // the rounded value, while y and z stay as they were.
        f.Form()->telePosXSpinBox->setValue(1.256);
        QCOMPARE(t->destinationPos.Get().x, 1.26f);
        QCOMPARE(f.Undos()->Count(), 1);
        QVERIFY(placeable->transform.Get().pos.Equals(float3(1.26f, start.y, start.z), 1e-4f));
        QVERIFY(f.panel->TeleportDestinationGizmo()->Pivot().Equals(float3(1.26f, start.y, start.z), 1e-4f));
        // One undo has to bring back the destination, and through it the marker, the gizmo and the
        // spin box.
        f.Undos()->Undo();
        QVERIFY(placeable->transform.Get().pos.Equals(start, 1e-4f));
        QVERIFY(f.panel->TeleportDestinationGizmo()->Pivot().Equals(start, 1e-4f));
        QCOMPARE(f.Form()->telePosXSpinBox->value(), double(start.x));

        // Dragging the marker: the destination follows, no undo step.
        Transform moved = placeable->transform.Get();
        moved.pos = float3(4, 5, 6);
        moved.rot = float3(0, 90, 0);
        // Setting the marker's transform stands for the drag. Position and rotation arrive in one
        // change and both must reach the teleport.
        placeable->transform.Set(moved);
        QVERIFY(t->destinationPos.Get().Equals(float3(4, 5, 6), 1e-4f));
        QVERIFY(t->destinationRot.Get().Equals(float3(0, 90, 0), 1e-4f));
        // Index() and not Count(): the undone edit is still on the stack for redo, so Count()
        // would not be 0 here.
        QCOMPARE(f.Undos()->Index(), 0);
        QCOMPARE(f.Form()->telePosYSpinBox->value(), 5.0);
        QCOMPARE(f.Form()->teleRotYSpinBox->value(), 90.0);
        // The property must not stay set once an update is over. One that was never set also reads
        // as false.
        QVERIFY(!t->property("buildModeUpdatingInterface").toBool());
    }

    void settingsAndExecute()
    {
        F f(TravikBuildWidget::TeleportsMode);
        EntityPtr other = f.Make("Door", {EC_Placeable::TypeNameStatic()});
        f.Form()->newTeleportButton->click();
        EC_OrvaniteTeleport* t = TeleportOf(EntityOf(f.Form()->teleportsListWidget->currentItem()));
        QLineEdit* trigger = f.Form()->teleportTriggerEntityLineEdit;
        trigger->setText("Nowhere");
        // setText() does not emit editingFinished, so the test emits it as leaving the field
        // would.
        emit trigger->editingFinished();
        // A name that matches no entity is stored all the same; the red text only marks it.
        QCOMPARE(t->triggerEntity.Get().ref, QString("Nowhere"));
        QVERIFY(trigger->styleSheet().contains("red"));
        trigger->setText(" Door ");
        emit trigger->editingFinished();
        // Spaces around the reference are cut off, so " Door " finds the entity made above.
        QCOMPARE(t->triggerEntity.Get().ref, QString("Door"));
        QVERIFY(trigger->styleSheet().contains("black"));
        trigger->clear();
        emit trigger->editingFinished();
        QVERIFY(!trigger->styleSheet().contains("red"));

        f.Form()->teleportProximitySpinBox->setValue(0);
        QCOMPARE(t->teleportProximity.Get(), 0u);
        f.Form()->teleportOnClickCheckBox->setChecked(true);
        QVERIFY(t->teleportOnLeftClick.Get());
        f.Form()->teleportDestinationNameLineEdit->setText(" Hall ");
        emit f.Form()->teleportDestinationNameLineEdit->editingFinished();
        // The destination's name keeps its spaces, unlike the trigger entity and the destination
        // scene.
        QCOMPARE(t->destinationName.Get(), QString(" Hall "));
        const int steps = f.Undos()->Count();
        // Six edits, six steps: three for the trigger (unknown, found, emptied), then proximity,
        // click and destination name.
        QCOMPARE(steps, 6);

        // Execute: another space is asked for at once, without a question.
        f.Form()->teleportDestinationLineEdit->setText(" Elsewhere ");
        emit f.Form()->teleportDestinationLineEdit->editingFinished();
        QCOMPARE(t->destinationScene.Get(), QString("Elsewhere"));
        // Entering a destination asks for nothing; only the Execute button starts the request.
        QVERIFY(!t->IsRequestPending());
        f.Form()->executeTeleportButton->click();
        QVERIFY(t->IsRequestPending());
        // New teleports have confirmTeleport switched on, yet Execute goes ahead without showing
        // the dialog.
        QVERIFY(!t->IsShowingDialog());
    }
};

// The fixtures create components by type name and reopen() reads Framework::instance, so both must
// be in place before the slots run.
int main(int argc, char** argv)
{
    return RunWithComponentsPlugin<TestBuildWidgetLights>(argc, argv);
}

#include "test_buildwidget_lights.moc"
