// One tab of the particle editor's affectors: a row per parameter that the
// affector declares (Ogre's string parameter interface), each edit written at
// once into the live affector.
#pragma once

#include "MathTypes.h"
#include "ui_TravikParticleAffectorWidget.h"

#include <QColorDialog>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <OgreStringInterface.h>

class Framework;
class QDoubleSpinBox;
class QSpinBox;

namespace Ogre
{
class ParticleAffector;
}

class TravikParticleAffectorWidget : public QWidget
{
    Q_OBJECT
public:
    /// The framework (null: Framework::instance) gives the main camera for
    /// "From Camera"; the affector is the particle system's, not owned.
    TravikParticleAffectorWidget(Framework* framework, Ogre::ParticleAffector* affector, QWidget* parent = nullptr);
    ~TravikParticleAffectorWidget() override;

    /// Keeps the affector and, when it is not null, fills the description and
    /// appends one row per parameter. Writes nothing, emits nothing.
    void LoadAffector(Ogre::ParticleAffector* affector);
    /// Null before loading and after Reset().
    Ogre::ParticleAffector* Affector() const { return affector_; }
    /// Detaches the tab (it writes nothing from now on) and closes its colour picker.
    void Reset();

    /// The form, for the editor and tests.
    Ui_TravikParticleAffectorWidget& Form() { return ui_; }
    /// The open colour picker, or null.
    QColorDialog* ColorPicker() const { return picker_; }

signals:
    /// A parameter value was written into the affector.
    void Touched();

public slots:
    void CreateDescription();
    void CreateParameterWidget(const QString& name, const QString& value, Ogre::ParameterType type);
    QDoubleSpinBox* CreateRealWidget(double min = 0.0, double max = 1000000.0, double step = 0.1, int decimals = 2);
    QSpinBox* CreateIntWidget(int min = 0, int max = 1000000, int step = 1);
    QStringList StringParameterOptions(const QString& name);
    float3 DirFromCamera();

    void OnBoolParameterChanged(bool value);
    void OnIntParameterChanged(int value);
    void OnRealParameterChanged(double value);
    void OnStringParameterChanged(const QString& value);
    void OnCameraDirToParameter();
    void OnPickColorParameter();
    void OnColorParameterChanged(const QColor& colour);

    Ogre::ParameterDef GetSenderDef();

private slots:
    /// The combo box's choice (by index) as its text.
    void OnStringIndexChanged(int index);

private:
    Ui_TravikParticleAffectorWidget ui_;
    Framework* framework_ = nullptr;
    Ogre::ParticleAffector* affector_ = nullptr;
    QPointer<QColorDialog> picker_;

    /// The affector's type name; empty without affector.
    QString Type() const;
    bool Write(const QString& name, const QString& value);
    /// Which of the components the sending spin box edits; -1, logged, when it names none.
    int SenderComponent(const char* slot, const char* type, const QString& components);
};
