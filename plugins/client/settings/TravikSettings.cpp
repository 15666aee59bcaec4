/*
 * Settings page of the client. It keeps the user's choices in configuration files and applies some
 * at once, such as the frame limit and the HTTP proxy. While the panel exists its widgets are the
 * source of the current settings; without it the stored configuration is. InitUi builds the panel
 * once, in the order detect, load, connect, and SaveSettings writes it back and tells listeners
 * through SettingsApplied. The graphics scene may delete the panel, so methods run
 * ForgetDeletedPanel before they trust settingsWidget_ or the widgets in ui_.
 */
#include "TravikSettings.h"

#include "Application.h"
#include "ConfigAPI.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "UiAPI.h"
#include "UiMainWindow.h"

#include <QGraphicsScene>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSize>
#include <QTextStream>
#include <QTimer>

#include <OgreConfigOptionMap.h>
#include <OgreRenderSystem.h>
#include <OgreRoot.h>

#include "TravikNotifications.h"
#include "TravikSceneWidget.h"

// The client's own keys and those of the multi-screen room live in separate files. Rendering keys
// go to neither: they are in the framework's file, see ReadRendering.
const QString TravikSettings::FileClient = QStringLiteral("halvorsoft");
const QString TravikSettings::SectionClient = QStringLiteral("clientplugin");
const QString TravikSettings::FileCave = QStringLiteral("travikcave");
const QString TravikSettings::SectionCave = QStringLiteral("main");

namespace
{
    // PlacePanel works with both numbers: the widest the panel gets, and the strip at the right of
    // the scene that it leaves free.
    const int cPanelMaxWidth = 780;
    const int cRightMargin = 220;

    QString ProxyText(const QNetworkProxy& proxy)
    {
        // Never the user name or password of a proxy.
        return QString("type=%1 host=%2 port=%3 capabilities=%4")
            .arg(int(proxy.type()))
            .arg(proxy.hostName())
            .arg(proxy.port())
            .arg(int(proxy.capabilities()));
    }

    // Maps the entry chosen in the shadow size box to pixels. Index 0 and -1 (nothing selected)
    // both give 256, so a save has a usable size in either case.
    int TextureSizeForIndex(int index)
    {
        switch (index)
        {
        case 1: return 512;
        case 2: return 1024;
        case 3: return 2048;
        default: return 256;
        }
    }

    // Inverse of TextureSizeForIndex for the four offered sizes. Another size, say 4096, gives -1,
    // which tells the caller to leave the selection alone.
    int IndexForTextureSize(int size)
    {
        switch (size)
        {
        case 256: return 0;
        case 512: return 1;
        case 1024: return 2;
        case 2048: return 3;
        default: return -1;
        }
    }

    // Works by the order of the enum: what lies from GraphicsNone to GraphicsLow passes.
    // GraphicsNone itself passes too, which is why CurrentSettings tests for it first.
    bool ValidMode(int mode) { return mode >= ClientSettings::GraphicsNone && mode <= ClientSettings::GraphicsLow; }
}

// A value outside the enum gives an empty string, which DumpSettings prints as "Unknown".
QString ClientSettings::GraphicsModeName(GraphicsMode mode)
{
    switch (mode)
    {
    case GraphicsNone: return "None";
    case GraphicsCustom: return "Custom";
    case GraphicsUltra: return "Ultra";
    case GraphicsHigh: return "High";
    case GraphicsMedium: return "Medium";
    case GraphicsLow: return "Low";
    }
    return QString();
}

// A null framework falls back to the global instance, and that may be null as well, hence the
// checks before each use. No panel exists yet, so everything here works on stored values; the
// steps below bring them into a consistent state and apply the frame limit and proxy.
TravikSettings::TravikSettings(Framework* fw, const ConnectionQuery& isConnectedToServer)
    : QObject(nullptr),
      framework_(fw ? fw : Framework::instance),
      isConnectedToServer_(isConnectedToServer),
      settingsWidget_(nullptr),
      vsyncSupported_(false),
      optionSource_(&TravikSettings::EngineRenderingOptions),
      headMountedDisplay_(nullptr),
      sceneResizeConnected_(false),
      logPrefix_("[TravikSettings]: ")
{
    // Frame-rate target: "--fpslimit" wins over the stored value.
    const int target = ReadClient("fps target", -1).toInt();
    // The default of -1 means that no target is stored and leaves the application's limit alone,
    // while 0 is a valid target. The limit is cut to a whole number for the comparison, so 60.5 in
    // force and 60 stored count as equal.
    Application* app = framework_ ? framework_->App() : nullptr;
    if (app && target >= 0 && target != int(app->TargetFpsLimit()) && !framework_->HasCommandLineParameter("--fpslimit"))
        app->SetTargetFpsLimit(target);

    // The cascaded shadow size had another name before.
    ConfigAPI* config = framework_ ? framework_->Config() : nullptr;
    // Copies the old value only while the new key is missing, so a size saved later under the new
    // name is not overwritten at the next start.
    if (config && !config->HasKey(ConfigAPI::FILE_FRAMEWORK, ConfigAPI::SECTION_RENDERING, "shadow texture size csm") &&
        config->HasKey(ConfigAPI::FILE_FRAMEWORK, ConfigAPI::SECTION_RENDERING, "shadow texture size pssm"))
        WriteRendering("shadow texture size csm", ReadRendering("shadow texture size pssm").toInt());

    // Medium always renders high-quality shadows at 512 without shadow antialiasing.
    if (CurrentGraphicsMode() == ClientSettings::GraphicsMedium)
    {
        // The defaults decide what happens to missing keys. A missing antialias key reads as "0"
        // and is left missing, while a missing quality or size reads as 0, differs from the wanted
        // value and is written.
        if (ReadRendering("shadow texture antialias", "0").toString() != "0")
            WriteRendering("shadow texture antialias", "0");
        if (ReadRendering("shadow quality", 0).toInt() != 2)
            WriteRendering("shadow quality", 2);
        if (ReadRendering("shadow texture size csm", 0).toInt() != 512)
            WriteRendering("shadow texture size csm", 512);
    }

    // The stored proxy takes effect here, without the page having to be opened first.
    ApplyHttpProxy();
}

// Unsaved choices on the page are stored on destruction, without the signal or the restart notice.
TravikSettings::~TravikSettings()
{
    // Must come first: if the scene has already deleted the panel, the save would read dead
    // widgets and the delete below would free it a second time.
    ForgetDeletedPanel();
    SaveSettings(false);
    if (settingsWidget_)
    {
        // removeItem hands ownership from the scene back to the caller, so the delete that follows
        // is the only one.
        if (settingsWidget_->scene())
            settingsWidget_->scene()->removeItem(settingsWidget_);
        delete settingsWidget_;
        settingsWidget_ = nullptr;
    }
}

// Takes effect at the next DetectRenderingOptions; options already read stay as they are. An empty
// function is handled like a missing render system.
void TravikSettings::SetRenderingOptionSource(const RenderingOptionSource& source)
{
    optionSource_ = source;
}

