// The common plug-in's host module: starts the space loader when the process
// is given "--orvaniteLoadSpaces <url>".
#pragma once

#include "IModule.h"
#include "OrvaniteCommonApi.h"

#include "CoreTypes.h"
#include "RepeatedWarningLimiter.h"

#include <cstddef>

class OrvaniteSpaceLoader;
class QScriptEngine;
class UserConnection;

class ORVANITE_COMMON_API OrvaniteCommonPlugin : public IModule
{
    Q_OBJECT

public:
    OrvaniteCommonPlugin();
    ~OrvaniteCommonPlugin() override;

    /// Starts the space loader when "--orvaniteLoadSpaces <url>" is given;
    /// on a world server also takes the clients' layer requests (402).
    void Initialize() override;
    /// Stops the space loader: nothing is loaded or registered while the
    /// host shuts down.
    void Uninitialize() override;
    void Update(double frametime) override;

    /// Null unless the option named a space description.
    OrvaniteSpaceLoader* Loader() const { return loader; }

public slots:
    /// Makes scene layers readable by scripts of the engine.
    void OnScriptEngineCreated(QScriptEngine* engine);

private slots:
    /// A client's message 402 asks to show or hide a layer for that client;
    /// a body that does not decode is dropped with one warning, and so is a
    /// request for a layer id that does not exist (a few per connection and
    /// minute, then a count).
    void OnServerMessage(UserConnection* source, u32 packetId, u32 messageId, const char* data, size_t numBytes);

private:
    OrvaniteSpaceLoader* loader;
    DariziLogic::RepeatedWarningLimiter layerWarnings;
};

/// Registers the script conversions of Orvanite::SceneLayer and
/// Orvanite::SceneLayerList with the engine: a layer reaches scripts as an
/// object with its fields (name, iconUrl, id, visible, defaultVisible,
/// txmlUrl, position {x, y, z}, downloaded, loaded, numEntities) and toString().
ORVANITE_COMMON_API void RegisterOrvaniteCommonMetaTypes(QScriptEngine* engine);
