// The plug-in library's entry, called by the host once after loading.
#include "Framework.h"
#include "TravikPlugin.h"

// Publishes the host's framework pointer, declares the plug-in's command-line options on it, then
// hands it a new TravikPlugin module; the pointer must not be null, as it is used unchecked.
DARIZI_PLUGIN_EXPORT void DariziPluginMain(Framework* framework)
{
    // Set first, so the shared pointer is already valid when the TravikPlugin constructor runs at
    // the end.
    Framework::instance = framework;
    framework->AddCommandLineOption("--travik-no-update", QString(), "no software update check");
    framework->AddCommandLineOption("--travikDebugNetworking", QString(), "log the web service requests in detail");
    framework->AddCommandLineOption("--outputshadervariants", QString(),
                                    "write the shader variants to orvaniteShaderVariants.json in the working folder");
    framework->AddCommandLineOption("--opengl", QString(), "generate the shaders for OpenGL (the only target)");
    // The preview renderers' window parameters.
    framework->AddCommandLineOption("--vsync", "<0|1>", "vertical sync of the preview windows");
    framework->AddCommandLineOption("--vsyncFrequency", "<hz>", "display frequency of the preview windows");
    framework->AddCommandLineOption("--antialias", "<n>", "antialiasing level (FSAA) of the previews");
    // Built only after every option is declared; nothing here keeps the pointer or deletes the
    // module.
    framework->RegisterModule(new TravikPlugin());
}