// The default option source, which copies Ogre's option map into plain Qt types. It returns false
// with an empty list when Ogre has no root or no render system is selected yet.
bool TravikSettings::EngineRenderingOptions(TravikRenderingOptions& options)
{
    options.clear();
    Ogre::Root* root = Ogre::Root::getSingletonPtr();
    Ogre::RenderSystem* renderSystem = root ? root->getRenderSystem() : nullptr;
    if (!renderSystem)
        return false;
    for (const auto& entry : renderSystem->getConfigOptions())
    {
        TravikRenderingOption option;
        option.name = QString::fromStdString(entry.first);
        option.currentValue = QString::fromStdString(entry.second.currentValue);
        for (const Ogre::String& value : entry.second.possibleValues)
            option.possibleValues << QString::fromStdString(value);
        options << option;
    }
    return true;
}

// The display is not owned: the destructor leaves it alone, so it has to outlive its use here or
// be replaced by null. LoadSettings asks for the device only when the panel is built, so a display
// set later does not make its frame appear on an existing panel.
void TravikSettings::SetHeadMountedDisplay(ITravikHeadMountedDisplay* display)
{
    headMountedDisplay_ = display;
}

// Gives a usable object even when no display is set, so callers need no null check. The const_cast
// is needed because this method is const while the fallback's switch can be changed.
ITravikHeadMountedDisplay* TravikSettings::HeadMountedDisplay() const
{
    return headMountedDisplay_ ? headMountedDisplay_ : const_cast<TravikNoHeadMountedDisplay*>(&noHeadMountedDisplay_);
}

// Configuration access

QVariant TravikSettings::ReadClient(const QString& key, const QVariant& defaultValue) const
{
    // Without a framework or configuration the caller's default is returned, so the settings still
    // have values to work with.
    return framework_ && framework_->Config() ? framework_->Config()->Read(FileClient, SectionClient, key, defaultValue)
                                            : defaultValue;
}

void TravikSettings::WriteClient(const QString& key, const QVariant& value)
{
    // Without a configuration the value is dropped silently; the next read then returns the
    // default again.
    if (framework_ && framework_->Config())
        framework_->Config()->Write(FileClient, SectionClient, key, value);
}

QVariant TravikSettings::ReadRendering(const QString& key, const QVariant& defaultValue) const
{
    // These keys sit in the framework's own file and section, shared with the renderer, not in the
    // client's file.
    return framework_ && framework_->Config()
               ? framework_->Config()->Read(ConfigAPI::FILE_FRAMEWORK, ConfigAPI::SECTION_RENDERING, key, defaultValue)
               : defaultValue;
}

void TravikSettings::WriteRendering(const QString& key, const QVariant& value)
{
    if (framework_ && framework_->Config())
        framework_->Config()->Write(ConfigAPI::FILE_FRAMEWORK, ConfigAPI::SECTION_RENDERING, key, value);
}

QVariant TravikSettings::ReadCave(const QString& key, const QVariant& defaultValue) const
{
    return framework_ && framework_->Config() ? framework_->Config()->Read(FileCave, SectionCave, key, defaultValue)
                                            : defaultValue;
}

void TravikSettings::WriteCave(const QString& key, const QVariant& value)
{
    if (framework_ && framework_->Config())
        framework_->Config()->Write(FileCave, SectionCave, key, value);
}

// Queries

void TravikSettings::EmitSettings()
{
    // The signal carries a pointer to a local object. Receivers must use it during the emit and
    // copy what they want to keep; a queued connection would get a dangling pointer.
    const ClientSettings settings = CurrentSettings();
    emit SettingsApplied(&settings);
}

// The checked button of an existing panel wins over the stored mode, so an unsaved choice already
// counts. Buttons are asked in a fixed order and the first checked one is returned, which relies
// on the form keeping them exclusive.
ClientSettings::GraphicsMode TravikSettings::CurrentGraphicsMode()
{
    ForgetDeletedPanel();
    if (settingsWidget_)
    {
        if (ui_.buttonGfxUltra->isChecked())
            return ClientSettings::GraphicsUltra;
        if (ui_.buttonGfxHigh->isChecked())
            return ClientSettings::GraphicsHigh;
        if (ui_.buttonGfxMedium->isChecked())
            return ClientSettings::GraphicsMedium;
        if (ui_.buttonGfxLow->isChecked())
            return ClientSettings::GraphicsLow;
        if (ui_.buttonGfxCustom->isChecked())
            return ClientSettings::GraphicsCustom;
        // No button is checked, for example after LoadSettings met a number it does not know: Low,
        // the same default as for stored values.
        return ClientSettings::GraphicsLow;
    }
    const int mode = ReadClient("graphicsmode", ClientSettings::GraphicsLow).toInt();
    // A number that names no mode counts as the default.
    return ValidMode(mode) ? ClientSettings::GraphicsMode(mode) : ClientSettings::GraphicsLow;
}

ClientSettings TravikSettings::CurrentSettings()
{
    // With a panel the result is what the page shows, saved or not. Without one it comes from the
    // configuration, and the defaults used there match those of LoadSettings.
    ForgetDeletedPanel();
    ClientSettings s;
    if (settingsWidget_)
    {
        s.enableSounds = ui_.boxEnableSounds->isChecked();
        s.showHostingNews = ui_.boxShowNews->isChecked();
        s.showHostingStats = ui_.boxShowStats->isChecked();
        s.graphicsMode = CurrentGraphicsMode();
        s.detectRenderingPerformance = ui_.checkBoxDetectRendering->isChecked();
        s.detectNetworkPerformance = ui_.checkBoxDetectNetwork->isChecked();
        s.numProcessesWeb = ui_.spinBoxNumProcessWeb->value();
        s.numProcessesMedia = ui_.spinBoxNumProcessMedia->value();
        s.httpProxyHost = ui_.lineEditProxyHost->text().trimmed();
        s.httpProxyPort = ui_.spinBoxProxyPort->value();
        return s;
    }

    s.enableSounds = ReadClient("enablesounds", true).toBool();
    s.showHostingNews = ReadClient("showhostingnews", true).toBool();
    s.showHostingStats = ReadClient("showhostingstats", true).toBool();
    // A missing key reads as Low and writes nothing. Only a stored GraphicsNone enters the branch
    // below.
    int mode = ReadClient("graphicsmode", ClientSettings::GraphicsLow).toInt();
    if (mode == ClientSettings::GraphicsNone)
    {
        // A stored GraphicsNone is turned into the Low preset for good, so this query can write to
        // the configuration. The values equal those SaveSettings writes for Low.
        mode = ClientSettings::GraphicsLow;
        WriteClient("graphicsmode", mode);
        WriteRendering("antialias", "0");
        WriteRendering("shadow texture antialias", "0");
        WriteRendering("shadow quality", 0);
        WriteRendering("shadow texture size", 512);
        WriteRendering("shadow texture size csm", 512);
    }
    else if (!ValidMode(mode))
        mode = ClientSettings::GraphicsLow;
    s.graphicsMode = ClientSettings::GraphicsMode(mode);
    s.detectRenderingPerformance = ReadClient("detect rendering performance", true).toBool();
    s.detectNetworkPerformance = ReadClient("detect network performance", true).toBool();
    s.numProcessesWeb = ReadClient("numprocessesweb", 5).toInt();
    s.numProcessesMedia = ReadClient("numprocessesmedia", 5).toInt();
    s.httpProxyHost = ReadClient("httpproxyhost", QString()).toString();
    s.httpProxyPort = ReadClient("httpproxyport", 0).toInt();
    return s;
}

