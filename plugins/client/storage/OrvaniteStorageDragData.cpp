// The readers of drop data that every drop target of the client shares:
// storage references, local files, and the first scene file among dropped
// local files (an Ogre dotscene file converted to a txml scene first).
#include "OrvaniteStorage.h"

#include "Framework.h"
#include "LoggingFunctions.h"
#include "OgreSceneImporter.h"
#include "Scene.h"
#include "TravikNotificationWidget.h"
#include "TravikNotifications.h"
#include "qs3types.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>

#include <boost/make_shared.hpp>

namespace
{
// Keeps the order of first appearance. Case matters in storage keys, so references to "a.png" and
// "A.png" count as two.
void AddReference(QStringList& refs, const QString& text)
{
    if (text.startsWith(OrvaniteStorage::Schema, Qt::CaseSensitive) && !refs.contains(text, Qt::CaseSensitive))
        refs << text;
}
}

QStringList OrvaniteStorage::ParseStorageSchemaReferences(const QMimeData* data)
{
    QStringList refs;
    if (!data)
        return refs;
    // The list's own drags hold strings; a QUrl from another source is read
    // in its full form.
    for (const QVariant& value : data->property("storageRefs").toList())
    {
        if (value.userType() == QMetaType::QUrl)
            AddReference(refs, value.toUrl().toString());
        else if (value.userType() == QMetaType::QString)
            AddReference(refs, value.toString());
    }
    // A drag may carry the same reference in both places; AddReference keeps it once.
    for (const QUrl& url : data->urls())
        AddReference(refs, url.toString());
    return refs;
}

QStringList OrvaniteStorage::ParseFileReferences(const QMimeData* data)
{
    QStringList files;
    if (!data)
        return files;
    for (const QUrl& url : data->urls())
    {
        // Web links and storage references are no local files; a file URL
        // becomes its path with the percent-encoding undone.
        if (!url.isLocalFile())
            continue;
        const QFileInfo info(url.toLocalFile());
        // Folders and paths that no longer exist are dropped without a message; a file listed
        // twice stays twice.
        if (info.exists() && info.isFile())
            files << info.absoluteFilePath();
    }
    return files;
}

QString OrvaniteStorage::TxmlPathForDotScene(const QString& scenePath)
{
    const QFileInfo info(scenePath);
    const QString name = info.fileName();
    if (!name.endsWith(".scene", Qt::CaseInsensitive))
        return QString();
    // The 6 is the length of ".scene", so "Town.v2.SCENE" becomes "Town.v2.txml" in the same
    // folder.
    return info.absoluteDir().absoluteFilePath(name.left(name.size() - 6) + ".txml");
}

// The first scene file decides. Dropping a.png, b.scene and c.txml gives the path of the converted
// b.txml, and if that conversion fails or is declined the result is empty and c.txml is not tried.
// A call can open a dialog and write files, so it belongs to the drop itself and not to the moves
// before it.
QString OrvaniteStorage::ParseFirstSceneFile(const QMimeData* data)
{
    for (const QString& path : ParseFileReferences(data))
    {
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (suffix == "txml")
            return path;
        if (suffix == "scene")
            return ConvertDotScene(path);
    }
    return QString();
}

// The function gets the path of the existing txml file and returns true to overwrite it; an empty
// one brings the message box back.
void OrvaniteStorage::SetSceneConversionAnswer(const std::function<bool(const QString&)>& askOverwrite)
{
    askOverwriteTxml = askOverwrite;
}

