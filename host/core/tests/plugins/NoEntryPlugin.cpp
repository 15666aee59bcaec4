// Test plug-in library without the entry DariziPluginMain.
extern "C" __attribute__((visibility("default"))) int NotThePluginEntry()
{
    return 42;
}
