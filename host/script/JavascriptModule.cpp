#include "JavascriptModule.h"

#include "Application.h"
#include "AssetAPI.h"
#include "AudioAPI.h"
#include "ConfigAPI.h"
#include "ConsoleAPI.h"
#include "DariziLogicModule.h"
#include "EC_Script.h"
#include "Entity.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "IAsset.h"
#include "IAssetTransfer.h"
#include "BinaryAsset.h"
#include "InputAPI.h"
#include "LoggingFunctions.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "RepeatedWarningLimiter.h"
#include "SceneReplication.h"
#include "ScriptWrapping.h"
#include "Server.h"
#include "UiAPI.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QScriptContext>
#include <QScriptContextInfo>
#include <QScriptEngine>
#include <QScriptEngineAgent>

#include <bitset>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace
{
    const QString LC = QStringLiteral("JavascriptModule: ");

    // Every host framework has the script module.
    HostServiceRegistrar registrar(320, [](Framework* fw) { fw->RegisterModule(new JavascriptModule()); });

    /// The process's resident memory in bytes (0 where it cannot be read).
    /// It is read every frame: the file stays open (one read each time, no
    /// buffer made and freed), opened again in a forked child.
    qint64 ResidentBytes()
    {
        static int fd = -1;
        static pid_t owner = 0;
        static const qint64 pageSize = sysconf(_SC_PAGESIZE);
        const pid_t pid = getpid();
        if (fd < 0 || owner != pid)
        {
            if (fd >= 0 && owner != pid)
                ::close(fd);
            fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
            owner = pid;
            if (fd < 0)
                return 0;
        }
        char text[128];
        const ssize_t n = ::pread(fd, text, sizeof(text) - 1, 0);
        if (n <= 0)
            return 0;
        text[n] = 0;
        long pages = 0, resident = 0;
        if (std::sscanf(text, "%ld %ld", &pages, &resident) != 2)
            return 0;
        return qint64(resident) * pageSize;
    }

    /// The figure as last read (each frame, each budget check and after each
    /// long call), so that entering a call costs nothing.
    qint64 lastResident = 0;

    /// Calls at least this long are measured when they end: shorter ones
    /// cannot have grown the process far, and the reading costs a little.
    const qint64 MeasuredCallNs = 20 * 1000 * 1000;

    /// Tells how long the engine has been running script code without
    /// returning to the host: from the outermost function entry (a script's
    /// top level or a signal handler) to its exit; adds up the script time of
    /// the current frame and how much the process grew while it ran.
    class BudgetAgent : public QScriptEngineAgent
    {
    public:
        BudgetAgent(QScriptEngine* engine, qint64 memoryLimit) : QScriptEngineAgent(engine), limit(memoryLimit) {}
        void functionEntry(qint64) override
        {
            if (depth >= int(entries.size()))
                entries.resize(size_t(depth) + 16);
            entries[size_t(depth)].start();
            if (depth++ == 0)
            {
                running = entries[0];
                residentAtEntry = lastResident;
                if (onEnter)
                    onEnter();
            }
        }
        void functionExit(qint64, const QScriptValue&) override
        {
            if (depth <= 0)
                return;
            --depth;
            if (depth == 0)
                EndCall();
            else if (!overMemory && entries[size_t(depth)].nsecsElapsed() >= MeasuredCallNs)
            {
                // A long call inside a script (a native call that makes a
                // large value, say): what the script holds so far counts now,
                // as loops of such calls may check the budget only rarely.
                lastResident = ResidentBytes();
                if (Grown(lastResident) > limit)
                {
                    overMemory = true;
                    engine()->abortEvaluation();
                }
            }
        }
        void positionChange(qint64, int lineNumber, int) override { line = lineNumber; }
        bool Busy() const { return depth > 0 && running.isValid(); }
        /// After an evaluation: whatever was left open ends now.
        void Reset()
        {
            if (depth > 0)
                EndCall();
            depth = 0;
        }
        /// What the process grew by while this engine ran, the call running
        /// now included when `now` is given.
        qint64 Grown(qint64 now = -1) const
        {
            return held + (now >= 0 && Busy() ? std::max<qint64>(0, now - residentAtEntry) : 0);
        }
        int depth = 0;
        int line = -1;   // of the statement run last
        QElapsedTimer running;
        std::vector<QElapsedTimer> entries;   // when each open call began, by depth
        qint64 frameNs = 0;          // script time in the current frame
        quint32 overFrames = 0;      // the last ten frames, a bit each: over the frame budget
        qint64 residentAtEntry = 0;
        qint64 held = 0;             // growth of the process in this engine's measured calls
        const qint64 limit;
        bool overMemory = false;

        /// Run when the engine starts and ends running script code (its
        /// top level or a handler, outermost calls only).
        std::function<void()> onEnter, onExit;

    private:
        void EndCall()
        {
            if (onExit)
                onExit();
            const qint64 ns = running.nsecsElapsed();
            frameNs += ns;
            if (ns < MeasuredCallNs)
                return;
            lastResident = ResidentBytes();
            held = std::max<qint64>(0, held + lastResident - residentAtEntry);
            if (held > limit && !overMemory)
            {
                overMemory = true;
                engine()->abortEvaluation();
            }
        }
    };

    /// Lines of print() per engine: a burst a period, then a count, so a
    /// script cannot fill the log (and the disk) of the process.
    DariziLogic::RepeatedWarningLimiter& PrintLimiter()
    {
        static DariziLogic::RepeatedWarningLimiter limiter(200, 10000);
        return limiter;
    }
    QString EngineKey(const QScriptEngine* engine) { return QString::number(quintptr(engine), 16); }

    QScriptValue ScriptPrint(QScriptContext* context, QScriptEngine* engine)
    {
        QStringList parts;
        for (int i = 0; i < context->argumentCount(); ++i)
            parts << context->argument(i).toString();
        const QScriptContextInfo caller(context->parentContext());
        const QString file = caller.fileName().isEmpty() ? context->callee().data().toString() : caller.fileName();
        PrintLimiter().Note(LogChannel::Info, EngineKey(engine), "the script " + file,
                            "[Script " + file + "]: " + parts.join(' '));
        return engine->undefinedValue();
    }

    QString EntityText(IComponent* component)
    {
        Entity* e = component ? component->ParentEntity() : nullptr;
        if (!e)
            return QStringLiteral("(none)");
        const QString name = e->Name();
        return name.isEmpty() ? QString::number(e->Id()) : QString("%1 \"%2\"").arg(e->Id()).arg(name);
    }

    /// "a/b/door.js" and "door.js" and "door" all name http://host/a/b/door.js.
    bool RefMatches(const QString& ref, const QString& name)
    {
        if (ref == name)
            return true;
        QString file = ref;
        const int cut = std::max(file.lastIndexOf('/'), file.lastIndexOf(':'));
        if (cut >= 0)
            file = file.mid(cut + 1);
        return file == name || QFileInfo(file).completeBaseName() == name || ref.endsWith("/" + name);
    }
}

