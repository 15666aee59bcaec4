/*
 * Binds a new module to Framework::instance and mirrors its name into objectName.
 */
#include "IModule.h"
#include "Framework.h"

IModule::IModule(const QString& name)
    : framework_(Framework::instance)
    , name_(name)
{
    setObjectName(name);
}

IModule::~IModule() = default;
