/*
 * Runs the host from start to exit: it merges the command line with defaults from a JSON
 * configuration, loads plug-ins, takes their modules through their life cycle and creates script
 * engines. Control enters at run(), which reads the configuration, constructs a Framework, loads
 * the plug-ins, checks the options and calls Go(). Go() initializes the modules, then runs frames
 * from a timer that rearms itself until Exit() has been called, and finally takes the modules down
 * in reverse order. The check has to follow the plug-ins, because their entries may declare
 * options of their own. The hook list, the library list and the instance pointer are shared by the
 * whole process.
 */
#include "Framework.h"
#include "Application.h"
#include "ConfigAPI.h"
#include "ConsoleAPI.h"
#include "DariziJson.h"
#include "FrameAPI.h"
#include "IModule.h"
#include "LoggingFunctions.h"
#include "Profiler.h"
#include "ScriptWrapping.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QMetaMethod>
#include <QScriptContext>
#include <QScriptEngine>
#include <QSet>
#include <QTimer>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>

Framework* Framework::instance = nullptr;

namespace
{
    // Written by the signal handler and consumed at the end of a frame, hence atomic.
    std::atomic<bool> interruptRequested{false};

    // Sets the flag and nothing else: logging, Qt calls and memory allocation are not allowed
    // inside a signal handler.
    void OnInterruptSignal(int)
    {
        interruptRequested = true;
    }

    // A single dash does not make an option, so "-5" can be passed as a value.
    bool IsOption(const QString& arg)
    {
        return arg.startsWith("--");
    }

    /// Splits "--a x y --b" into {"--a": [x, y], "--b": []} in order.
    QList<QPair<QString, QStringList>> SplitOptions(const QStringList& args)
    {
        // Words ahead of the first option are dropped: [x, --a, y] gives the one pair --a with
        // [y]. A repeated option gets an entry of its own each time.
        QList<QPair<QString, QStringList>> out;
        for (const QString& a : args)
        {
            if (IsOption(a))
                out.append(qMakePair(a, QStringList()));
            else if (!out.isEmpty())
                out.last().second << a;
        }
        return out;
    }

    // QT_QPA_PLATFORM counts as a display because it can select a Qt platform, such as offscreen,
    // that needs no display server.
    bool HasDisplay()
    {
        return !qgetenv("QT_QPA_PLATFORM").isEmpty() || !qgetenv("DISPLAY").isEmpty()
            || !qgetenv("WAYLAND_DISPLAY").isEmpty();
    }

    // Each level includes the more severe ones. An unknown name gets the same mask as "info".
    int LogMaskForLevel(const QString& level)
    {
        const QString l = level.toLower();
        if (l == "error") return LogChannel::Error;
        if (l == "warning") return LogChannel::Error | LogChannel::Warning;
        if (l == "debug") return LogChannel::Error | LogChannel::Warning | LogChannel::Info | LogChannel::Debug;
        return LogChannel::Error | LogChannel::Warning | LogChannel::Info;
    }

    // Asks the kernel for the program's path because run() needs it before a QCoreApplication
    // exists. The result ends in a slash, so a file name can be appended directly.
    QString ExecutableDirectory()
    {
        const QFileInfo exe(QStringLiteral("/proc/self/exe"));
        const QString target = exe.symLinkTarget();
        if (!target.isEmpty())
            return QFileInfo(target).absolutePath() + "/";
        return QDir::currentPath() + "/";
    }

    // Either hook may be null; the callers test before calling.
    struct ServiceHooks
    {
        int order;
        HostServiceHook create;
        HostServiceHook destroy;
    };

    // The list is a function-local static, so it is built on first use, even when a registrar is
    // itself a static object constructed before main().
    QList<ServiceHooks>& Hooks()
    {
        static QList<ServiceHooks> hooks;
        return hooks;
    }

    // The stable sort keeps registration order among equal order values. Creation walks the result
    // forwards and destruction backwards, so a service may depend on those of lower order.
    QList<ServiceHooks> SortedHooks()
    {
        QList<ServiceHooks> h = Hooks();
        std::stable_sort(h.begin(), h.end(), [](const ServiceHooks& a, const ServiceHooks& b) { return a.order < b.order; });
        return h;
    }

    // Libraries stay loaded for the life of the process: module code and
    // static data of a plug-in must outlive every object it made.
    QList<QLibrary*>& LoadedLibraries()
    {
        static QList<QLibrary*> libs;
        return libs;
    }