/// The scripts of one EC_Script component and the engine running them.
class ScriptInstance : public QObject
{
public:
    ScriptInstance(JavascriptModule* module, EC_Script* script) : module_(module), script(script) {}
    ~ScriptInstance() override { DropEngine(); }

    void DropEngine()
    {
        if (!engine)
            return;
        QScriptEngine* e = engine;
        engine = nullptr;
        agent = nullptr;
        PrintLimiter().Forget(EngineKey(e));
        e->disconnect(module_);
        if (e->isEvaluating())
        {
            // Stopped from inside its own evaluation (or a handler): abort it
            // and let the event loop delete it once it has unwound.
            e->abortEvaluation();
            e->deleteLater();
        }
        else
            delete e;
    }

    JavascriptModule* module_;
    QPointer<EC_Script> script;
    int generation = 0;
    bool dirty = true;      // run conditions or references changed: re-evaluate
    bool startPending = false;
    bool aborting = false;
    int pendingTransfers = 0;
    QStringList refs;
    QMap<QString, AssetPtr> loaded;
    QList<QMetaObject::Connection> assetConnections;
    QScriptEngine* engine = nullptr;
    BudgetAgent* agent = nullptr;
};

namespace
{
    /// A start or restart waits for the frame.
    bool NeedsWork(const ScriptInstance* i) { return i->dirty || (i->startPending && i->pendingTransfers == 0); }
}

