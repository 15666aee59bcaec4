// The host framework: owns the services and the modules and runs the frame loop.
#pragma once

#include "CoreTypes.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class IModule;
class Application;
class ConfigAPI;
class ConsoleAPI;
class FrameAPI;
class Profiler;
class SceneAPI;
class AssetAPI;
class UiAPI;
class InputAPI;
class AudioAPI;
class QScriptEngine;
class QCoreApplication;
namespace OgreRenderer { class Renderer; }

/// One per process. Construct it with the process's command line; Go() runs
/// the frame loop until Exit(). Modules are driven in registration order for
/// Load, Initialize and Update, and in reverse order for Uninitialize, Unload
/// and deletion.
class Framework : public QObject
{
    Q_OBJECT
public:
    /// Creates the Qt application object when none exists (a QApplication
    /// unless the process is headless). argv must outlive the framework.
    /// defaultOptions (e.g. the start-up configuration's options) count as
    /// given on the command line unless the command line has them itself.
    Framework(int argc, char** argv, const QStringList& defaultOptions = QStringList());
    ~Framework() override;

    /// Set by the constructor and by every plug-in entry.
    static Framework* instance;

    // Modules
    /// Takes ownership. A module registered after start-up is loaded and
    /// initialized at once.
    void RegisterModule(IModule* module);
    const QList<IModule*>& Modules() const { return modules_; }
    /// First module of the class (through its meta-object), or null.
    template <typename T> T* GetModule() const
    {
        for (IModule* m : modules_)
            if (T* t = qobject_cast<T*>(m))
                return t;
        return nullptr;
    }
    IModule* ModuleByName(const QString& name) const;

    // Plug-ins
    /// Loads one plug-in library and calls its DariziPluginMain. A bare name
    /// is looked up in the plug-ins folder as lib<name>.so. Failures are
    /// logged naming the plug-in; returns false then.
    bool LoadPlugin(const QString& nameOrPath);
    /// Reads the start-up configuration (JSON): {"plugins": [...], "options": [...]}.
    /// On any problem logs one error naming the file and returns false.
    bool LoadStartupConfig(const QString& fileName);
    /// Reads a start-up configuration without acting on it. A relative name
    /// is looked up beside the executable, then in the current folder. On
    /// failure errorText holds the one-line error naming the file.
    static bool ReadStartupConfig(const QString& fileName, QStringList& plugins, QStringList& options,
                                  QString& errorText);
    static QString PluginDirectory();
    /// True once a plug-in entry has thrown: start-up ends (run() returns 1).
    bool PluginEntryFailed() const { return pluginEntryFailed_; }

    // Scripting
    /// Becomes a global of every script engine, those created later too.
    /// A second object under a taken name replaces the first; returns false
    /// for an empty name or a null object.
    bool RegisterDynamicObject(const QString& name, QObject* object);
    QMap<QString, QObject*> DynamicObjects() const;
    /// What a new script engine is given.
    enum class ScriptEngineAccess
    {
        /// Every dynamic object (the plug-ins' "http", "layers", ...), those
        /// registered later too.
        Full,
        /// None of them, now or later: for scripts a world server's users
        /// brought, which must not reach what the host and plug-ins offer.
        Restricted
    };
    /// A new script engine with every dynamic object as a global (a
    /// restricted one without them); the slot
    /// OnScriptEngineCreated(QScriptEngine*) is then invoked on every module
    /// and dynamic object that has it (for types and converters; a plug-in
    /// that adds globals of its own there asks IsRestrictedScriptEngine
    /// first). The caller owns the engine.
    QScriptEngine* CreateScriptEngine(ScriptEngineAccess access = ScriptEngineAccess::Full);
    /// True for an engine made with ScriptEngineAccess::Restricted.
    static bool IsRestrictedScriptEngine(const QScriptEngine* engine);
    /// Invokes OnScriptEngineCreated on every module and dynamic object for an
    /// engine made elsewhere.
    void NotifyScriptEngineCreated(QScriptEngine* engine);
    /// Runs a script file of the operator's ("--run <file>") in an engine of
    /// its own that also sees "framework", "frame" and print(); the engine
    /// lives until the modules are gone. False (after logging) when the file
    /// cannot be read or the script throws.
    bool RunScriptFile(const QString& path);

    // Command line
    bool HasCommandLineParameter(const QString& name) const;
    /// The values after each occurrence of the option, in order; a value is
    /// any argument that does not start with "--".
    QStringList CommandLineParameters(const QString& name) const;
    QStringList CommandLine() const { return arguments_; }
    /// Adds arguments (e.g. the start-up configuration's options); an option
    /// already on the command line keeps its own values.
    void AddCommandLineDefaults(const QStringList& args);