// A positive stored distance wins over the mode. Otherwise the mode gives it, with 2000 for Low
// and for Custom; the numbers repeat the presets in SaveSettings and have to be changed together
// with them.
int TravikSettings::ViewDistance()
{
    bool ok = false;
    // Parsing goes through text, so a number stored as an integer or as a string reads the same. A
    // missing key gives empty text, the conversion fails and the mode decides.
    const int stored = ReadClient("viewdistance").toString().trimmed().toInt(&ok);
    if (ok && stored > 0)
        return stored;
    switch (CurrentGraphicsMode())
    {
    case ClientSettings::GraphicsUltra: return 8000;
    case ClientSettings::GraphicsHigh: return 6000;
    case ClientSettings::GraphicsMedium: return 4000;
    default: return 2000;
    }
}

void TravikSettings::DumpSettings(QTextStream& stream)
{
    // These values follow the page while a panel exists, but the rendering lines further down are
    // read from the configuration. With unsaved changes the mode and its details can therefore
    // differ in the dump.
    const ClientSettings s = CurrentSettings();
    auto yesNo = [](bool b) { return b ? QString("true") : QString("false"); };
    auto sizeText = [](int w, int h) { return QString("%1x%2").arg(w).arg(h); };

    stream << "Travik Settings" << "\n" << QString(81, '=') << "\n";
    QWidget* window = framework_ && framework_->Ui() ? framework_->Ui()->MainWindow() : nullptr;
    const QList<QScreen*> screens = QGuiApplication::screens();
    // A window has no handle until its native window is created; until then the primary screen
    // stands in. The screen can still be null, so the sizes below are guarded and indexOf then
    // prints -1.
    QScreen* screen = window && window->windowHandle() ? window->windowHandle()->screen() : QGuiApplication::primaryScreen();
    stream << "Full screen                   : " << yesNo(window && window->isFullScreen()) << "\n";
    stream << "Window size                   : " << (window ? sizeText(window->width(), window->height()) : sizeText(0, 0)) << "\n";
    stream << "Screen count                  : " << screens.size() << "\n";
    stream << "Primary screen                : " << screens.indexOf(QGuiApplication::primaryScreen()) << "\n";
    stream << "Window on screen              : " << screens.indexOf(screen) << "\n";
    stream << "Screen geom. on active screen : "
           << (screen ? sizeText(screen->geometry().width(), screen->geometry().height()) : sizeText(0, 0)) << "\n";
    stream << "Avail. geom. on active screen : "
           << (screen ? sizeText(screen->availableGeometry().width(), screen->availableGeometry().height()) : sizeText(0, 0))
           << "\n";
    stream << "Desktop size                  : " << sizeText(UiMainWindow::DesktopWidth(), UiMainWindow::DesktopHeight()) << "\n";
    stream << "\n";

    const QString modeName = ClientSettings::GraphicsModeName(s.graphicsMode);
    Application* app = framework_ ? framework_->App() : nullptr;
    stream << "Graphics mode                 : " << (modeName.isEmpty() ? QString("Unknown") : modeName) << "\n";
    stream << "Target FPS                    : " << (app ? app->TargetFpsLimit() : 0.0) << "\n";
    stream << "Target FPS when inactive      : " << (app ? app->TargetFpsLimitWhenInactive() : 0.0) << "\n";
    stream << "View distance                 : " << ViewDistance() << "\n";
    stream << "Antialiasing                  : " << ReadRendering("antialias").toString() << "\n";
    stream << "Shadow antialiasing           : " << ReadRendering("shadow texture antialias").toString() << "\n";
    const int quality = ReadRendering("shadow quality", 0).toInt();
    const char* qualityNames[] = {"Off", "Low", "High"};
    // The range check protects the array index: a stored quality of 3, for example, prints
    // "Unknown".
    stream << "Shadow quality                : " << (quality >= 0 && quality <= 2 ? qualityNames[quality] : "Unknown") << "\n";
    // High quality uses the cascaded shadow size and the others the plain one. With the High
    // preset this prints 1024x1024, although the plain size is 2048.
    const int size = ReadRendering(quality == 2 ? "shadow texture size csm" : "shadow texture size", 0).toInt();
    stream << "Shadow texture size           : " << size << "x" << size << "\n";
    stream << "V-sync                        : " << ReadRendering("vsync", "No").toString() << "\n";
    stream << "\n";
    stream << "Sounds enabled                : " << yesNo(s.enableSounds) << "\n";
    stream << "Show news                     : " << yesNo(s.showHostingNews) << "\n";
    stream << "Show stats                    : " << yesNo(s.showHostingStats) << "\n";
    stream << "Detect rendering performance  : " << yesNo(s.detectRenderingPerformance) << "\n";
    stream << "Detect network performance    : " << yesNo(s.detectNetworkPerformance) << "\n";
    stream << "Max web browser processes     : " << s.numProcessesWeb << "\n";
    stream << "Max media player processes    : " << s.numProcessesMedia << "\n";
    if (!s.httpProxyHost.isEmpty())
        stream << "HTTP proxy host               : " << s.httpProxyHost << "\n";
    if (s.httpProxyPort > 0)
        stream << "HTTP proxy port               : " << s.httpProxyPort << "\n";
    stream << "\n";
}

// Saving

