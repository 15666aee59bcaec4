// One tab of the particle editor's emitters: the fields every emitter has
// (colour range, direction, position, rate, angle, time to live, velocity,
// duration, repeat delay) and the size groups of the types that have them;
// each edit written at once into the live emitter.
#pragma once

#include "MathTypes.h"
#include "ui_TravikParticleEmitterWidget.h"

#include <QColor>
#include <QColorDialog>
#include <QPointer>
#include <QWidget>

#include <OgrePrerequisites.h>

class Framework;
class QMenu;

namespace Ogre
{
class ParticleEmitter;
}

class TravikParticleEmitterWidget : public QWidget
{
    Q_OBJECT
public:
    /// The framework (null: Framework::instance) gives the main camera for
    /// "From Camera"; the emitter is the particle system's, not owned.
    TravikParticleEmitterWidget(Framework* framework, Ogre::ParticleEmitter* emitter, QWidget* parent = nullptr);
    ~TravikParticleEmitterWidget() override;

    /// Shows the emitter's values; writes nothing, emits nothing.
    void LoadEmitter(Ogre::ParticleEmitter* emitter);
    Ogre::ParticleEmitter* Emitter() const { return emitter_; }
    /// Forgets the emitter, closes the colour dialog, deletes the colour menu.
    void Reset();

    bool HasParameter(const QString& name) const;
    bool HasSizeParameters() const;
    bool HasInnerSizeParameters() const;
    bool HasInnerDepthParameter() const;
    void ReadSizeParameters();
    void ReadInnerSizeParameters();

    Ui_TravikParticleEmitterWidget& Form() { return ui_; }
    QColorDialog* ColorDialog() const { return colorDialog_; }
    /// The colour buttons' menu, null until first used.
    QMenu* ColorMenu() const { return colorMenu_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void Touched();

public slots:
    void OnColorRangeStartChanged(const QColor& colour, bool apply);
    void OnColorRangeStartChanged(const QColor& colour) { OnColorRangeStartChanged(colour, true); }
    void OnColorRangeEndChanged(const QColor& colour, bool apply);
    void OnColorRangeEndChanged(const QColor& colour) { OnColorRangeEndChanged(colour, true); }

    void OnDirectionChanged(const float3& dir, bool apply);
    void OnDirectionChanged(const float3& dir) { OnDirectionChanged(dir, true); }
    void OnPositionChanged(const float3& pos, bool apply);
    void OnPositionChanged(const float3& pos) { OnPositionChanged(pos, true); }
    void OnDirectionXChanged(double v, bool apply);
    void OnDirectionXChanged(double v) { OnDirectionXChanged(v, true); }
    void OnDirectionYChanged(double v, bool apply);
    void OnDirectionYChanged(double v) { OnDirectionYChanged(v, true); }
    void OnDirectionZChanged(double v, bool apply);
    void OnDirectionZChanged(double v) { OnDirectionZChanged(v, true); }
    void OnPositionXChanged(double v, bool apply);
    void OnPositionXChanged(double v) { OnPositionXChanged(v, true); }
    void OnPositionYChanged(double v, bool apply);
    void OnPositionYChanged(double v) { OnPositionYChanged(v, true); }
    void OnPositionZChanged(double v, bool apply);
    void OnPositionZChanged(double v) { OnPositionZChanged(v, true); }

    void OnEmissionRateChanged(double rate, bool apply);
    void OnEmissionRateChanged(double rate) { OnEmissionRateChanged(rate, true); }
    void OnAngleChanged(int degrees, bool apply);
    void OnAngleChanged(int degrees) { OnAngleChanged(degrees, true); }

    void OnTtlMinChanged(double v, bool apply);
    void OnTtlMinChanged(double v) { OnTtlMinChanged(v, true); }
    void OnTtlMaxChanged(double v, bool apply);
    void OnTtlMaxChanged(double v) { OnTtlMaxChanged(v, true); }
    void OnVelocityMinChanged(double v, bool apply);
    void OnVelocityMinChanged(double v) { OnVelocityMinChanged(v, true); }
    void OnVelocityMaxChanged(double v, bool apply);
    void OnVelocityMaxChanged(double v) { OnVelocityMaxChanged(v, true); }
    void OnDurationMinChanged(double v, bool apply);
    void OnDurationMinChanged(double v) { OnDurationMinChanged(v, true); }
    void OnDurationMaxChanged(double v, bool apply);
    void OnDurationMaxChanged(double v) { OnDurationMaxChanged(v, true); }
    void OnRepeatDelayMinChanged(double v, bool apply);
    void OnRepeatDelayMinChanged(double v) { OnRepeatDelayMinChanged(v, true); }
    void OnRepeatDelayMaxChanged(double v, bool apply);
    void OnRepeatDelayMaxChanged(double v) { OnRepeatDelayMaxChanged(v, true); }

    void OnSizeWidthChanged(double v, bool apply);
    void OnSizeWidthChanged(double v) { OnSizeWidthChanged(v, true); }
    void OnSizeHeightChanged(double v, bool apply);
    void OnSizeHeightChanged(double v) { OnSizeHeightChanged(v, true); }
    void OnSizeDepthChanged(double v, bool apply);
    void OnSizeDepthChanged(double v) { OnSizeDepthChanged(v, true); }
    void OnInnerSizeWidthChanged(double v, bool apply);
    void OnInnerSizeWidthChanged(double v) { OnInnerSizeWidthChanged(v, true); }
    void OnInnerSizeHeightChanged(double v, bool apply);
    void OnInnerSizeHeightChanged(double v) { OnInnerSizeHeightChanged(v, true); }
    void OnInnerSizeDepthChanged(double v, bool apply);
    void OnInnerSizeDepthChanged(double v) { OnInnerSizeDepthChanged(v, true); }

    /// Opens the picker for "RangeStart" or "RangeEnd"; empty: the sender's "colorType".
    void OnPickColor(const QString& type);
    void OnPickColor() { OnPickColor(QString()); }
    void OnRestoreDefaultColor();
    void OnIncreaseOrDecreaseColor();
    void OnMultiplyColor(const QString& type, float scalar);

    void SetDirectionFromCamera();

private:
    Ui_TravikParticleEmitterWidget ui_;
    Framework* framework_ = nullptr;
    Ogre::ParticleEmitter* emitter_ = nullptr;
    QPointer<QColorDialog> colorDialog_;
    QMenu* colorMenu_ = nullptr;
    QMenu* increaseMenu_ = nullptr;
    QMenu* decreaseMenu_ = nullptr;
    QAction* resetAction_ = nullptr;

    enum class Axis { X, Y, Z };
    void SetAxis(bool direction, Axis axis, double v, bool apply);
    void SetSize(QDoubleSpinBox* box, const QString& parameter, double v, bool apply);
    /// One minimum of a pair with its default shown grey and a maximum below it red.
    void SetMinimum(QDoubleSpinBox* min, QDoubleSpinBox* max, double def, double v);
    void SetMaximum(QDoubleSpinBox* min, QDoubleSpinBox* max, double def, double v);
    /// With apply and an emitter: one engine setter of a pair, then Touched().
    void WritePairValue(void (Ogre::ParticleEmitter::*set)(Ogre::Real), double v, bool apply);
    void ShowColor(QPushButton* button, const QColor& colour, const QString& tip);
    void ShowColorMenu(QPushButton* button);
    void DeleteColorMenu();
};
