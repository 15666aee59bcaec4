// Loads the client plug-in library into a host of the given kind, runs the
// plug-in's Initialize and Uninitialize, and prints what its accessors give:
//   test_client_module_host <plug-in library> <host arguments...>
// One line "<property> null" or "<property> set" per accessor property, and
// "dynamic <name>" for each script object the plug-in registered.
#include "Framework.h"
#include "IModule.h"

#include <QMetaProperty>
#include <QVariant>

#include <cstdio>
#include <vector>

namespace
{
    bool IsNull(const QVariant& value)
    {
        if (!value.isValid())
            return true;
        // Every accessor property is a pointer; opaque ones as well.
        return *static_cast<void* const*>(value.constData()) == nullptr;
    }

    void Report(IModule* module)
    {
        const QMetaObject* mo = module->metaObject();
        for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i)
        {
            const QMetaProperty p = mo->property(i);
            if (QByteArray(p.typeName()).endsWith('*'))
                std::printf("%s %s\n", p.name(), IsNull(p.read(module)) ? "null" : "set");
        }
    }
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const QString library = QString::fromLocal8Bit(argv[1]);
    std::vector<char*> args;
    args.push_back(argv[0]);
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    Framework framework(int(args.size()), args.data());
    if (!framework.LoadPlugin(library))
        return 3;
    IModule* plugin = framework.ModuleByName("TravikPlugin");
    if (!plugin)
        return 4;
    std::printf("headless %d\n", framework.IsHeadless() ? 1 : 0);
    plugin->Initialize();
    Report(plugin);
    for (const QString& name : framework.DynamicObjects().keys())
        std::printf("dynamic %s\n", qPrintable(name));
    plugin->Uninitialize();
    std::printf("after\n");
    Report(plugin);
    std::fflush(stdout);
    return 0;
}
