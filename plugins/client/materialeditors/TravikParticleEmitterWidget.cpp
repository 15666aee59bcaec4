/*
 * Shows one Ogre particle emitter in a form and writes the user's edits straight into it. A value
 * handler first puts the value in its control with signals blocked; with apply set and an emitter
 * loaded, it then writes to the emitter and emits Touched. LoadEmitter runs these handlers with
 * apply off, so filling the form changes nothing in the emitter. Colours come from a live picker
 * or a right-click menu and end in the same two colour handlers. The emitter is borrowed: it is
 * not deleted here, so Reset or a new LoadEmitter must come before its owner destroys it.
 */
#include "TravikParticleEmitterWidget.h"

#include "TravikParticleAttributes.h"

#include "Framework.h"

#include <QColorDialog>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>

#include <OgreMath.h>
#include <OgreParticleEmitter.h>
#include <OgreStringConverter.h>

#include <cmath>

namespace
{
// These two strings link a colour control to its end of the range. Buttons and menu actions carry
// one of them in their "colorType" property, and the handlers compare against it to choose start
// or end.
const char* const RangeStart = "RangeStart";
const char* const RangeEnd = "RangeEnd";

/// Values shown without signals, so that showing never writes.
template <typename Box, typename Value> void SetQuietly(Box* box, Value v)
{
    // The previous blocking state is restored rather than simply cleared, so a box that a caller
    // had already blocked stays blocked afterwards.
    const bool was = box->blockSignals(true);
    box->setValue(v);
    box->blockSignals(was);
}

QColor ToQColor(const Ogre::ColourValue& c)
{
    return Color(c).ToQColor();
}

Ogre::ColourValue ToOgre(const QColor& c)
{
    // QColor's F getters give channels from 0 to 1, the scale Ogre uses, so a red of 255 becomes
    // 1.0. Alpha is carried over too.
    return Ogre::ColourValue(float(c.redF()), float(c.greenF()), float(c.blueF()), float(c.alphaF()));
}
}

// Without a framework the global instance is used. A null emitter is allowed: the form then still
// shows what is typed, but the handlers skip their writes until LoadEmitter gets one.
TravikParticleEmitterWidget::TravikParticleEmitterWidget(Framework* framework, Ogre::ParticleEmitter* emitter,
                                                         QWidget* parent)
    : QWidget(parent), framework_(framework ? framework : Framework::instance)
{
    ui_.setupUi(this);
    // Both size frames start hidden because not every emitter type has these parameters; the Read
    // functions called by LoadEmitter show them when the emitter does.
    ui_.sizeFrame->hide();
    ui_.innerSizeFrame->hide();
    // A QPushButton's clicked signal covers the left button only, so right clicks are caught by
    // filtering the events of the two colour buttons.
    ui_.buttonColorStart->installEventFilter(this);
    ui_.buttonColorEnd->installEventFilter(this);
    ui_.buttonColorStart->setProperty("colorType", QString(RangeStart));
    ui_.buttonColorEnd->setProperty("colorType", QString(RangeEnd));

    using W = TravikParticleEmitterWidget;
    // QDoubleSpinBox::valueChanged can be overloaded, depending on the Qt version, so the double
    // form is picked explicitly once and reused for the boxes below.
    const auto dv = qOverload<double>(&QDoubleSpinBox::valueChanged);
    connect(ui_.buttonColorStart, &QPushButton::clicked, this, qOverload<>(&W::OnPickColor));
    connect(ui_.buttonColorEnd, &QPushButton::clicked, this, qOverload<>(&W::OnPickColor));
    connect(ui_.directionFromCameraButton, &QPushButton::clicked, this, &W::SetDirectionFromCamera);
    connect(ui_.directionX, dv, this, qOverload<double>(&W::OnDirectionXChanged));
    connect(ui_.directionY, dv, this, qOverload<double>(&W::OnDirectionYChanged));
    connect(ui_.directionZ, dv, this, qOverload<double>(&W::OnDirectionZChanged));
    connect(ui_.positionX, dv, this, qOverload<double>(&W::OnPositionXChanged));
    connect(ui_.positionY, dv, this, qOverload<double>(&W::OnPositionYChanged));
    connect(ui_.positionZ, dv, this, qOverload<double>(&W::OnPositionZChanged));
    connect(ui_.emissionRateSpinBox, dv, this, qOverload<double>(&W::OnEmissionRateChanged));
    connect(ui_.angleHorizontalSlider, &QSlider::valueChanged, this, qOverload<int>(&W::OnAngleChanged));
    connect(ui_.ttlMin, dv, this, qOverload<double>(&W::OnTtlMinChanged));
    connect(ui_.ttlMax, dv, this, qOverload<double>(&W::OnTtlMaxChanged));
    connect(ui_.velocityMin, dv, this, qOverload<double>(&W::OnVelocityMinChanged));
    connect(ui_.velocityMax, dv, this, qOverload<double>(&W::OnVelocityMaxChanged));
    connect(ui_.durationMin, dv, this, qOverload<double>(&W::OnDurationMinChanged));
    connect(ui_.durationMax, dv, this, qOverload<double>(&W::OnDurationMaxChanged));
    connect(ui_.repeatDelayMin, dv, this, qOverload<double>(&W::OnRepeatDelayMinChanged));
    connect(ui_.repeatDelayMax, dv, this, qOverload<double>(&W::OnRepeatDelayMaxChanged));
    connect(ui_.sizeWidth, dv, this, qOverload<double>(&W::OnSizeWidthChanged));
    connect(ui_.sizeHeight, dv, this, qOverload<double>(&W::OnSizeHeightChanged));
    connect(ui_.sizeDepth, dv, this, qOverload<double>(&W::OnSizeDepthChanged));
    connect(ui_.innerSizeWidth, dv, this, qOverload<double>(&W::OnInnerSizeWidthChanged));
    connect(ui_.innerSizeHeight, dv, this, qOverload<double>(&W::OnInnerSizeHeightChanged));
    connect(ui_.innerSizeDepth, dv, this, qOverload<double>(&W::OnInnerSizeDepthChanged));

    if (emitter)
        LoadEmitter(emitter);
}

