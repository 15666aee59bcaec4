/*
 * Builds an editing form for one Ogre particle affector and writes each edit straight back to it
 * as text. LoadAffector shows a description and adds a row for each parameter it can edit, storing
 * the parameter's name and type on the widgets as dynamic properties. When a widget changes, a
 * slot reads those properties from sender(), rebuilds the parameter's text and passes it to Write,
 * which emits Touched on success. The slots share affector_: once Reset has cleared it, they leave
 * the affector alone. Widgets receive their initial value before their signal is connected, so
 * loading a form writes nothing.
 */
#include "TravikParticleAffectorWidget.h"

#include "TravikParticleAttributes.h"

#include "Framework.h"
#include "LoggingFunctions.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpinBox>

#include <OgreParticleAffector.h>
#include <OgreStringConverter.h>

#include <cmath>

namespace
{
const char* const Prefix = "[TravikParticleAffectorWidget]: ";

QString Prefixed(const QString& text)
{
    return QString::fromLatin1(Prefix) + text;
}

// Turns an attribute name into a row label by swapping underscores for spaces and raising the
// first letter, so "rot_speed_range_start" becomes "Rot speed range start". An empty name stays
// empty, since label[0] needs at least one character.
QString LabelFromName(const QString& name)
{
    QString label = name;
    label.replace('_', ' ');
    if (!label.isEmpty())
        label[0] = label[0].toUpper();
    return label;
}

// Text and Std convert between Ogre and Qt strings as UTF-8 in both directions, so a name that was
// read from the affector reaches setParameter unchanged.
QString Text(const Ogre::String& s)
{
    return QString::fromStdString(s);
}

Ogre::String Std(const QString& s)
{
    return s.toStdString();
}

/// Label, tooltip, suffix, range and sign of a real-number row.
struct RealRule
{
    QString label;
    QString tooltip;
    QString suffix;
    // Without a matching rule a row accepts 0 to 1000000, so an attribute that may be negative
    // needs its own min.
    double min = 0.0;
    double max = 1000000.0;
    bool negate = false;
};

// Starts from the default label and range and overrides them for the type and attribute pairs
// known here. The first matching branch wins, and a pair that matches none keeps the defaults, so
// a new attribute still gets a usable row.
RealRule RealRuleFor(const QString& type, const QString& name)
{
    RealRule r;
    r.label = LabelFromName(name);
    const bool fader = type == "ColourFader" || type == "ColourFader2";
    if (type == "Scaler" && name == AttrRate)
    {
        r.label = "Scaling rate";
        r.tooltip = "The amount by which to scale the particles in both the x and y direction per second.";
        r.suffix = " x/per sec";
        // A rate may be negative, which the default minimum of 0 would not let the user enter.
        r.min = -1000000.0;
    }
    else if (fader && IsAffectorColourChannel(name))
    {
        r.tooltip = "The amount by which to adjust the color component per second.";
        r.suffix = " x/per sec";
        // The row shows the opposite sign of what the affector stores: a stored -0.5 reads as 0.5,
        // and typing 0.5 writes -0.5. Only the colour channels are flipped; the state change time
        // of ColourFader2 keeps its sign.
        r.negate = true;
    }
    else if (type == "ColourFader2" && name == AttrStateChange)
    {
        // A real number in this engine version: the texts of the time rule.
        r.label = "Change when time to live";
        r.suffix = " sec";
        r.tooltip = "When a particle has this much time left to live, it will switch to state 2.";
    }
    else if (fader)
    {
    }
    else if (type == "ColourInterpolator" && IsAffectorTime(name))
    {
        // The last character of the name serves as the stage number, so a name ending in "3" gives
        // "start stage 3". The maximum of 1 matches a time that is a fraction of the particle's
        // life.
        r.tooltip = "The point in life time, from 0 to 1, to start stage " + name.right(1);
        r.max = 1.0;
    }
    else if (type == "Rotator" && name == AttrRotateSpeedRangeStart)
    {
        r.tooltip = "The start of a range of rotation speeds to be assigned to emitted particles as degrees per second.";
        r.suffix = " deg/sec";
    }
    else if (type == "Rotator" && name == AttrRotateSpeedRangeEnd)
    {
        r.tooltip = "The end of a range of rotation speeds to be assigned to emitted particles as degrees per second.";
        r.suffix = " deg/sec";
    }
    else if (type == "Rotator" && name == AttrRotateRangeStart)
    {
        r.tooltip = "The start of a range of rotation angles to be assigned to emitted particles in degrees.";
        r.suffix = " deg";
    }
    else if (type == "Rotator" && name == AttrRotateRangeEnd)
    {
        r.tooltip = "The end of a range of rotation angles to be assigned to emitted particles in degrees.";
        r.suffix = " deg";
    }
    return r;
}

// Looks up the help text by the engine's type name, compared exactly. An unknown type gives an
// empty string, which CreateDescription takes as the cue to hide the label.
QString Description(const QString& type)
{
    if (type == "LinearForce")
        return "Applies a force vector to all particles to modify their trajectory. Can be used for gravity, wind, or "
               "any other linear force.";
    if (type == "ColourFader")
        return "This affector modifies the colour of particles in flight. Adjusts the color components by the set "
               "values per second.";
    if (type == "ColourFader2")
        return "This affector modifies the colour of particles in flight. Adjusts the color components by the set "
               "values per second. The second colour change state is activated once the set amount of time remains "
               "in the particles life.";
    if (type == "Scaler")
        return "This affector scales particles in flight. Rate is the amount by which to scale the particles in both "
               "the x and y direction per second, it can be negative or positive.";
    if (type == "Rotator")
        return "This affector rotates particles in flight. This is done by rotating the texture.";
    if (type == "ColourInterpolator")
        return "This affector modifies the colour of particles in flight, except it has a variable number of defined "
               "stages. It swaps the particle colour for several stages in the life of a particle and interpolates "
               "between them. The time values define the start time as life time position from 0.0 to 1.0.";
    if (type == "DeflectorPlane")
        return "This affector defines a plane which deflects particles which collide with it.";
    if (type == "DirectionRandomiser")
        return "This affector applies randomness to the movement of the particles.";
    return QString();
}

/// Shows values in the spin boxes of one vector or colour row (by object
/// name, "parameterName" and "parameterSubComponent"), signals blocked.
template <typename Box>
void ShowParts(QWidget* tab, const char* objectName, const QString& name, const QStringList& components,
               const QVector<double>& values)
{
    // Rows of the same kind share one object name, so the search finds the boxes of all of them
    // and the parameterName test below picks out the right row.
    for (Box* box : tab->findChildren<Box*>(objectName))
    {
        if (box->property("parameterName").toString() != name)
            continue;
        // The position in components selects the entry in values, so both lists must use the same
        // order and values must be at least as long: "z" in {"x", "y", "z"} reads values[2].
        const int k = components.indexOf(box->property("parameterSubComponent").toString());
        if (k < 0)
            continue;
        // With signals on, each setValue would run the change slot and write the parameter one
        // component at a time. The callers write the whole value once themselves. The earlier
        // blocking state is restored, not simply switched off.
        const bool was = box->blockSignals(true);
        // The cast follows the box's own value type, so the same template fills both QSpinBox and
        // QDoubleSpinBox.
        box->setValue(decltype(box->value())(values[k]));
        box->blockSignals(was);
    }
}

// Stores what GetSenderDef later reads back from the sender. Every object whose signal leads to a
// parameter slot needs this tag, or the edit is logged as an error and dropped.
void Tag(QObject* o, const QString& name, Ogre::ParameterType type)
{
    o->setProperty("parameterName", name);
    o->setProperty("parameterType", int(type));
}
}