JavascriptModule::JavascriptModule()
    : IModule("JavascriptModule"), userScriptWarnings_(new DariziLogic::RepeatedWarningLimiter(5, 60000))
{
    connect(&budgetTimer_, &QTimer::timeout, this, &JavascriptModule::CheckTimeBudget);
}

JavascriptModule::~JavascriptModule()
{
    for (const QPointer<ScriptInstance>& i : instances_)
        delete i.data();
    instances_.clear();
}

void JavascriptModule::Initialize()
{
    Framework* fw = GetFramework();
    coreAccess_ = fw->HasCommandLineParameter("--server");
    if (ConfigAPI* config = fw->Config())
    {
        const int budget = config->DeclareSetting(ConfigAPI::FILE_FRAMEWORK, "javascript", "script time budget", 5000).toInt();
        SetScriptTimeBudget(budget > 0 ? budget : 5000);
        const int frame = config->DeclareSetting(ConfigAPI::FILE_FRAMEWORK, "javascript", "frame time budget", 100).toInt();
        SetFrameTimeBudget(frame > 0 ? frame : 100);
        const int mib = config->DeclareSetting(ConfigAPI::FILE_FRAMEWORK, "javascript", "engine memory limit", 256).toInt();
        SetEngineMemoryLimit(qint64(mib > 0 ? mib : 256) << 20);
        userScriptsOnServer_ =
            config->DeclareSetting(ConfigAPI::FILE_FRAMEWORK, "javascript", "run user scripts on the server", false).toBool();
    }
    initialized_ = true;
    if (SceneAPI* api = fw->Scene())
    {
        connect(api, &SceneAPI::SceneCreated, this, &JavascriptModule::OnSceneCreated);
        for (const ScenePtr& s : api->Scenes())
            AttachScene(s.get());
    }
}

void JavascriptModule::Uninitialize()
{
    initialized_ = false;
    budgetTimer_.stop();
    const QList<const IComponent*> keys = instances_.keys();
    for (const IComponent* c : keys)
        Forget(const_cast<IComponent*>(c));
    for (const QPointer<Scene>& s : scenes_)
        if (s)
            s->disconnect(this);
    scenes_.clear();
}

void JavascriptModule::SetScriptTimeBudget(int milliseconds)
{
    timeBudgetMs_ = std::max(1, milliseconds);
    budgetTimer_.setInterval(std::max(5, std::min(250, timeBudgetMs_ / 5)));
}

void JavascriptModule::SetFrameTimeBudget(int milliseconds)
{
    frameBudgetMs_ = std::max(1, milliseconds);
}

void JavascriptModule::SetEngineMemoryLimit(qint64 bytes)
{
    memoryLimit_ = std::max<qint64>(1 << 20, bytes);
}

void JavascriptModule::SetDefaultEngineCoreApiAccessEnabled(bool enabled)
{
    coreAccess_ = enabled;
}

QScriptEngine* JavascriptModule::EngineOf(const IComponent* script) const
{
    const QPointer<ScriptInstance> i = instances_.value(script);
    return i ? i->engine : nullptr;
}

int JavascriptModule::NumRunningScripts() const
{
    int n = 0;
    for (const QPointer<ScriptInstance>& i : instances_)
        if (i && i->engine)
            ++n;
    return n;
}

void JavascriptModule::OnSceneCreated(Scene* scene)
{
    AttachScene(scene);
}

void JavascriptModule::AttachScene(Scene* scene)
{
    if (!scene || scenes_.contains(scene))
        return;
    scenes_.removeAll(QPointer<Scene>());
    scenes_.append(scene);
    connect(scene, &Scene::ComponentAdded, this, &JavascriptModule::OnComponentAdded);
    connect(scene, &Scene::ComponentRemoved, this, &JavascriptModule::OnComponentRemoved);
    for (const ComponentPtr& c : scene->Components(EC_Script::TypeIdStatic()))
        Track(c.get());
}

void JavascriptModule::OnComponentAdded(Entity*, IComponent* component)
{
    if (component && component->TypeId() == EC_Script::TypeIdStatic())
        Track(component);
}