TravikParticleEmitterWidget::~TravikParticleEmitterWidget()
{
    Reset();
}

// Detaches the form from its emitter and closes what was opened for it. The controls keep their
// last values.
void TravikParticleEmitterWidget::Reset()
{
    // Cleared before the dialog closes, so a colour signal arriving during the close finds no
    // emitter and writes nothing.
    emitter_ = nullptr;
    if (colorDialog_)
        colorDialog_->close();
    // The dialog has WA_DeleteOnClose, so Qt deletes it after the close. Dropping the pointer here
    // lets the next OnPickColor build a new one.
    colorDialog_ = nullptr;
    DeleteColorMenu();
}

void TravikParticleEmitterWidget::DeleteColorMenu()
{
    // The submenus and actions are children of this menu and die with it, so the pointers to them
    // are cleared as well. ShowColorMenu tests only colorMenu_ to decide whether to build the
    // whole set again.
    delete colorMenu_;
    colorMenu_ = nullptr;
    increaseMenu_ = nullptr;
    decreaseMenu_ = nullptr;
    resetAction_ = nullptr;
}

// Makes this the edited emitter and copies its values into the controls with apply off, so neither
// a write nor Touched results. Null only detaches: the controls are left as they were.
void TravikParticleEmitterWidget::LoadEmitter(Ogre::ParticleEmitter* emitter)
{
    emitter_ = emitter;
    if (!emitter_)
        return;
    OnColorRangeStartChanged(ToQColor(emitter_->getColourRangeStart()), false);
    OnColorRangeEndChanged(ToQColor(emitter_->getColourRangeEnd()), false);
    const Ogre::Vector3 dir = emitter_->getDirection();
    const Ogre::Vector3 pos = emitter_->getPosition();
    OnDirectionChanged(float3(dir.x, dir.y, dir.z), false);
    OnPositionChanged(float3(pos.x, pos.y, pos.z), false);
    SetQuietly(ui_.emissionRateSpinBox, double(emitter_->getEmissionRate()));
    // The slider holds whole degrees, so the fraction is dropped for display: 22.9 degrees shows
    // as 22. The emitter keeps its exact angle until the slider is moved.
    OnAngleChanged(int(Ogre::Math::Floor(emitter_->getAngle().valueRadians() * Ogre::Math::fRad2Deg)), false);
    // In each pair the minimum is loaded first. It may colour the maximum box by that box's old
    // value, and the maximum's own call right after settles the colour with both new values in
    // place.
    OnTtlMinChanged(emitter_->getMinTimeToLive(), false);
    OnTtlMaxChanged(emitter_->getMaxTimeToLive(), false);
    OnVelocityMinChanged(emitter_->getMinParticleVelocity(), false);
    OnVelocityMaxChanged(emitter_->getMaxParticleVelocity(), false);
    OnDurationMinChanged(emitter_->getMinDuration(), false);
    OnDurationMaxChanged(emitter_->getMaxDuration(), false);
    OnRepeatDelayMinChanged(emitter_->getMinRepeatDelay(), false);
    OnRepeatDelayMaxChanged(emitter_->getMaxRepeatDelay(), false);
    ReadSizeParameters();
    ReadInnerSizeParameters();
}