    /// The plug-in list without repeats: a name given again is loaded once,
    /// with a warning naming it and the file.
    QStringList WithoutRepeats(const QStringList& plugins, const QString& file)
    {
        QStringList out;
        for (const QString& p : plugins)
        {
            // Names are compared as text. Two spellings of one library pass here and meet again at
            // the canonical path test in LoadPlugin().
            if (out.contains(p))
            {
                LogWarning(QString("Start-up configuration \"%1\": plug-in \"%2\" is listed twice; it is loaded once.")
                               .arg(file, p));
                continue;
            }
            out << p;
        }
        return out;
    }
}

// The create hooks run inside the Framework constructor, so a registrar has to exist before the
// framework that should use it.
HostServiceRegistrar::HostServiceRegistrar(int order, HostServiceHook create, HostServiceHook destroy)
{
    Hooks().append(ServiceHooks{order, create, destroy});
}

// The real command line is parsed before the defaults are added, which is what lets it override
// them. The log level is applied before the services are constructed, so it covers their messages
// too.
Framework::Framework(int argc, char** argv, const QStringList& defaultOptions)
{
    instance = this;
    ParseCommandLine(argc, argv);
    AddCommandLineDefaults(defaultOptions);

    headless_ = HasCommandLineParameter("--headless");
    // A QApplication ends the process when it finds no display, so headless mode is chosen
    // instead. An application object that exists already is left as it is.
    if (!headless_ && !QCoreApplication::instance() && !HasDisplay())
        headless_ = true;

    if (HasCommandLineParameter("--loglevel"))
    {
        const QStringList v = CommandLineParameters("--loglevel");
        if (!v.isEmpty())
            SetEnabledLogChannels(LogMaskForLevel(v.first()));
    }

    if (!QCoreApplication::instance())
    {
        // Static because QCoreApplication keeps a reference to argc for its whole life. The argv
        // array must outlive the application object for the same reason.
        static int appArgc;
        appArgc = argc;
        if (headless_)
            ownApp_.reset(new QCoreApplication(appArgc, argv));
        else
            ownApp_.reset(new QApplication(appArgc, argv));
    }

    // Declaring an option only feeds the usage text and CheckCommandLine(); values can be read
    // without it, as "--loglevel" was above.
    AddCommandLineOption("--help", QString(), "print these options and exit");
    AddCommandLineOption("--config", "<file>", "start-up configuration (JSON: plug-ins and default options); the last one counts");
    AddCommandLineOption("--headless", QString(), "no window and no user interface");
    AddCommandLineOption("--loglevel", "error|warning|info|debug", "log channels shown (default: info)");
    AddCommandLineOption("--fpslimit", "<n>", "target frames per second (default 60; 0: as fast as possible)");
    AddCommandLineOption("--run", "<file>...", "script files run once the modules are initialized");

    application_.reset(new Application(this));
    config_.reset(new ConfigAPI(this));
    console_.reset(new ConsoleAPI(this));
    frame_.reset(new FrameAPI(this));
    profiler_.reset(new Profiler);

    // The hooks receive a framework whose own services exist already.
    for (const ServiceHooks& h : SortedHooks())
        if (h.create)
            h.create(this);

    // Zero is valid and removes the limit. A missing value leaves ok false, and "-5" parses but
    // fails the range test; both end in the warning and keep the current limit.
    if (HasCommandLineParameter("--fpslimit"))
    {
        bool ok = false;
        const QStringList v = CommandLineParameters("--fpslimit");
        const double fps = v.isEmpty() ? 0 : v.first().toDouble(&ok);
        if (ok && fps >= 0)
            application_->SetTargetFpsLimit(fps);
        else
            LogWarning("Framework: ignoring invalid --fpslimit value.");
    }
}

Framework::~Framework()
{
    // Modules go first, while the services they may use still exist. After Go() this call finds
    // nothing to do; when run() returned before Go(), it deletes modules that were registered but
    // not initialized.
    UninitializeModules();
    const QList<ServiceHooks> hooks = SortedHooks();
    for (int i = hooks.size() - 1; i >= 0; --i)
        if (hooks[i].destroy)
            hooks[i].destroy(this);
    profiler_.reset();
    frame_.reset();
    console_.reset();
    config_.reset();
    application_.reset();
    // Another framework may have taken over the pointer since; it is then left alone.
    if (instance == this)
        instance = nullptr;
    // The application object goes last because the objects above may still rely on it while they
    // are destroyed.
    ownApp_.reset();
}

