// The common plug-in's host module: starts the space loader when the process
// is given "--orvaniteLoadSpaces <url>".
#pragma once

#include "IModule.h"
#include "OrvaniteCommonApi.h"

class OrvaniteSpaceLoader;
class QScriptEngine;

class ORVANITE_COMMON_API OrvaniteCommonPlugin : public IModule
{
    Q_OBJECT

public:
    OrvaniteCommonPlugin();
    ~OrvaniteCommonPlugin() override;

    void Initialize() override;

    /// Null unless the option named a space description.
    OrvaniteSpaceLoader* Loader() const { return loader; }

public slots:
    /// Makes scene layers readable by scripts of the engine.
    void OnScriptEngineCreated(QScriptEngine* engine);

private:
    OrvaniteSpaceLoader* loader;
};

/// Registers the script conversions of Orvanite::SceneLayer and
/// Orvanite::SceneLayerList with the engine: a layer reaches scripts as an
/// object with its fields (name, iconUrl, id, visible, defaultVisible,
/// txmlUrl, position {x, y, z}, downloaded, loaded, numEntities) and toString().
ORVANITE_COMMON_API void RegisterOrvaniteCommonMetaTypes(QScriptEngine* engine);