    /// Checks the values of an option: empty when they are fine, else the
    /// problem in a few words (e.g. "not a port number (0 to 65535)").
    typedef std::function<QString(const QStringList& values)> CommandLineCheck;
    /// Declares an option that the host or a plug-in reads (a plug-in in its
    /// entry): "--help" lists it, and run() refuses every option that nobody
    /// declared. valueName (e.g. "<n>") is shown after the name; check, when
    /// given, runs at start-up on the option's values. A second declaration
    /// of a name replaces the first.
    void AddCommandLineOption(const QString& name, const QString& valueName, const QString& help,
                              CommandLineCheck check = CommandLineCheck());
    /// The usage text: one line per declared option, in name order.
    QString CommandLineUsage() const;
    /// What run() checks before the modules start: every "--" option on the
    /// command line is declared and its values pass the option's check.
    /// Empty when all is well, else the one-line problem.
    QString CheckCommandLine() const;

    bool IsHeadless() const { return headless_; }
    bool IsExiting() const { return exiting_; }

    // Frame loop
    /// Loads and initializes the registered modules, then runs frames until
    /// Exit(); then uninitializes, unloads and deletes the modules. Returns
    /// the exit status.
    int Go();
    /// Runs one whole frame synchronously; may be called from inside a handler.
    void ProcessOneFrame();
    /// Modules' Load and Initialize, once; called by Go().
    void InitializeModules();
    /// Modules' Uninitialize, Unload and deletion in reverse order; called by Go().
    void UninitializeModules();
    void SetExitCode(int code) { exitCode_ = code; }

    // Services
    Application* App() const { return application_.get(); }
    ConfigAPI* Config() const { return config_.get(); }
    ConsoleAPI* Console() const { return console_.get(); }
    FrameAPI* Frame() const { return frame_.get(); }
    Profiler* GetProfiler() const { return profiler_.get(); }
    SceneAPI* Scene() const { return scene_; }
    AssetAPI* Asset() const { return asset_; }
    UiAPI* Ui() const { return ui_; }
    InputAPI* Input() const { return input_; }
    AudioAPI* Audio() const { return audio_; }
    OgreRenderer::Renderer* Renderer() const { return renderer_; }

    /// Services that live in other host parts register themselves here; the
    /// framework does not own them unless said otherwise by their part.
    void RegisterSceneAPI(SceneAPI* s) { scene_ = s; }
    void RegisterAssetAPI(AssetAPI* a) { asset_ = a; }
    void RegisterUiAPI(UiAPI* u) { ui_ = u; }
    void RegisterInputAPI(InputAPI* i) { input_ = i; }
    void RegisterAudioAPI(AudioAPI* a) { audio_ = a; }
    void RegisterRenderer(OgreRenderer::Renderer* r) { renderer_ = r; }

public slots:
    /// The host exits once the event loop regains control.
    void Exit();

signals:
    /// Emitted when Exit() is asked for the first time.
    void ExitRequested();
    /// Emitted before the modules are uninitialized.
    void AboutToExit();

private:
    void ParseCommandLine(int argc, char** argv);
    void RunFrame();

    struct CommandLineOption
    {
        QString valueName;
        QString help;
        CommandLineCheck check;
    };

    QStringList arguments_;
    QMap<QString, CommandLineOption> options_;
    QStringList loadedPluginPaths_;
    bool pluginEntryFailed_ = false;
    QList<IModule*> modules_;
    /// Modules whose Initialize did not run because start-up had ended.
    QList<IModule*> skippedInitialize_;
    QMap<QString, QPointer<QObject>> dynamicObjects_;
    QList<QPointer<QScriptEngine>> scriptEngines_;
    QList<QScriptEngine*> runScriptEngines_;
    bool headless_ = false;
    bool exiting_ = false;
    bool modulesInitialized_ = false;
    int exitCode_ = 0;
    int frameDepth_ = 0;
    qint64 lastFrameNs_ = 0;

    std::unique_ptr<QCoreApplication> ownApp_;
    std::unique_ptr<Application> application_;
    std::unique_ptr<ConfigAPI> config_;
    std::unique_ptr<ConsoleAPI> console_;
    std::unique_ptr<FrameAPI> frame_;
    std::unique_ptr<Profiler> profiler_;
    SceneAPI* scene_ = nullptr;
    AssetAPI* asset_ = nullptr;
    UiAPI* ui_ = nullptr;
    InputAPI* input_ = nullptr;
    AudioAPI* audio_ = nullptr;
    OgreRenderer::Renderer* renderer_ = nullptr;
};

/// Host parts outside the core (scene, assets, network, UI) hook their
/// service creation into every framework with a static registrar in their own
/// source file:
///   static HostServiceRegistrar reg(100, [](Framework* fw) { ... }, [](Framework* fw) { ... });
/// Create hooks run at the end of the framework's constructor in ascending
/// order; destroy hooks run in the destructor, in descending order, after the
/// modules are gone. Host modules registered by a create hook come before
/// every plug-in module.
typedef std::function<void(Framework*)> HostServiceHook;
struct HostServiceRegistrar
{
    HostServiceRegistrar(int order, HostServiceHook create, HostServiceHook destroy = HostServiceHook());
};

/// The host entry: builds the framework from the command line, reads the
/// start-up configuration of "--config", loads its plug-ins and runs the frame
/// loop. Returns the exit status.
int run(int argc, char** argv);

/// Plug-in entry type: extern "C" void DariziPluginMain(Framework*).
typedef void (*DariziPluginMainFunc)(Framework*);

#define DARIZI_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