void JavascriptModule::OnComponentRemoved(Entity*, IComponent* component)
{
    if (component && instances_.contains(component))
        Forget(component);
}

void JavascriptModule::Track(IComponent* component)
{
    auto* script = qobject_cast<EC_Script*>(component);
    if (!script || instances_.contains(component))
        return;
    auto* instance = new ScriptInstance(this, script);
    instances_.insert(component, instance);
    connect(script, &IComponent::AttributeChanged, instance, [instance, script](IAttribute* attribute) {
        if (attribute == &script->scriptRef || attribute == &script->runOnLoad || attribute == &script->runMode)
            instance->dirty = true;
    });
    connect(script, &EC_Script::UnloadRequested, instance,
            [this, instance](const QString& name) { Unload(instance, name); });
    // A component deleted without a removal signal (its scene went).
    connect(script, &QObject::destroyed, this, [this, component]() {
        if (QPointer<ScriptInstance> i = instances_.take(component))
        {
            Stop(i);
            i->deleteLater();
        }
    });
}

void JavascriptModule::Forget(IComponent* component)
{
    QPointer<ScriptInstance> instance = instances_.take(component);
    if (!instance)
        return;
    Stop(instance);
    if (instance->script)
        instance->script->disconnect(this);
    instance->deleteLater();
}

bool JavascriptModule::ServerSide(EC_Script* script) const
{
    // A client's view of a world is the client side; a scene of our own is
    // the server's in a world server and the client's elsewhere (scenes
    // loaded locally into a client run their scripts like a client's).
    Scene* scene = script->ParentScene();
    if (!scene || !scene->IsAuthority())
        return false;
    auto* logic = GetFramework()->GetModule<DariziLogic::DariziLogicModule>();
    return logic && logic->IsServer();
}

bool JavascriptModule::BroughtByUser(EC_Script* script)
{
    return BroughtBy(script) != 0;
}

u32 JavascriptModule::BroughtBy(EC_Script* script)
{
    // The user who changed it last chose what it runs; else the one who
    // made its entity.
    Entity* entity = script->ParentEntity();
    return script->ChangedBy() ? script->ChangedBy() : (entity ? entity->CreatedBy() : 0);
}

DariziLogic::SceneReplication* JavascriptModule::ServerReplication() const
{
    auto* logic = GetFramework()->GetModule<DariziLogic::DariziLogicModule>();
    DariziLogic::Server* server = logic && logic->IsServer() ? logic->GetServer() : nullptr;
    return server ? server->Replication() : nullptr;
}

bool JavascriptModule::RunsHere(EC_Script* script) const
{
    if (!script->runOnLoad.Get())
        return false;
    Scene* scene = script->ParentScene();
    if (!scene || !script->ParentEntity())
        return false;
    const bool server = ServerSide(script);
    bool runs = false;
    switch (script->runMode.Get())
    {
    case EC_Script::RunOnBoth: runs = true; break;
    case EC_Script::RunOnClient: runs = !server; break;
    case EC_Script::RunOnServer: runs = server; break;
    default: break;
    }
    // The operator's scene runs on the server; what users brought there
    // only when the operator says so (and then restricted, see Start).
    if (runs && server && !userScriptsOnServer_ && BroughtByUser(script))
    {
        // By the user who brought it: one user's many scripts are a few lines.
        const u32 user = BroughtBy(script);
        userScriptWarnings_->Warn(QString("user %1").arg(user), QString("the scripts of connection %1").arg(user),
                                  LC + "the script of entity " + EntityText(script) +
                                      " came from a user: it does not run on the server.");
        return false;
    }
    return runs;
}

