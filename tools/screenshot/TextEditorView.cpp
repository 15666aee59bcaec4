/*
 * Opens a text editor on the demo world's material script and reports when it is ready to be
 * pictured. The work runs in three stages: a storage is built from the demo world's settings, its
 * base folder is listed from the given server, and a timer then polls until the editor can be
 * used. Everything after the listing request happens in callbacks, so the event loop must be
 * running. The result comes back only through done.
 */
#include "TextEditorView.h"

#include "Framework.h"
#include "ITravikAssetEditor.h"
#include "OrvaniteStorage.h"
#include "OrvaniteStorageEditors.h"
#include "OrvaniteStorageItem.h"
#include "TravikNotifications.h"
#include "TravikPlainTextEdit.h"
#include "TravikShellResources.h"
#include "TravikTextEditor.h"
#include "UiAPI.h"
#include "UiMainWindow.h"
#include "qs3client.h"
#include "qs3responses.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTextBlock>
#include <QTimer>

#include <cstdio>

// Returns before the outcome is known, unless the listing request could not even be made; then
// done(false) is called from inside this call.
void TextEditorScreenshotView::Show(Framework* fw, const StorageScreenshotView::Server& server, void (*done)(bool))
{
    TravikShellResources::Initialize();
    auto* notifications = new TravikNotifications(fw);
    auto* storage = new OrvaniteStorage(fw);
    storage->SetNotifications(notifications);
    // The storage's editors as the plug-in registers them.
    OrvaniteStorageEditors::SetAccess(ITravikAssetEditor::StorageAccess());
    OrvaniteStorageEditors::Register(TravikTextEditor::StorageEditor(fw));
    QFile f("data/demo/worldserver.json");
    // A file that cannot be opened gives an empty object, and both URLs below are then empty
    // strings.
    const QJsonObject world = f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    const QString host = "http://travik-demo" + server.globalHostSuffix;
    storage->SetStorageInformation(world.value("storageUrl").toString().replace("{{STORAGE_HOST}}", host),
                                   world.value("txmlUrl").toString().replace("{{STORAGE_HOST}}", host));

    auto* client = new QS3Client(storage->MakeConfig(server.accessKey, server.secretKey), storage);
    QS3ListObjectsResponse* response = client->listObjects(storage->CurrentState().baseFolder, QString(), 1000);
    if (!response)
        return done(false);
    // With the storage as context object, the handler is dropped if the storage is destroyed
    // first, so its captured pointer is not used afterwards.
    QObject::connect(response, &QS3ListObjectsResponse::finished, storage,
                     [storage, client, done](QS3ListObjectsResponse* r) {
                         if (!r->success())
                         {
                             std::fprintf(stderr, "travik_screenshot: listing the demo bucket failed: %s\n",
                                          qPrintable(r->error().message()));
                             return done(false);
                         }
                         // The listing goes into the storage before the item is looked up by its
                         // relative path below.
                         storage->OnListObjectsFinished(r);
                         storage->s3Client = client;
                         if (!storage->OpenTextEditor(storage->ItemForRelativeRef("materials/ground.material")))
                         {
                             std::fprintf(stderr, "travik_screenshot: the material script offers no text editor\n");
                             return done(false);
                         }
                         auto* timer = new QTimer(storage);
                         timer->setInterval(100);
                         // The count is shared through a pointer because the lambda's own captures
                         // are const; it lives as long as the connection.
                         auto tries = std::make_shared<int>(0);
                         QObject::connect(timer, &QTimer::timeout, storage, [timer, tries, done]() {
                             TravikTextEditor* editor = nullptr;
                             // There is no early exit, so with several editors open the last one
                             // in the list is taken.
                             for (QWidget* w : QApplication::topLevelWidgets())
                                 if (auto* e = qobject_cast<TravikTextEditor*>(w))
                                     editor = e;
                             // An enabled text field is taken as the sign that the text has
                             // arrived.
                             if (editor && editor->TextEdit()->isEnabled())
                             {
                                 // Stopped first, so that later ticks cannot report a second time.
                                 timer->stop();
                                 TravikPlainTextEdit* text = editor->TextEdit();
                                 const QTextBlock pass = text->document()->find("pass").block();
                                 QTextCursor cursor(text->document());
                                 // A block's length counts its closing separator, hence the minus
                                 // one: a block at 40 with 8 characters has length 9, and the
                                 // cursor lands at 48, the end of the line.
                                 cursor.setPosition(pass.position() + pass.length() - 1);
                                 text->setTextCursor(cursor);
                                 editor->raise();
                                 editor->activateWindow();
                                 text->setFocus();
                                 // Half a second of event loop lets the raise, focus and cursor
                                 // changes be painted before the picture is taken.
                                 QTimer::singleShot(500, editor, [done]() { done(true); });
                             }
                             else if (++*tries > 300)
                             {
                                 // Reached on the 301st tick without a ready editor, about 30
                                 // seconds at 100 ms each.
                                 timer->stop();
                                 std::fprintf(stderr, "travik_screenshot: the text editor got no text\n");
                                 done(false);
                             }
                         });
                         timer->start();
                     });
}