void Framework::ParseCommandLine(int argc, char** argv)
{
    arguments_.clear();
    for (int i = 1; i < argc; ++i)
        arguments_ << QString::fromLocal8Bit(argv[i]);
}

// An option already present keeps its own values and the default is dropped whole, not merged.
// With "--fpslimit 30" given, the defaults "--fpslimit 60 --headless" add only "--headless".
void Framework::AddCommandLineDefaults(const QStringList& args)
{
    for (const auto& opt : SplitOptions(args))
    {
        if (HasCommandLineParameter(opt.first))
            continue;
        arguments_ << opt.first << opt.second;
    }
}

bool Framework::HasCommandLineParameter(const QString& name) const
{
    return arguments_.contains(name);
}

// Gathers values from every occurrence: "--run a.js b.js --run c.js" gives [a.js, b.js, c.js]. An
// absent option and one without values both give an empty list; HasCommandLineParameter() tells
// them apart.
QStringList Framework::CommandLineParameters(const QString& name) const
{
    QStringList values;
    for (int i = 0; i < arguments_.size(); ++i)
    {
        if (arguments_[i] != name)
            continue;
        for (int j = i + 1; j < arguments_.size() && !IsOption(arguments_[j]); ++j)
            values << arguments_[j];
    }
    return values;
}

// Declaring a name again replaces the earlier declaration. A check receives the option's values
// and returns an empty string when they are acceptable, else the problem as text.
void Framework::AddCommandLineOption(const QString& name, const QString& valueName, const QString& help,
                                     CommandLineCheck check)
{
    options_[name] = CommandLineOption{valueName, help, check};
}

// Works in two passes: the first builds the option heads and finds the widest, the second pads
// each to that width plus two. Both walk options_ in the same order, which is what makes heads[i]
// match the entry.
QString Framework::CommandLineUsage() const
{
    QStringList heads;
    int width = 0;
    for (auto it = options_.begin(); it != options_.end(); ++it)
    {
        heads << (it.value().valueName.isEmpty() ? it.key() : it.key() + " " + it.value().valueName);
        width = qMax(width, heads.last().size());
    }
    QString out = "Usage: Darizi [options]\nOptions of the host and of the loaded plug-ins:\n";
    int i = 0;
    for (auto it = options_.begin(); it != options_.end(); ++it, ++i)
        out += "  " + heads[i].leftJustified(width + 2) + it.value().help + "\n";
    return out;
}

// Returns the first problem found, or an empty string when there is none. An option of a plug-in
// that has not been loaded yet would be reported as unknown.
QString Framework::CheckCommandLine() const
{
    for (const QString& a : arguments_)
        if (IsOption(a) && !options_.contains(a))
            return QString("Unknown option \"%1\".").arg(a);
    for (auto it = options_.begin(); it != options_.end(); ++it)
    {
        // An option that was not given is not checked, so a check need not allow for absence, only
        // for an empty value list.
        if (!it.value().check || !HasCommandLineParameter(it.key()))
            continue;
        const QStringList values = CommandLineParameters(it.key());
        const QString problem = it.value().check(values);
        if (!problem.isEmpty())
            return QString("Option %1%2: %3.")
                .arg(it.key(), values.isEmpty() ? QString() : " \"" + values.first() + "\"", problem);
    }
    return QString();
}

// The framework takes ownership: UninitializeModules() deletes the module. Null and repeated
// registrations are ignored.
void Framework::RegisterModule(IModule* module)
{
    if (!module)
        return;
    if (modules_.contains(module))
        return;
    module->framework_ = this;
    modules_.append(module);
    LogDebug("Framework: registered module " + module->Name());
    // The start-up passes are over or under way on a copy of the list, so a late module has to be
    // driven from here.
    if (modulesInitialized_)
    {
        module->Load();
        module->Initialize();
    }
}

// When two modules share a name, the one registered first is returned.
IModule* Framework::ModuleByName(const QString& name) const
{
    for (IModule* m : modules_)
        if (m->Name() == name)
            return m;
    return nullptr;
}

