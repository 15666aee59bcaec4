// The client's settings service: its keys in the host configuration, the
// graphics modes with the rendering keys of the host's framework
// configuration, the application-wide HTTP proxy and the settings page.
#pragma once

#include "ClientSettings.h"
#include "TravikHeadMountedDisplay.h"
#include "ui_TravikSettingsWidget.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class Framework;
class QNetworkProxy;
class QTextStream;
class TravikNotifications;
class TravikSceneWidget;

/// One configuration option of the engine's render system.
struct TravikRenderingOption
{
    QString name;
    QString currentValue;
    QStringList possibleValues;
};
typedef QList<TravikRenderingOption> TravikRenderingOptions;

class TravikSettings : public QObject
{
    Q_OBJECT

public:
    /// Whether a world is connected: the page is refused and the multi-screen
    /// keys are left alone while one is.
    typedef std::function<bool()> ConnectionQuery;

    /// A null framework is Framework::instance; without a query no world
    /// counts as connected.
    explicit TravikSettings(Framework* framework_, const ConnectionQuery& isConnectedToServer = ConnectionQuery());
    ~TravikSettings() override;

    /// Where the render system's options come from: fills the list and
    /// returns true, or returns false when there is no render system. The
    /// default asks the engine's active render system.
    typedef std::function<bool(TravikRenderingOptions& options)> RenderingOptionSource;
    void SetRenderingOptionSource(const RenderingOptionSource& source);
    /// The engine's active render system's options (false without one).
    static bool EngineRenderingOptions(TravikRenderingOptions& options);

    /// The head-mounted display the page shows and switches; null gives the
    /// "no device" one. Not owned.
    void SetHeadMountedDisplay(ITravikHeadMountedDisplay* display);

    /// Where splash dialogs are shown; without it their text goes to the log.
    /// Not owned.
    void SetNotifications(TravikNotifications* notifications);

    /// The panel of the page, null until the page is first needed.
    TravikSceneWidget* SettingsWidget() const { return settingsWidget_; }

    static const QString FileClient;      ///< "halvorsoft"
    static const QString SectionClient;   ///< "clientplugin"
    static const QString FileCave;        ///< "travikcave"
    static const QString SectionCave;     ///< "main"

public slots:
    void Open();
    void Close(bool saveChanges = true, bool restoreMainView = true);
    bool IsVisible();
    void ToggleSettingsWidget();

    void EmitSettings();
    ClientSettings CurrentSettings();
    ClientSettings::GraphicsMode CurrentGraphicsMode();
    int ViewDistance();
    void DumpSettings(QTextStream& stream);
    /// The host UI scene's new size: an open page follows it.
    void OnSceneResized(QRectF rect);

signals:
    /// The record lives only during the emission; receivers copy what they keep.
    void SettingsApplied(const ClientSettings* settings);
    /// The page opens over the centre of the view, which the owner hides
    /// for it, and shows again when the page closes.
    void HideCenterContentRequest();
    void ShowCenterContentRequest();

private slots:
    void SaveSettings(bool emitSettingChanged = true);
    void DowngradeGraphicsMode();

    void LoadSettings();
    void DelayedShow();
    void SelectUltra();
    void SelectHigh();
    void SelectMedium();
    void SelectLow();
    void OnCustomGfxSettingsToggled();
    void OnShadowQualitySelected(int index);
    void OnCaveEnabledToggled(bool enabled);
    void OnOculusEnabledToggled(bool enabled);

    QString GetHighestSupportedFSAA(int maxLevel, bool includeQuality);

    void OnProxyTypeChanged(int currentIndex);
    bool ApplyHttpProxy();

private:
    friend class TestTravikSettings;

    void InitUi();
    void DetectRenderingOptions();
    /// Drops the page when its panel was deleted from outside.
    void ForgetDeletedPanel();

    QVariant ReadClient(const QString& key, const QVariant& defaultValue = QVariant()) const;
    void WriteClient(const QString& key, const QVariant& value);
    QVariant ReadRendering(const QString& key, const QVariant& defaultValue = QVariant()) const;
    void WriteRendering(const QString& key, const QVariant& value);
    QVariant ReadCave(const QString& key, const QVariant& defaultValue = QVariant()) const;
    void WriteCave(const QString& key, const QVariant& value);

    /// Checks manual proxy settings; empty when usable, else the reason.
    static QString ManualProxyProblem(const QString& host, int port);
    void SetApplicationProxy(const QNetworkProxy& proxy);
    /// Writes the proxy keys of the page, unless its manual settings are
    /// unusable: then nothing is written, the user is told and false returned.
    bool StoreProxyFromPage(bool& restart);
    void ShowSplash(const QString& text, const QString& image);
    ITravikHeadMountedDisplay* HeadMountedDisplay() const;
    bool IsConnectedToServer() const;
    void PlacePanel(const QRectF& sceneRect, bool setWidth);
    QRectF UiSceneRect() const;
    bool PanelVisible() const;
    void HidePanel();

    Framework* framework_;
    ConnectionQuery isConnectedToServer_;
    QPointer<TravikNotifications> notifications_;
    TravikSceneWidget* settingsWidget_;
    Ui_TravikSettingsWidget ui_;
    QStringList fsaaOptions_;
    bool vsyncSupported_;
    QString vsyncOnValue_, vsyncOffValue_;

    /// Follows the panel: the host's UI scene deletes its items when it goes
    /// first, and the page's controls with them.
    QPointer<TravikSceneWidget> panelGuard_;
    RenderingOptionSource optionSource_;
    ITravikHeadMountedDisplay* headMountedDisplay_;
    TravikNoHeadMountedDisplay noHeadMountedDisplay_;
    bool sceneResizeConnected_;
    QString lastSplash_;  ///< the text of the last splash dialog asked for
    QString logPrefix_;
};
