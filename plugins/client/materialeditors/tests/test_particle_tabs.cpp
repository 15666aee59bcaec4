// The particle editor's forms and script vocabulary, and its emitter and
// affector tabs on emitters and affectors made by ParticleFX's own
// factories (windowless Ogre, offscreen widgets).
#include "HeadlessOgre.h"
#include "TestSupport.h"
#include "TravikParticleAffectorWidget.h"
#include "TravikParticleAttributes.h"
#include "TravikParticleEmitterWidget.h"
#include "ui_TravikParticleEditorWidget.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

#include <OgreParticleAffector.h>
#include <OgreParticleEmitter.h>
#include <OgreParticleSystem.h>
#include <OgreParticleSystemManager.h>
#include <OgreStringConverter.h>

#include <cmath>
#include <memory>

namespace
{
/// An affector of the test's own with a quaternion between two rows that
/// have one.
class QuaternionAffector : public Ogre::ParticleAffector
{
public:
    // Keeps the parameter's text in the command itself and ignores the target object, so the
    // affector needs no fields of its own. Reading returns the last text written, or the
    // constructor's text if nothing was written.
    struct Command : Ogre::ParamCommand
    {
        explicit Command(const char* v) : value(v) {}
        Ogre::String doGet(const void*) const override { return value; }
        void doSet(void*, const Ogre::String& v) override { value = v; }
        Ogre::String value;
    };
    // Ogre's parameter dictionary stores pointers to the commands, so these must outlive it;
    // static storage does that. It also means that instances share the values and that a write
    // would last until the program ends.
    static Command before, turn, after;

    explicit QuaternionAffector(Ogre::ParticleSystem* parent) : Ogre::ParticleAffector(parent)
    {
        mType = "TestQuaternion";
        // createParamDictionary returns true only for the first object of that class name. Later
        // instances reuse the dictionary, and without the test the parameters would be added to it
        // again.
        if (createParamDictionary("TestQuaternionAffector"))
        {
            Ogre::ParamDictionary* d = getParamDictionary();
            // The dictionary keeps the order of these calls, and the tab's rows are expected in
            // that order. With "turn" in the middle, a tab that stopped at the unsupported type
            // would lose "after" as well.
            d->addParameter(Ogre::ParameterDef("before", "", Ogre::PT_REAL), &before);
            d->addParameter(Ogre::ParameterDef("turn", "", Ogre::PT_QUATERNION), &turn);
            d->addParameter(Ogre::ParameterDef("after", "", Ogre::PT_BOOL), &after);
        }
    }
    // Ogre declares this pure virtual, so it needs a body; the test looks only at parameters and
    // never at moving particles.
    void _affectParticles(Ogre::ParticleSystem*, Ogre::Real) override {}
};
QuaternionAffector::Command QuaternionAffector::before("2");
QuaternionAffector::Command QuaternionAffector::turn("1 0 0 0");
QuaternionAffector::Command QuaternionAffector::after("true");

// Reads through the engine's string interface rather than the widget, so a comparison shows what
// reached the object, in the engine's own number format, for example "0.447214 0.894427 0".
QString Param(Ogre::StringInterface* o, const char* name)
{
    return QString::fromStdString(o->getParameter(name));
}

/// Every parameter's value text, to see that nothing was written.
QStringList Values(Ogre::StringInterface* o)
{
    // Entries have the form "name=value" in dictionary order, so two lists taken from the same
    // object compare equal only if no value text changed between them.
    QStringList values;
    for (const Ogre::ParameterDef& def : o->getParameters())
        values << QString::fromStdString(def.name + "=" + o->getParameter(def.name));
    return values;
}

/// One row of an affector tab as text: name|kind|label|min|max|suffix|sign|tooltip-or-"-".
QString RowText(QLabel* label, QWidget* field)
{
    // The kind is told by the widget's class, or for vector and colour rows by the object name of
    // a spin box inside the field. A field of another sort leaves the kind empty and so fails the
    // comparison with the expected row. The Scaler row reads "rate|real|Scaling
    // rate|-1000000|1000000| x/per sec|pos|tip".
    const QString name = field->property("parameterName").toString();
    QString kind, range, suffix, sign = "-";
    if (auto* d = qobject_cast<QDoubleSpinBox*>(field))
    {
        kind = "real";
        range = QString("%1|%2").arg(d->minimum(), 0, 'f', 0).arg(d->maximum(), 0, 'f', 0);
        suffix = d->suffix();
        // A box without the property gives an invalid QVariant, which converts to false and so
        // counts as "pos".
        sign = d->property("negateBeforeSet").toBool() ? "neg" : "pos";
    }
    else if (auto* i = qobject_cast<QSpinBox*>(field))
    {
        kind = "int";
        range = QString("%1|%2").arg(i->minimum()).arg(i->maximum());
        suffix = i->suffix();
    }
    else if (qobject_cast<QCheckBox*>(field))
        kind = "bool";
    else if (qobject_cast<QComboBox*>(field))
        kind = "string";
    else if (field->findChild<QDoubleSpinBox*>("vectorWidget"))
        kind = "vector";
    else if (field->findChild<QSpinBox*>("colorWidget"))
        kind = "colour";
    QStringList parts{name, kind, label->text()};
    // Only number rows have a range. The other kinds leave out range, suffix and sign altogether,
    // which makes them shorter: "after|bool|After|-".
    if (!range.isEmpty())
        parts << range << suffix << sign;
    // Only the presence of a tooltip is noted here; affectorRows compares a few of the texts in
    // full.
    parts << (field->toolTip().isEmpty() ? "-" : "tip");
    return parts.join('|');
}

QStringList Rows(TravikParticleAffectorWidget& tab)
{
    // Expects each form row to hold a QLabel on the left and a field on the right; a row spanning
    // both columns would have no such items to read.
    QStringList rows;
    QFormLayout* form = tab.Form().parametersLayout;
    for (int r = 0; r < form->rowCount(); ++r)
        rows << RowText(qobject_cast<QLabel*>(form->itemAt(r, QFormLayout::LabelRole)->widget()),
                        form->itemAt(r, QFormLayout::FieldRole)->widget());
    return rows;
}

/// The row field of a parameter.
QWidget* Field(TravikParticleAffectorWidget& tab, const QString& name)
{
    // Finds the row by the parameterName property and not by its label, since labels can differ
    // from the name: "rate" is shown as "Scaling rate". Without a match it returns nullptr, and
    // the callers that use the result directly count on the row being there.
    QFormLayout* form = tab.Form().parametersLayout;
    for (int r = 0; r < form->rowCount(); ++r)
    {
        QWidget* w = form->itemAt(r, QFormLayout::FieldRole)->widget();
        if (w->property("parameterName").toString() == name)
            return w;
    }
    return nullptr;
}

/// Colours through QColor keep 16 bits a channel.
bool Near(const Ogre::ColourValue& a, const Ogre::ColourValue& b)
{
    // One step of a 16-bit channel is about 0.000015, far inside the tolerance. Rounding to 8 bits
    // is not: 0.1 would become 26/255, about 0.102, and miss by nearly 0.002.
    return std::abs(a.r - b.r) < 1e-3f && std::abs(a.g - b.g) < 1e-3f && std::abs(a.b - b.b) < 1e-3f
        && std::abs(a.a - b.a) < 1e-3f;
}

// The spin boxes of a vector or colour row share one object name, so the axis or channel in
// parameterSubComponent, such as "x" or "r", tells them apart. Returns nullptr if the row has no
// such part.
template <typename T> T* Part(QWidget* row, const char* objectName, const char* component)
{
    for (T* w : row->findChildren<T*>(objectName))
        if (w->property("parameterSubComponent").toString() == component)
            return w;
    return nullptr;
}
}

