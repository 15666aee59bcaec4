// The client settings that other services follow: a snapshot handed out by
// TravikSettings::SettingsApplied.
#pragma once

#include <QString>

struct ClientSettings
{
    /// Rendering quality; stored as its number in "graphicsmode".
    enum GraphicsMode
    {
        GraphicsNone = 0,
        GraphicsCustom = 1,
        GraphicsUltra = 2,
        GraphicsHigh = 3,
        GraphicsMedium = 4,
        GraphicsLow = 5
    };

    bool enableSounds = true;
    bool showHostingNews = true;
    bool showHostingStats = true;
    GraphicsMode graphicsMode = GraphicsLow;
    bool detectRenderingPerformance = true;
    bool detectNetworkPerformance = true;
    int numProcessesWeb = 0;
    int numProcessesMedia = 0;
    QString httpProxyHost;
    int httpProxyPort = 0;

    /// "None", "Custom", "Ultra", "High", "Medium", "Low"; empty for other values.
    static QString GraphicsModeName(GraphicsMode mode);
};