// The result always ends in a slash, because LoadPlugin() appends file names to it directly.
QString Framework::PluginDirectory()
{
    const QByteArray env = qgetenv("DARIZI_PLUGIN_DIR");
    if (!env.isEmpty())
    {
        QString d = QString::fromLocal8Bit(env);
        return d.endsWith('/') ? d : d + "/";
    }
    return Application::InstallationDirectory() + "plugins/";
}

// A name containing a slash is taken as a path and not searched for. Otherwise "Foo" is tried as
// libFoo.so, Foo.so and Foo in the plug-in directory, then as libFoo.so in the installation
// directory; the first existing file wins.
bool Framework::LoadPlugin(const QString& nameOrPath)
{
    QStringList candidates;
    if (nameOrPath.contains('/'))
        candidates << nameOrPath;
    else
    {
        const QString dir = PluginDirectory();
        candidates << dir + "lib" + nameOrPath + ".so" << dir + nameOrPath + ".so" << dir + nameOrPath
                   << Application::InstallationDirectory() + "lib" + nameOrPath + ".so";
    }
    QString path;
    for (const QString& c : candidates)
        if (QFileInfo(c).isFile())
        {
            path = c;
            break;
        }
    if (path.isEmpty())
    {
        LogError(QString("Framework: plug-in \"%1\" not found (looked in %2).").arg(nameOrPath, PluginDirectory()));
        return false;
    }

    // The canonical path resolves symbolic links and relative parts, so two names for one file
    // count as the same plug-in.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (loadedPluginPaths_.contains(canonical))
    {
        // Its entry has run already: modules are registered once.
        LogDebug("Framework: plug-in " + path + " is loaded already");
        return true;
    }

    auto* lib = new QLibrary(path);
    // Makes the library's symbols available to libraries loaded after it, so a plug-in that uses
    // another's symbols must be listed later.
    lib->setLoadHints(QLibrary::ExportExternalSymbolsHint);
    if (!lib->load())
    {
        LogError(QString("Framework: failed to load plug-in \"%1\": %2").arg(nameOrPath, lib->errorString()));
        delete lib;
        return false;
    }
    // The symbol is looked up by its plain name, so a plug-in has to export its entry with C
    // linkage.
    auto entry = reinterpret_cast<DariziPluginMainFunc>(lib->resolve("DariziPluginMain"));
    if (!entry)
    {
        LogError(QString("Framework: plug-in \"%1\" has no entry DariziPluginMain.").arg(nameOrPath));
        lib->unload();
        delete lib;
        return false;
    }
    // Recorded before the entry runs. An entry that throws may already have registered modules,
    // whose code must stay loaded until they are deleted.
    LoadedLibraries().append(lib);
    loadedPluginPaths_ << canonical;
    QString failure;
    try
    {
        entry(this);
    }
    catch (const std::exception& e)
    {
        failure = QString::fromLocal8Bit(e.what());
    }
    catch (...)
    {
        failure = "an exception that is not a std::exception";
    }
    // Entries set Framework::instance themselves; keep it pointing here.
    instance = this;
    if (!failure.isEmpty())
    {
        LogError(QString("Framework: plug-in \"%1\" failed to start: %2").arg(nameOrPath, failure));
        // Lets callers tell a plug-in whose entry threw from one that could not be loaded;
        // start-up ends for the first.
        pluginEntryFailed_ = true;
        return false;
    }
    LogDebug("Framework: loaded plug-in " + path);
    return true;
}