// Searches the parameter list that the emitter publishes for an exact name. With no emitter it
// answers false, which also keeps the Read functions from touching a null pointer.
bool TravikParticleEmitterWidget::HasParameter(const QString& name) const
{
    if (!emitter_)
        return false;
    const std::string n = name.toStdString();
    for (const Ogre::ParameterDef& def : emitter_->getParameters())
        if (def.name == n)
            return true;
    return false;
}

bool TravikParticleEmitterWidget::HasSizeParameters() const
{
    // All three must exist, because the frame is shown as a whole and its boxes are read together.
    return HasParameter(AttrWidth) && HasParameter(AttrHeight) && HasParameter(AttrDepth);
}

bool TravikParticleEmitterWidget::HasInnerSizeParameters() const
{
    // Inner depth is not required here, since an emitter may have a hole described by width and
    // height alone; it is tested separately.
    return HasParameter(AttrInnerWidth) && HasParameter(AttrInnerHeight);
}

bool TravikParticleEmitterWidget::HasInnerDepthParameter() const
{
    return HasParameter(AttrInnerDepth);
}

namespace
{
double ReadReal(Ogre::ParticleEmitter* e, const QString& name)
{
    // Ogre passes named parameters as text. Text that does not parse as a number gives 0.
    return Ogre::StringConverter::parseReal(e->getParameter(name.toStdString()), 0);
}
}

void TravikParticleEmitterWidget::ReadSizeParameters()
{
    if (!HasSizeParameters())
        return;
    // Shown only once the parameters are known to exist, so the user cannot edit a size the
    // emitter lacks.
    ui_.sizeFrame->show();
    SetQuietly(ui_.sizeWidth, ReadReal(emitter_, AttrWidth));
    SetQuietly(ui_.sizeHeight, ReadReal(emitter_, AttrHeight));
    SetQuietly(ui_.sizeDepth, ReadReal(emitter_, AttrDepth));
}

void TravikParticleEmitterWidget::ReadInnerSizeParameters()
{
    if (!HasInnerSizeParameters())
        return;
    ui_.innerSizeFrame->show();
    SetQuietly(ui_.innerSizeWidth, ReadReal(emitter_, AttrInnerWidth));
    SetQuietly(ui_.innerSizeHeight, ReadReal(emitter_, AttrInnerHeight));
    // With only inner width and height present, the frame stays visible and just the depth box is
    // hidden.
    if (HasInnerDepthParameter())
        SetQuietly(ui_.innerSizeDepth, ReadReal(emitter_, AttrInnerDepth));
    else
        ui_.innerSizeDepth->hide();
}

// Shared by the six size handlers. Sizes belong to particular emitter types and have no setter in
// the ParticleEmitter base class, so they go through the generic parameter interface as text, for
// example 2.5 as "2.5".
void TravikParticleEmitterWidget::SetSize(QDoubleSpinBox* box, const QString& parameter, double v, bool apply)
{
    SetQuietly(box, v);
    if (!apply || !emitter_)
        return;
    emitter_->setParameter(parameter.toStdString(), Ogre::StringConverter::toString(float(v)));
    // Emitted after the write, so a listener that reads the emitter already finds the new value.
    emit Touched();
}

