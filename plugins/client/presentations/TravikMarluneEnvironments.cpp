// Presentation mode's environment downloads: the public file store's list
// of environments, compared with what "Scenes" holds, and the files of the
// environments that are new, out of date or incomplete. An environment's
// "metadata.json" names the new version only once every file of it arrived,
// so an interrupted update is repeated at the next opening.
#include "TravikMarlune.h"
#include "TravikMarluneFiles.h"

#include "DariziJson.h"
#include "LoggingFunctions.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace
{
    /// Whether path, once its links are resolved, lies in folder (or is it).
    bool Inside(const QString& path, const QString& folder)
    {
        const QString real = QFileInfo(path).canonicalFilePath();
        const QString base = QFileInfo(folder).canonicalFilePath();
        return !real.isEmpty() && !base.isEmpty() && (real == base || real.startsWith(base + "/"));
    }

    bool WriteFile(const QString& path, const QByteArray& data)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        return file.write(data) == data.size();
    }
}

void TravikMarlune::OnEnvironmentListReply(const QByteArray& data, int httpStatusCode, const QString& error)
{
    if (httpStatusCode != 200)
    {
        LogError(logPrefix + "While loading environments list: " + QString::number(httpStatusCode) + " " + error);
        return;
    }
    bool ok = false;
    const QList<TravikMarluneFiles::Environment> environments = TravikMarluneFiles::ReadEnvironmentList(data, &ok);
    if (!ok)
    {
        LogError(logPrefix + "Failed to parse presentation scenes JSON data from backend " +
                 processing.environmentListUrl);
        qDebug() << QString::fromUtf8(data.left(1024));
        return;
    }
    if (dirs.scenes.isEmpty())
        return;
    // A new list counts its files anew (unless files of the last are still coming).
    if (!EnvironmentsOutstanding())
    {
        processing.environmentBytes = 0;
        processing.environmentsOverBudget = false;
    }
    QDir scenes(dirs.scenes);
    for (const TravikMarluneFiles::Environment& environment : environments)
    {
        const QString& name = environment.name;
        // Names and paths come from outside: nothing outside "Scenes".
        if (!environment.usable)
            continue;
        // A second list reply while an update of it is under way leaves it
        // to the first.
        if (environmentUpdates_.contains(name))
            continue;
        workDir = scenes;
        if (!workDir.exists(name))
            workDir.mkdir(name);
        const QString folder = scenes.absoluteFilePath(name);
        const bool own = QFileInfo(folder).canonicalFilePath() != QFileInfo(dirs.scenes).canonicalFilePath();
        if (!own || !Inside(folder, dirs.scenes))
        {
            LogWarning(logPrefix + "Environment folder lies outside the scenes folder, skipping it: " + folder);
            continue;
        }
        const QString path = folder + "/metadata.json";

        int installed = 0;
        if (QFileInfo::exists(path))
        {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                LogError(logPrefix + "Failed to open scene metadata file for inspection: " + path);
            else
            {
                bool versionOk = false;
                installed = file.size() <= TravikMarluneFiles::MaxMetadataBytes
                                ? TravikMarluneFiles::ReadInstalledVersion(file.readAll(), &versionOk)
                                : 0;
                if (!versionOk)
                {
                    installed = 0;
                    LogError(logPrefix + "Unable to check version of scene: " + name);
                }
            }
        }
        const int remote = environment.version;
        const bool update = remote > installed;

        // Until every file of the new version has arrived, the folder keeps
        // naming the version it had.
        const bool waitForFiles = update && !environment.assets.isEmpty();
        // An element without a version is installed as the version it
        // stands for, so that the next opening finds it up to date.
        QVariantMap installedElement = environment.element;
        if (!installedElement.contains("version"))
            installedElement["version"] = remote;
        QVariantMap written = installedElement;
        if (waitForFiles)
        {
            if (installed > 0)
                written["version"] = installed;
            else
                written.remove("version");
        }
        bool serialized = false;
        const QByteArray json = DariziJson::Serialize(written, 4, &serialized);
        if (!serialized)
        {
            LogError(logPrefix + "Failed to serialize object as JSON for scene: " + name);
            return;
        }
        if (!WriteFile(path, json))
            LogError(logPrefix + "Failed to open scene metadata to write to: " + path);

        if (update)
            LogInfo(logPrefix + "Updating environment '" + name + "' to version " + QString::number(remote));
        else
            LogInfo(logPrefix + "Environment '" + name + "' up to date with version " + QString::number(installed));
        if (!environment.hasAssets)
            continue;

        EnvironmentUpdate pending;
        pending.element = installedElement;
        for (const QString& asset : environment.assets)
        {
            // The environment's own description is no file of it.
            if (asset == "metadata.json")
                continue;
            const QString local = folder + "/" + asset;
            const QString url = QUrl(processing.environmentBaseUrl + asset).toString();
            if (!update && QFileInfo::exists(local))
                continue;
            const QPair<QString, QString> pair(url, local);
            if (processing.downloads.contains(pair))
                continue;
            Request(url);
            processing.downloads << pair;
            if (update)
                ++pending.outstanding;
            int count = 0;
            for (const auto& d : processing.downloads)
                count += IsEnvironmentUrl(d.first) ? 1 : 0;
            SetProgress(tr("Fetching latest presentation environments... (%1)").arg(count));
        }
        if (waitForFiles && pending.outstanding > 0)
            environmentUpdates_[name] = pending;
        else if (waitForFiles && !WriteFile(path, DariziJson::Serialize(pending.element, 4)))
            LogError(logPrefix + "Failed to open scene metadata to write to: " + path);
    }
}