TravikParticleAffectorWidget::TravikParticleAffectorWidget(Framework* framework, Ogre::ParticleAffector* affector,
                                                           QWidget* parent)
    : QWidget(parent), framework_(framework ? framework : Framework::instance)
{
    ui_.setupUi(this);
    LoadAffector(affector);
}

TravikParticleAffectorWidget::~TravikParticleAffectorWidget()
{
    Reset();
}

// Detaches the form from its affector, which this class uses but does not delete. Call it before
// the affector is destroyed while the form lives on. The pointer is cleared before the picker
// closes, so a signal sent during closing can no longer reach the affector.
void TravikParticleAffectorWidget::Reset()
{
    affector_ = nullptr;
    if (picker_)
        picker_->close();
    picker_ = nullptr;
}

// Gives an empty string without an affector, so comparisons with a type name simply fail.
QString TravikParticleAffectorWidget::Type() const
{
    return affector_ ? Text(affector_->getType()) : QString();
}

// Attaches the affector and appends one row per supported parameter, in the order the engine lists
// them. The pointer must be set first, because the description and the rows both ask Type() for
// the affector's type. Rows are added to what the form already holds, so this suits a form that
// has none yet, as in the constructor.
void TravikParticleAffectorWidget::LoadAffector(Ogre::ParticleAffector* affector)
{
    affector_ = affector;
    if (!affector_)
        return;
    CreateDescription();
    // A copy: building a row reads values, which must not disturb the list.
    const Ogre::ParameterList params = affector_->getParameters();
    for (const Ogre::ParameterDef& def : params)
        CreateParameterWidget(Text(def.name), Text(affector_->getParameter(def.name)), def.paramType);
}

