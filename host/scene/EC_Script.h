// EC_Script (5): A script attached to the entity.
#pragma once

#include "IComponent.h"

class EC_Script : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_Script, 5)
public:
    explicit EC_Script(Scene* scene);
    ~EC_Script() override;

    Attribute<AssetReferenceList> scriptRef;
    Attribute<bool> runOnLoad;
    Attribute<int> runMode;
    Attribute<QString> applicationName;
    Attribute<QString> className;

    /// runMode values.
    enum RunMode { RunOnBoth = 0, RunOnClient = 1, RunOnServer = 2 };
    /// Asks the script runner to stop the script (all instances for an
    /// empty name); emits UnloadRequested.
    void Unload(const QString& name = "");
signals:
    void UnloadRequested(const QString& name);
};
