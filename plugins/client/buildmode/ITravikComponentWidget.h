// Build mode's generated component forms: one row per chosen attribute of a
// component (line edits, spin boxes, check boxes), each edit written straight
// into the attribute and remembered in "travik-build-mode" (one section per
// component type without its "EC_" prefix, key = attribute id, value = the
// attribute's text), so that the next component of the type starts with the
// values last entered.
#pragma once

#include <functional>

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
    /// Shows why a typed or remembered value was not taken (title, text); a
    /// message box unless set (tests set their own).
    std::function<void(const QString&, const QString&)> inform;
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
    /// Why a value may not be written into the attribute; empty when it may.
    virtual QString RefusedValue(const IAttribute* attribute, const QString& text) const;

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
protected:
    /// The url: an http or https address (or none).
    QString RefusedValue(const IAttribute* attribute, const QString& text) const override;

    Q_OBJECT
public:
    EC_WebBrowserWidget(Framework* framework, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
};

/// The media player's form: audioOnly, playOnLoad, sourceRef,
/// renderSubmeshIndex, looping.
class EC_MediaBrowserWidget : public ITravikComponentWidget
{
protected:
    /// The sourceRef: an http, https, rtsp or rtmp address (or none).
    QString RefusedValue(const IAttribute* attribute, const QString& text) const override;

    Q_OBJECT
public:
    EC_MediaBrowserWidget(Framework* framework, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
};
