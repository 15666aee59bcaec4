// The build panel's physics page: the body on and off, its shape (direct)
// and size (undoable), debug drawing of all bodies and of the selected one
// through the scene's physics world.
#include "BuildWidgetPageFixture.h"

#include "DebugLines.h"
#include "EC_RigidBody.h"
#include "EC_Terrain.h"
#include "PhysicsWorld.h"

// Drives the physics page through its widgets and reads the result from the body's attributes, the
// undo stack and the scene's PhysicsWorld. Each test makes its own fixture with a scene, an editor
// and a panel opened on a chosen page; selecting an entity is what points the page at a body.
// Edits then part ways: the shape is written straight to the component, while size changes go
// through the undo stack, which the tests count. Debug drawing has two triggers, the button
// without a selection and the selection itself.
class TestBuildWidgetPhysics : public QObject
{
    Q_OBJECT

    using F = BuildWidgetPageFixture;

    // Shape and size are set before the entity is selected, so the page meets a finished body. The
    // shape is the attribute's raw number, for example 2 for Cylinder and 3 for Capsule.
    static EntityPtr Body(F& f, const QString& name, int shape, const float3& size)
    {
        EntityPtr e = f.Make(name, {EC_Placeable::TypeNameStatic(), EC_RigidBody::TypeNameStatic()});
        e->Component<EC_RigidBody>()->shapeType.Set(shape);
        e->Component<EC_RigidBody>()->size.Set(size);
        return e;
    }

private slots:
    void applyOnAndOff()
    {
        F f(TravikBuildWidget::PhysicsMode);
        auto* ui = f.Form();
        QVERIFY(!ui->physicsDebugButton->isHidden());
        // The panel need not be on screen in these tests, so visibility is asked relative to the
        // page, and elsewhere through isHidden, which reports the widget's own state.
        QVERIFY(!ui->physicsApplyButton->isVisibleTo(ui->physicsPage));
        EntityPtr block = f.Make("Block", {EC_Placeable::TypeNameStatic()});
        f.editor->SetSelection(block);
        QVERIFY(ui->physicsDebugButton->isHidden());
        QVERIFY(ui->physicsShapeFrame->isHidden());
        QCOMPARE(ui->physicsApplyButton->text(), QString("Apply physics: False"));
        ui->physicsApplyButton->click();
        auto body = block->Component<EC_RigidBody>();
        QVERIFY(body);
        // Drawn once its first state is on its way (after the frame).
        QVERIFY(!body->drawDebug.Get());
        // The lambda holds its own pointer to the body, which keeps it alive while frames run.
        QVERIFY(PumpFramesUntil(F::Fw(), [body]() { return body->drawDebug.Get(); }));
        QVERIFY(!ui->physicsShapeFrame->isHidden());
        QCOMPARE(ui->physicsApplyButton->text(), QString("Apply physics: True"));
        ui->physicsApplyButton->click();
        // Asked of the entity, because the local pointer still keeps the removed body alive.
        QVERIFY(!block->Component<EC_RigidBody>());
        QCOMPARE(ui->physicsApplyButton->text(), QString("Apply physics: False"));
        // Neither adding nor removing the body leaves an undo step.
        QCOMPARE(f.Undos()->Count(), 0);
    }