QString OrvaniteStorage::ConvertDotScene(const QString& scenePath)
{
    const QFileInfo sceneInfo(scenePath);
    const QString sceneName = sceneInfo.fileName();
    // Returns an empty path, so a failing step can report and leave in one statement.
    auto fail = [&](const QString& why) {
        if (!why.isEmpty())
            LogWarning(logPrefix + why);
        if (notifications)
        {
            if (TravikNotificationWidget* n =
                    notifications->ShowNotification(tr("Failed to convert %1 to TXML").arg(sceneName.toHtmlEscaped())))
                n->SetErrorTheme();
        }
        return QString();
    };
    const QString txmlPath = TxmlPathForDotScene(scenePath);
    if (txmlPath.isEmpty() || !framework)
        return fail(QString());

    // The importer only describes the scene here, as it is given none to fill; success is judged
    // by its error text, not by the description.
    OgreSceneImporter importer(nullptr);
    const SceneDesc desc = importer.CreateSceneDescFromScene(scenePath);
    const QString error = importer.LastError();
    if (!error.isEmpty())
    {
        if (notifications)
        {
            if (TravikNotificationWidget* n = notifications->ShowNotification(
                    tr("Failed to convert %1 to TXML: %2").arg(sceneName.toHtmlEscaped(), error.toHtmlEscaped())))
                n->SetErrorTheme();
        }
        LogWarning(logPrefix + "Failed to convert " + QS3::escapeControls(sceneName) + ": " + error);
        return QString();
    }
    // Asked after the import and before this method's first write: a scene that cannot be read
    // raises no question, and declining leaves the materials and the txml file as they were.
    if (QFileInfo::exists(txmlPath))
    {
        const bool overwrite =
            askOverwriteTxml ? askOverwriteTxml(txmlPath)
                             : QMessageBox::question(nullptr, tr("Convert Scene"),
                                                     tr("%1 exists already. Overwrite it?")
                                                         .arg(QFileInfo(txmlPath).fileName()),
                                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        if (!overwrite)
            return QString();
    }

    // Embedded materials go beside the scene file, never elsewhere.
    const QDir folder = sceneInfo.absoluteDir();
    const QString root = QDir::cleanPath(folder.absolutePath());
    for (const AssetDesc& asset : desc.assets)
    {
        if (!asset.dataInMemory || asset.data.isEmpty() || asset.typeName != "OgreMaterial" ||
            asset.source == asset.destinationName)
            continue;
        // Cleaning resolves "..", and comparing with a closing slash keeps out folders with a
        // similar name: in "/maps/town", "../town2/a.material" becomes "/maps/town2/a.material",
        // which does not start with "/maps/town/".
        const QString target = QDir::cleanPath(folder.absoluteFilePath(asset.destinationName));
        if (SafeRelativePath(asset.destinationName).isEmpty() || !target.startsWith(root + "/"))
        {
            LogWarning(logPrefix + "Refused to write the material " + QS3::escapeControls(asset.destinationName) +
                       " outside the scene's folder");
            if (notifications)
            {
                if (TravikNotificationWidget* n = notifications->ShowNotification(
                        tr("The material %1 of %2 was not written: it names a place outside the scene's folder")
                            .arg(QS3::escapeControls(asset.destinationName).toHtmlEscaped(), sceneName.toHtmlEscaped())))
                    n->SetErrorTheme();
            }
            // One refused material does not stop the conversion; the loop goes on with the others
            // and the scene is still saved.
            continue;
        }
        // Removing first replaces an older copy, and where the target is a symbolic link it
        // removes the link, so the data is not written through it to another place.
        QFile::remove(target);
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly))
            continue;
        if (file.write(asset.data) != asset.data.size())
            continue;
        const QStringList parts = asset.source.split('/', Qt::SkipEmptyParts);
        LogInfo(logPrefix + QString("Saved extracted material %1 to disk from source material %2")
                                .arg(asset.destinationName, parts.isEmpty() ? QString() : parts.last()));
    }

    // A temporary scene, used here only to turn the description into a txml file.
    auto scene = boost::make_shared<Scene>("Dummy", framework, false, true);
    scene->CreateContentFromSceneDesc(desc, false, AttributeChange::Disconnected);
    // The extracted materials are already on disk at this point and stay there if saving fails.
    if (!scene->SaveSceneXML(txmlPath, false, false))
        return fail("Failed to save " + txmlPath);
    if (notifications)
    {
        if (TravikNotificationWidget* n = notifications->ShowNotification(
                tr("%1 has been successfully converted to %2").arg(sceneName.toHtmlEscaped(), txmlPath.toHtmlEscaped())))
            n->SetAutoHide(15000);
    }
    return txmlPath;
}