void TravikSettings::SaveSettings(bool emitSettingChanged)
{
    // Without a panel there is nothing to save, since the configuration already holds the current
    // values. The steps below share the restart flag: the proxy and graphics steps may set it, and
    // the last step turns it into one notice.
    ForgetDeletedPanel();
    if (!settingsWidget_)
        return;

    // 1. Functionality, web and media.
    WriteClient("enablesounds", ui_.boxEnableSounds->isChecked());
    WriteClient("showhostingnews", ui_.boxShowNews->isChecked());
    WriteClient("showhostingstats", ui_.boxShowStats->isChecked());
    WriteClient("detect rendering performance", ui_.checkBoxDetectRendering->isChecked());
    WriteClient("detect network performance", ui_.checkBoxDetectNetwork->isChecked());
    WriteClient("numprocessesweb", ui_.spinBoxNumProcessWeb->value());
    WriteClient("numprocessesmedia", ui_.spinBoxNumProcessMedia->value());

    // 2. Proxy.
    bool restart = false;
    // The result is not needed: a refused proxy leaves the proxy keys alone, but the remaining
    // settings are still saved.
    StoreProxyFromPage(restart);

    // 3. Graphics. Without a stored mode the client runs in Low (as
    //    CurrentSettings reads it): only another mode is a change.
    //    A first save writes the mode's keys all the same.
    const int stored = ReadClient("graphicsmode", ClientSettings::GraphicsNone).toInt();
    // The stored mode has to be read before it is overwritten below. With nothing stored and Low
    // chosen, the keys are written but no restart is asked for; with nothing stored and High
    // chosen, Low differs from High and the restart flag is set.
    const bool firstSave = stored == ClientSettings::GraphicsNone;
    const int storedMode = firstSave ? int(ClientSettings::GraphicsLow) : stored;
    const ClientSettings::GraphicsMode mode = CurrentGraphicsMode();
    WriteClient("graphicsmode", int(mode));
    // An unchanged preset leaves its rendering keys untouched. Custom enters each time, because
    // its single values can change while the mode stays the same.
    if (firstSave || storedMode != mode || mode == ClientSettings::GraphicsCustom)
    {
        if (storedMode != mode)
            restart = true;
        if (mode == ClientSettings::GraphicsCustom)
        {
            // The old values must be read before the writes below, or the comparison that decides
            // about a restart would find no difference.
            const QString oldVsync = ReadRendering("vsync", vsyncOffValue_).toString();
            const QString oldAntialias = ReadRendering("antialias", "0").toString();
            const QString oldShadowAntialias = ReadRendering("shadow texture antialias", "0").toString();
            const int oldQuality = ReadRendering("shadow quality", 0).toInt();
            const int oldSize = ReadRendering("shadow texture size", 512).toInt();
            const int oldSizeCsm = ReadRendering("shadow texture size csm", 512).toInt();

            // Both strings are in the render system's own spelling, as DetectRenderingOptions
            // found it, because the stored value is meant for that render system.
            const QString vsync = ui_.boxShowVsync->isChecked() ? vsyncOnValue_ : vsyncOffValue_;
            // Without antialiasing values from the render system the choices are
            // empty; that means off.
            QString antialias = ui_.comboBoxFSAA->currentText();
            if (antialias.isEmpty())
                antialias = "0";
            QString shadowAntialias = ui_.comboBoxShadowFSAA->currentText();
            if (shadowAntialias.isEmpty())
                shadowAntialias = "0";
            // The index of the box is the stored quality: 0 off, 1 low, 2 high. No selection gives
            // -1, which qMax turns into off.
            const int quality = qMax(0, ui_.comboBoxShadowQuality->currentIndex());
            // The page offers one size, and it is written to both size keys. Stored sizes of 2048
            // and 1024 with 1024 chosen become 1024 and 1024, and since the plain size changed,
            // that asks for a restart.
            const int size = TextureSizeForIndex(ui_.comboBoxShadowTextureSize->currentIndex());

            WriteRendering("vsync", vsync);
            WriteRendering("antialias", antialias);
            WriteRendering("shadow texture antialias", shadowAntialias);
            WriteRendering("shadow quality", quality);
            WriteRendering("shadow texture size", size);
            WriteRendering("shadow texture size csm", size);
            WriteClient("viewdistance", ui_.spinBoxViewDistance->value());

            // The view distance is not compared here, so changing it alone does not ask for a
            // restart.
            if (oldVsync != vsync || oldAntialias != antialias || oldShadowAntialias != shadowAntialias ||
                oldQuality != quality || oldSize != size || oldSizeCsm != size)
                restart = true;
        }
        else
        {
            // These starting values are the Low preset; the cases override only what differs.
            // Medium, for instance, keeps shadow antialiasing at "0" and both sizes at 512, the
            // values the constructor enforces for that mode.
            QString antialias = "0", shadowAntialias = "0";
            int quality = 0, size = 512, sizeCsm = 512, viewDistance = 2000;
            switch (mode)
            {
            case ClientSettings::GraphicsUltra:
                // The number is an upper limit. Where the render system offers no level 8, the
                // next lower halved level it does offer is taken, down to "0".
                antialias = GetHighestSupportedFSAA(8, false);
                shadowAntialias = GetHighestSupportedFSAA(8, false);
                quality = 2; size = 2048; sizeCsm = 2048; viewDistance = 8000;
                break;
            case ClientSettings::GraphicsHigh:
                antialias = GetHighestSupportedFSAA(4, false);
                shadowAntialias = GetHighestSupportedFSAA(4, false);
                quality = 2; size = 2048; sizeCsm = 1024; viewDistance = 6000;
                break;
            case ClientSettings::GraphicsMedium:
                antialias = GetHighestSupportedFSAA(2, false);
                quality = 2; viewDistance = 4000;
                break;
            default:
                break;
            }
            // Presets turn v-sync off and replace a view distance set earlier under Custom.
            WriteRendering("vsync", vsyncOffValue_);
            WriteRendering("antialias", antialias);
            WriteRendering("shadow texture antialias", shadowAntialias);
            WriteRendering("shadow quality", quality);
            WriteRendering("shadow texture size", size);
            WriteRendering("shadow texture size csm", sizeCsm);
            WriteClient("viewdistance", viewDistance);
        }
    }

    // 4. Head-mounted display.
    WriteClient("oculusEnabled", ui_.oculusEnabled->isChecked());

    // 5. Frame rate: the presets fix it at 60. A "--fpslimit" of the command
    //    line stays in force for this run; the target is stored all the same.
    const int fps = qMax(0, mode == ClientSettings::GraphicsCustom ? ui_.spinBoxTargetFPS->value() : 60);
    // The lower bound of 0 matters, because the constructor takes a negative number for "nothing
    // stored".
    WriteClient("fps target", fps);
    Application* app = framework_ ? framework_->App() : nullptr;
    if (app && fps != int(app->TargetFpsLimit()) && !framework_->HasCommandLineParameter("--fpslimit"))
        app->SetTargetFpsLimit(fps);

    // 6. The multi-screen room; its output reads these keys when a world
    //    connection starts, so they are not changed while one exists.
    if (!IsConnectedToServer())
    {
        // When none of the three monitor buttons is checked, the stored number of views stays as
        // it was.
        WriteCave("enabled", ui_.caveEnabled->isChecked());
        if (ui_.twoMonitors->isChecked())
            WriteCave("views", 2);
        else if (ui_.threeMonitors->isChecked())
            WriteCave("views", 3);
        else if (ui_.fourMonitors->isChecked())
            WriteCave("views", 4);
        // Both sizes are stored as QSize values, and LoadSettings accepts no other type when it
        // reads them back.
        WriteCave("desktop size", QSize(ui_.fullResolutionWidth->value(), ui_.fullResolutionHeight->value()));
        WriteCave("viewport size", QSize(ui_.viewResolutionWidth->value(), ui_.viewResolutionHeight->value()));
        WriteCave("horizontal fov", ui_.fovValue->value());
    }

    // 7. Listeners and the restart notice.
    if (emitSettingChanged)
    {
        // Emitted after the writes above, so a listener that reads the configuration itself finds
        // the new values. As in EmitSettings, the pointer is valid only during the emit.
        const ClientSettings settings = CurrentSettings();
        emit SettingsApplied(&settings);
        if (restart)
            ShowSplash("You need to restart Travik for all the settings to be applied", ":/images/icon-settings2.png");
    }
}