void TravikParticleAffectorWidget::CreateDescription()
{
    const QString text = Description(Type());
    ui_.descriptionLabel->setText(text);
    ui_.descriptionLabel->setVisible(!text.isEmpty());
}

// The box has no parent here; it gets one when the caller puts it into a layout.
QDoubleSpinBox* TravikParticleAffectorWidget::CreateRealWidget(double min, double max, double step, int decimals)
{
    auto* box = new QDoubleSpinBox();
    // Decimals come before the range because Qt rounds the bounds to the current number of
    // decimals.
    box->setDecimals(decimals);
    box->setRange(min, max);
    box->setSingleStep(step);
    // Typed input outside the range snaps to the nearest bound instead of going back to the
    // previous value.
    box->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    return box;
}

QSpinBox* TravikParticleAffectorWidget::CreateIntWidget(int min, int max, int step)
{
    auto* box = new QSpinBox();
    box->setRange(min, max);
    box->setSingleStep(step);
    box->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    return box;
}

// Lists the texts a string attribute may take, spelled as they are written to the affector. An
// empty list means the attribute is unknown here and CreateParameterWidget adds no row for it, so
// a new string attribute has to be added here to become editable.
QStringList TravikParticleAffectorWidget::StringParameterOptions(const QString& name)
{
    if (name == AttrForceApplication)
        return {"add", "average"};
    return QStringList();
}