// Compares three things that have to agree: what a tab shows, what text the engine object then
// holds, and how often the tab announced a change through Touched. The tests put emitters or
// affectors on one shared particle system, build a tab on them, edit its widgets as a user would
// and read the result back through Ogre. cleanup empties the system after each data row, so a row
// starts without leftovers. The tabs are locals of the test functions and are gone before their
// emitter or affector is removed.
class TestParticleTabs : public QObject
{
    Q_OBJECT

    std::unique_ptr<OgreRenderer::HeadlessOgre> ogre_;
    // Owned by Ogre's ParticleSystemManager, so it is not deleted here; the pointer is valid from
    // initTestCase until removeAllTemplates.
    Ogre::ParticleSystem* system_ = nullptr;

private slots:
    void initTestCase()
    {
        // The order matters: Ogre has to exist before a plugin can load into it, and the plugin
        // brings the factories by which addEmitter and addAffector find their types by name.
        ogre_.reset(new OgreRenderer::HeadlessOgre());
        ogre_->LoadEnginePlugin("Plugin_ParticleFX");
        system_ = Ogre::ParticleSystemManager::getSingleton().createTemplate("ParticleTabsTest", "General");
        QVERIFY(system_);
    }
    void cleanup()
    {
        // Qt Test calls this after each data row, also after a failed one, so a failure does not
        // leave its emitters or affectors to the next row.
        system_->removeAllEmitters();
        system_->removeAllAffectors();
    }
    void cleanupTestCase()
    {
        // The template has to go while its manager still exists, which is until ogre_ is reset on
        // the next line.
        Ogre::ParticleSystemManager::getSingleton().removeAllTemplates();
        ogre_.reset();
    }

    void constants_data();
    void constants();
    void nameTests();
    void editorForm();
    void emitterAndAffectorForms();

    void affectorRows_data();
    void affectorRows();
    void affectorEdits_data();
    void affectorEdits();
    void unsupportedParameters();
    void colourPicker();
    void resetWritesNothing();

    void emitterSizeGroups_data();
    void emitterSizeGroups();
    void emitterMinMax_data();
    void emitterMinMax();
    void emitterLoadAndEdits();
    void emitterColours();
    void emitterCameraWithoutFramework();
};

void TestParticleTabs::constants_data()
{
    // The table holds the address of each constant beside the text it must have, and that text
    // also names the row, so a failure report shows which word is wrong. These are words and
    // values of particle scripts, where a changed letter would mean another attribute.
    QTest::addColumn<QString>("constant");
    QTest::addColumn<QString>("text");
    const QList<QPair<const QString*, const char*>> table = {
        {&AttrQuota, "quota"}, {&AttrMaterial, "material"}, {&AttrParticleWidth, "particle_width"},
        {&AttrParticleHeight, "particle_height"}, {&AttrCullEach, "cull_each"}, {&AttrRenderer, "renderer"},
        {&AttrSorted, "sorted"}, {&AttrLocalSpace, "local_space"}, {&AttrBillboardType, "billboard_type"},
        {&AttrBillboardOrigin, "billboard_origin"}, {&AttrBillboardRotationType, "billboard_rotation_type"},
        {&AttrCommonDirection, "common_direction"}, {&AttrCommonUpVector, "common_up_vector"},
        {&AttrPointRendering, "point_rendering"}, {&AttrAccurateFacing, "accurate_facing"},
        {&AttrIterationInterval, "iteration_interval"}, {&AttrNonVisibleUpdateTimeout, "nonvisible_update_timeout"},
        {&AttrName, "name"}, {&AttrAngle, "angle"}, {&AttrColour, "colour"},
        {&AttrColourRangeStart, "colour_range_start"}, {&AttrColourRangeEnd, "colour_range_end"},
        {&AttrDirection, "direction"}, {&AttrDirectionReference, "direction_position_reference"},
        {&AttrEmitEmitter, "emit_emitter"}, {&AttrEmitEmitterQuota, "emit_emitter_quota"},
        {&AttrEmissionRate, "emission_rate"}, {&AttrPosition, "position"}, {&AttrVelocity, "velocity"},
        {&AttrVelocityMin, "velocity_min"}, {&AttrVelocityMax, "velocity_max"}, {&AttrTimeToLive, "time_to_live"},
        {&AttrTimeToLiveMin, "time_to_live_min"}, {&AttrTimeToLiveMax, "time_to_live_max"},
        {&AttrDuration, "duration"}, {&AttrDurationMin, "duration_min"}, {&AttrDurationMax, "duration_max"},
        {&AttrRepeatDelay, "repeat_delay"}, {&AttrRepeatDelayMin, "repeat_delay_min"},
        {&AttrRepeatDelayMax, "repeat_delay_max"}, {&AttrUp, "up"}, {&AttrWidth, "width"}, {&AttrHeight, "height"},
        {&AttrDepth, "depth"}, {&AttrInnerWidth, "inner_width"}, {&AttrInnerHeight, "inner_height"},
        {&AttrInnerDepth, "inner_depth"}, {&AttrForceVector, "force_vector"},
        {&AttrForceApplication, "force_application"}, {&AttrRed, "red"}, {&AttrGreen, "green"}, {&AttrBlue, "blue"},
        {&AttrAlpha, "alpha"}, {&AttrStateChange, "state_change"}, {&AttrRate, "rate"}, {&AttrTime, "time"},
        {&AttrRotateRangeStart, "rotation_range_start"}, {&AttrRotateRangeEnd, "rotation_range_end"},
        {&AttrRotateSpeedRangeStart, "rotation_speed_range_start"},
        {&AttrRotateSpeedRangeEnd, "rotation_speed_range_end"},
        {&AttrDefaultMaterial, "BaseWhite"}, {&AttrDefaultRenderer, "billboard"}, {&AttrDefaultBillboardType, "point"},
        {&AttrDefaultBillboardOrigin, "center"}, {&AttrDefaultBillboardRotationType, "texcoord"},
        {&AttrDefaultColor, "1 1 1 1"}, {&AttrDefaultColorIterpolator1, "0.5 0.5 0.5 0.0"},
        {&AttrDefaultColorIterpolator2, "0.5 0.5 0.5 0"}, {&AttrDefaultVector4Zero, "0 0 0 0"},
        {&AttrDefaultVectorZero, "0 0 0"}, {&AttrDefaultVectorX, "1 0 0"}, {&AttrDefaultVectorY, "0 1 0"},
        {&AttrDefaultVectorZ, "0 0 1"}, {&AttrDefaultForceVector, "0 -100 0"}, {&AttrDefaultForceApplication, "add"},
        {&AttrDefaultZero, "0"}, {&AttrDefaultZeroPointFive, "0.5"}, {&AttrDefaultOne, "1"}, {&AttrDefaultFive, "5"},
        {&AttrDefaultTen, "10"}, {&AttrDefaultHundred, "100"}, {&AttrDefaultTrue, "true"},
        {&AttrDefaultFalse, "false"}, {&AttrDefaultOn, "on"}, {&AttrDefaultOff, "off"}};
    for (const auto& row : table)
        QTest::newRow(row.second) << *row.first << QString(row.second);
}