bool JavascriptModule::AccountFrameTime()
{
    if (instances_.isEmpty())
        return false;
    lastResident = ResidentBytes();
    const qint64 budgetNs = qint64(frameBudgetMs_) * 1000 * 1000;
    // One look per engine; the few to stop are stopped after the walk (a
    // stop's handlers may remove instances).
    std::vector<std::pair<QPointer<ScriptInstance>, bool>> stops; // instance, for memory
    bool work = false;
    for (auto it = instances_.cbegin(); it != instances_.cend(); ++it)
    {
        ScriptInstance* i = it.value().data();
        work = work || (i && NeedsWork(i));
        if (!i || !i->engine || !i->agent || i->aborting || i->agent->Busy())
            continue;
        BudgetAgent* agent = i->agent;
        if (agent->overMemory)
        {
            stops.emplace_back(i, true);
            continue;
        }
        const bool over = agent->frameNs > budgetNs;
        agent->frameNs = 0;
        agent->overFrames = ((agent->overFrames << 1) | (over ? 1u : 0u)) & 0x3FFu;
        if (std::bitset<10>(agent->overFrames).count() >= 3)
            stops.emplace_back(i, false);
    }
    if (stops.empty())
        return work;
    for (const auto& stop : stops)
    {
        ScriptInstance* i = stop.first.data();
        if (!i || !i->engine || !i->agent)
            continue;
        if (stop.second)
        {
            StopForMemory(i, i->agent->held);
            continue;
        }
        LogError(LC + QString("script \"%1\" of entity %2 took more than %3 ms of a frame in 3 of the last 10 "
                              "frames: stopped.")
                          .arg(i->refs.value(0), EntityText(i->script))
                          .arg(frameBudgetMs_));
        Stop(i);
    }
    // The stops' handlers may have changed any instance: look again.
    for (auto it = instances_.cbegin(); it != instances_.cend() && !work; ++it)
        work = it.value() && NeedsWork(it.value().data());
    return work;
}

void JavascriptModule::LogMemoryStop(ScriptInstance* instance, qint64 grown)
{
    LogError(LC + QString("script \"%1\" of entity %2 grew the process by %3 MiB, over its limit of %4 MiB: "
                          "stopped.")
                      .arg(instance->refs.value(0), EntityText(instance->script))
                      .arg(grown >> 20)
                      .arg(memoryLimit_ >> 20));
}

void JavascriptModule::StopForMemory(ScriptInstance* instance, qint64 grown)
{
    LogMemoryStop(instance, grown);
    Stop(instance);
}

void JavascriptModule::Update(double)
{
    if (!initialized_)
        return;
    PrintLimiter().Flush();
    userScriptWarnings_->Flush();
    CloseLeftScopes();
    // Idle engines cost one look each, in the frame's accounting; the list
    // is copied only when there is something to do (starting may add or
    // remove instances).
    if (!AccountFrameTime())
        return;
    const QList<QPointer<ScriptInstance>> all = instances_.values();
    for (const QPointer<ScriptInstance>& i : all)
    {
        if (!i || !i->script)
            continue;
        if (i->dirty)
            Restart(i);
        else if (i->startPending && i->pendingTransfers == 0)
            Start(i);
    }
}

void JavascriptModule::CloseLeftScopes()
{
    // Between frames no script runs: a scope still open is one whose end
    // the engine never told (an evaluation torn down), and goes.
    DariziLogic::SceneReplication* replication = ServerReplication();
    if (!replication || replication->NumScriptScopes() == 0)
        return;
    for (const QPointer<ScriptInstance>& i : instances_)
        if (i && i->agent && i->agent->Busy())
            return;
    while (replication->NumScriptScopes() > 0)
        replication->EndScriptScope();
}

void JavascriptModule::Restart(ScriptInstance* instance)
{
    Stop(instance);
    instance->dirty = false;
    EC_Script* script = instance->script;
    if (!script || !RunsHere(script))
        return;
    AssetAPI* assets = GetFramework()->Asset();
    instance->refs.clear();
    for (const AssetReference& r : script->scriptRef.Get().refs)
        if (!r.ref.trimmed().isEmpty())
            instance->refs << r.ref.trimmed();
    if (instance->refs.isEmpty())
        return;
    if (!assets)
    {
        LogWarning(LC + "no asset service: the scripts of entity " + EntityText(script) + " do not run.");
        return;
    }
    const int generation = ++instance->generation;
    instance->startPending = true;
    instance->pendingTransfers = instance->refs.size();
    QPointer<ScriptInstance> guard(instance);
    for (const QString& ref : instance->refs)
    {
        AssetTransferPtr transfer = assets->RequestAsset(ref, "Script");
        if (!transfer)
        {
            --instance->pendingTransfers;
            continue;
        }
        transfer->setProperty("failureLoggedByRequester", true);
        connect(transfer.get(), &IAssetTransfer::Succeeded, instance, [guard, generation, ref](AssetPtr asset) {
            if (!guard || guard->generation != generation)
                return;
            guard->loaded.insert(ref, asset);
            --guard->pendingTransfers;
        });
        connect(transfer.get(), &IAssetTransfer::Failed, instance,
                [guard, generation, ref](IAssetTransfer*, const QString& reason) {
                    if (!guard || guard->generation != generation)
                        return;
                    LogWarning(LC + "script \"" + ref + "\" of entity " + EntityText(guard->script) +
                               " could not be loaded: " + reason);
                    --guard->pendingTransfers;
                });
    }
}

