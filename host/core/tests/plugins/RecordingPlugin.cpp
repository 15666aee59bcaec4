// Test plug-in: registers two modules that log every lifecycle step they see,
// so that tests can check the order in which the host drives them.
#include "Framework.h"
#include "IModule.h"
#include "LoggingFunctions.h"

namespace
{
class RecordingModule : public IModule
{
public:
    explicit RecordingModule(const QString& name) : IModule(name) {}
    ~RecordingModule() override { Record("delete"); }

    void Load() override { Record("Load"); }
    void Initialize() override { Record("Initialize"); }
    void Update(double) override
    {
        // The first frame only: the number of frames depends on timing.
        if (!updated_)
            Record("Update");
        updated_ = true;
    }
    void Uninitialize() override { Record("Uninitialize"); }
    void Unload() override { Record("Unload"); }

private:
    void Record(const char* step) { LogInfo(QString("[Rec] %1 %2").arg(QLatin1String(step), Name())); }
    bool updated_ = false;
};
}

DARIZI_PLUGIN_EXPORT void DariziPluginMain(Framework* fw)
{
    Framework::instance = fw;
    fw->AddCommandLineOption("--recordingNote", "<text>", "a note the recording modules never read");
    fw->RegisterModule(new RecordingModule("RecA"));
    fw->RegisterModule(new RecordingModule("RecB"));
}