    void shapeDirectSizeUndoable()
    {
        F f(TravikBuildWidget::PhysicsMode);
        EntityPtr e = Body(f, "Crate", 0, float3(2, 3, 4));
        f.editor->SetSelection(e);
        auto* ui = f.Form();
        auto body = e->Component<EC_RigidBody>();
        QCOMPARE(ui->physicsSizeXLabel->text(), QString("w"));
        QCOMPARE(ui->shapeComboBox->count(), 7);
        // Choosing Capsule also sets the size to (1, 1, 1), and that reset is the one undo step.
        // Undoing it brings back (2, 3, 4) and leaves the shape at 3, since the shape was never on
        // the stack. The spin box follows the undo.
        ui->shapeComboBox->setCurrentIndex(ui->shapeComboBox->findText("Capsule"));
        QCOMPARE(body->shapeType.Get(), 3);
        QVERIFY(body->size.Get().Equals(float3(1, 1, 1)));
        QCOMPARE(f.Undos()->Count(), 1);
        f.Undos()->Undo();
        QVERIFY(body->size.Get().Equals(float3(2, 3, 4)));
        QCOMPARE(body->shapeType.Get(), 3);
        QCOMPARE(ui->physicsSizeXLabelSpinBox->value(), 2.0);

        // Unlike Capsule, Cylinder keeps the size as it is. It reads x as radius and y as height
        // and hides the z field, though the z value 4 stays in the attribute.
        ui->shapeComboBox->setCurrentIndex(ui->shapeComboBox->findText("Cylinder"));
        QCOMPARE(body->shapeType.Get(), 2);
        QVERIFY(body->size.Get().Equals(float3(2, 3, 4)));
        QCOMPARE(ui->physicsSizeXLabel->text(), QString("r"));
        QCOMPARE(ui->physicsSizeYLabel->text(), QString("h"));
        QVERIFY(ui->physicsSizeZLabelSpinBox->isHidden());
        ui->shapeComboBox->setCurrentIndex(ui->shapeComboBox->findText("Box"));
        // Measured with Box selected, as Cylinder hides one of the size fields and would make the
        // frame look narrower than it can get.
        const int needed = ui->physicsShapeFrame->minimumSizeHint().width();
        QVERIFY2(needed <= int(TravikBuildWidget::cMinWidth), qPrintable(QString::number(needed)));
        ui->shapeComboBox->setCurrentIndex(ui->shapeComboBox->findText("Cylinder"));

        // Size: one undoable edit per value.
        const int steps = f.Undos()->Index();
        // 150 is beyond the default maximum of a double spin box, 99.99, so it would be cut down
        // if the page set no wider range. Just y changes: (2, 3, 4) becomes (2, 150, 4).
        ui->physicsSizeYLabelSpinBox->setValue(150);
        QVERIFY(body->size.Get().Equals(float3(2, 150, 4)));
        QCOMPARE(f.Undos()->Index(), steps + 1);
        QCOMPARE(ui->physicsSizeYLabelSpinBox->value(), 150.0);
    }

