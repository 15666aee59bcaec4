// World scripts: runs the scripts of every EC_Script component, one script
// engine per component, made with the framework's engine factory.
#pragma once

#include "CoreTypes.h"
#include "IModule.h"

#include <QMap>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

class EC_Script;
class IComponent;
class Entity;
class QScriptEngine;
class Scene;
class ScriptInstance;
namespace DariziLogic
{
class RepeatedWarningLimiter;
class SceneReplication;
}
namespace DariziLogic
{
class RepeatedWarningLimiter;
class SceneReplication;
}

/// For every EC_Script whose runOnLoad is true and whose runMode fits this
/// side (0 server and clients, 1 clients only, 2 the server only), fetches its
/// scriptRef list as "Script" assets and runs them, in order, in one engine.
/// A script sees "me" (its entity), "scene", print() and the plug-ins'
/// dynamic objects; with core access also "framework" and the services that
/// hang from it (framework.frame, .config, .console, .asset, .ui, .input,
/// .audio, .application). A changed scriptRef, runOnLoad or runMode, or a
/// reloaded script asset, restarts the component's engine; EC_Script::Unload
/// and removing the component or entity stop it. An uncaught exception is
/// logged once and stops the engine; a script that runs longer than the time
/// budget is aborted and stopped.
class JavascriptModule : public IModule
{
    Q_OBJECT
public:
    JavascriptModule();
    ~JavascriptModule() override;

    void Initialize() override;
    void Uninitialize() override;
    void Update(double frametime) override;

    /// Whether engines made from now on get the host's core interface. On at
    /// start in a world server ("--server"), off in every other process.
    bool DefaultEngineCoreApiAccessEnabled() const { return coreAccess_; }

    /// Milliseconds a script may run without returning before it is aborted.
    /// From the setting FILE_FRAMEWORK / "javascript" / "script time budget"
    /// (default 5000).
    int ScriptTimeBudget() const { return timeBudgetMs_; }
    void SetScriptTimeBudget(int milliseconds);

    /// Milliseconds of script time an engine may take within one frame (its
    /// handlers and scripts together); three frames over it among the last
    /// ten stop the engine. From FILE_FRAMEWORK / "javascript" / "frame time
    /// budget" (default 100).
    int FrameTimeBudget() const { return frameBudgetMs_; }
    void SetFrameTimeBudget(int milliseconds);

    /// Bytes the process may grow by while one engine runs (what the engine
    /// holds, as far as it shows in the process's resident memory) before
    /// the engine is stopped. From FILE_FRAMEWORK / "javascript" / "engine
    /// memory limit" in MiB (default 256).
    qint64 EngineMemoryLimit() const { return memoryLimit_; }
    void SetEngineMemoryLimit(qint64 bytes);

    /// In a world server: whether scripts that users brought (an EC_Script
    /// that a user's change created or changed, or one on an entity a user
    /// created) run there at all; when they do, it is in a restricted engine
    /// (no core access, no dynamic objects). From FILE_FRAMEWORK /
    /// "javascript" / "run user scripts on the server" (default false).
    bool UserScriptsRunOnServer() const { return userScriptsOnServer_; }
    void SetUserScriptsRunOnServer(bool run) { userScriptsOnServer_ = run; }

    /// The engine running the component's scripts, or null.
    QScriptEngine* EngineOf(const IComponent* script) const;
    /// Components whose scripts run now.
    int NumRunningScripts() const;

    /// The scripts of these scenes run like those of the scenes in the
    /// scene service (which are followed without this call).
    void AttachScene(Scene* scene);

public slots:
    /// Affects only engines created after the call.
    void SetDefaultEngineCoreApiAccessEnabled(bool enabled);

signals:
    /// A component's scripts were all evaluated (the engine keeps running).
    void ScriptStarted(IComponent* script, QScriptEngine* engine);
    /// A component's engine stopped (unloaded, failed, aborted, removed, restarted).
    void ScriptStopped(IComponent* script);

private slots:
    void OnSceneCreated(Scene* scene);
    void OnComponentAdded(Entity* entity, IComponent* component);
    void OnComponentRemoved(Entity* entity, IComponent* component);
    void CheckTimeBudget();

private:
    friend class ScriptInstance;
    void Track(IComponent* component);
    void Forget(IComponent* component);
    bool RunsHere(EC_Script* script) const;
    /// The server side of a world server (the authority scene of "--server").
    bool ServerSide(EC_Script* script) const;
    /// The component or its entity came from a user's change.
    static bool BroughtByUser(EC_Script* script);
    /// The connection id of the user who brought it (0: the operator's).
    static u32 BroughtBy(EC_Script* script);
    /// The world server's replication in a world server, else null.
    DariziLogic::SceneReplication* ServerReplication() const;
    /// Ends the scopes of script changes left open (see Update).
    void CloseLeftScopes();
    /// The frame's script time and memory checks; true when an instance waits to start or restart.
    bool AccountFrameTime();
    void LogMemoryStop(ScriptInstance* instance, qint64 grown);
    void StopForMemory(ScriptInstance* instance, qint64 grown);
    void Restart(ScriptInstance* instance);
    void Start(ScriptInstance* instance);
    void Stop(ScriptInstance* instance);
    void Unload(ScriptInstance* instance, const QString& name);
    void OnHandlerException(ScriptInstance* instance);

    QMap<const IComponent*, QPointer<ScriptInstance>> instances_;
    QList<QPointer<Scene>> scenes_;
    bool coreAccess_ = false;
    bool initialized_ = false;
    int timeBudgetMs_ = 5000;
    int frameBudgetMs_ = 100;
    qint64 memoryLimit_ = qint64(256) << 20;
    bool userScriptsOnServer_ = false;
    QTimer budgetTimer_;
    /// "came from a user" warnings, by the user who brought the scripts.
    std::unique_ptr<DariziLogic::RepeatedWarningLimiter> userScriptWarnings_;
};