// Parses the value text by type, builds the matching widget and adds it as a labelled row. Text
// that cannot be parsed falls back to false, zero or black for display. Each case must set the
// initial value before connecting the change signal; otherwise building the form would write back
// a value already rounded or clamped by the box.
void TravikParticleAffectorWidget::CreateParameterWidget(const QString& name, const QString& value,
                                                         Ogre::ParameterType type)
{
    if (!affector_)
        return;
    QString label = LabelFromName(name);
    QString tooltip;
    QWidget* row = nullptr;
    const std::string text = Std(value);

    switch (type)
    {
    case Ogre::PT_BOOL:
    {
        auto* box = new QCheckBox();
        box->setChecked(Ogre::StringConverter::parseBool(text, false));
        connect(box, &QCheckBox::toggled, this, &TravikParticleAffectorWidget::OnBoolParameterChanged);
        row = box;
        break;
    }
    case Ogre::PT_REAL:
    {
        const RealRule rule = RealRuleFor(Type(), name);
        label = rule.label;
        tooltip = rule.tooltip;
        QDoubleSpinBox* box = CreateRealWidget(rule.min, rule.max);
        if (!rule.suffix.isEmpty())
            box->setSuffix(rule.suffix);
        // OnRealParameterChanged reads this flag to undo the sign flip made for display two lines
        // below, so the two must stay in step.
        box->setProperty("negateBeforeSet", rule.negate);
        const double v = Ogre::StringConverter::parseReal(text, 0);
        box->setValue(rule.negate ? -v : v);
        connect(box, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
                &TravikParticleAffectorWidget::OnRealParameterChanged);
        row = box;
        break;
    }
    case Ogre::PT_INT:
    {
        QSpinBox* box = CreateIntWidget();
        // This attribute can arrive as an integer or as a real depending on the engine, so the
        // same label, suffix and tooltip also exist in RealRuleFor.
        if (Type() == "ColourFader2" && name == AttrStateChange)
        {
            label = "Change when time to live";
            box->setSuffix(" sec");
            tooltip = "When a particle has this much time left to live, it will switch to state 2.";
        }
        box->setValue(Ogre::StringConverter::parseInt(text, 0));
        connect(box, qOverload<int>(&QSpinBox::valueChanged), this, &TravikParticleAffectorWidget::OnIntParameterChanged);
        row = box;
        break;
    }
    case Ogre::PT_STRING:
    {
        const QStringList options = StringParameterOptions(name);
        if (options.isEmpty())
        {
            TravikParticles::LogError(Prefixed(QString("Could not get options on type %1 for attribute '%2' in %3 affector")
                                                   .arg(int(type))
                                                   .arg(name, Type())));
            // Leaves before any widget is created, so there is nothing to free and the form just
            // lacks this row.
            return;
        }
        auto* box = new QComboBox();
        box->addItems(options);
        // A value outside the options gives index -1, which clears the selection that addItems
        // made. The row then shows nothing rather than an option the affector does not have.
        box->setCurrentIndex(options.indexOf(value));
        connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this,
                &TravikParticleAffectorWidget::OnStringIndexChanged);
        row = box;
        break;
    }
    case Ogre::PT_VECTOR3:
    {
        row = new QWidget();
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        const Ogre::Vector3 v = Ogre::StringConverter::parseVector3(text, Ogre::Vector3::ZERO);
        const char* prefixes[] = {"X ", "Y ", "Z "};
        const char* components[] = {"x", "y", "z"};
        for (int k = 0; k < 3; ++k)
        {
            QDoubleSpinBox* box = CreateRealWidget(-1000000.0, 1000000.0);
            box->setObjectName("vectorWidget");
            box->setPrefix(prefixes[k]);
            box->setProperty("parameterSubComponent", QString(components[k]));
            // Each box and the button need their own tag, because they send the signals; the tag
            // put on the row at the end covers only the container.
            Tag(box, name, type);
            box->setValue(v[k]);
            connect(box, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
                    &TravikParticleAffectorWidget::OnRealParameterChanged);
            layout->addWidget(box);
        }
        auto* button = new QPushButton("From Camera");
        Tag(button, name, type);
        connect(button, &QPushButton::clicked, this, &TravikParticleAffectorWidget::OnCameraDirToParameter);
        layout->addWidget(button);
        break;
    }
    case Ogre::PT_COLOURVALUE:
    {
        row = new QWidget();
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        const Ogre::ColourValue c = Ogre::StringConverter::parseColourValue(text, Ogre::ColourValue::Black);
        const float channels[] = {c.r, c.g, c.b, c.a};
        const char* prefixes[] = {"R ", "G ", "B ", "A "};
        const char* components[] = {"r", "g", "b", "a"};
        const char* tips[] = {"Red color channel 0-255", "Green color channel 0-255", "Blue color channel 0-255",
                              "Alpha color channel 0-255"};
        for (int k = 0; k < 4; ++k)
        {
            QSpinBox* box = CreateIntWidget(0, 255);
            box->setObjectName("colorWidget");
            box->setPrefix(prefixes[k]);
            box->setToolTip(tips[k]);
            box->setProperty("parameterSubComponent", QString(components[k]));
            Tag(box, name, type);
            // Channels run from 0 to 1 in the engine and 0 to 255 in the box, rounded down: 0.5 *
            // 255 = 127.5 shows as 127. A channel above 1 shows as 255 because of the box's range.
            // The affector keeps its exact value until the user edits it.
            box->setValue(int(std::floor(channels[k] * 255.f)));
            connect(box, qOverload<int>(&QSpinBox::valueChanged), this, &TravikParticleAffectorWidget::OnIntParameterChanged);
            layout->addWidget(box);
        }
        auto* button = new QPushButton("Pick Color...");
        Tag(button, name, type);
        connect(button, &QPushButton::clicked, this, &TravikParticleAffectorWidget::OnPickColorParameter);
        layout->addWidget(button);
        break;
    }
    default:
        // A type without a case above leaves the attribute out of the form; its value in the
        // affector is untouched.
        LogWarning(Prefixed(QString("Unsupported type %1 for attribute '%2' in %3 affector").arg(int(type)).arg(name, Type())));
        return;
    }

    if (!tooltip.isEmpty())
        row->setToolTip(tooltip);
    // In single-widget rows the row is itself the sender, so this is the tag its slot reads. It
    // may follow the connection because no value changes in between.
    Tag(row, name, type);
    ui_.parametersLayout->addRow(label, row);
}

