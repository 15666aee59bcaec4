// The HTTP client plug-in's module: owns the shared client and gives it to
// other modules and, as the script object "http", to scripts.
#pragma once

#include "OrvaniteHttpClient.h"
#include "IModule.h"

class QScriptEngine;

class OrvaniteHttpPlugin : public IModule
{
    Q_OBJECT
    Q_PROPERTY(OrvaniteHttpClientPtr client READ Client)

public:
    OrvaniteHttpPlugin();
    ~OrvaniteHttpPlugin() override;

    /// Registers "http" and creates the client.
    void Load() override;
    /// Lets go of the client; it lives on while another holder keeps a copy.
    void Unload() override;

public slots:
    /// The shared client; null before Load() and after Unload().
    OrvaniteHttpClientPtr Client() const;

private slots:
    void OnScriptEngineCreated(QScriptEngine* engine);

private:
    OrvaniteHttpClientPtr client_;
};

/// Registers the plug-in's types with the meta-type system (once per process)
/// and their script conversions with engine (every call).
void RegisterOrvaniteHttpPluginMetaTypes(QScriptEngine* engine);