void TestParticleTabs::constants()
{
    QFETCH(QString, constant);
    QFETCH(QString, text);
    QCOMPARE(constant, text);
}

void TestParticleTabs::nameTests()
{
    // The two are equal as numbers but differ as text, "0.0" against "0". The engine writes this
    // colour as "0.5 0.5 0.5 0", so only the second matches a value read back from it.
    QVERIFY(AttrDefaultColorIterpolator1 != AttrDefaultColorIterpolator2);
    const QStringList times{"time0", "time1", "time2"};
    // Only time0 to time2 count. time3 and time5 are real ColourInterpolator parameters, yet the
    // answer for them is no; affectorRows shows the matching effect, as their rows get neither the
    // limit of 1 nor a tooltip.
    for (const char* n : {"time0", "time1", "time2", "time3", "time5", "time", "time00", "xtime1", "colour0"})
        QCOMPARE(IsAffectorTime(n), times.contains(QString(n)));
    // A channel name may stand alone or carry one digit from 1 to 5.
    for (const char* n : {"red", "green", "blue", "alpha", "red1", "green5", "alpha3", "blue2"})
        QVERIFY2(IsAffectorColourChannel(n), n);
    // The near misses: digits just outside 1 to 5, two digits, a trailing letter, a capital and
    // the empty string. The word is passed as the failure message because the loop has no row
    // names.
    for (const char* n : {"red0", "red6", "red10", "reds", "colour0", "state_change", "Red", ""})
        QVERIFY2(!IsAffectorColourChannel(n), n);
}

void TestParticleTabs::editorForm()
{
    // The form is set up on a bare widget with no editor behind it, so the values seen here are
    // the ones the form itself brings.
    QWidget w;
    Ui_TravikParticleEditorWidget ui;
    ui.setupUi(&w);
    QCOMPARE(w.objectName(), QString("TravikParticleEditorWidget"));
    QCOMPARE(w.size(), QSize(524, 760));
    QCOMPARE(ui.quotaSpinBox->minimum(), 1);
    QCOMPARE(ui.quotaSpinBox->maximum(), 1000000);
    for (QDoubleSpinBox* box : {ui.sizeWidthSpinBox, ui.sizeHeightSpinBox})
    {
        QCOMPARE(box->minimum(), 0.01);
        QCOMPARE(box->singleStep(), 0.5);
        // Nobody has set a value: a spin box starts at 0, and the minimum of 0.01 lifts it to
        // 0.01.
        QCOMPARE(box->value(), 0.01);
    }
    QCOMPARE(ui.framerateSpinBox->singleStep(), 0.01);
    QCOMPARE(ui.framerateSpinBox->suffix(), QString(" sec"));
    QCOMPARE(ui.updateTimeoutSpinBox->singleStep(), 0.5);
    QCOMPARE(ui.updateTimeoutSpinBox->maximum(), 1000000.0);
    for (QComboBox* c : {ui.bbTypeComboBox, ui.bbOriginComboBox, ui.bbRotationComboBox})
        QCOMPARE(c->count(), 0);
    QCOMPARE(ui.materialLineEdit->placeholderText(), QString("No material..."));
    QCOMPARE(ui.materialLineEdit->layoutDirection(), Qt::RightToLeft);
    QCOMPARE(ui.buttonMaterialViewer->size(), QSize(28, 23));
    QCOMPARE(ui.labelIcon->minimumSize(), QSize(24, 24));
    QCOMPARE(ui.addEmitterButton->text(), QString("+ Add"));
    QCOMPARE(ui.addAffectorButton->toolTip(), QString("Add new affector"));
    QCOMPARE(ui.helpEmitters->toolTip(), QString("Open Ogre particle manual on emitters"));
    QCOMPARE(ui.accurateFacingCheckBox->text(), QString("Accurate rotation"));
    // The placeholder pages until the editor replaces them.
    QVERIFY(ui.emittersTabWidget->tabsClosable() && ui.affectorsTabWidget->tabsClosable());
    QCOMPARE(ui.emittersTabWidget->count(), 2);
    QCOMPARE(ui.emittersTabWidget->tabText(0), QString("Box"));
    QCOMPARE(ui.emittersTabWidget->tabText(1), QString("Point"));
    QCOMPARE(ui.emittersTabWidget->currentIndex(), 0);
    QCOMPARE(ui.affectorsTabWidget->tabText(0), QString("Colour Interpolator"));
    QCOMPARE(ui.affectorsTabWidget->tabText(1), QString("Linear Force"));
    QCOMPARE(ui.emittersTabWidget->minimumHeight(), 200);
    QCOMPARE(ui.affectorsTabWidget->minimumHeight(), 150);
    QVERIFY(w.styleSheet().contains(":/images/tab-close-hover.png"));
}

void TestParticleTabs::emitterAndAffectorForms()
{
    // With neither a framework nor an emitter there is nothing to load, so the fields keep the
    // form's own starting values.
    TravikParticleEmitterWidget emitter(nullptr, nullptr);
    Ui_TravikParticleEmitterWidget& ui = emitter.Form();
    QCOMPARE(emitter.objectName(), QString("TravikParticleEmitterWidget"));
    // isHidden() tells whether a widget was hidden explicitly. isVisible() would be false for each
    // field here, because the tab itself is never shown.
    QVERIFY(ui.sizeFrame->isHidden() && ui.innerSizeFrame->isHidden());
    for (QDoubleSpinBox* box : {ui.sizeWidth, ui.sizeHeight, ui.sizeDepth, ui.innerSizeWidth, ui.innerSizeDepth})
    {
        QCOMPARE(box->minimum(), 0.01);
        QCOMPARE(box->value(), 0.01);
        QCOMPARE(box->singleStep(), 0.5);
    }
    for (QDoubleSpinBox* box : {ui.directionX, ui.directionZ, ui.positionY})
    {
        QCOMPARE(box->minimum(), -1000000.0);
        QCOMPARE(box->maximum(), 1000000.0);
        QCOMPARE(box->singleStep(), 0.01);
        QCOMPARE(box->value(), 0.0);
    }
    for (QDoubleSpinBox* box : {ui.ttlMin, ui.ttlMax, ui.velocityMin, ui.velocityMax, ui.durationMin, ui.durationMax,
                                ui.repeatDelayMin, ui.repeatDelayMax})
    {
        QCOMPARE(box->minimum(), 0.0);
        QCOMPARE(box->singleStep(), 0.01);
        // The range clamps instead of refusing: -5 becomes the minimum, 0.
        box->setValue(-5);
        QCOMPARE(box->value(), 0.0);
    }
    QCOMPARE(ui.ttlMin->prefix(), QString("min "));
    QCOMPARE(ui.repeatDelayMax->prefix(), QString("max "));
    QCOMPARE(ui.emissionRateSpinBox->singleStep(), 1.0);
    QCOMPARE(ui.angleHorizontalSlider->orientation(), Qt::Horizontal);
    // 359 is the slider's maximum, so 400 stops there and does not wrap round to 40.
    ui.angleHorizontalSlider->setValue(400);
    QCOMPARE(ui.angleHorizontalSlider->value(), 359);
    QCOMPARE(ui.angleValueLabel->textFormat(), Qt::RichText);
    QCOMPARE(ui.buttonColorStart->toolTip(), QString("Color Range Start"));
    QCOMPARE(ui.repeatDelaytLabel->text(), QString("Repeat delay"));
    QCOMPARE(ui.directionFromCameraButton->text(), QString("From Camera"));

    TravikParticleAffectorWidget affector(nullptr, nullptr);
    QCOMPARE(affector.objectName(), QString("TravikParticleAffectorWidget"));
    QVERIFY(affector.Form().descriptionLabel->wordWrap());
    // Without an affector no rows are made; the form supplies only the empty layout that the rows
    // go into.
    QCOMPARE(affector.Form().parametersLayout->rowCount(), 0);
    QCOMPARE(affector.Form().parametersLayout->fieldGrowthPolicy(), QFormLayout::AllNonFixedFieldsGrow);
}