// Rebuilds the parameter's name and type from the tag on the sending object, so it is only useful
// while a slot runs in response to a signal. Callers must test for an empty name and not the type,
// since the placeholder type 0 is itself a valid type, PT_BOOL. No affector or no sender gives the
// empty result silently; a missing tag is also logged.
Ogre::ParameterDef TravikParticleAffectorWidget::GetSenderDef()
{
    Ogre::ParameterDef def("", "", Ogre::ParameterType(0));
    QObject* s = sender();
    if (!affector_ || !s)
        return def;
    def.name = s->property("parameterName").toString().toStdString();
    if (def.name.empty())
    {
        TravikParticles::LogError(Prefixed("Sending object is missing 'parameterName' property."));
        return def;
    }
    def.paramType = Ogre::ParameterType(s->property("parameterType").toInt());
    return def;
}

// Gives the index of the sender's component within components, or -1 after logging: "b" in "rgba"
// gives 2. The slot and type arguments only serve the log message.
int TravikParticleAffectorWidget::SenderComponent(const char* slot, const char* type, const QString& components)
{
    const QString component = sender() ? sender()->property("parameterSubComponent").toString() : QString();
    // The length test matters because searching for an empty string returns 0, so a box without
    // the property would pass for the first component.
    const int k = component.size() == 1 ? components.indexOf(component) : -1;
    if (k < 0)
        TravikParticles::LogError(Prefixed(QString("%1 Sending object is missing 'parameterSubComponent' property for %2 "
                                                   "parameter.").arg(slot, type)));
    return k;
}

// The single path by which the slots change the affector. Touched is emitted only after
// setParameter has accepted the text, so listeners hear of real changes only. False means there is
// no affector or the value was refused; logging is left to the caller, which knows the parameter's
// kind.
bool TravikParticleAffectorWidget::Write(const QString& name, const QString& value)
{
    if (!affector_ || !affector_->setParameter(Std(name), Std(value)))
        return false;
    emit Touched();
    return true;
}

void TravikParticleAffectorWidget::OnBoolParameterChanged(bool value)
{
    const Ogre::ParameterDef def = GetSenderDef();
    if (def.name.empty())
        return;
    const QString name = Text(def.name);
    const QString text = value ? "true" : "false";
    // The type test comes first, so a wrongly tagged sender writes nothing.
    if (def.paramType != Ogre::PT_BOOL || !Write(name, text))
        TravikParticles::LogError(Prefixed("Failed to set parameter " + name + " to " + text));
}

