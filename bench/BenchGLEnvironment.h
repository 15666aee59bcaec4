// The environment of a benchmark that renders with Ogre's GL render system on
// an Xvfb of its own: Qt offscreen, and the build's programs and plug-ins
// unless the caller names others (TRAVIK_BIN_DIR and TRAVIK_PLUGIN_DIR come
// from the benchmark's compile definitions).
#pragma once

#include <QByteArray>
#include <QtGlobal>

inline void SetGLBenchEnvironment(const char* binDir, const char* pluginDir)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qgetenv("TRAVIK_BIN_DIR").isEmpty())
        qputenv("TRAVIK_BIN_DIR", binDir);
    if (qgetenv("TRAVIK_PLUGIN_DIR").isEmpty())
        qputenv("TRAVIK_PLUGIN_DIR", pluginDir);
    qputenv("DARIZI_INSTALL_DIR", binDir);
}
