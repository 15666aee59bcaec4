// Shared pieces of the settings tests: a fresh configuration folder per case
// and an engine option list to hand the service.
#pragma once

#include "ConfigAPI.h"
#include "Framework.h"
#include "TravikSettings.h"

#include <QTemporaryDir>

#include <memory>

/// Points the host configuration at a new empty folder while it lives.
class FreshConfig
{
public:
    FreshConfig() : dir_(new QTemporaryDir()) { Config()->SetConfigFolder(dir_->path()); }
    static ConfigAPI* Config() { return Framework::instance->Config(); }

    QVariant Client(const QString& key) const
    {
        return Config()->Get(TravikSettings::FileClient, TravikSettings::SectionClient, key);
    }
    QVariant Rendering(const QString& key) const
    {
        return Config()->Get(ConfigAPI::FILE_FRAMEWORK, ConfigAPI::SECTION_RENDERING, key);
    }
    QVariant Cave(const QString& key) const
    {
        return Config()->Get(TravikSettings::FileCave, TravikSettings::SectionCave, key);
    }
    void SetClient(const QString& key, const QVariant& v)
    {
        Config()->Write(TravikSettings::FileClient, TravikSettings::SectionClient, key, v);
    }
    void SetRendering(const QString& key, const QVariant& v)
    {
        Config()->Write(ConfigAPI::FILE_FRAMEWORK, ConfigAPI::SECTION_RENDERING, key, v);
    }
    void SetCave(const QString& key, const QVariant& v)
    {
        Config()->Write(TravikSettings::FileCave, TravikSettings::SectionCave, key, v);
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

/// An option source giving the render system's "FSAA" and "VSync" values
/// (an option is left out when its list is empty).
inline TravikSettings::RenderingOptionSource EngineOptions(const QStringList& fsaa, const QStringList& vsync)
{
    return [fsaa, vsync](TravikRenderingOptions& options) {
        options.clear();
        options << TravikRenderingOption{"Colour Depth", "32", {"16", "32"}};
        if (!fsaa.isEmpty())
            options << TravikRenderingOption{"FSAA", fsaa.first(), fsaa};
        if (!vsync.isEmpty())
            options << TravikRenderingOption{"VSync", vsync.first(), vsync};
        return true;
    };
}

/// No render system at all.
inline bool NoRenderSystem(TravikRenderingOptions&) { return false; }