// Needs no Framework object, since run() calls it before constructing one. On failure the lists
// may hold the entries read so far, so callers must go by the return value.
bool Framework::ReadStartupConfig(const QString& fileName, QStringList& plugins, QStringList& options,
                                  QString& errorText)
{
    plugins.clear();
    options.clear();
    QString path = fileName;
    // A relative name is looked for beside the executable first, then in the current directory. If
    // neither has it, the path beside the executable is kept and appears in the error.
    if (QFileInfo(fileName).isRelative())
    {
        const QString beside = ExecutableDirectory() + fileName;
        if (QFileInfo(beside).isFile())
            path = beside;
        else if (QFileInfo(fileName).isFile())
            path = QFileInfo(fileName).absoluteFilePath();
        else
            path = beside;
    }

    // Sets the error text and returns false, so each check below can report and leave in one
    // statement.
    auto fail = [&](const QString& problem) {
        errorText = QString("Start-up configuration \"%1\": %2").arg(path, problem);
        return false;
    };

    QFile file(path);
    if (!file.exists())
        return fail("file not found.");
    if (!file.open(QIODevice::ReadOnly))
        return fail("cannot read the file: " + file.errorString() + ".");
    bool ok = false;
    QString error;
    const QVariant doc = DariziJson::Parse(file.readAll(), &ok, &error);
    if (!ok)
        return fail("invalid JSON: " + error + ".");
    if (doc.userType() != QMetaType::QVariantMap)
        return fail("the top level must be a JSON object.");
    const QVariantMap map = doc.toMap();
    // Unknown keys are refused so that a misspelling such as "plugin" is reported instead of
    // silently loading nothing.
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it.key() != "plugins" && it.key() != "options")
            return fail("unknown key \"" + it.key() + "\".");

    // Either key may be absent, which leaves its list empty.
    for (const char* key : {"plugins", "options"})
    {
        if (!map.contains(key))
            continue;
        const QVariant v = map.value(key);
        if (v.userType() != QMetaType::QVariantList)
            return fail(QString("\"%1\" must be a list of strings.").arg(key));
        for (const QVariant& item : v.toList())
        {
            // Every argument is an element of its own and must be quoted: ["--fpslimit", "30"] is
            // accepted, while an unquoted 30 is parsed as a number and refused.
            if (item.userType() != QMetaType::QString || item.toString().isEmpty())
                return fail(QString("\"%1\" must be a list of non-empty strings.").arg(key));
            (QString(key) == "plugins" ? plugins : options) << item.toString();
        }
    }
    return true;
}

bool Framework::LoadStartupConfig(const QString& fileName)
{
    QStringList plugins, options;
    QString error;
    if (!ReadStartupConfig(fileName, plugins, options, error))
    {
        LogError(error);
        return false;
    }
    // The options are merged before the plug-ins load, so that their entries can already read
    // them.
    AddCommandLineDefaults(options);
    for (const QString& p : WithoutRepeats(plugins, fileName))
        if (!LoadPlugin(p) && pluginEntryFailed_)
            return false;
    return true;
}

// Registering the same object again under its name gives no warning. Engines that exist get the
// new global at once, apart from restricted ones, which are not in scriptEngines_.
bool Framework::RegisterDynamicObject(const QString& name, QObject* object)
{
    if (name.isEmpty() || !object)
        return false;
    if (dynamicObjects_.contains(name) && dynamicObjects_.value(name) != object)
        LogWarning("Framework: dynamic object \"" + name + "\" replaced by a new object.");
    dynamicObjects_[name] = object;
    // Engines that already exist see it too.
    for (const QPointer<QScriptEngine>& e : scriptEngines_)
        if (e)
        {
            RegisterScriptObjectTypes(e, QList<const QMetaObject*>() << object->metaObject());
            e->globalObject().setProperty(name, WrapQObjectForScript(e, object));
        }
    return true;
}

// Null entries are left out, so callers can use the pointers without testing them.
QMap<QString, QObject*> Framework::DynamicObjects() const
{
    QMap<QString, QObject*> out;
    for (auto it = dynamicObjects_.begin(); it != dynamicObjects_.end(); ++it)
        if (it.value())
            out.insert(it.key(), it.value());
    return out;
}

namespace
{
    const char* const RestrictedEngineProperty = "dariziRestrictedEngine";
}

// A null engine, or one that lacks the property because it was not made by CreateScriptEngine(),
// counts as unrestricted.
bool Framework::IsRestrictedScriptEngine(const QScriptEngine* engine)
{
    return engine && engine->property(RestrictedEngineProperty).toBool();
}

// The engine has no parent and is tracked here only through a QPointer, so the caller has to
// delete it.
QScriptEngine* Framework::CreateScriptEngine(ScriptEngineAccess access)
{
    auto* engine = new QScriptEngine();
    const bool restricted = access == ScriptEngineAccess::Restricted;
    // Set before the notification below, so that receivers can ask IsRestrictedScriptEngine() and
    // decide what to expose.
    engine->setProperty(RestrictedEngineProperty, restricted);
    // Only full engines get the dynamic objects registered later.
    scriptEngines_.removeAll(QPointer<QScriptEngine>());
    if (!restricted)
        scriptEngines_.append(engine);
    // A restricted engine gets no dynamic objects as globals, yet its creation is still announced
    // to modules and objects.
    const QMap<QString, QObject*> objects = restricted ? QMap<QString, QObject*>() : DynamicObjects();
    // Every object reachable from the globals is wrapped the host's way (no
    // deleteLater); plug-ins' own converters, registered in their
    // OnScriptEngineCreated below, replace the host's for their types.
    QList<const QMetaObject*> classes;
    classes << &Framework::staticMetaObject << &FrameAPI::staticMetaObject;
    for (QObject* o : objects)
        classes << o->metaObject();
    RegisterScriptObjectTypes(engine, classes);
    for (auto it = objects.begin(); it != objects.end(); ++it)
        engine->globalObject().setProperty(it.key(), WrapQObjectForScript(engine, it.value()));
    NotifyScriptEngineCreated(engine);
    return engine;
}