// Goes one step down, Ultra to High, High to Medium or Medium to Low, and saves. In other modes,
// Low and Custom among them, nothing is saved.
void TravikSettings::DowngradeGraphicsMode()
{
    // Saving reads the widgets, so a panel is needed even if the user has not opened the page. A
    // newly built one stays hidden.
    InitUi();
    switch (CurrentGraphicsMode())
    {
    case ClientSettings::GraphicsMedium: ui_.buttonGfxLow->setChecked(true); break;
    case ClientSettings::GraphicsHigh: ui_.buttonGfxMedium->setChecked(true); break;
    case ClientSettings::GraphicsUltra: ui_.buttonGfxHigh->setChecked(true); break;
    default: return;
    }
    SaveSettings(true);
}

// Rendering options

void TravikSettings::DetectRenderingOptions()
{
    // Starting from empty lists keeps a repeated call from adding entries twice. If no options can
    // be read, antialiasing stays empty and v-sync unsupported, and the presets then fall back to
    // "0".
    fsaaOptions_.clear();
    vsyncSupported_ = false;
    if (settingsWidget_)
    {
        ui_.comboBoxFSAA->clear();
        ui_.comboBoxShadowFSAA->clear();
    }

    TravikRenderingOptions options;
    if (!optionSource_ || !optionSource_(options))
    {
        LogError(logPrefix_ + "No render system found, cannot detect options!");
        return;
    }

    for (const TravikRenderingOption& option : options)
    {
        LogDebug(logPrefix_ + "Render system configure option \"" + option.name + "\"");
        LogDebug(logPrefix_ + "  Current value: " + option.currentValue);
        for (const QString& value : option.possibleValues)
            LogDebug(logPrefix_ + "  - " + value);

        // "FSAA" and "VSync" are the option names looked for; other options are only logged.
        if (option.name == "FSAA")
            fsaaOptions_ << option.possibleValues;
        else if (option.name == "VSync")
        {
            for (const QString& value : option.possibleValues)
            {
                // Lower case is used for the comparison only. The original spelling is kept, since
                // SaveSettings writes it to the configuration. V-sync counts as supported once a
                // value for "on" is offered; "off" alone is not enough.
                const QString v = value.toLower().trimmed();
                if (v == "yes" || v == "1" || v == "true")
                {
                    vsyncSupported_ = true;
                    vsyncOnValue_ = value;
                }
                else if (v == "no" || v == "0" || v == "false")
                    vsyncOffValue_ = value;
            }
        }
    }

    // Up to here the method works without a panel; only filling the boxes needs one.
    if (!settingsWidget_)
        return;
    if (!fsaaOptions_.isEmpty())
    {
        ui_.comboBoxFSAA->addItems(fsaaOptions_);
        for (const QString& value : fsaaOptions_)
        {
            bool ok = false;
            // Shadow antialiasing takes plain levels only: "4" is added to its box, while "4
            // [Quality]" is not a number and is left out.
            const int level = value.toInt(&ok);
            if (ok && level >= 0 && !value.contains(' '))
                ui_.comboBoxShadowFSAA->addItem(value);
        }
    }
    // Disabling the box is not enough: SaveSettings looks at the check mark alone, so a disabled
    // but checked box would be saved as on.
    if (!vsyncSupported_)
        ui_.boxShowVsync->setChecked(false);
    ui_.boxShowVsync->setEnabled(vsyncSupported_);
}

// Halves the level until the render system offers it. With a limit of 8 and the choices "0", "2"
// and "4", it rejects 8 and returns "4"; with only "0" it tries 8, 4 and 2 and returns "0".
// DetectRenderingOptions has to run first, since an empty list gives "0" at once.
QString TravikSettings::GetHighestSupportedFSAA(int maxLevel, bool includeQuality)
{
    if (fsaaOptions_.isEmpty())
        return "0";
    int level = maxLevel;
    for (;;)
    {
        const QString text = QString::number(level);
        if (fsaaOptions_.contains(text))
        {
            QString result = text;
            // The quality variant is taken only when it is offered for the level just found; a
            // lower level is not searched for its sake.
            if (includeQuality && fsaaOptions_.contains(result + " [Quality]"))
                result += " [Quality]";
            return result;
        }
        // Below 3 there is no lower level left to try, and this is what ends the loop.
        if (level < 3)
            return "0";
        level /= 2;
    }
}