void TravikMarlune::OnEnvironmentFileReply(const QString& url, const QByteArray& data, int httpStatusCode)
{
    int count = 0;
    bool known = false;
    for (const auto& d : processing.downloads)
    {
        count += IsEnvironmentUrl(d.first) ? 1 : 0;
        known = known || d.first == url;
    }
    if (!known)
        return;
    SetProgress(tr("Fetching latest presentation environments... (%1)").arg(count));
    const QStringList paths = TakeDownloads(url);

    const QString scenesRoot = QDir(dirs.scenes).absolutePath();
    if (httpStatusCode == 200 && !processing.environmentsOverBudget &&
        processing.environmentBytes + qint64(data.size()) * paths.size() > maxEnvironmentListBytes_)
    {
        processing.environmentsOverBudget = true;
        LogError(logPrefix + QString("The presentation environments' files are larger than %1 MiB together: the rest "
                                     "are not kept, and the environments being updated keep their version.")
                                 .arg(double(maxEnvironmentListBytes_) / (1024 * 1024), 0, 'g', 4));
    }
    if (httpStatusCode == 200 && !processing.environmentsOverBudget)
        processing.environmentBytes += qint64(data.size()) * paths.size();
    for (const QString& path : paths)
    {
        const QString name = path.mid(scenesRoot.size() + 1).section('/', 0, 0);
        const QString folder = scenesRoot + "/" + name;
        bool saved = false;
        if (httpStatusCode == 200 && processing.environmentsOverBudget)
            LogDebug(logPrefix + "Not kept, over the environments' total: " + path);
        else if (httpStatusCode == 200)
        {
            // Sub-folders of the asset are made inside the environment's
            // folder, and nothing is written through a link out of it.
            const QString parent = QFileInfo(path).absolutePath();
            if (!QDir().mkpath(parent) || !Inside(parent, folder))
                LogError(logPrefix + "Cannot open file to save asset: " + path);
            else if (!WriteFile(path, data))
                LogError(logPrefix + "Cannot open file to save asset: " + path);
            else
                saved = true;
        }
        else
            LogWarning(logPrefix + "Failed to download environment file (" + QString::number(httpStatusCode) +
                       "): " + url);

        auto pending = environmentUpdates_.find(name);
        if (pending == environmentUpdates_.end())
            continue;
        pending->complete = pending->complete && saved;
        if (--pending->outstanding > 0)
            continue;
        // Every file of the new version has arrived: it is installed.
        if (pending->complete && !WriteFile(folder + "/metadata.json", DariziJson::Serialize(pending->element, 4)))
            LogError(logPrefix + "Failed to open scene metadata to write to: " + folder + "/metadata.json");
        environmentUpdates_.erase(pending);
    }
    if (!EnvironmentsOutstanding())
    {
        if (!processing.processing)
            StopProgress();
        UpdateScenes();
    }
}
