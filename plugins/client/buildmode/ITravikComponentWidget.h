// Build mode's generated component forms: one row per chosen attribute of a
// component (line edits, spin boxes, check boxes), each edit written straight
// into the attribute and remembered in "travik-build-mode" (one section per
// component type without its "EC_" prefix, key = attribute id, value = the
// attribute's text), so that the next component of the type starts with the
// values last entered.
#pragma once

#include "CoreTypes.h"
#include "SceneFwd.h"

#include <QStringList>
#include <QWidget>

class Framework;
class IAttribute;
class QFormLayout;
class QSignalMapper;
class QHBoxLayout;

class ITravikComponentWidget : public QWidget
{
    Q_OBJECT

public:
    /// The configuration file of the remembered values.
    static const char* const cConfigFile;

    ITravikComponentWidget(Framework* framework, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~ITravikComponentWidget() override;

    QStringList AttributeIds() const { return attributeIds; }
    QFormLayout* Form() const { return layout; }
    ComponentPtr Component() const { return component.lock(); }

public slots:
    /// The form of this component; a component other than the one shown gets
    /// rows of its own (the values of the previous one are saved first).
    void SetComponent(ComponentPtr component);
    void ClearComponent();
    u32 ComponentTypeId() const;

protected:
    void CreateUI();
    QHBoxLayout* CreateWidget(IAttribute* attribute);
    void UpdateValue(IAttribute* attribute);
    QString ReadConfig(IAttribute* attribute) const;
    void SaveConfig();

    Framework* framework_;
    ComponentWeakPtr component;
    QStringList attributeIds;
    QFormLayout* layout;
    QSignalMapper* mapper;

private slots:
    void OnChanged(const QString& attributeId);
};

/// The web surface's form: url, size, renderSubmeshIndex.
class EC_WebBrowserWidget : public ITravikComponentWidget
{
    Q_OBJECT
public:
    EC_WebBrowserWidget(Framework* framework, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
};

/// The media player's form: audioOnly, playOnLoad, sourceRef,
/// renderSubmeshIndex, looping.
class EC_MediaBrowserWidget : public ITravikComponentWidget
{
    Q_OBJECT
public:
    EC_MediaBrowserWidget(Framework* framework, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
};