// Shows the custom frame and fills it from the stored configuration, or hides it for a preset.
// Changes made in the frame but not saved are replaced by the stored values when the user leaves
// Custom and returns.
void TravikSettings::OnCustomGfxSettingsToggled()
{
    if (!settingsWidget_)
        return;
    if (!ui_.buttonGfxCustom->isChecked())
    {
        ui_.frameCustom->hide();
        return;
    }
    ui_.frameCustom->show();

    const QString vsync = ReadRendering("vsync", vsyncOffValue_).toString();
    const QString antialias = ReadRendering("antialias", "0").toString();
    const QString shadowAntialias = ReadRendering("shadow texture antialias", "0").toString();
    const int quality = ReadRendering("shadow quality", 0).toInt();
    const int size = ReadRendering("shadow texture size", 512).toInt();
    const int sizeCsm = ReadRendering("shadow texture size csm", 512).toInt();

    ui_.boxShowVsync->setChecked(vsyncSupported_ && vsync == vsyncOnValue_);
    ui_.boxShowVsync->setEnabled(vsyncSupported_);

    // A stored level the render system does not offer is not found, and the box keeps its current
    // selection.
    const int fsaaIndex = ui_.comboBoxFSAA->findText(antialias, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (fsaaIndex >= 0)
        ui_.comboBoxFSAA->setCurrentIndex(fsaaIndex);
    const int shadowFsaaIndex = ui_.comboBoxShadowFSAA->findText(shadowAntialias, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (shadowFsaaIndex >= 0)
        ui_.comboBoxShadowFSAA->setCurrentIndex(shadowFsaaIndex);

    // -1 means "leave the size box alone": with shadows off, or for a size that is not offered.
    int sizeIndex = -1;
    if (quality == 2)
    {
        if (ui_.comboBoxShadowQuality->count() > 2)
            ui_.comboBoxShadowQuality->setCurrentIndex(2);
        // High quality shows the cascaded size and low quality the plain one. Coming from the High
        // preset, 1024 gives index 2, and a save under Custom then writes 1024 to both keys.
        sizeIndex = IndexForTextureSize(sizeCsm);
    }
    else if (quality == 1)
    {
        ui_.comboBoxShadowQuality->setCurrentIndex(1);
        sizeIndex = IndexForTextureSize(size);
    }
    else if (quality == 0)
        ui_.comboBoxShadowQuality->setCurrentIndex(0);
    if (sizeIndex >= 0)
        ui_.comboBoxShadowTextureSize->setCurrentIndex(sizeIndex);
    ui_.comboBoxShadowTextureSize->setEnabled(quality > 0);

    // This is the limit in force, not the stored target, so a value given with "--fpslimit" shows
    // up here.
    ui_.spinBoxTargetFPS->setValue(framework_ && framework_->App() ? int(framework_->App()->TargetFpsLimit()) : 60);
    ui_.spinBoxViewDistance->setValue(ViewDistance());
}

void TravikSettings::OnShadowQualitySelected(int index)
{
    // Index 0 means shadows off, where a texture size has no use.
    if (settingsWidget_)
        ui_.comboBoxShadowTextureSize->setEnabled(index > 0);
}

// HTTP proxy

QString TravikSettings::ManualProxyProblem(const QString& host, int port)
{
    // An empty result means that host and port can be used; otherwise the first problem found is
    // returned. The texts are fragments without a full stop, because StoreProxyFromPage puts them
    // into a sentence of its own.
    if (host.isEmpty())
        return "no host given";
    if (port < 1 || port > 65535)
        return "the port must be between 1 and 65535";
    for (const QChar c : host)
        if (c.isSpace() || c == '@' || c == '/' || c == '?' || c == '#')
            return "the host must be a plain host name or address";
    return QString();
}

void TravikSettings::SetApplicationProxy(const QNetworkProxy& proxy)
{
    // This acts on the whole process: Qt network classes without a proxy of their own use it, not
    // just the code of this page.
    QNetworkProxy::setApplicationProxy(proxy);
}

// Reads only the stored keys, so callers must write them first. Type 2 is the manual proxy, 1 the
// system's, anything else switches the proxy off. The result is true only if a proxy was set.
bool TravikSettings::ApplyHttpProxy()
{
    const int type = ReadClient("httpproxytype", 0).toInt();
    if (type == 2)
    {
        const QString host = ReadClient("httpproxyhost", QString()).toString().trimmed();
        const int port = ReadClient("httpproxyport", 0).toInt();
        // Invalid stored values leave the proxy in force unchanged; they do not switch it off.
        if (!ManualProxyProblem(host, port).isEmpty())
        {
            // A host with user information is not printed: it may hold a password.
            const QString shownHost = host.contains('@') ? QString("<hidden>") : host;
            LogError(logPrefix_ + QString("Manually defined proxy settings invalid: host=%1 port=%2").arg(shownHost).arg(port));
            return false;
        }
        // The cast loses nothing, since ManualProxyProblem has limited the port to 65535.
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, host, quint16(port));
        LogInfo(logPrefix_ + "Enabling system wide HTTP proxy: " + ProxyText(proxy));
        SetApplicationProxy(proxy);
        return true;
    }
    if (type == 1)
    {
        // The first HTTP proxy in the system's list is used and other kinds are skipped. If there
        // is none, the proxy in force stays as it is.
        const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery());
        for (const QNetworkProxy& proxy : proxies)
        {
            if (proxy.type() != QNetworkProxy::HttpProxy)
                continue;
            LogInfo(logPrefix_ + "Enabling system wide HTTP proxy from OS: " + ProxyText(proxy));
            SetApplicationProxy(proxy);
            return true;
        }
        return false;
    }
    // Disabled (or an unknown type): no proxy from now on.
    const QNetworkProxy current = QNetworkProxy::applicationProxy();
    // The condition is for the log line only; the proxy is cleared in either case.
    if (current.type() != QNetworkProxy::NoProxy && current.type() != QNetworkProxy::DefaultProxy)
        LogInfo(logPrefix_ + "Disabling system wide HTTP proxy");
    SetApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    return false;
}

// Checks, stores and applies the proxy shown on the page. The index of the selection box is the
// stored type. restart is only ever set to true here, so the caller can collect it over several
// steps.
bool TravikSettings::StoreProxyFromPage(bool& restart)
{
    const int type = ui_.comboBoxProxySelection->currentIndex();
    const QString host = ui_.lineEditProxyHost->text().trimmed();
    const int port = ui_.spinBoxProxyPort->value();
    if (type == 2)
    {
        // Only a manual proxy is checked; for the other types the fields are stored as they are.
        const QString problem = ManualProxyProblem(host, port);
        if (!problem.isEmpty())
        {
            // Refused: the stored proxy and the one in force stay; the page
            // keeps what was typed.
            const QString message = "HTTP proxy settings were not changed: " + problem + ".";
            LogError(logPrefix_ + message);
            ui_.labelProxyError->setText(message);
            ui_.labelProxyError->show();
            ShowSplash(message, ":/images/icon-exit.png");
            return false;
        }
    }
    ui_.labelProxyError->clear();
    ui_.labelProxyError->hide();

    // The old values have to be read before the writes below to tell whether host or port changed.
    const QString storedHost = ReadClient("httpproxyhost", QString()).toString().trimmed();
    const int storedPort = ReadClient("httpproxyport", 0).toInt();
    if (storedHost != host || storedPort != port)
        restart = true;
    WriteClient("httpproxytype", type);
    WriteClient("httpproxyhost", host);
    WriteClient("httpproxyport", port);
    // Comes after the three writes because ApplyHttpProxy takes its values from the configuration.
    ApplyHttpProxy();
    return true;
}

// Adapts the proxy fields to the chosen type. InitUi also calls it once by hand, so that a newly
// built page matches its stored type.
void TravikSettings::OnProxyTypeChanged(int currentIndex)
{
    if (!settingsWidget_)
        return;
    if (currentIndex == 2)
    {
        ui_.lineEditProxyHost->show();
        ui_.labelProxyPortDelimiter->show();
        ui_.spinBoxProxyPort->show();
    }
    else if (currentIndex == 0)
    {
        // Clearing the fields means that the next save stores an empty host and port 0.
        ui_.lineEditProxyHost->clear();
        ui_.spinBoxProxyPort->setValue(0);
        ui_.lineEditProxyHost->hide();
        ui_.labelProxyPortDelimiter->hide();
        ui_.spinBoxProxyPort->hide();
    }
    else if (currentIndex == 1)
    {
        LogInfo(logPrefix_ + "Asking system for HTTP proxys... please wait");
        // Choosing the system's proxy takes effect immediately, before anything is saved. Each
        // HTTP proxy found is logged, but only the first is applied and copied into the fields.
        const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery());
        bool applied = false;
        for (const QNetworkProxy& proxy : proxies)
        {
            if (proxy.type() != QNetworkProxy::HttpProxy)
                continue;
            LogInfo(logPrefix_ + "  >> HTTP proxy found: " + ProxyText(proxy));
            if (applied)
                continue;
            applied = true;
            LogInfo(logPrefix_ + "     >> Enabling as application wide proxy");
            SetApplicationProxy(proxy);
            ui_.lineEditProxyHost->setText(proxy.hostName());
            ui_.spinBoxProxyPort->setValue(proxy.port());
            ui_.lineEditProxyHost->show();
            ui_.labelProxyPortDelimiter->show();
            ui_.spinBoxProxyPort->show();
        }
        if (!applied)
        {
            // The change signal is connected by now, so this call re-enters the method with index
            // 0, which clears and hides the fields before the message appears.
            ui_.comboBoxProxySelection->setCurrentIndex(0);
            ShowSplash("Could not determine HTTP proxy settings from system", ":/images/icon-exit.png");
            ui_.lineEditProxyHost->hide();
            ui_.labelProxyPortDelimiter->hide();
            ui_.spinBoxProxyPort->hide();
        }
    }
}

// The page