void JavascriptModule::Start(ScriptInstance* instance)
{
    instance->startPending = false;
    EC_Script* script = instance->script;
    Entity* entity = script ? script->ParentEntity() : nullptr;
    Scene* scene = script ? script->ParentScene() : nullptr;
    if (!entity || !scene)
        return;
    QList<AssetPtr> sources;
    for (const QString& ref : instance->refs)
        if (AssetPtr a = instance->loaded.value(ref))
            sources << a;
    if (sources.isEmpty())
        return;

    // A reloaded script asset restarts the engine.
    for (const AssetPtr& a : sources)
        instance->assetConnections << connect(a.get(), &IAsset::Loaded, instance, [instance]() { instance->dirty = true; });

    Framework* fw = GetFramework();
    // What users brought into a world server runs (when the operator lets
    // it) without the host's core and without the plug-ins' objects.
    const bool restricted = ServerSide(script) && BroughtByUser(script);
    QScriptEngine* engine = fw->CreateScriptEngine(restricted ? Framework::ScriptEngineAccess::Restricted
                                                              : Framework::ScriptEngineAccess::Full);
    instance->engine = engine;
    instance->aborting = false;
    auto* agent = new BudgetAgent(engine, memoryLimit_);
    instance->agent = agent;
    engine->setAgent(agent);
    // On a world server what a script changes is its author's: a user's
    // script acts as that user (its writes pass that user's checks), the
    // operator's as the server.
    if (DariziLogic::SceneReplication* replication = ServerSide(script) ? ServerReplication() : nullptr)
    {
        QPointer<DariziLogic::SceneReplication> scope(replication);
        const u32 user = restricted ? BroughtBy(script) : 0;
        agent->onEnter = [scope, user]() {
            if (scope)
                scope->BeginScriptScope(user);
        };
        agent->onExit = [scope]() {
            if (scope && scope->NumScriptScopes() > 0)
                scope->EndScriptScope();
        };
    }
    // Lets the time-budget check run while a script does not return.
    engine->setProcessEventsInterval(std::max(5, std::min(100, timeBudgetMs_ / 4)));

    QList<const QMetaObject*> classes;
    classes << &Entity::staticMetaObject << &Scene::staticMetaObject << &IComponent::staticMetaObject
            << script->metaObject();
    QScriptValue global = engine->globalObject();
    global.setProperty("me", WrapQObjectForScript(engine, entity));
    global.setProperty("scene", WrapQObjectForScript(engine, scene));
    QScriptValue print = engine->newFunction(ScriptPrint);
    print.setData(instance->refs.first());
    global.setProperty("print", print);
    if (coreAccess_ && !restricted)
    {
        QScriptValue framework = WrapQObjectForScript(engine, fw);
        const QList<QPair<const char*, QObject*>> services = {
            {"frame", fw->Frame()}, {"config", fw->Config()}, {"console", fw->Console()},
            {"asset", fw->Asset()}, {"ui", fw->Ui()}, {"input", fw->Input()},
            {"audio", fw->Audio()}, {"application", fw->App()}};
        for (const auto& s : services)
            if (s.second)
            {
                classes << s.second->metaObject();
                framework.setProperty(s.first, WrapQObjectForScript(engine, s.second));
            }
        classes << fw->metaObject();
        global.setProperty("framework", framework);
    }
    RegisterScriptObjectTypes(engine, classes);
    QPointer<ScriptInstance> guard(instance);
    connect(engine, &QScriptEngine::signalHandlerException, this, [this, guard]() {
        if (guard)
            OnHandlerException(guard);
    });

    if (!budgetTimer_.isActive())
        budgetTimer_.start();
    lastResident = ResidentBytes();
    for (const AssetPtr& asset : sources)
    {
        auto binary = boost::dynamic_pointer_cast<BinaryAsset>(asset);
        QString program;
        if (binary)
            program = QString::fromUtf8(reinterpret_cast<const char*>(binary->data.data()), int(binary->data.size()));
        else
        {
            std::vector<u8> bytes;
            asset->SerializeTo(bytes);
            program = QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
        }
        engine->evaluate(program, asset->Name());
        if (!guard || guard->engine != engine)
            return;   // stopped (or removed) while it ran
        agent->Reset();
        // Over its memory limit when a call ended (not yet logged).
        if (agent->overMemory && !guard->aborting)
        {
            StopForMemory(guard, agent->held);
            return;
        }
        if (engine->hasUncaughtException())
        {
            if (!guard->aborting)
                LogError(LC + QString("script \"%1\" of entity %2 line %3: %4")
                                  .arg(asset->Name(), EntityText(script))
                                  .arg(engine->uncaughtExceptionLineNumber())
                                  .arg(engine->uncaughtException().toString()));
            Stop(guard);
            return;
        }
    }
    emit ScriptStarted(script, engine);
}