// Serves both plain integer rows and the single channels of a colour row, told apart by the tagged
// type. A type that is not handled leaves ok false and ends in the error log.
void TravikParticleAffectorWidget::OnIntParameterChanged(int value)
{
    if (!affector_ || !sender())
        return;
    const Ogre::ParameterDef def = GetSenderDef();
    if (def.name.empty())
        return;
    const QString name = Text(def.name);
    bool ok = false;
    if (def.paramType == Ogre::PT_COLOURVALUE)
    {
        const int k = SenderComponent("OnIntParameterChanged()", "Ogre::PT_COLOURVALUE", "rgba");
        if (k < 0)
            return;
        // Only one channel is edited, so the whole colour is read back from the affector first.
        // The other channels keep the engine's exact values instead of the rounded ones in their
        // boxes.
        Ogre::ColourValue c =
            Ogre::StringConverter::parseColourValue(affector_->getParameter(def.name), Ogre::ColourValue::Black);
        // The index from "rgba" matches the channel order in memory. A box value of 51 in blue
        // sets channel 2 to 51 / 255 = 0.2.
        c.ptr()[k] = float(value) / 255.f;
        ok = Write(name, Text(Ogre::StringConverter::toString(c)));
    }
    else if (def.paramType == Ogre::PT_INT)
        ok = Write(name, Text(Ogre::StringConverter::toString(Ogre::int32(value))));
    else if (def.paramType == Ogre::PT_REAL)
    {
        const float v = sender()->property("convertToRealColor").toBool() ? float(value) / 255.f : float(value);
        ok = Write(name, Text(Ogre::StringConverter::toString(v)));
    }
    if (!ok)
        TravikParticles::LogError(Prefixed("Failed to set parameter PT_INT " + name + " to " + QString::number(value)));
}

// Serves plain real rows and the single components of a vector row. For a vector, the current
// value is read back and one component replaced: with "0 -100 0", entering -50 in Y writes "0 -50
// 0".
void TravikParticleAffectorWidget::OnRealParameterChanged(double value)
{
    if (!affector_ || !sender())
        return;
    const Ogre::ParameterDef def = GetSenderDef();
    if (def.name.empty())
        return;
    const QString name = Text(def.name);
    bool ok = false;
    if (def.paramType == Ogre::PT_VECTOR3)
    {
        const int k = SenderComponent("OnRealParameterChanged()", "Ogre::PT_VECTOR3", "xyz");
        if (k < 0)
            return;
        Ogre::Vector3 v = Ogre::StringConverter::parseVector3(affector_->getParameter(def.name), Ogre::Vector3::ZERO);
        v[k] = float(value);
        ok = Write(name, Text(Ogre::StringConverter::toString(v)));
    }
    else if (def.paramType == Ogre::PT_REAL)
    {
        // Reverses the sign flip made for display. Zero is left alone, because negating it would
        // write a negative zero.
        if (sender()->property("negateBeforeSet").toBool() && value != 0.0)
            value = -value;
        ok = Write(name, Text(Ogre::StringConverter::toString(float(value))));
    }
    if (!ok)
        TravikParticles::LogError(Prefixed("Failed to set PT_REAL parameter " + name + " to " + QString::number(value, 'g', 6)));
}

void TravikParticleAffectorWidget::OnStringIndexChanged(int index)
{
    auto* box = qobject_cast<QComboBox*>(sender());
    // An index of -1 means no selection and is ignored. The next slot is called directly rather
    // than through a signal, so sender() is still the combo box and GetSenderDef finds its tag.
    if (box && index >= 0)
        OnStringParameterChanged(box->itemText(index));
}

void TravikParticleAffectorWidget::OnStringParameterChanged(const QString& value)
{
    const Ogre::ParameterDef def = GetSenderDef();
    if (def.name.empty())
        return;
    const QString name = Text(def.name);
    if (!Write(name, value))
        TravikParticles::LogError(Prefixed("Failed to set PT_STRING parameter " + name + " to " + value));
}