void TravikParticleEmitterWidget::OnSizeWidthChanged(double v, bool apply) { SetSize(ui_.sizeWidth, AttrWidth, v, apply); }
void TravikParticleEmitterWidget::OnSizeHeightChanged(double v, bool apply) { SetSize(ui_.sizeHeight, AttrHeight, v, apply); }
void TravikParticleEmitterWidget::OnSizeDepthChanged(double v, bool apply) { SetSize(ui_.sizeDepth, AttrDepth, v, apply); }
void TravikParticleEmitterWidget::OnInnerSizeWidthChanged(double v, bool apply)
{
    SetSize(ui_.innerSizeWidth, AttrInnerWidth, v, apply);
}
void TravikParticleEmitterWidget::OnInnerSizeHeightChanged(double v, bool apply)
{
    SetSize(ui_.innerSizeHeight, AttrInnerHeight, v, apply);
}
void TravikParticleEmitterWidget::OnInnerSizeDepthChanged(double v, bool apply)
{
    SetSize(ui_.innerSizeDepth, AttrInnerDepth, v, apply);
}

// Shared by the six axis handlers. It changes one component of the stored vector and writes the
// whole vector back, since the engine's setters take complete vectors.
void TravikParticleEmitterWidget::SetAxis(bool direction, Axis axis, double v, bool apply)
{
    // Row 0 is position and row 1 is direction. The axis number indexes both this table and the
    // Ogre vector, so the Axis values must run 0, 1, 2 in x, y, z order.
    QDoubleSpinBox* boxes[2][3] = {{ui_.positionX, ui_.positionY, ui_.positionZ},
                                   {ui_.directionX, ui_.directionY, ui_.directionZ}};
    SetQuietly(boxes[direction ? 1 : 0][int(axis)], v);
    if (!apply || !emitter_)
        return;
    // The other two components come from the emitter, not from the boxes. With a stored direction
    // of (1, 0, 0), setting y to 1 passes (1, 1, 0), which the engine normalises to about (0.707,
    // 0.707, 0).
    Ogre::Vector3 value = direction ? emitter_->getDirection() : emitter_->getPosition();
    value[int(axis)] = float(v);
    if (direction)
        emitter_->setDirection(value);
    else
        emitter_->setPosition(value);
    emit Touched();
}

void TravikParticleEmitterWidget::OnDirectionXChanged(double v, bool apply) { SetAxis(true, Axis::X, v, apply); }
void TravikParticleEmitterWidget::OnDirectionYChanged(double v, bool apply) { SetAxis(true, Axis::Y, v, apply); }
void TravikParticleEmitterWidget::OnDirectionZChanged(double v, bool apply) { SetAxis(true, Axis::Z, v, apply); }
void TravikParticleEmitterWidget::OnPositionXChanged(double v, bool apply) { SetAxis(false, Axis::X, v, apply); }
void TravikParticleEmitterWidget::OnPositionYChanged(double v, bool apply) { SetAxis(false, Axis::Y, v, apply); }
void TravikParticleEmitterWidget::OnPositionZChanged(double v, bool apply) { SetAxis(false, Axis::Z, v, apply); }

void TravikParticleEmitterWidget::OnDirectionChanged(const float3& dir, bool apply)
{
    // One write of the whole vector: the engine normalises every direction
    // it is given, so three writes of one axis each would mix the new axes
    // with the rescaled old ones.
    OnDirectionXChanged(dir.x, false);
    OnDirectionYChanged(dir.y, false);
    OnDirectionZChanged(dir.z, false);
    if (!apply || !emitter_)
        return;
    emitter_->setDirection(Ogre::Vector3(dir.x, dir.y, dir.z));
    emit Touched();
}

void TravikParticleEmitterWidget::OnPositionChanged(const float3& pos, bool apply)
{
    // Positions are not normalised, so three single-axis writes give the same result as one. With
    // apply set and an emitter loaded, Touched is emitted three times.
    OnPositionXChanged(pos.x, apply);
    OnPositionYChanged(pos.y, apply);
    OnPositionZChanged(pos.z, apply);
}

void TravikParticleEmitterWidget::OnEmissionRateChanged(double rate, bool apply)
{
    SetQuietly(ui_.emissionRateSpinBox, rate);
    if (!apply || !emitter_)
        return;
    emitter_->setEmissionRate(float(rate));
    emit Touched();
}