void TestParticleTabs::affectorRows_data()
{
    // Expected rows are in the format of RowText and in the order of the tab. "described" tells
    // whether the tab shows a description of the affector above its rows.
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("described");
    QTest::addColumn<QStringList>("rows");
    // The common tail of the fader channels. "neg" marks a box that shows the opposite sign of the
    // stored value, which is why its range can start at 0 although faders store negative rates.
    const QString channel = "|0|1000000| x/per sec|neg|tip";
    QStringList fader2;
    // The label is the parameter name with its first letter in upper case, so "red1" gives
    // "red1|real|Red1" followed by the common tail.
    for (const char* n : {"red1", "green1", "blue1", "alpha1", "red2", "green2", "blue2", "alpha2"})
        fader2 << QString(n) + "|real|" + QString(n).replace(0, 1, QString(n).left(1).toUpper()) + channel;
    // The one ColourFader2 row that is not negated: it is a time in seconds, not a rate of change.
    fader2 << "state_change|real|Change when time to live|0|1000000| sec|pos|tip";
    QStringList interpolator;
    // For k = 0 this gives "colour0|colour|Colour0|-" and "time0|real|Time0|0|1||pos|tip"; for k =
    // 3 the second becomes "time3|real|Time3|0|1000000||pos|-". The change at 3 follows
    // IsAffectorTime, which accepts only time0 to time2.
    for (int k = 0; k < 6; ++k)
        interpolator << QString("colour%1|colour|Colour%1|-").arg(k)
                     << QString("time%1|real|Time%1|0|%2||pos|%3").arg(k).arg(k < 3 ? 1 : 1000000).arg(k < 3 ? "tip" : "-");
    // Ends inside the suffix on purpose: the two speed rows append "/sec" to make " deg/sec",
    // while the angle rows go straight on to the sign.
    const QString rot = "|0|1000000| deg";
    QTest::newRow("ColourFader") << "ColourFader" << true
                                 << QStringList{"red|real|Red" + channel, "green|real|Green" + channel,
                                                "blue|real|Blue" + channel, "alpha|real|Alpha" + channel};
    QTest::newRow("ColourFader2") << "ColourFader2" << true << fader2;
    // Expected to yield no rows and no description; affectorRows checks the logged error that goes
    // with it.
    QTest::newRow("ColourImage") << "ColourImage" << false << QStringList();
    QTest::newRow("ColourInterpolator") << "ColourInterpolator" << true << interpolator;
    QTest::newRow("DeflectorPlane") << "DeflectorPlane" << true
                                    << QStringList{"plane_point|vector|Plane point|-", "plane_normal|vector|Plane normal|-",
                                                   "bounce|real|Bounce|0|1000000||pos|-"};
    QTest::newRow("DirectionRandomiser") << "DirectionRandomiser" << true
                                         << QStringList{"randomness|real|Randomness|0|1000000||pos|-",
                                                        "scope|real|Scope|0|1000000||pos|-",
                                                        "keep_velocity|bool|Keep velocity|-"};
    QTest::newRow("LinearForce") << "LinearForce" << true
                                 << QStringList{"force_vector|vector|Force vector|-",
                                                "force_application|string|Force application|-"};
    QTest::newRow("Rotator") << "Rotator" << true
                             << QStringList{"rotation_speed_range_start|real|Rotation speed range start" + rot + "/sec|pos|tip",
                                            "rotation_speed_range_end|real|Rotation speed range end" + rot + "/sec|pos|tip",
                                            "rotation_range_start|real|Rotation range start" + rot + "|pos|tip",
                                            "rotation_range_end|real|Rotation range end" + rot + "|pos|tip"};
    // The only number row in this table whose range goes below 0, since a scaling rate may shrink
    // particles as well as grow them.
    QTest::newRow("Scaler") << "Scaler" << true
                            << QStringList{"rate|real|Scaling rate|-1000000|1000000| x/per sec|pos|tip"};
}

void TestParticleTabs::affectorRows()
{
    QFETCH(QString, type);
    QFETCH(bool, described);
    QFETCH(QStringList, rows);
    Ogre::ParticleAffector* affector = system_->addAffector(type.toStdString());
    // Taken before the tab exists, so the later comparison shows whether filling the widgets wrote
    // anything back, such as a rounded or clamped value.
    const QStringList before = Values(affector);
    // Must be created before the tab, because the messages checked below are logged while the tab
    // builds its rows.
    LogCapture log;
    TravikParticleAffectorWidget tab(nullptr, affector);
    QSignalSpy touched(&tab, &TravikParticleAffectorWidget::Touched);
    QCOMPARE(tab.Affector(), affector);
    QCOMPARE(Rows(tab), rows);
    QCOMPARE(!tab.Form().descriptionLabel->isHidden(), described);
    QCOMPARE(tab.Form().descriptionLabel->text().isEmpty(), !described);
    // Building writes nothing.
    QCOMPARE(Values(affector), before);
    QCOMPARE(touched.count(), 0);
    if (type == "ColourImage")
        QVERIFY(log.Contains("Error: [TravikParticleAffectorWidget]: Could not get options on type 8 for attribute "
                             "'image' in ColourImage affector"));
    else
        QVERIFY2(log.lines.isEmpty(), qPrintable(log.lines.join('\n')));
    // Rows only records that a tooltip is there, so the wording is compared here for one parameter
    // of each of three types.
    if (type == "Scaler")
        QCOMPARE(Field(tab, "rate")->toolTip(),
                 QString("The amount by which to scale the particles in both the x and y direction per second."));
    if (type == "ColourInterpolator")
        QCOMPARE(Field(tab, "time1")->toolTip(), QString("The point in life time, from 0 to 1, to start stage 1"));
    if (type == "ColourFader2")
        QCOMPARE(Field(tab, "state_change")->toolTip(),
                 QString("When a particle has this much time left to live, it will switch to state 2."));
    if (type == "ColourInterpolator")
    {
        QSpinBox* red = Part<QSpinBox>(Field(tab, "colour0"), "colorWidget", "r");
        QCOMPARE(red->toolTip(), QString("Red color channel 0-255"));
        QCOMPARE(red->prefix(), QString("R "));
        QCOMPARE(red->maximum(), 255);
    }
}