float3 TravikParticleAffectorWidget::DirFromCamera()
{
    // Starting from zero keeps the result defined should the helper leave dir as it is.
    float3 dir = float3::zero;
    TravikParticles::MainCameraForward(framework_, dir);
    return dir;
}

void TravikParticleAffectorWidget::OnCameraDirToParameter()
{
    const Ogre::ParameterDef def = GetSenderDef();
    if (def.name.empty())
        return;
    const QString name = Text(def.name);
    const float3 dir = DirFromCamera();
    // The boxes are filled with signals blocked and the vector is then written once as a whole.
    // The write uses dir itself, so rounding in the boxes does not reach the affector.
    ShowParts<QDoubleSpinBox>(this, "vectorWidget", name, {"x", "y", "z"}, {dir.x, dir.y, dir.z});
    if (def.paramType == Ogre::PT_VECTOR3
        && !Write(name, Text(Ogre::StringConverter::toString(Ogre::Vector3(dir.x, dir.y, dir.z)))))
        TravikParticles::LogError(Prefixed("Failed to set PT_VECTOR3 parameter " + name + " to camera directional vector."));
}

void TravikParticleAffectorWidget::OnPickColorParameter()
{
    // One picker is open at a time. While it exists, a click on a colour button restores it if
    // minimized and brings it forward; it goes on editing the parameter it was opened for.
    if (picker_)
    {
        if (picker_->isMinimized())
            picker_->showNormal();
        picker_->setFocus(Qt::ActiveWindowFocusReason);
        picker_->activateWindow();
        return;
    }
    const Ogre::ParameterDef def = GetSenderDef();
    if (def.name.empty() || def.paramType != Ogre::PT_COLOURVALUE)
        return;
    picker_ = new QColorDialog(this);
    // Here the dialog is the sender of the colour changes, so it carries the parameter's tag just
    // as a spin box does.
    Tag(picker_, Text(def.name), def.paramType);
    picker_->setOption(QColorDialog::ShowAlphaChannel, true);
    picker_->setWindowTitle("Color Picker");
    // Without OK and Cancel buttons each colour change applies at once, and closing the window
    // neither confirms nor reverts anything.
    picker_->setOption(QColorDialog::NoButtons, true);
    // Closing the dialog deletes it, so picker_ has to read as null afterwards: the test at the
    // top of this slot dereferences it.
    picker_->setAttribute(Qt::WA_DeleteOnClose, true);
    // The current colour before the connection: opening the picker writes nothing.
    const Ogre::ColourValue c =
        Ogre::StringConverter::parseColourValue(affector_->getParameter(def.name), Ogre::ColourValue::Black);
    picker_->setCurrentColor(Color(c).ToQColor());
    connect(picker_, &QColorDialog::currentColorChanged, this, &TravikParticleAffectorWidget::OnColorParameterChanged);
    picker_->show();
}

void TravikParticleAffectorWidget::OnColorParameterChanged(const QColor& colour)
{
    const Ogre::ParameterDef def = GetSenderDef();
    if (def.name.empty() || def.paramType != Ogre::PT_COLOURVALUE)
        return;
    const QString name = Text(def.name);
    // The colour row follows the picker with signals blocked, so its four boxes do not each write
    // their channel; the full colour is written once below.
    ShowParts<QSpinBox>(this, "colorWidget", name, {"r", "g", "b", "a"},
                        {double(colour.red()), double(colour.green()), double(colour.blue()), double(colour.alpha())});
    // Takes the channels as fractions from 0 to 1, the engine's scale, while the boxes above get
    // the same colour as 0 to 255.
    const Ogre::ColourValue c(float(colour.redF()), float(colour.greenF()), float(colour.blueF()), float(colour.alphaF()));
    if (!Write(name, Text(Ogre::StringConverter::toString(c))))
        TravikParticles::LogError(Prefixed("Failed to set PT_COLOURVALUE parameter " + name + " to picked color "
                                           + Color(c).ToString()));
}