void TravikSettings::ForgetDeletedPanel()
{
    // The scene deletes its items when it is destroyed, and panelGuard_ becomes null when the
    // panel goes. Clearing the raw pointer makes the checks of settingsWidget_ reliable, and with
    // them the use of the widgets in ui_, which went with the panel.
    if (settingsWidget_ && !panelGuard_)
        settingsWidget_ = nullptr;
}

// Builds the hidden panel once; later calls return early and keep what is on the page. If the
// scene has deleted the panel, a new one is built from the stored values.
void TravikSettings::InitUi()
{
    ForgetDeletedPanel();
    if (settingsWidget_)
        return;

    settingsWidget_ = new TravikSceneWidget(framework_, true);
    panelGuard_ = settingsWidget_;
    ui_.setupUi(settingsWidget_->widget());
    ui_.frameCustom->hide();
    ui_.labelProxyError->hide();

    UiAPI* uiApi = framework_ ? framework_->Ui() : nullptr;
    // The scene takes ownership of the panel here. Without a scene it belongs to this object, and
    // the destructor deletes it in both cases.
    if (uiApi && uiApi->GraphicsScene())
        uiApi->GraphicsScene()->addItem(settingsWidget_);

    // Must run before LoadSettings, which selects antialiasing levels by their text and compares
    // the stored v-sync value with the detected one. With empty boxes the stored choices would not
    // be found.
    DetectRenderingOptions();
    LoadSettings();

    // The signals are connected only after loading, so that filling the page does not trigger
    // them; otherwise a stored "oculusEnabled" would already switch the display while the page is
    // built. The close button is queued, so Close runs after the button has finished handling its
    // click.
    connect(ui_.buttonClose, SIGNAL(clicked()), this, SLOT(Close()), Qt::QueuedConnection);
    connect(ui_.boxShowNews, SIGNAL(clicked()), this, SLOT(EmitSettings()));
    connect(ui_.boxShowStats, SIGNAL(clicked()), this, SLOT(EmitSettings()));
    connect(ui_.buttonGfxCustom, SIGNAL(toggled(bool)), this, SLOT(OnCustomGfxSettingsToggled()));
    connect(ui_.comboBoxShadowQuality, SIGNAL(currentIndexChanged(int)), this, SLOT(OnShadowQualitySelected(int)));
    connect(ui_.caveEnabled, SIGNAL(toggled(bool)), this, SLOT(OnCaveEnabledToggled(bool)));
    connect(ui_.oculusEnabled, SIGNAL(toggled(bool)), this, SLOT(OnOculusEnabledToggled(bool)));
    connect(ui_.comboBoxProxySelection, SIGNAL(currentIndexChanged(int)), this, SLOT(OnProxyTypeChanged(int)));

    settingsWidget_->hide();
    // No signal reported the loaded type, so the fields are set up by hand. With type 1 this asks
    // the system and applies its proxy right away.
    OnProxyTypeChanged(ui_.comboBoxProxySelection->currentIndex());
}

void TravikSettings::LoadSettings()
{
    if (!settingsWidget_)
        return;

    ui_.boxEnableSounds->setChecked(ReadClient("enablesounds", true).toBool());
    ui_.boxShowNews->setChecked(ReadClient("showhostingnews", true).toBool());
    ui_.boxShowStats->setChecked(ReadClient("showhostingstats", true).toBool());

    // GraphicsNone or an unknown number leaves the buttons as the form set them.
    switch (ReadClient("graphicsmode", ClientSettings::GraphicsLow).toInt())
    {
    case ClientSettings::GraphicsCustom:
        ui_.buttonGfxCustom->setChecked(true);
        // Called directly, because the button's signal is not connected yet while the page is
        // being built.
        OnCustomGfxSettingsToggled();
        break;
    case ClientSettings::GraphicsUltra: ui_.buttonGfxUltra->setChecked(true); break;
    case ClientSettings::GraphicsHigh: ui_.buttonGfxHigh->setChecked(true); break;
    case ClientSettings::GraphicsMedium: ui_.buttonGfxMedium->setChecked(true); break;
    case ClientSettings::GraphicsLow: ui_.buttonGfxLow->setChecked(true); break;
    default: break;
    }

    ui_.checkBoxDetectRendering->setChecked(ReadClient("detect rendering performance", true).toBool());
    ui_.checkBoxDetectNetwork->setChecked(ReadClient("detect network performance", true).toBool());
    ui_.spinBoxNumProcessWeb->setValue(ReadClient("numprocessesweb", 5).toInt());
    ui_.spinBoxNumProcessMedia->setValue(ReadClient("numprocessesmedia", 5).toInt());

    const int proxyType = ReadClient("httpproxytype", 0).toInt();
    // A stored type outside 0 to 2 is shown as 0, the same choice ApplyHttpProxy makes for it.
    ui_.comboBoxProxySelection->setCurrentIndex(proxyType >= 0 && proxyType <= 2 ? proxyType : 0);
    ui_.lineEditProxyHost->setText(ReadClient("httpproxyhost", QString()).toString());
    const int proxyPort = ReadClient("httpproxyport", 0).toInt();
    if (proxyPort < 0 || proxyPort > 65535)
    {
        // The field cannot show it; rather than a clamped port that would be
        // saved silently, an empty one that saving refuses until corrected.
        ui_.spinBoxProxyPort->setValue(0);
        ui_.labelProxyError->setText(QString("The stored HTTP proxy port %1 is not between 1 and 65535.").arg(proxyPort));
        ui_.labelProxyError->show();
    }
    else
        ui_.spinBoxProxyPort->setValue(proxyPort);

    const bool oculus = ReadClient("oculusEnabled", false).toBool();
    ui_.oculusEnabled->setChecked(oculus);
    ui_.oculusEnabled->setText(oculus ? "Enabled" : "Disabled");
    // Only the frame is hidden without a device. The check mark still holds the stored value, so a
    // save writes it back unchanged.
    ui_.frameOculus->setVisible(HeadMountedDisplay()->HasDevice());

    const bool cave = ReadCave("enabled", false).toBool();
    ui_.caveEnabled->setChecked(cave);
    ui_.caveEnabled->setText(cave ? "Enabled" : "Disabled");
    ui_.frameCave->setVisible(cave);

    // 0 stands for "not stored" and becomes 2. For another unsupported number the button the form
    // has checked decides, so views ends up as 2, 3 or 4 and can be used as a divisor below.
    int views = ReadCave("views", 0).toInt();
    if (views == 0)
        views = 2;
    if (views == 2)
        ui_.twoMonitors->setChecked(true);
    else if (views == 3)
        ui_.threeMonitors->setChecked(true);
    else if (views == 4)
        ui_.fourMonitors->setChecked(true);
    else
        views = ui_.fourMonitors->isChecked() ? 4 : ui_.threeMonitors->isChecked() ? 3 : 2;

    ConfigAPI* config = framework_ ? framework_->Config() : nullptr;
    // A value of another type, such as text, is ignored. The same goes for a size without a
    // positive width and height, and the desktop's size is used instead.
    const QVariant storedDesktop = config ? config->Get(FileCave, SectionCave, "desktop size") : QVariant();
    QSize desktop = storedDesktop.userType() == QMetaType::QSize ? storedDesktop.toSize() : QSize();
    if (!desktop.isValid() || desktop.isEmpty())
        desktop = UiMainWindow::DesktopSize();
    ui_.fullResolutionWidth->setValue(desktop.width());
    ui_.fullResolutionHeight->setValue(desktop.height());

    const QVariant storedViewport = config ? config->Get(FileCave, SectionCave, "viewport size") : QVariant();
    QSize viewport = storedViewport.userType() == QMetaType::QSize ? storedViewport.toSize() : QSize();
    // By default the views share the desktop's width side by side: 5760x1080 with 3 views gives
    // 1920x1080 for each.
    if (!viewport.isValid() || viewport.isEmpty())
        viewport = QSize(desktop.width() / views, desktop.height());
    ui_.viewResolutionWidth->setValue(viewport.width());
    ui_.viewResolutionHeight->setValue(viewport.height());

    double fov = ReadCave("horizontal fov", 0.0).toDouble();
    // 0 means that no angle is stored; 45 is the default.
    if (fov == 0.0)
        fov = 45.0;
    ui_.fovValue->setValue(fov);
}