// Modules are called first, in registration order, then the dynamic objects; one that is both is
// called once.
void Framework::NotifyScriptEngineCreated(QScriptEngine* engine)
{
    QList<QObject*> targets;
    for (IModule* m : modules_)
        targets << m;
    for (QObject* o : DynamicObjects())
        if (!targets.contains(o))
            targets << o;
    for (QObject* o : targets)
    {
        const QMetaObject* mo = o->metaObject();
        // The method is found through the meta-object, so it must be a slot or Q_INVOKABLE.
        // Objects without it are skipped, as invokeMethod would print a warning for them.
        if (mo->indexOfMethod("OnScriptEngineCreated(QScriptEngine*)") < 0)
            continue;
        // The direct call finishes before CreateScriptEngine() returns, so the caller receives an
        // engine that is fully set up.
        QMetaObject::invokeMethod(o, "OnScriptEngineCreated", Qt::DirectConnection, Q_ARG(QScriptEngine*, engine));
    }
}

void Framework::InitializeModules()
{
    if (modulesInitialized_)
        return;
    modulesInitialized_ = true;
    // Modules may register further modules while loading; those are driven
    // by RegisterModule itself once this flag is set, so walk a copy.
    const QList<IModule*> mods = modules_;
    // Two separate passes: by the time the first Initialize() runs, every module in the copy has
    // been loaded.
    for (IModule* m : mods)
        m->Load();
    for (IModule* m : mods)
    {
        // A module that ends start-up (Exit() in its Initialize, e.g. a world
        // server that cannot bind its port) keeps the later ones from
        // starting: nothing opens a port after a fatal error.
        if (exiting_)
            skippedInitialize_ << m;
        else
            m->Initialize();
    }
}

// Tears down in three passes, each in reverse registration order: Uninitialize, Unload, delete. It
// can be called twice, as Go() and the destructor both do.
void Framework::UninitializeModules()
{
    // Scripts of "--run" hold connections to the modules' objects: they go first.
    qDeleteAll(runScriptEngines_);
    runScriptEngines_.clear();
    if (!modulesInitialized_ && modules_.isEmpty())
        return;
    const QList<IModule*> mods = modules_;
    if (modulesInitialized_)
    {
        // A module whose Initialize() was skipped is not uninitialized, but it was loaded and so
        // still gets its Unload() below.
        for (int i = mods.size() - 1; i >= 0; --i)
            if (!skippedInitialize_.contains(mods[i]))
                mods[i]->Uninitialize();
        for (int i = mods.size() - 1; i >= 0; --i)
            mods[i]->Unload();
    }
    modulesInitialized_ = false;
    // The list is emptied before the deletions, so ModuleByName() called from a module's
    // destructor cannot return one that is already deleted.
    modules_.clear();
    for (int i = mods.size() - 1; i >= 0; --i)
        delete mods[i];
}

void Framework::RunFrame()
{
    ++frameDepth_;
    // The clock is shared by all frameworks of the process, while lastFrameNs_ belongs to one.
    // Zero there means no frame has run yet, so the first frame gets a frametime of 0; after that,
    // readings 16,000,000 ns apart give 0.016 s.
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    const qint64 now = clock.nsecsElapsed();
    double frametime = lastFrameNs_ ? double(now - lastFrameNs_) / 1e9 : 0.0;
    lastFrameNs_ = now;
    if (frametime < 0)
        frametime = 0;
    {
        // The braces bound what is measured: module updates and frame signals, without the
        // interrupt handling that follows.
        ProfilerBlock block(profiler_.get(), QStringLiteral("Framework_ProcessOneFrame"));
        const QList<IModule*> mods = modules_;
        // Walks a copy, since an update may register modules; those get their first Update() in
        // the next frame. The test skips a module that has left the list meanwhile.
        for (IModule* m : mods)
            if (modules_.contains(m))
                m->Update(frametime);
        // Comes after the modules, so receivers of the frame signals see what this frame's updates
        // changed.
        frame_->Update(float(frametime));
    }
    --frameDepth_;
    // Reads and clears the flag in one step, so a signal arriving in between is not lost. Exit()
    // is called here, outside the handler, where logging and Qt calls are allowed.
    if (interruptRequested.exchange(false))
    {
        LogInfo("Interrupted: exiting.");
        Exit();
    }
}