void TestParticleTabs::affectorEdits_data()
{
    // "stored" is the text put into the engine before the tab is built, "shown" what the widget
    // must then display, "entered" the edit and "written" the engine's text afterwards.
    // "component" picks one spin box of a vector or colour row and is empty for the rest.
    // "entered" has to differ from "shown", since a widget set to the value it already has emits
    // no signal.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("component");
    QTest::addColumn<QVariant>("shown");
    QTest::addColumn<QVariant>("entered");
    QTest::addColumn<QString>("written");
    // A stored -0.25 is shown as 0.25, and entering 0.5 must store -0.5.
    QTest::newRow("fader red negated") << "ColourFader" << "red" << "-0.25" << "" << QVariant(0.25) << QVariant(0.5) << "-0.5";
    // Negating a floating-point zero gives minus zero, which would print as "-0"; the text must be
    // a plain "0".
    QTest::newRow("fader red zero") << "ColourFader" << "red" << "-0.25" << "" << QVariant(0.25) << QVariant(0.0) << "0";
    QTest::newRow("fader2 alpha2") << "ColourFader2" << "alpha2" << "-1" << "" << QVariant(1.0) << QVariant(2.0) << "-2";
    QTest::newRow("state change") << "ColourFader2" << "state_change" << "1" << "" << QVariant(1.0) << QVariant(2.5) << "2.5";
    QTest::newRow("scaler rate") << "Scaler" << "rate" << "-2" << "" << QVariant(-2.0) << QVariant(-3.0) << "-3";
    QTest::newRow("stage time") << "ColourInterpolator" << "time1" << "0.25" << "" << QVariant(0.25) << QVariant(0.75) << "0.75";
    // 0.5 * 255 is 127.5 and is shown as 127. Editing red must leave the other channels at exactly
    // 0.5; if they were written back from their spin boxes they would become 127/255, about 0.498.
    QTest::newRow("colour channel") << "ColourInterpolator" << "colour0" << "0.5 0.5 0.5 0.5" << "r" << QVariant(127)
                                    << QVariant(255) << "1 0.5 0.5 0.5";
    QTest::newRow("colour alpha") << "ColourInterpolator" << "colour2" << "0 0 0 1" << "a" << QVariant(255)
                                  << QVariant(0) << "0 0 0 0";
    // An edit of one axis must keep the other two: only the middle number changes from -100 to
    // -50.
    QTest::newRow("vector y") << "LinearForce" << "force_vector" << "0 -100 0" << "y" << QVariant(-100.0)
                              << QVariant(-50.0) << "0 -50 0";
    QTest::newRow("option") << "LinearForce" << "force_application" << "add" << "" << QVariant("add")
                            << QVariant("average") << "average";
    // A stored word that is not among the options leaves the combo box without a selection, so the
    // shown text is empty.
    QTest::newRow("not an option") << "LinearForce" << "force_application" << "bogus" << "" << QVariant("")
                                   << QVariant("average") << "average";
    QTest::newRow("bool") << "DirectionRandomiser" << "keep_velocity" << "false" << "" << QVariant(false)
                          << QVariant(true) << "true";
}

void TestParticleTabs::affectorEdits()
{
    QFETCH(QString, type);
    QFETCH(QString, parameter);
    QFETCH(QString, stored);
    QFETCH(QString, component);
    QFETCH(QVariant, shown);
    QFETCH(QVariant, entered);
    QFETCH(QString, written);
    Ogre::ParticleAffector* affector = system_->addAffector(type.toStdString());
    const bool notOption = stored == "bogus";
    // setParameter must succeed, or the row would go on to test the default value instead of the
    // stored one.
    if (!notOption)
        QVERIFY(affector->setParameter(parameter.toStdString(), stored.toStdString()));
    LogCapture log;
    std::unique_ptr<TravikParticleAffectorWidget> tab(new TravikParticleAffectorWidget(nullptr, affector));
    if (notOption)
    {
        // The engine keeps "add" for a word it does not know: the row is
        // built again from such a text, as a script's value would give it.
        tab->Form().parametersLayout->removeRow(Field(*tab, parameter));
        // Only the widget gets the unknown word; the affector keeps its own value until the edit
        // below writes "average".
        tab->CreateParameterWidget(parameter, stored, Ogre::PT_STRING);
    }
    // Attached after the row may have been rebuilt, so the count covers the edit alone.
    QSignalSpy touched(tab.get(), &TravikParticleAffectorWidget::Touched);
    QWidget* row = Field(*tab, parameter);
    QVERIFY(row);
    // Plain rows are told by their widget class. Vector and colour rows are containers, so they
    // fall through to the two Part lookups, where "component" chooses the spin box to edit.
    if (auto* d = qobject_cast<QDoubleSpinBox*>(row))
    {
        QCOMPARE(d->value(), shown.toDouble());
        d->setValue(entered.toDouble());
    }
    else if (auto* c = qobject_cast<QCheckBox*>(row))
    {
        QCOMPARE(c->isChecked(), shown.toBool());
        c->setChecked(entered.toBool());
    }
    else if (auto* combo = qobject_cast<QComboBox*>(row))
    {
        QCOMPARE(combo->currentText(), shown.toString());
        // An index below 0 means no selection, which separates an unknown word from an option that
        // merely has an empty text.
        QCOMPARE(combo->currentIndex() < 0, notOption);
        combo->setCurrentIndex(combo->findText(entered.toString()));
    }
    else if (auto* v = Part<QDoubleSpinBox>(row, "vectorWidget", component.toLatin1().constData()))
    {
        QCOMPARE(v->value(), shown.toDouble());
        v->setValue(entered.toDouble());
    }
    else if (auto* s = Part<QSpinBox>(row, "colorWidget", component.toLatin1().constData()))
    {
        QCOMPARE(s->value(), shown.toInt());
        s->setValue(entered.toInt());
    }
    else
        QFAIL("no field");
    QCOMPARE(Param(affector, parameter.toLatin1().constData()), written);
    // Exactly one signal: the edit must not announce itself again, for instance by way of other
    // boxes in the same row.
    QCOMPARE(touched.count(), 1);
    QVERIFY2(log.lines.isEmpty(), qPrintable(log.lines.join('\n')));
}

void TestParticleTabs::unsupportedParameters()
{
    // Built on the stack and not by system_, so cleanup does not free it. It is declared before
    // the tab and therefore destroyed after it, which keeps the tab's pointer valid for as long as
    // the tab lives.
    QuaternionAffector affector(system_);
    LogCapture log;
    TravikParticleAffectorWidget tab(nullptr, &affector);
    // "turn" has no row, yet "after" behind it has one: an unsupported type is skipped with a
    // warning and does not end the build.
    QCOMPARE(Rows(tab), (QStringList{"before|real|Before|0|1000000||pos|-", "after|bool|After|-"}));
    QVERIFY(log.Contains("Warning: [TravikParticleAffectorWidget]: Unsupported type 12 for attribute 'turn' in "
                         "TestQuaternion affector"));
    QVERIFY(tab.Form().descriptionLabel->isHidden());
    // A sender without its parameter name writes nothing.
    QDoubleSpinBox stray;
    // The slot learns which parameter to write from properties of the sending widget, so a spin
    // box from outside the tab can be connected to it to try a sender that lacks them.
    connect(&stray, qOverload<double>(&QDoubleSpinBox::valueChanged), &tab,
            &TravikParticleAffectorWidget::OnRealParameterChanged);
    QSignalSpy touched(&tab, &TravikParticleAffectorWidget::Touched);
    stray.setValue(4);
    QVERIFY(log.Contains("Error: [TravikParticleAffectorWidget]: Sending object is missing 'parameterName' property."));
    QCOMPARE(touched.count(), 0);
    // The command keeps its text in a static, so its value can be read directly; had the 4 been
    // written to this first parameter, it would show here.
    QCOMPARE(QuaternionAffector::before.value, Ogre::String("2"));

    // A vector's spin box that does not say its axis writes nothing.
    Ogre::ParticleAffector* force = system_->addAffector("LinearForce");
    TravikParticleAffectorWidget forceTab(nullptr, force);
    QSignalSpy forceTouched(&forceTab, &TravikParticleAffectorWidget::Touched);
    QDoubleSpinBox axisless;
    // A QDoubleSpinBox starts with a minimum of 0. Without this line -7 would be clamped to 0, no
    // change would be signalled and the slot would never run.
    axisless.setMinimum(-1000);
    // Name and type are given, so the slot gets past its first check and the missing axis is the
    // only thing left to object to.
    axisless.setProperty("parameterName", "force_vector");
    axisless.setProperty("parameterType", int(Ogre::PT_VECTOR3));
    connect(&axisless, qOverload<double>(&QDoubleSpinBox::valueChanged), &forceTab,
            &TravikParticleAffectorWidget::OnRealParameterChanged);
    axisless.setValue(-7);
    QVERIFY(log.Contains("Error: [TravikParticleAffectorWidget]: OnRealParameterChanged() Sending object is missing "
                         "'parameterSubComponent' property for Ogre::PT_VECTOR3 parameter."));
    // Still the engine's default force, so neither an axis nor the whole vector was replaced.
    QCOMPARE(Param(force, "force_vector"), QString("0 -100 0"));
    QCOMPARE(forceTouched.count(), 0);
}