void TravikSettings::Open()
{
    // Settings are closed to editing during a world connection; SaveSettings likewise skips the
    // multi-screen keys then.
    if (IsConnectedToServer())
    {
        ShowSplash("Cannot edit settings while connected to a online world, disconnect first.", ":/images/icon-exit.png");
        return;
    }
    InitUi();
    // The panel follows 300 ms after the request to hide the centre content. It may be deleted in
    // that time, so DelayedShow checks for it again.
    emit HideCenterContentRequest();
    QTimer::singleShot(300, this, SLOT(DelayedShow()));
}

QRectF TravikSettings::UiSceneRect() const
{
    UiAPI* uiApi = framework_ ? framework_->Ui() : nullptr;
    // Without a scene the rectangle is empty, and PlacePanel then gives the panel a width of 0.
    return uiApi && uiApi->GraphicsScene() ? uiApi->GraphicsScene()->sceneRect() : QRectF();
}

bool TravikSettings::PanelVisible() const
{
    // Asks the guard instead of the raw pointer, so it gives the right answer even before
    // ForgetDeletedPanel has run.
    return panelGuard_ && panelGuard_->isVisible();
}

void TravikSettings::HidePanel()
{
    if (settingsWidget_)
        settingsWidget_->Hide(TravikAnimations::NoAnimation, QRectF());
}

void TravikSettings::PlacePanel(const QRectF& sceneRect, bool moveNow)
{
    // Centred in the scene's width less the strip kept free at the right; as
    // wide as fits, at most the form's width.
    const int width = qBound(0, int(sceneRect.width()) - cRightMargin, cPanelMaxWidth);
    // Needs an existing panel; both callers check for one first. The height follows the scene in
    // full.
    settingsWidget_->widget()->setFixedHeight(int(sceneRect.height()));
    settingsWidget_->widget()->setFixedWidth(width);
    // In a scene 1920 wide, 1700 are free, so the panel is 780 wide and starts at 850 - 390 = 460.
    // At 900 only 680 are free: the panel takes them all and starts at 0.
    const qreal x = qMax<qreal>(0.0, (sceneRect.width() - cRightMargin) * 0.5 - width * 0.5);
    // A resize moves the visible panel at once, while opening the page animates it into place.
    if (moveNow)
        settingsWidget_->setPos(x, 0);
    else
        settingsWidget_->Animate(QSizeF(width, sceneRect.height()), QPointF(x, 0), -1, sceneRect,
                                TravikAnimations::AnimateUp);
}

void TravikSettings::DelayedShow()
{
    ForgetDeletedPanel();
    if (!settingsWidget_)
        return;
    settingsWidget_->hide();
    PlacePanel(UiSceneRect(), false);
}

void TravikSettings::OnSceneResized(QRectF rect)
{
    // A hidden panel needs no update, because DelayedShow places it by the scene's size at that
    // time.
    if (!PanelVisible())
        return;
    PlacePanel(rect, true);
}

void TravikSettings::Close(bool saveChanges, bool restoreMainView)
{
    ForgetDeletedPanel();
    if (!settingsWidget_)
        return;
    // Saving comes before hiding and before the main view is asked to return, so listeners have
    // the new settings by then.
    if (saveChanges)
        SaveSettings(true);
    HidePanel();
    if (restoreMainView)
        emit ShowCenterContentRequest();
}

bool TravikSettings::IsVisible()
{
    return PanelVisible();
}

void TravikSettings::ToggleSettingsWidget()
{
    if (IsConnectedToServer())
    {
        ShowSplash("Cannot edit settings while connected to a online world, disconnect first.", ":/images/icon-exit.png");
        return;
    }
    InitUi();
    // Closing this way saves the page and brings the main view back.
    if (!PanelVisible())
        Open();
    else
        Close(true, true);
}

// This and the next three methods only check a button on an existing panel. The choice is stored
// and applied with the next save, and without a panel the call does nothing.
void TravikSettings::SelectUltra()
{
    if (settingsWidget_)
        ui_.buttonGfxUltra->setChecked(true);
}

void TravikSettings::SelectHigh()
{
    if (settingsWidget_)
        ui_.buttonGfxHigh->setChecked(true);
}

void TravikSettings::SelectMedium()
{
    if (settingsWidget_)
        ui_.buttonGfxMedium->setChecked(true);
}

void TravikSettings::SelectLow()
{
    if (settingsWidget_)
        ui_.buttonGfxLow->setChecked(true);
}

void TravikSettings::OnCaveEnabledToggled(bool enabled)
{
    if (!settingsWidget_)
        return;
    // Changes the page only; the room's keys are written by SaveSettings.
    ui_.caveEnabled->setText(enabled ? "Enabled" : "Disabled");
    ui_.frameCave->setVisible(enabled);
}

void TravikSettings::OnOculusEnabledToggled(bool enabled)
{
    if (!settingsWidget_)
        return;
    ui_.oculusEnabled->setText(enabled ? "Enabled" : "Disabled");
    // The display switches at once, while the stored value changes only with the next save.
    HeadMountedDisplay()->SetEnabled(enabled);
}

bool TravikSettings::IsConnectedToServer() const
{
    // Without a query function the client counts as not connected, so the page can be opened.
    return isConnectedToServer_ && isConnectedToServer_();
}

void TravikSettings::SetNotifications(TravikNotifications* notifications)
{
    // Null is allowed: ShowSplash then writes its messages to the log.
    notifications_ = notifications;
}

void TravikSettings::ShowSplash(const QString& text, const QString& image)
{
    // The text is remembered whether or not a dialog can be shown, and before PlainText converts
    // it for display.
    lastSplash_ = text;
    if (notifications_)
        notifications_->ShowSplashDialog(TravikNotifications::PlainText(text), image, QMessageBox::Ok, QMessageBox::NoButton,
                                         nullptr);
    else
        LogInfo(logPrefix_ + text);
}