// Handles pending events first, for callers that drive frames themselves instead of through the
// event loop of Go().
void Framework::ProcessOneFrame()
{
    QCoreApplication::processEvents();
    RunFrame();
}

namespace
{
    // Joins its arguments with blanks: print("a", 1) logs "a 1".
    QScriptValue ScriptPrint(QScriptContext* context, QScriptEngine* engine)
    {
        QStringList parts;
        for (int i = 0; i < context->argumentCount(); ++i)
            parts << context->argument(i).toString();
        LogInfo(parts.join(' '));
        return engine->undefinedValue();
    }
}

// The engine is kept after the script ends, even after an error, because functions the script
// connected to signals live in it. UninitializeModules() deletes it.
bool Framework::RunScriptFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        LogError(QString("Framework: cannot read the script \"%1\": %2").arg(path, file.errorString()));
        return false;
    }
    const QString program = QString::fromUtf8(file.readAll());
    QScriptEngine* engine = CreateScriptEngine();
    runScriptEngines_.append(engine);
    engine->globalObject().setProperty("framework", WrapQObjectForScript(engine, this));
    engine->globalObject().setProperty("frame", WrapQObjectForScript(engine, frame_.get()));
    engine->globalObject().setProperty("print", engine->newFunction(ScriptPrint));
    engine->evaluate(program, path);
    if (engine->hasUncaughtException())
    {
        LogError(QString("Framework: script \"%1\" line %2: %3")
                     .arg(path)
                     .arg(engine->uncaughtExceptionLineNumber())
                     .arg(engine->uncaughtException().toString()));
        engine->clearExceptions();
        return false;
    }
    return true;
}

int Framework::Go()
{
    InitializeModules();
    // Scripts run after initialization, so they can use what the modules set up. A failing script
    // is logged and does not end start-up.
    if (!exiting_)
        for (const QString& script : CommandLineParameters("--run"))
            RunScriptFile(script);

    // From here on the two signals ask for an orderly exit, noticed at the end of the next frame
    // that runs. While the modules initialize, the previous handling still applies.
    struct sigaction sa {};
    sa.sa_handler = OnInterruptSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    if (!exiting_)
    {
        // The limit is read every frame, so a change (the settings, an
        // inactive window) takes effect at once. The wait after a frame is
        // what is left of the frame's period.
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        // Each frame arms the next one when it is done, so timeouts do not pile up behind a slow
        // frame.
        timer.setSingleShot(true);
        QElapsedTimer frameClock;
        connect(&timer, &QTimer::timeout, this, [this, &timer, &frameClock]() {
            // Ends the loop without rearming the timer, so no frame starts once an exit was
            // requested.
            if (exiting_)
            {
                QCoreApplication::quit();
                return;
            }
            frameClock.start();
            RunFrame();
            const double fps = application_->CurrentFpsLimit();
            const double periodMs = fps > 0 ? 1000.0 / fps : 0.0;
            // Adding 0.5 rounds to whole milliseconds. At 60 fps the period is 16.67 ms, so a
            // frame that took 5.2 ms is followed by a wait of 11 ms. One that took 20 ms gives a
            // negative rest, cut to 0: the next frame starts at once and lost time is not made up.
            timer.start(std::max(0, int(periodMs - double(frameClock.nsecsElapsed()) / 1e6 + 0.5)));
        });
        // An idle loop (a world server with nothing to do) waits long; what
        // ends the idling runs the next frame within the full rate's period.
        connect(application_.get(), &Application::ActivityResumed, &timer, [this, &timer, &frameClock]() {
            // No frame has started yet; the first is already due at once.
            if (!frameClock.isValid())
                return;
            const double fps = application_->CurrentFpsLimit();
            const double periodMs = fps > 0 ? 1000.0 / fps : 0.0;
            // Counts from the start of the last frame. At 60 fps, a frame begun 4 ms ago leaves 13
            // ms, and one begun 300 ms ago leaves 0.
            const int due = std::max(0, int(periodMs - double(frameClock.nsecsElapsed()) / 1e6 + 0.5));
            // The wait is only ever shortened. During a frame the timer is inactive, and the end
            // of that frame arms it with the current limit anyway.
            if (timer.isActive() && timer.remainingTime() > due)
                timer.start(due);
        });
        timer.start(0);
        QCoreApplication::exec();
    }

    // Emitted while the modules still exist and are initialized, so receivers can still use them.
    emit AboutToExit();
    UninitializeModules();
    // Restored only after the modules are down, so an interrupt during the teardown does not cut
    // it short.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    return exitCode_;
}

