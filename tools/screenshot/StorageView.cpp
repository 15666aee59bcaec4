#include "StorageView.h"

#include "ConfigAPI.h"
#include "Framework.h"
#include "InputAPI.h"
#include "OrvaniteStorage.h"
#include "TravikNotifications.h"
#include "TravikShellResources.h"
#include "TravikStorageListWidget.h"
#include "TravikStorageSelectionDialog.h"
#include "TravikStorageWidget.h"
#include "UiAPI.h"
#include "qs3client.h"
#include "qs3responses.h"

#include <QFile>
#include <QGraphicsScene>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QTimer>

#include <cstdio>

namespace
{

/// The demo world's storage as its world server names it.
QJsonObject WorldServerConfig()
{
    QFile f("data/demo/worldserver.json");
    if (!f.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(f.readAll()).object();
}
}

StorageScreenshotView::Server StorageScreenshotView::ReadServer(const QString& envFile)
{
    Server server;
    QFile f(envFile);
    if (!f.open(QIODevice::ReadOnly))
        return server;
    for (const QByteArray& line : f.readAll().split('\n'))
    {
        const int eq = line.indexOf('=');
        const QByteArray key = line.left(eq);
        const QString value = QString::fromUtf8(line.mid(eq + 1)).trimmed();
        if (key == "LOCAL_S3_ENDPOINT")
            server.endpoint = value;
        else if (key == "LOCAL_S3_REGION")
            server.region = value;
        else if (key == "LOCAL_S3_ACCESS_KEY")
            server.accessKey = value;
        else if (key == "LOCAL_S3_SECRET_KEY")
            server.secretKey = value;
        else if (key == "LOCAL_S3_GLOBAL_HOST_SUFFIX")
            server.globalHostSuffix = value;
    }
    return server;
}

void StorageScreenshotView::Configure(Framework* fw, const Server& server)
{
    ConfigAPI* config = fw->Config();
    const QString file = OrvaniteStorageS3Settings::File, section = OrvaniteStorageS3Settings::Section;
    // The demo bucket answers at "http://travik-demo" and the server's suffix.
    config->Write(file, section, "global-host-suffix", server.globalHostSuffix);
    config->Write(file, section, "endpoint", server.endpoint);
    config->Write(file, section, "region", server.region);
    config->Write(file, section, "path-style", true);
}

void StorageScreenshotView::Show(Framework* fw, const Server& server, void (*done)(bool), bool picker)
{
    // The storage as the client makes it, with the shell's notifications.
    TravikShellResources::Initialize();
    auto* notifications = new TravikNotifications(fw);
    auto* storage = new OrvaniteStorage(fw);
    storage->SetNotifications(notifications);
    // The world server's configuration names the bucket's address as
    // run.sh fills it in.
    const QJsonObject world = WorldServerConfig();
    const QString host = "http://travik-demo" + server.globalHostSuffix;
    storage->SetStorageInformation(world.value("storageUrl").toString().replace("{{STORAGE_HOST}}", host),
                                   world.value("txmlUrl").toString().replace("{{STORAGE_HOST}}", host));

    // The panel at the right edge, as the storage places it.
    QGraphicsScene* scene = fw->Ui()->GraphicsScene();
    auto* panel = new TravikStorageWidget(fw, storage, storage->CurrentState().hostUrl);
    storage->storageWidget = panel;
    QObject::connect(panel, &TravikStorageWidget::FolderClicked, storage, &OrvaniteStorage::OnFolderClicked);
    scene->addItem(panel);
    panel->Hide(TravikAnimations::NoAnimation);
    const QRectF area = scene->sceneRect();
    const qreal width = qBound(545.0, area.width() / 5 * 2, 600.0);
    panel->Animate(QSizeF(width, area.height()), QPointF(area.width() - width, 0), -1, area,
                   TravikAnimations::NoAnimation);

    auto* client = new QS3Client(storage->MakeConfig(server.accessKey, server.secretKey), storage);
    QS3ListObjectsResponse* response = client->listObjects(storage->CurrentState().baseFolder, QString(), 1000);
    if (!response)
    {
        std::fprintf(stderr, "travik_screenshot: no listing request for the demo bucket\n");
        return done(false);
    }
    QObject::connect(response, &QS3ListObjectsResponse::finished, storage,
                     [storage, panel, fw, done, picker, client](QS3ListObjectsResponse* r) {
                         if (!r->success())
                         {
                             std::fprintf(stderr, "travik_screenshot: listing the demo bucket failed: %s\n",
                                          qPrintable(r->error().message()));
                             return done(false);
                         }
                         storage->OnListObjectsFinished(r);
                         if (picker)
                         {
                             // Signed in: the picker opens in a folder of the
                             // tree with the images only, one of them chosen.
                             storage->s3Client = client;
                             panel->hide();
                             TravikStorageSelectionDialog* dialog = storage->ShowSelectionDialog(
                                 {".png", ".jpg"}, true, storage->ItemForRelativeRef("textures/"));
                             QTimer::singleShot(700, dialog, [dialog, done]() {
                                 QListWidget* list = dialog->List();
                                 for (int i = 0; i < list->count(); ++i)
                                     if (list->item(i)->text() == "checker.png")
                                         list->setCurrentRow(i);
                                 done(list->count() > 1);
                             });
                             return;
                         }
                         // A right press on the scene file's row, as the host hands it over.
                         QTimer::singleShot(300, panel, [panel, fw, done]() {
                             QListWidget* list = panel->ListView();
                             QListWidgetItem* row = nullptr;
                             for (int i = 0; i < list->count(); ++i)
                                 if (list->item(i)->text() == "scene.txml")
                                     row = list->item(i);
                             if (!row)
                             {
                                 std::fprintf(stderr, "travik_screenshot: the demo folder has no scene.txml (%d rows)\n",
                                              list->count());
                                 return done(false);
                             }
                             const QRect rect = list->visualItemRect(row);
                             const QPoint inContent =
                                 list->viewport()->mapTo(panel->widget(), rect.center() - QPoint(rect.width() / 4, 0));
                             const QPoint at = panel->mapToScene(QPointF(inContent)).toPoint();
                             QCursor::setPos(fw->Ui()->GraphicsView()->mapToGlobal(at));
                             MouseEvent e;
                             e.eventType = MouseEvent::MousePressed;
                             e.button = MouseEvent::RightButton;
                             e.x = at.x();
                             e.y = at.y();
                             fw->Input()->TopLevelInputContext()->TriggerMouseEvent(&e);
                             if (!e.handled)
                             {
                                 std::fprintf(stderr, "travik_screenshot: the right press at %d,%d was not the panel's\n",
                                              at.x(), at.y());
                                 return done(false);
                             }
                             QTimer::singleShot(700, panel, [done]() { done(true); });
                         });
                     });
}