void TestParticleTabs::colourPicker()
{
    Ogre::ParticleAffector* affector = system_->addAffector("ColourInterpolator");
    // Set before the tab is built, so the row and the picker start from a colour that differs from
    // the engine's default for the other stages.
    affector->setParameter("colour1", "0.2 0.4 0.6 0.8");
    TravikParticleAffectorWidget tab(nullptr, affector);
    QSignalSpy touched(&tab, &TravikParticleAffectorWidget::Touched);
    QPushButton* first = Field(tab, "colour1")->findChild<QPushButton*>();
    QPushButton* second = Field(tab, "colour2")->findChild<QPushButton*>();
    QCOMPARE(first->text(), QString("Pick Color..."));
    first->click();
    QColorDialog* picker = tab.ColorPicker();
    QVERIFY(picker && picker->isVisible());
    QCOMPARE(picker->windowTitle(), QString("Color Picker"));
    QVERIFY(picker->testOption(QColorDialog::ShowAlphaChannel) && picker->testOption(QColorDialog::NoButtons));
    // The picker carries the name of the parameter it was opened for; that is how its colour
    // changes find the right row.
    QCOMPARE(picker->property("parameterName").toString(), QString("colour1"));
    QCOMPARE(touched.count(), 0);
    // The second row only raises the open picker.
    second->click();
    // The tab keeps a single picker. Clicking another row's button neither opens a second one nor
    // turns the open one towards that row, which the colour set below confirms by changing only
    // colour1.
    QCOMPARE(tab.ColorPicker(), picker);
    QCOMPARE(tab.findChildren<QColorDialog*>().size(), 1);
    // (Qt's picker announces one new colour more than once.)
    picker->setCurrentColor(QColor(255, 0, 51, 255));
    // 51 / 255 is 0.2, so the colour reaches the engine as "1 0 0.2 1". colour2, whose button was
    // clicked last, keeps its default.
    QCOMPARE(Param(affector, "colour1"), QString("1 0 0.2 1"));
    QCOMPARE(Param(affector, "colour2"), QString("0.5 0.5 0.5 0"));
    QVERIFY(touched.count() >= 1);
    // The row's own spin boxes must follow the picker, or they would go on showing the old colour.
    QCOMPARE(Part<QSpinBox>(Field(tab, "colour1"), "colorWidget", "b")->value(), 51);
    QCOMPARE(Part<QSpinBox>(Field(tab, "colour1"), "colorWidget", "a")->value(), 255);
    // Closing forgets it.
    QPointer<QColorDialog> guard(picker);
    tab.Reset();
    QVERIFY(!tab.ColorPicker());
    QTRY_VERIFY(!guard);
}

void TestParticleTabs::resetWritesNothing()
{
    Ogre::ParticleAffector* affector = system_->addAffector("ColourFader2");
    Ogre::ParticleAffector* force = system_->addAffector("LinearForce");
    TravikParticleAffectorWidget tab(nullptr, affector);
    TravikParticleAffectorWidget forceTab(nullptr, force);
    QSignalSpy touched(&tab, &TravikParticleAffectorWidget::Touched);
    const QStringList before = Values(affector);
    const QStringList forceBefore = Values(force);
    // Reset cuts the tab off from its affector but leaves the widgets in place. This matters when
    // the affector is removed first: a late signal from a field must not reach it.
    tab.Reset();
    forceTab.Reset();
    QVERIFY(!tab.Affector());
    // Started after the Reset, so it shows that edits on a detached tab are dropped silently
    // rather than logged as errors.
    LogCapture log;
    // The widgets do change and do send their signals, one for each way of writing: a negated
    // number, a plain one, a vector axis, the camera button and an option.
    qobject_cast<QDoubleSpinBox*>(Field(tab, "red1"))->setValue(3);
    qobject_cast<QDoubleSpinBox*>(Field(tab, "state_change"))->setValue(7);
    Part<QDoubleSpinBox>(Field(forceTab, "force_vector"), "vectorWidget", "x")->setValue(9);
    // On an attached tab this button writes to the force vector, as emitterCameraWithoutFramework
    // shows; here it must do nothing.
    Field(forceTab, "force_vector")->findChild<QPushButton*>()->click();
    qobject_cast<QComboBox*>(Field(forceTab, "force_application"))->setCurrentIndex(1);
    QCOMPARE(Values(affector), before);
    QCOMPARE(Values(force), forceBefore);
    QCOMPARE(touched.count(), 0);
    QVERIFY2(log.lines.isEmpty(), qPrintable(log.lines.join('\n')));
}

void TestParticleTabs::emitterSizeGroups_data()
{
    QTest::addColumn<QString>("type");
    // "size" stands for width, height and depth, "inner" for the inner size and "innerDepth" for
    // its third value. Ring is the case that needs the last column: it has an inner width and
    // height but no inner depth.
    QTest::addColumn<bool>("size");
    QTest::addColumn<bool>("inner");
    QTest::addColumn<bool>("innerDepth");
    QTest::newRow("Point") << "Point" << false << false << false;
    QTest::newRow("Box") << "Box" << true << false << false;
    QTest::newRow("Ellipsoid") << "Ellipsoid" << true << false << false;
    QTest::newRow("HollowEllipsoid") << "HollowEllipsoid" << true << true << true;
    QTest::newRow("Ring") << "Ring" << true << true << false;
    QTest::newRow("Cylinder") << "Cylinder" << true << false << false;
}