void JavascriptModule::OnHandlerException(ScriptInstance* instance)
{
    QScriptEngine* engine = instance->engine;
    if (!engine)
        return;
    if (!instance->aborting)
    {
        const QScriptValue e = engine->uncaughtException();
        const QString file = e.property("fileName").toString();
        LogError(LC + QString("script \"%1\" of entity %2 line %3: %4")
                          .arg(file.isEmpty() ? instance->refs.value(0) : file, EntityText(instance->script))
                          .arg(engine->uncaughtExceptionLineNumber())
                          .arg(e.toString()));
    }
    Stop(instance);
}

void JavascriptModule::Stop(ScriptInstance* instance)
{
    ++instance->generation;
    instance->startPending = false;
    instance->pendingTransfers = 0;
    instance->loaded.clear();
    for (const QMetaObject::Connection& c : instance->assetConnections)
        disconnect(c);
    instance->assetConnections.clear();
    if (!instance->engine)
        return;
    instance->DropEngine();
    emit ScriptStopped(instance->script);
    if (NumRunningScripts() == 0)
        budgetTimer_.stop();
}

void JavascriptModule::Unload(ScriptInstance* instance, const QString& name)
{
    bool matches = name.isEmpty() || (instance->script && instance->script->Name() == name);
    for (const QString& ref : instance->refs)
        matches = matches || RefMatches(ref, name);
    if (!matches)
        return;
    instance->dirty = false;
    Stop(instance);
}

void JavascriptModule::CheckTimeBudget()
{
    for (const QPointer<ScriptInstance>& i : instances_)
    {
        if (!i || !i->engine || !i->agent || i->aborting || !i->agent->Busy() || i->agent->overMemory)
            continue;
        // What the running call has grown the process by so far.
        lastResident = ResidentBytes();
        const qint64 grown = i->agent->Grown(lastResident);
        if (grown > memoryLimit_)
        {
            LogMemoryStop(i, grown);
            i->aborting = true;
            i->engine->abortEvaluation(i->engine->currentContext()->throwError("Script memory limit exceeded"));
            continue;
        }
        if (i->agent->running.elapsed() <= timeBudgetMs_)
            continue;
        QScriptEngine* engine = i->engine;
        const QScriptContextInfo where(engine->currentContext());
        const QString file = where.fileName().isEmpty() ? i->refs.value(0) : where.fileName();
        LogError(LC + QString("script \"%1\" of entity %2 did not return within %3 ms (at line %4): stopped.")
                          .arg(file, EntityText(i->script))
                          .arg(timeBudgetMs_)
                          .arg(i->agent->line));
        i->aborting = true;
        engine->abortEvaluation(engine->currentContext()->throwError("Script time budget exceeded"));
    }
}