void TravikParticleEmitterWidget::OnAngleChanged(int degrees, bool apply)
{
    SetQuietly(ui_.angleHorizontalSlider, degrees);
    ui_.angleValueLabel->setText(QString("%1&deg;").arg(degrees));
    if (!apply || !emitter_)
        return;
    // The form works in degrees and the engine in radians: 90 on the slider is written as about
    // 1.571.
    emitter_->setAngle(Ogre::Radian(float(degrees) * Ogre::Math::fDeg2Rad));
    emit Touched();
}

// Shows a new minimum and recolours both boxes. Grey marks a value equal to def, and red marks a
// maximum below the minimum. For a def of 5 with the maximum at 3, a new minimum of 4 is shown
// plain and the maximum turns red. A crossed pair is only marked, not corrected.
void TravikParticleEmitterWidget::SetMinimum(QDoubleSpinBox* min, QDoubleSpinBox* max, double def, double v)
{
    SetQuietly(min, v);
    // Compared through the box, because setValue rounds to the box's decimals and clamps to its
    // range, so its value can differ from v.
    min->setStyleSheet(min->value() == def ? "color: grey;" : "");
    // A maximum at its default keeps its grey style, matching SetMaximum, where the default is
    // tested before the red case.
    if (max->value() != def)
        max->setStyleSheet(max->value() < min->value() ? "color: red;" : "");
}

// Counterpart of SetMinimum. Only the maximum box is recoloured, because red is never put on the
// minimum: with a minimum of 4 and a def of 5, a maximum of 3 turns red, 5 grey and 6 plain.
void TravikParticleEmitterWidget::SetMaximum(QDoubleSpinBox* min, QDoubleSpinBox* max, double def, double v)
{
    SetQuietly(max, v);
    if (max->value() == def)
        max->setStyleSheet("color: grey;");
    else
        max->setStyleSheet(min->value() > max->value() ? "color: red;" : "");
}

// The common write step of the eight minimum and maximum handlers; each passes the engine setter
// for its own end of the pair. The value is written even when the pair is crossed and shown red.
void TravikParticleEmitterWidget::WritePairValue(void (Ogre::ParticleEmitter::*set)(Ogre::Real), double v, bool apply)
{
    if (!apply || !emitter_)
        return;
    (emitter_->*set)(float(v));
    emit Touched();
}

// The 5.0 given here must match the one in OnTtlMaxChanged, since both functions colour the
// maximum box by it. The velocity, duration and repeat delay pairs follow the same rule with their
// own defaults.
void TravikParticleEmitterWidget::OnTtlMinChanged(double v, bool apply)
{
    SetMinimum(ui_.ttlMin, ui_.ttlMax, 5.0, v);
    WritePairValue(&Ogre::ParticleEmitter::setMinTimeToLive, v, apply);
}

void TravikParticleEmitterWidget::OnTtlMaxChanged(double v, bool apply)
{
    SetMaximum(ui_.ttlMin, ui_.ttlMax, 5.0, v);
    WritePairValue(&Ogre::ParticleEmitter::setMaxTimeToLive, v, apply);
}

void TravikParticleEmitterWidget::OnVelocityMinChanged(double v, bool apply)
{
    SetMinimum(ui_.velocityMin, ui_.velocityMax, 1.0, v);
    WritePairValue(&Ogre::ParticleEmitter::setMinParticleVelocity, v, apply);
}

void TravikParticleEmitterWidget::OnVelocityMaxChanged(double v, bool apply)
{
    SetMaximum(ui_.velocityMin, ui_.velocityMax, 1.0, v);
    WritePairValue(&Ogre::ParticleEmitter::setMaxParticleVelocity, v, apply);
}

void TravikParticleEmitterWidget::OnDurationMinChanged(double v, bool apply)
{
    SetMinimum(ui_.durationMin, ui_.durationMax, 0.0, v);
    WritePairValue(&Ogre::ParticleEmitter::setMinDuration, v, apply);
}

void TravikParticleEmitterWidget::OnDurationMaxChanged(double v, bool apply)
{
    SetMaximum(ui_.durationMin, ui_.durationMax, 0.0, v);
    WritePairValue(&Ogre::ParticleEmitter::setMaxDuration, v, apply);
}

void TravikParticleEmitterWidget::OnRepeatDelayMinChanged(double v, bool apply)
{
    SetMinimum(ui_.repeatDelayMin, ui_.repeatDelayMax, 0.0, v);
    WritePairValue(&Ogre::ParticleEmitter::setMinRepeatDelay, v, apply);
}