void TestParticleTabs::emitterSizeGroups()
{
    QFETCH(QString, type);
    QFETCH(bool, size);
    QFETCH(bool, inner);
    QFETCH(bool, innerDepth);
    Ogre::ParticleEmitter* emitter = system_->addEmitter(type.toStdString());
    // Only types that have the parameter get it. 7.5 differs from the 100 expected for the width,
    // so a box filled from the wrong parameter would be noticed.
    if (size)
        emitter->setParameter("depth", "7.5");
    if (inner)
        emitter->setParameter("inner_height", "0.25");
    const QStringList before = Values(emitter);
    TravikParticleEmitterWidget tab(nullptr, emitter);
    QSignalSpy touched(&tab, &TravikParticleEmitterWidget::Touched);
    Ui_TravikParticleEmitterWidget& ui = tab.Form();
    // The flags and the frames are checked separately: the first three lines ask what the tab
    // found in the emitter, the next ones whether it shows the matching fields.
    QCOMPARE(tab.HasSizeParameters(), size);
    QCOMPARE(tab.HasInnerSizeParameters(), inner);
    QCOMPARE(tab.HasInnerDepthParameter(), innerDepth);
    QCOMPARE(!ui.sizeFrame->isHidden(), size);
    QCOMPARE(!ui.innerSizeFrame->isHidden(), inner);
    // Asked only when the inner frame is there, because without it the state of a box inside the
    // frame says nothing.
    if (inner)
        QCOMPARE(!ui.innerSizeDepth->isHidden(), innerDepth);
    QCOMPARE(Values(emitter), before);
    if (size)
    {
        QCOMPARE(ui.sizeWidth->value(), 100.0);
        QCOMPARE(ui.sizeDepth->value(), 7.5);
        ui.sizeHeight->setValue(12.5);
        QCOMPARE(Param(emitter, "height"), QString("12.5"));
        QCOMPARE(touched.count(), 1);
    }
    if (inner)
    {
        QCOMPARE(ui.innerSizeHeight->value(), 0.25);
        ui.innerSizeWidth->setValue(0.75);
        QCOMPARE(Param(emitter, "inner_width"), QString("0.75"));
    }
    // One edit for each group the type has: none for Point, one for Box, two for Ring.
    QCOMPARE(touched.count(), int(size) + int(inner));
}

void TestParticleTabs::emitterMinMax_data()
{
    // Grey marks a value at its default and red a maximum below its minimum. The default is tested
    // first: with 6 and 5 the maximum is the smaller one, but as it stands at the default of 5 it
    // is grey and not red.
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<QString>("minStyle");
    QTest::addColumn<QString>("maxStyle");
    // Time to live, default 5.
    QTest::newRow("both default") << 5.0 << 5.0 << "color: grey;" << "color: grey;";
    QTest::newRow("maximum at default not compared") << 6.0 << 5.0 << "" << "color: grey;";
    QTest::newRow("maximum below minimum") << 4.0 << 3.0 << "" << "color: red;";
    QTest::newRow("in order") << 2.0 << 3.0 << "" << "";
    QTest::newRow("minimum default, maximum above") << 5.0 << 8.0 << "color: grey;" << "";
}

void TestParticleTabs::emitterMinMax()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(QString, minStyle);
    QFETCH(QString, maxStyle);
    Ogre::ParticleEmitter* emitter = system_->addEmitter("Point");
    // Set on the emitter before the tab exists, so the first two comparisons test the colours
    // given on loading; the edits further down test the same rule on a change.
    emitter->setMinTimeToLive(float(min));
    emitter->setMaxTimeToLive(float(max));
    TravikParticleEmitterWidget tab(nullptr, emitter);
    QCOMPARE(tab.Form().ttlMin->styleSheet(), minStyle);
    QCOMPARE(tab.Form().ttlMax->styleSheet(), maxStyle);
    // A maximum of 3 under a minimum of 4, cleared by a minimum of 2.
    tab.Form().ttlMin->setValue(4);
    tab.Form().ttlMax->setValue(3);
    QCOMPARE(tab.Form().ttlMax->styleSheet(), QString("color: red;"));
    // Editing the minimum has to restyle the maximum too: 3 was wrong under 4 and is in order
    // above 2, although the maximum itself was not touched.
    tab.Form().ttlMin->setValue(2);
    QCOMPARE(tab.Form().ttlMax->styleSheet(), QString());
    // The colour is only a hint. Both numbers go to the engine as they were entered.
    QCOMPARE(emitter->getMinTimeToLive(), 2.f);
    QCOMPARE(emitter->getMaxTimeToLive(), 3.f);
}

void TestParticleTabs::emitterLoadAndEdits()
{
    Ogre::ParticleEmitter* emitter = system_->addEmitter("Box");
    // The slider holds whole degrees, so half a degree is shown as 0. The comparison of Values
    // below then proves that loading did not write this rounded angle back.
    emitter->setAngle(Ogre::Degree(0.5f));
    emitter->setDirection(Ogre::Vector3(0, 1, 0));
    emitter->setPosition(Ogre::Vector3(1, 2, 3));
    emitter->setEmissionRate(25);
    emitter->setParticleVelocity(2, 4);
    emitter->setDuration(1, 3);
    emitter->setRepeatDelay(0.5, 0.5);
    const QStringList before = Values(emitter);
    TravikParticleEmitterWidget tab(nullptr, emitter);
    QSignalSpy touched(&tab, &TravikParticleEmitterWidget::Touched);
    Ui_TravikParticleEmitterWidget& ui = tab.Form();
    QCOMPARE(Values(emitter), before);
    QCOMPARE(touched.count(), 0);
    QCOMPARE(ui.angleHorizontalSlider->value(), 0);
    QCOMPARE(ui.angleValueLabel->text(), QString("0&deg;"));
    QCOMPARE(ui.directionY->value(), 1.0);
    QCOMPARE(ui.positionZ->value(), 3.0);
    QCOMPARE(ui.emissionRateSpinBox->value(), 25.0);
    QCOMPARE(ui.velocityMax->value(), 4.0);
    QCOMPARE(ui.durationMin->value(), 1.0);
    QCOMPARE(ui.repeatDelayMax->value(), 0.5);
    QCOMPARE(ui.velocityMin->styleSheet(), QString());
    QCOMPARE(ui.buttonColorStart->text(), QString("No Color"));

    // One edit per line: the box to change, its new value, the parameter it belongs to and the
    // whole text expected for it. Direction and position are one parameter each, so an edit of one
    // axis is checked against the three numbers together.
    struct Edit
    {
        QDoubleSpinBox* box;
        double value;
        const char* parameter;
        const char* written;
    };
    // The engine keeps its direction normalised.
    const QList<Edit> edits = {{ui.directionX, 0.5, "direction", "0.447214 0.894427 0"},
                               {ui.positionY, -4, "position", "1 -4 3"},
                               {ui.emissionRateSpinBox, 60, "emission_rate", "60"},
                               {ui.ttlMax, 8, "time_to_live_max", "8"},
                               {ui.velocityMin, 1.5, "velocity_min", "1.5"},
                               {ui.durationMax, 6, "duration_max", "6"},
                               {ui.repeatDelayMin, 0.25, "repeat_delay_min", "0.25"}};
    int count = 0;
    // The first edit makes the direction (0.5, 1, 0), whose length is about 1.118; divided by that
    // it is stored as "0.447214 0.894427 0". The running count shows that each edit signals once,
    // with no echo from fields the tab refreshes.
    for (const Edit& e : edits)
    {
        e.box->setValue(e.value);
        QCOMPARE(Param(emitter, e.parameter), QString(e.written));
        QCOMPARE(touched.count(), ++count);
    }
    ui.angleHorizontalSlider->setValue(45);
    QCOMPARE(Param(emitter, "angle"), QString("45"));
    QCOMPARE(ui.angleValueLabel->text(), QString("45&deg;"));
    QCOMPARE(touched.count(), ++count);

    // Detached, the fields only show.
    tab.Reset();
    ui.emissionRateSpinBox->setValue(5);
    // Still the 60 from the edits above: after Reset the field takes the 5, but the emitter does
    // not.
    QCOMPARE(Param(emitter, "emission_rate"), QString("60"));
    QCOMPARE(touched.count(), count);
}