    // An empty shapeName marks a shape whose size can be edited; the others show a text in place
    // of the size fields.
    void shapeRows_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<bool>("terrain");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("shapeName");
        QTest::newRow("height field without terrain") << 5 << false << "Terrain Height Field" << "Using Terrain Shape";
        QTest::newRow("mesh") << 4 << false << "High Detail Mesh Shape" << "Using Mesh Shape";
        QTest::newRow("convex hull on terrain") << 6 << true << "Low Detail Mesh Shape" << "Using Mesh Shape";
        QTest::newRow("cone") << 7 << false << "Cone" << "";
    }
    void shapeRows()
    {
        QFETCH(int, shape);
        QFETCH(bool, terrain);
        QFETCH(QString, current);
        QFETCH(QString, shapeName);
        F f(TravikBuildWidget::PhysicsMode);
        EntityPtr e = Body(f, "Ground", shape, float3(150, 1, 1));
        if (terrain)
            e->CreateComponent<EC_Terrain>();
        f.editor->SetSelection(e);
        auto* ui = f.Form();
        QCOMPARE(ui->shapeComboBox->currentText(), current);
        // The terrain entry is offered when the body already uses it or the entity has a terrain.
        // Shape 5 without terrain gives 8 and the convex hull on terrain gives 8, while mesh and
        // cone give 7.
        QCOMPARE(ui->shapeComboBox->count(), shape == 5 || terrain ? 8 : 7);
        // The shape number is kept as item data, because the row in the list need not equal it.
        QCOMPARE(ui->shapeComboBox->currentData().toInt(), shape);
        QCOMPARE(ui->labelPhysicsShapeName->isHidden(), shapeName.isEmpty());
        QCOMPARE(ui->frameSizeWidgets->isHidden(), !shapeName.isEmpty());
        if (!shapeName.isEmpty())
            QCOMPARE(ui->labelPhysicsShapeName->text(), shapeName);
        else
            QCOMPARE(ui->physicsSizeXLabelSpinBox->value(), 150.0);
        // Filling the widgets from the selected body must not count as an edit, not even with a
        // size of 150.
        QCOMPARE(f.Undos()->Count(), 0);
    }

    void debugDrawing()
    {
        // Starts on another page so that the five bodies exist before the physics page is entered.
        F f(TravikBuildWidget::EnvironmentMode);
        std::vector<EntityPtr> bodies;
        for (int i = 0; i < 5; ++i)
        {
            bodies.push_back(Body(f, QString("Box%1").arg(i), 0, float3::one));
            bodies.back()->Component<EC_Placeable>()->SetPosition(float3(float(i) * 3, 0, 0));
        }
        f.panel->SetMode(TravikBuildWidget::PhysicsMode);
        PhysicsWorld* world = f.scene->Subsystem<PhysicsWorld>().get();
        QVERIFY(world);
        auto* ui = f.Form();
        QVERIFY(ui->physicsDebugButton->isEnabled());
        QCOMPARE(ui->physicsDebugButton->text(), QString("Draw Debug: Disabled"));
        ui->physicsDebugButton->click();
        QVERIFY(world->IsDebugGeometryEnabled());
        QCOMPARE(ui->physicsDebugButton->text(), QString("Draw Debug: Enabled"));
        for (const EntityPtr& e : bodies)
            QVERIFY(e->Component<EC_RigidBody>()->drawDebug.Get());
        // A sixth body is not flagged by itself; the page's refresh (the
        // scene handler's, on the body's arrival) takes it into the next
        // switching.
        EntityPtr sixth = Body(f, "Box5", 0, float3::one);
        QVERIFY(!sixth->Component<EC_RigidBody>()->drawDebug.Get());
        QVERIFY(ui->physicsDebugButton->isChecked());
        // The button is on at this point, so the first click switches drawing off and the second
        // on again, now with the sixth body.
        ui->physicsDebugButton->click();
        ui->physicsDebugButton->click();
        QVERIFY(sixth->Component<EC_RigidBody>()->drawDebug.Get());
        // One box of 12 lines per body.
        world->UpdateDebugGeometry();
        // Six bodies with 12 box edges each make 72 lines. The exact number also shows that
        // nothing else is drawn.
        QCOMPARE(world->DebugGeometry()->LineCount(), 6 * 12);

        // Selecting one draws it; another selection or leaving the page
        // switches it off again.
        ui->physicsDebugButton->click();
        for (const EntityPtr& e : bodies)
            e->Component<EC_RigidBody>()->drawDebug.Set(false, AttributeChange::LocalOnly);
        sixth->Component<EC_RigidBody>()->drawDebug.Set(false, AttributeChange::LocalOnly);
        f.editor->SetSelection(bodies[1]);
        QVERIFY(bodies[1]->Component<EC_RigidBody>()->drawDebug.Get());
        // The selection turns on the world's drawing too, although the button is off.
        QVERIFY(world->IsDebugGeometryEnabled());
        f.editor->SetSelection(bodies[2]);
        QVERIFY(!bodies[1]->Component<EC_RigidBody>()->drawDebug.Get());
        QVERIFY(bodies[2]->Component<EC_RigidBody>()->drawDebug.Get());
        // Leaving the page has to undo both parts, the selected body's flag and the world's
        // switch.
        f.panel->SetMode(TravikBuildWidget::LightsMode);
        QVERIFY(!bodies[2]->Component<EC_RigidBody>()->drawDebug.Get());
        QVERIFY(!world->IsDebugGeometryEnabled());
    }
};

int main(int argc, char** argv)
{
    return RunWithComponentsPlugin<TestBuildWidgetPhysics>(argc, argv);
}

#include "test_buildwidget_physics.moc"