void TravikParticleEmitterWidget::OnRepeatDelayMaxChanged(double v, bool apply)
{
    SetMaximum(ui_.repeatDelayMin, ui_.repeatDelayMax, 0.0, v);
    WritePairValue(&Ogre::ParticleEmitter::setMaxRepeatDelay, v, apply);
}

// Paints a colour button. Opaque white multiplies a texture without changing it, so it is
// presented as "No Color"; white with any transparency is still shown as a colour.
void TravikParticleEmitterWidget::ShowColor(QPushButton* button, const QColor& colour, const QString& tip)
{
    if (colour.red() == 255 && colour.green() == 255 && colour.blue() == 255 && colour.alpha() == 255)
    {
        button->setStyleSheet("background-color: transparent;");
        button->setText("No Color");
        button->setToolTip(tip);
        return;
    }
    // Qt style sheets accept alpha from 0 to 255 here, so half-transparent red becomes rgba(255,
    // 0, 0, 128). The same text is appended to the tooltip.
    const QString rgba =
        QString("rgba(%1, %2, %3, %4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(colour.alpha());
    button->setStyleSheet(QString("background-color: %1;").arg(rgba));
    button->setText(QString());
    button->setToolTip(tip + " " + rgba);
}

// Picker changes, menu resets and intensity steps for the start colour all come through here, so
// the button and the emitter are updated together. OnColorRangeEndChanged does the same for the
// other end.
void TravikParticleEmitterWidget::OnColorRangeStartChanged(const QColor& colour, bool apply)
{
    ShowColor(ui_.buttonColorStart, colour, "Color Range Start");
    if (apply && emitter_)
    {
        emitter_->setColourRangeStart(ToOgre(colour));
        emit Touched();
    }
}

void TravikParticleEmitterWidget::OnColorRangeEndChanged(const QColor& colour, bool apply)
{
    ShowColor(ui_.buttonColorEnd, colour, "Color Range End");
    if (apply && emitter_)
    {
        emitter_->setColourRangeEnd(ToOgre(colour));
        emit Touched();
    }
}

// Opens the picker for one end of the colour range. An empty request means that the end is read
// from the "colorType" property of the button that sent the signal.
void TravikParticleEmitterWidget::OnPickColor(const QString& requested)
{
    if (!emitter_)
        return;
    // Only one picker exists at a time. While it is open, a request for either end just brings it
    // forward, and it keeps editing the end it was opened for.
    if (colorDialog_)
    {
        if (colorDialog_->isMinimized())
            colorDialog_->showNormal();
        colorDialog_->setFocus(Qt::ActiveWindowFocusReason);
        colorDialog_->activateWindow();
        return;
    }
    QString type = requested;
    if (type.isEmpty() && sender())
        type = sender()->property("colorType").toString();
    // An unknown or missing type stops here, before a dialog is created.
    if (type != RangeStart && type != RangeEnd)
        return;
    const bool start = type == RangeStart;
    colorDialog_ = new QColorDialog(this);
    // There are no OK and Cancel buttons because each colour change is applied at once through the
    // connection below; closing the dialog does not undo anything.
    colorDialog_->setOptions(QColorDialog::ShowAlphaChannel | QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
    colorDialog_->setWindowTitle("Color Picker");
    colorDialog_->setAttribute(Qt::WA_DeleteOnClose, true);
    // The current colour before the connection: opening the picker writes nothing.
    colorDialog_->setCurrentColor(ToQColor(start ? emitter_->getColourRangeStart() : emitter_->getColourRangeEnd()));
    using W = TravikParticleEmitterWidget;
    // The end is fixed by which slot is connected, so the handler needs no type while the picker
    // is open.
    connect(colorDialog_, &QColorDialog::currentColorChanged, this,
            start ? qOverload<const QColor&>(&W::OnColorRangeStartChanged) : qOverload<const QColor&>(&W::OnColorRangeEndChanged));
    colorDialog_->show();
}

// Opens the intensity menu on a right-button release over a colour button. It is refused while the
// picker is open, so the menu cannot change the emitter's colour behind the picker's back.
bool TravikParticleEmitterWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton
        && (watched == ui_.buttonColorStart || watched == ui_.buttonColorEnd))
    {
        auto* button = static_cast<QPushButton*>(watched);
        if (button->isEnabled() && !button->property("colorType").toString().isEmpty() && !colorDialog_)
        {
            ShowColorMenu(button);
            // The release is consumed here; other events go on to the default handling.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TravikParticleEmitterWidget::ShowColorMenu(QPushButton* button)
{
    // The menu is built on first use and then shared by both buttons.
    if (!colorMenu_)
    {
        colorMenu_ = new QMenu(this);
        resetAction_ = colorMenu_->addAction(QIcon(":/images/icon-unchecked.png"), "Reset to Default");
        connect(resetAction_, &QAction::triggered, this, &TravikParticleEmitterWidget::OnRestoreDefaultColor);
        increaseMenu_ = colorMenu_->addMenu(QIcon(":/images/icon-plus-32x32.png"), "Increase Intensity");
        decreaseMenu_ = colorMenu_->addMenu(QIcon(":/images/icon-minus-32x32.png"), "Decrease Intensity");
        for (int p : {10, 20, 30, 40, 50, 75})
        {
            QAction* up = increaseMenu_->addAction(QString("+ %1%").arg(p));
            // The factor is stored on the action, so one slot serves all the percentages: 20 gives
            // 1.2 on the increase side and 0.8 on the decrease side.
            up->setProperty("multiplier", 1.0 + p / 100.0);
            connect(up, &QAction::triggered, this, &TravikParticleEmitterWidget::OnIncreaseOrDecreaseColor);
            QAction* down = decreaseMenu_->addAction(QString("- %1%").arg(p));
            down->setProperty("multiplier", 1.0 - p / 100.0);
            connect(down, &QAction::triggered, this, &TravikParticleEmitterWidget::OnIncreaseOrDecreaseColor);
        }
    }
    // Stamped again at each opening, because the shared menu may last have been used for the other
    // button; without this, an action would change the wrong end.
    const QVariant type = button->property("colorType");
    resetAction_->setProperty("colorType", type);
    for (QMenu* sub : {increaseMenu_, decreaseMenu_})
        for (QAction* a : sub->actions())
            a->setProperty("colorType", type);
    colorMenu_->popup(QCursor::pos());
}

void TravikParticleEmitterWidget::OnRestoreDefaultColor()
{
    if (!sender())
        return;
    const QString type = sender()->property("colorType").toString();
    // Opaque white is the engine's default for both ends of the range, and ShowColor displays it
    // as "No Color".
    const QColor white(255, 255, 255, 255);
    if (type == RangeStart)
        OnColorRangeStartChanged(white, true);
    else if (type == RangeEnd)
        OnColorRangeEndChanged(white, true);
}

void TravikParticleEmitterWidget::OnIncreaseOrDecreaseColor()
{
    if (!sender())
        return;
    const QVariant type = sender()->property("colorType");
    const QVariant multiplier = sender()->property("multiplier");
    // Both properties are required, so an action without a stamped type or factor does nothing.
    if (type.isValid() && multiplier.isValid())
        OnMultiplyColor(type.toString(), multiplier.toFloat());
}

// Scales the emitter's present colour and sends the result through the normal colour handler,
// which repaints the button and emits Touched. Steps build on each other: two of -50% leave about
// a quarter of the original.
void TravikParticleEmitterWidget::OnMultiplyColor(const QString& type, float scalar)
{
    if (!emitter_ || (type != RangeStart && type != RangeEnd))
        return;
    const bool start = type == RangeStart;
    // Ogre scales alpha together with red, green and blue, so opaque white times 0.5 becomes (0.5,
    // 0.5, 0.5, 0.5), half transparent as well as darker.
    const Ogre::ColourValue c = (start ? emitter_->getColourRangeStart() : emitter_->getColourRangeEnd()) * scalar;
    if (start)
        OnColorRangeStartChanged(ToQColor(c), true);
    else
        OnColorRangeEndChanged(ToQColor(c), true);
}

// Points the emitter along the main camera's view. If no forward vector can be obtained, the
// direction stays as it is; otherwise it is written as one whole vector.
void TravikParticleEmitterWidget::SetDirectionFromCamera()
{
    float3 dir;
    if (TravikParticles::MainCameraForward(framework_, dir))
        OnDirectionChanged(dir, true);
}