void TestParticleTabs::emitterColours()
{
    Ogre::ParticleEmitter* emitter = system_->addEmitter("Point");
    // Only the end colour is set. The start colour stays at the engine's white, which the tab
    // treats as no colour, so one tab shows both looks of the button.
    emitter->setColourRangeEnd(Ogre::ColourValue(0.8f, 0.4f, 0.2f, 1.0f));
    TravikParticleEmitterWidget tab(nullptr, emitter);
    QSignalSpy touched(&tab, &TravikParticleEmitterWidget::Touched);
    Ui_TravikParticleEmitterWidget& ui = tab.Form();
    QCOMPARE(ui.buttonColorStart->text(), QString("No Color"));
    QCOMPARE(ui.buttonColorStart->styleSheet(), QString("background-color: transparent;"));
    QCOMPARE(ui.buttonColorStart->toolTip(), QString("Color Range Start"));
    QCOMPARE(ui.buttonColorEnd->text(), QString());
    // The channels are multiplied by 255: 0.8 gives 204, 0.4 gives 102 and 0.2 gives 51.
    QCOMPARE(ui.buttonColorEnd->styleSheet(), QString("background-color: rgba(204, 102, 51, 255);"));
    QCOMPARE(ui.buttonColorEnd->toolTip(), QString("Color Range End rgba(204, 102, 51, 255)"));

    // The menu: a right click opens it; "- 75%" scales alpha too.
    QTest::mouseRelease(ui.buttonColorEnd, Qt::RightButton);
    QMenu* menu = tab.ColorMenu();
    QVERIFY(menu);
    const QList<QAction*> top = menu->actions();
    QCOMPARE(top.size(), 3);
    QCOMPARE(top[0]->text(), QString("Reset to Default"));
    QCOMPARE(top[1]->text(), QString("Increase Intensity"));
    QCOMPARE(top[2]->text(), QString("Decrease Intensity"));
    QStringList ups, downs;
    for (QAction* a : top[1]->menu()->actions())
        ups << a->text() + "=" + a->property("multiplier").toString();
    for (QAction* a : top[2]->menu()->actions())
        downs << a->text();
    QCOMPARE(ups, (QStringList{"+ 10%=1.1", "+ 20%=1.2", "+ 30%=1.3", "+ 40%=1.4", "+ 50%=1.5", "+ 75%=1.75"}));
    QCOMPARE(downs, (QStringList{"- 10%", "- 20%", "- 30%", "- 40%", "- 50%", "- 75%"}));
    // The last entry, "- 75%", leaves a quarter: 0.8, 0.4, 0.2 and 1 become 0.2, 0.1, 0.05 and
    // 0.25.
    top[2]->menu()->actions().last()->trigger();
    // Triggering an action from code does not close the menu as a click would, so it is closed by
    // hand before the next one is opened.
    menu->close();
    QVERIFY(Near(emitter->getColourRangeEnd(), Ogre::ColourValue(0.2f, 0.1f, 0.05f, 0.25f)));
    QCOMPARE(Param(emitter, "colour_range_start"), QString("1 1 1 1"));
    QCOMPARE(touched.count(), 1);
    // "Reset to Default" on the end colour.
    QTest::mouseRelease(ui.buttonColorEnd, Qt::RightButton);
    tab.ColorMenu()->actions().first()->trigger();
    tab.ColorMenu()->close();
    // The default is written as plain white, and the button goes back to "No Color" because that
    // value stands for an unset colour.
    QCOMPARE(Param(emitter, "colour_range_end"), QString("1 1 1 1"));
    QCOMPARE(ui.buttonColorEnd->text(), QString("No Color"));
    QCOMPARE(touched.count(), 2);
    // The start button's menu acts on the start colour.
    QTest::mouseRelease(ui.buttonColorStart, Qt::RightButton);
    // The first entry of the third submenu is "- 10%", which takes the white start colour to 0.9
    // in each channel, alpha included.
    tab.ColorMenu()->actions()[2]->menu()->actions().first()->trigger();
    tab.ColorMenu()->close();
    QVERIFY(Near(emitter->getColourRangeStart(), Ogre::ColourValue(0.9f, 0.9f, 0.9f, 0.9f)));

    // One dialog per tab, live colours, no menu while it is open.
    ui.buttonColorStart->click();
    QColorDialog* dialog = tab.ColorDialog();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QString("Color Picker"));
    // With the picker already open for the start colour, the end button must not open another. The
    // change below still goes to the start colour.
    ui.buttonColorEnd->click();
    QCOMPARE(tab.findChildren<QColorDialog*>().size(), 1);
    // The picker may announce one new colour several times, so only a rise above this count is
    // checked and not an exact number.
    const int before = touched.count();
    dialog->setCurrentColor(QColor(0, 255, 0, 128));
    QVERIFY(touched.count() > before);
    QCOMPARE(ui.buttonColorStart->styleSheet(), QString("background-color: rgba(0, 255, 0, 128);"));
    // Compares only red, green and blue: 128 / 255 is not a round number, so its printed digits
    // are left out of the expected text.
    QCOMPARE(Param(emitter, "colour_range_start").left(6), QString("0 1 0 "));
    // The tab still holds the menu of the last right click, closed by now. It must stay closed
    // while the dialog is open, so a menu action cannot change a colour the dialog is editing.
    QMenu* kept = tab.ColorMenu();
    QTest::mouseRelease(ui.buttonColorEnd, Qt::RightButton);
    QVERIFY(!kept->isVisible());
    QPointer<QColorDialog> guard(dialog);
    // Menu and dialog are both let go: the tab forgets the menu at once, while the dialog is
    // deleted a little later and has to be waited for.
    tab.Reset();
    QVERIFY(!tab.ColorMenu());
    QTRY_VERIFY(!guard);
}

void TestParticleTabs::emitterCameraWithoutFramework()
{
    // No framework in this program: "From Camera" changes nothing on the
    // emitter tab and writes the zero vector on the affector tab.
    Ogre::ParticleEmitter* emitter = system_->addEmitter("Point");
    // A direction other than zero, so that an accidental write of the zero vector would show.
    emitter->setDirection(Ogre::Vector3(0, 1, 0));
    TravikParticleEmitterWidget tab(nullptr, emitter);
    QSignalSpy touched(&tab, &TravikParticleEmitterWidget::Touched);
    tab.Form().directionFromCameraButton->click();
    QCOMPARE(Param(emitter, "direction"), QString("0 1 0"));
    QCOMPARE(touched.count(), 0);

    Ogre::ParticleAffector* force = system_->addAffector("LinearForce");
    TravikParticleAffectorWidget forceTab(nullptr, force);
    QSignalSpy forceTouched(&forceTab, &TravikParticleAffectorWidget::Touched);
    QWidget* row = Field(forceTab, "force_vector");
    row->findChild<QPushButton*>()->click();
    // The default force "0 -100 0" is replaced, and the row's boxes follow it, as the y box shows.
    QCOMPARE(Param(force, "force_vector"), QString("0 0 0"));
    QCOMPARE(Part<QDoubleSpinBox>(row, "vectorWidget", "y")->value(), 0.0);
    // The three axes are written as one vector, so the click counts as a single change.
    QCOMPARE(forceTouched.count(), 1);
}

QTEST_MAIN(TestParticleTabs)
#include "test_particle_tabs.moc"