// Only requests the end; the teardown happens in Go(). The flag is set before the signal is
// emitted, so a receiver that calls Exit() again returns at once.
void Framework::Exit()
{
    if (exiting_)
        return;
    exiting_ = true;
    emit ExitRequested();
    // Bound to this framework: a quit still pending when it goes (its loop
    // already ended, or never ran) does not end the next framework's loop.
    QTimer::singleShot(0, this, []() { QCoreApplication::quit(); });
}

// Returns 1 for an unusable configuration or a plug-in entry that threw, 2 for a wrong option, 0
// after "--help", and otherwise the exit code of Go().
int run(int argc, char** argv)
{
    // The last "--config" counts: a user's own one follows the launcher's.
    QString configFile;
    bool configGiven = false;
    // Starts at 0 because, without a program name, "--config" itself can be the first argument.
    for (int i = 0; i < argc; ++i)
        if (argv[i] && QString::fromLocal8Bit(argv[i]) == "--config")
        {
            configGiven = true;
            configFile = i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1]) : QString();
        }

    QStringList plugins, options;
    if (configGiven)
    {
        QString error;
        if (configFile.isEmpty() || configFile.startsWith("--"))
            error = "Start-up configuration: \"--config\" needs a file name.";
        // An error found above short-circuits the read, so its message is not overwritten.
        if (!error.isEmpty() || !Framework::ReadStartupConfig(configFile, plugins, options, error))
        {
            LogError(error);
            return 1;
        }
    }

    // The launcher may hand over no program name at all (argc 0 before it
    // added the configuration pair): keep argv[0] a program name for Qt.
    QVector<char*> args;
    // A writable array, because Qt takes argv as non-const char pointers.
    static char programName[] = "Darizi";
    if (argc > 0 && argv[0] && QString::fromLocal8Bit(argv[0]) != "--config")
        args << argv[0];
    else
        args << programName;
    // The pointer comparison tells whether argv[0] was used. From ["--config", "x.json"]
    // everything is copied behind "Darizi"; otherwise copying starts at 1, so the program name is
    // not repeated.
    for (int i = (args[0] == programName ? 0 : 1); i < argc; ++i)
        args << argv[i];
    // Ends the array with a null as argv requires; it is not an argument, hence the size minus one
    // below. The vector is declared before the framework and so outlives its application object.
    args << nullptr;

    Framework framework(args.size() - 1, args.data(), options);
    // The rendering module is always there, ahead of every plug-in module;
    // its renderer runs without Ogre rendering where it cannot.
    framework.LoadPlugin("OgreRenderingModule");
    // The host's editors (their windows exist only with a UI).
    framework.LoadPlugin("SceneStructureModule");
    framework.LoadPlugin("ECEditorModule");
    // The engine side of EC_Avatar.
    framework.LoadPlugin("AvatarModule");
    for (const QString& p : WithoutRepeats(plugins, configFile))
        // A plug-in whose entry throws ends start-up: its error line says which.
        if (!framework.LoadPlugin(p) && framework.PluginEntryFailed())
            return 1;

    // The options are known once every plug-in has declared its own.
    auto printUsage = [&framework]() {
        const QByteArray usage = framework.CommandLineUsage().toUtf8();
        fwrite(usage.constData(), 1, size_t(usage.size()), stdout);
        fflush(stdout);
    };
    // Answered before the check, so help is shown even beside an unknown option. The modules have
    // not been initialized at this point.
    if (framework.HasCommandLineParameter("--help"))
    {
        printUsage();
        return 0;
    }
    const QString problem = framework.CheckCommandLine();
    if (!problem.isEmpty())
    {
        LogError(problem);
        printUsage();
        return 2;
    }
    return framework.Go();
}
