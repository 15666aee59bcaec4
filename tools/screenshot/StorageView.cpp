/*
 * Brings the storage panel and the editors opened from it into view. Show works without a joined
 * world: it builds the storage and its panel by hand, lists the demo bucket and ends at a row's
 * right press or in the picker. PlaceInWorld, ViewTextureInWorld and EditMaterialInWorld work in a
 * joined world and share UseRowInWorld, which signs in, opens a folder and triggers an entry of a
 * row's menu. Each hands it an arrived function, polled until the result is there, that keeps its
 * own counters behind shared pointers. ReadServer and Configure supply the server's addresses and
 * keys.
 */
#include "StorageView.h"

#include "ConfigAPI.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "InputAPI.h"
#include "OrvaniteStorage.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TravikMaterialEditor.h"
#include "OgreMaterialAsset.h"
#include "TravikMaterialTextureWidget.h"
#include "TravikMeshEditor.h"
#include "TravikNotifications.h"
#include "TravikOgreSceneRenderer.h"
#include "TravikPlugin.h"
#include "TravikShellResources.h"
#include "TravikStorageAuthDialog.h"
#include "TravikStorageListWidget.h"
#include "TravikStorageSelectionDialog.h"
#include "TravikStorageWidget.h"
#include "TravikTextureEditor.h"
#include "UiAPI.h"
#include "qs3client.h"
#include "qs3responses.h"

#include <QApplication>
#include <QScreen>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextDocument>
#include <QPushButton>
#include <QCheckBox>
#include <QMessageBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QTimer>

#include <cstdio>
#include <memory>

#include <OgreEntity.h>
#include <OgreSceneNode.h>

namespace
{

/// The demo world's storage as its world server names it.
QJsonObject WorldServerConfig()
{
    // The path is relative, so the tool has to be started where data/demo can be found. An
    // unreadable file or broken JSON gives an empty object, and the addresses Show takes from it
    // are then empty too.
    QFile f("data/demo/worldserver.json");
    if (!f.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(f.readAll()).object();
}
}

// A file that cannot be opened is not reported: the caller gets the Server as it was constructed.
// The same holds for each field whose key is not in the file.
StorageScreenshotView::Server StorageScreenshotView::ReadServer(const QString& envFile)
{
    Server server;
    QFile f(envFile);
    if (!f.open(QIODevice::ReadOnly))
        return server;
    for (const QByteArray& line : f.readAll().split('\n'))
    {
        // Only the first '=' splits the line, so a value with '=' in it stays whole. In
        // "LOCAL_S3_REGION=eu" eq is 15, the key is the 15 characters before it and the value
        // starts at 16. Blank lines and comment lines match none of the keys and are passed over.
        const int eq = line.indexOf('=');
        const QByteArray key = line.left(eq);
        // Trimming also takes off the carriage return that a file with Windows line ends leaves.
        // The key is not trimmed, so a space before the '=' makes it unknown.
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
    // Path style puts the bucket's name into the URL's path instead of the host name, so requests
    // to the endpoint need no host name for each bucket.
    config->Write(file, section, "path-style", true);
}

// Sets up the storage and the panel in one go; the rest runs in callbacks, from the listing's
// answer through short waits for the layout. Each path ends in one call of done, with false as
// soon as something fails.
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
    // Comes before the panel and the listing, which take the host address and the base folder from
    // CurrentState().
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
    // Two fifths of the scene's width, held between 545 and 600. A scene 1280 wide gives 512 and
    // so 545, one of 1400 gives 560, one of 1920 gives 768 and so 600, with the panel's left edge
    // at 1320.
    const qreal width = qBound(545.0, area.width() / 5 * 2, 600.0);
    panel->Animate(QSizeF(width, area.height()), QPointF(area.width() - width, 0), -1, area,
                   TravikAnimations::NoAnimation);

    // The keys go straight into the client's configuration, so this way needs no key dialog,
    // unlike UseRowInWorld.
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
                         // Done before the two ways part, since the picker's look-up of
                         // "textures/" and the search for the row "scene.txml" both need the
                         // listing taken in.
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
                                 // Passes when the list has more than one row; an empty list means
                                 // the folder's images did not arrive in time.
                                 done(list->count() > 1);
                             });
                             return;
                         }
                         // The rows need a moment to be laid out, or visualItemRect in
                         // RightPressRow would not give their final places.
                         QTimer::singleShot(300, panel, [panel, fw, done]() {
                             if (!RightPressRow(fw, panel, "scene.txml"))
                                 return done(false);
                             // Leaves the menu time to come up before the caller takes the
                             // picture.
                             QTimer::singleShot(700, panel, [done]() { done(true); });
                         });
                     });
}

// Finds a row by its text, works out where it lies on the screen and sends a right press there
// through the client's own input chain. It gives true only when a handler took the press. The
// panel has to be shown and laid out before; a row that is missing is printed with the number of
// rows, to tell an empty list from a wrong name.
bool StorageScreenshotView::RightPressRow(Framework* fw, TravikStorageWidget* panel, const QString& text)
{
    QListWidget* list = panel->ListView();
    QListWidgetItem* row = nullptr;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == text)
            row = list->item(i);
    if (!row)
    {
        std::fprintf(stderr, "travik_screenshot: the folder shown has no %s (%d rows)\n", qPrintable(text),
                     list->count());
        return false;
    }
    const QRect rect = list->visualItemRect(row);
    // visualItemRect is in the viewport's coordinates, so the point is mapped to the panel's
    // widget and from there to the scene. It lies a quarter of the width left of the centre: in a
    // row 400 wide, about 100 from the left edge.
    const QPoint inContent = list->viewport()->mapTo(panel->widget(), rect.center() - QPoint(rect.width() / 4, 0));
    const QPoint at = panel->mapToScene(QPointF(inContent)).toPoint();
    // The real cursor goes there too, for code that asks for its position instead of reading the
    // event. The scene point is used as a point of the view, which holds as long as the view shows
    // the scene unscrolled and unscaled.
    QCursor::setPos(fw->Ui()->GraphicsView()->mapToGlobal(at));
    MouseEvent e;
    e.eventType = MouseEvent::MousePressed;
    e.button = MouseEvent::RightButton;
    e.x = at.x();
    e.y = at.y();
    fw->Input()->TopLevelInputContext()->TriggerMouseEvent(&e);
    // A press that no handler took cannot have opened the row's menu, so a later search for the
    // menu's entry would be pointless.
    if (!e.handled)
    {
        std::fprintf(stderr, "travik_screenshot: the right press at %d,%d was not the panel's\n", at.x(), at.y());
        return false;
    }
    return true;
}

namespace
{
    /// In a joined world: the storage opened as the user does (its
    /// credential dialog filled with the server's keys), the base folder's
    /// sub-folder listed, a right press on the row and the menu's action
    /// chosen; then arrived() is asked every tenth of a second (with whether
    /// the time is up) until it gives true, filling problem when something
    /// did not happen.
    void UseRowInWorld(TravikPlugin* plugin, const StorageScreenshotView::Server& server, const QString& what,
                       const QString& folder, const QString& rowText, const QString& actionText,
                       const std::function<bool(bool timeUp, QString& problem)>& arrived,
                       const std::function<void(const QString& problem)>& done)
    {
        OrvaniteStorage* storage = plugin->Storage();
        Framework* fw = plugin->GetFramework();
        storage->Open();
        auto* timer = new QTimer(storage);
        // A plain pointer copied into the lambda, so all ticks share the one clock. finish deletes
        // it, and so a call of finish has to be the last thing a tick does.
        auto* clock = new QElapsedTimer();
        clock->start();
        // Stage 0 fills in the key dialog, 1 waits for the listing and opens the folder, 2 presses
        // the row and triggers the menu's entry, 3 asks arrived() until it gives true.
        auto stage = std::make_shared<int>(0);
        timer->setInterval(100);
        QObject::connect(timer, &QTimer::timeout, storage, [=]() {
            auto finish = [&](const QString& problem) {
                timer->stop();
                timer->deleteLater();
                delete clock;
                done(problem);
            };
            // Stages 0 and 1 share one minute; 2 and 3 get a new one each, as the clock is
            // restarted on the way into them.
            if (clock->elapsed() > 60000)
                return finish(QString("gave up %1 at stage %2").arg(what).arg(*stage));
            if (*stage == 0)
            {
                // The only way out of stage 0 is through the dialog, so this walk needs a storage
                // that is not signed in yet.
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* dialog = qobject_cast<TravikStorageAuthDialog*>(w))
                        if (dialog->isVisible())
                        {
                            std::printf("%s: the storage asks for its keys\n", qPrintable(what));
                            dialog->ui.accessKeyLineEdit->setText(server.accessKey);
                            dialog->ui.secretKeyLineEdit->setText(server.secretKey);
                            dialog->ui.buttonAuthenticate->click();
                            *stage = 1;
                        }
                return;
            }
            if (*stage == 1)
            {
                // Both are needed: the folder is opened through the storage, and the next stage
                // reads the rows from its widget.
                if (!storage->IsReady() || !storage->StorageWidget())
                    return;
                std::printf("%s: the storage is listed\n", qPrintable(what));
                // The folder is given relative to the base folder and with its closing slash, as
                // in "models/".
                const QString path = storage->CurrentState().baseFolder + folder;
                if (!storage->OpenDirectory(OrvaniteStorageItem(path, storage)))
                    return finish("the storage has no folder " + path);
                *stage = 2;
                clock->restart();
                return;
            }
            if (*stage == 2)
            {
                // The panel has come in and laid out its rows.
                if (clock->elapsed() < 1500)
                    return;
                TravikStorageWidget* panel = storage->StorageWidget();
                if (!StorageScreenshotView::RightPressRow(fw, panel, rowText))
                    return finish("no right press on " + rowText);
                QMenu* menu = panel->List()->ContextMenu();
                QAction* chosen = nullptr;
                // Without a menu the loop runs over an empty list, so a missing menu ends in the
                // same report as a missing entry. The text has to match exactly, the three dots of
                // "Open in Mesh Viewer..." included.
                for (QAction* a : menu ? menu->actions() : QList<QAction*>())
                    if (a->text() == actionText)
                        chosen = a;
                if (!chosen)
                    return finish("the row's menu has no \"" + actionText + "\"");
                std::printf("%s: %s\n", qPrintable(what), qPrintable(actionText));
                chosen->trigger();
                // Triggering an action from code does not close its menu as a click would.
                menu->close();
                *stage = 3;
                clock->restart();
                return;
            }
            QString problem;
            // From five seconds after the menu's entry on, arrived is told at each poll that the
            // time is up. That is a hint and not an end: it may go on giving false until the
            // minute above runs out.
            if (arrived(clock->elapsed() >= 5000, problem))
                finish(problem);
        });
        timer->start();
    }
}

// Two walks from the same row "rowboat.mesh": with inViewer the mesh viewer is opened, turned and
// zoomed, otherwise the menu makes an entity of the mesh in the world. Both end by printing what
// they found, for reading beside the picture.
void StorageScreenshotView::PlaceInWorld(TravikPlugin* plugin, const Server& server,
                                         const std::function<void(const QString& problem)>& done, bool inViewer)
{
    Framework* fw = plugin->GetFramework();
    if (inViewer)
    {
        UseRowInWorld(plugin, server, "viewer", "models/", "rowboat.mesh", "Open in Mesh Viewer...",
                      [phase = std::make_shared<int>(0), ticks = std::make_shared<int>(0)](bool timeUp,
                                                                                          QString& problem) {
                          // Searched anew at each poll instead of being kept, so a viewer closed
                          // in between is noticed. One that holds no mesh yet counts as not open.
                          TravikMeshEditor* viewer = nullptr;
                          for (QWidget* w : QApplication::topLevelWidgets())
                              if (auto* v = qobject_cast<TravikMeshEditor*>(w))
                                  if (v->isVisible() && v->MeshEntity())
                                      viewer = v;
                          if (!viewer)
                          {
                              // Past phase 0 the viewer was there and has gone again, so there is
                              // nothing to wait for.
                              if (timeUp || *phase > 0)
                              {
                                  problem = "the mesh viewer did not open";
                                  return true;
                              }
                              return false;
                          }
                          // Shown: a second and a half to draw, then a drag on the
                          // picture as the user's mouse makes it, then the box.
                          if (++*ticks < 15)
                              return false;
                          *ticks = 0;
                          // Reached at the 15th poll that sees the viewer, and the reading below
                          // at the 15th after that: 15 polls of 100 ms make the second and a half
                          // each time.
                          if (*phase == 0)
                          {
                              QWidget* picture = viewer->MeshForm().renderTargetWidget;
                              const QPoint from = picture->rect().center();
                              std::printf("viewer: \"%s\" shows %u submeshes; dragging left and up, nine wheel notches "
                                          "closer, bounding box on\n",
                                          qPrintable(viewer->windowTitle()),
                                          unsigned(viewer->MeshEntity()->getNumSubEntities()));
                              // Qt's mouse events carry the buttons held after the event: the left
                              // one for the press and the moves, none for the release. A move has
                              // no button of its own.
                              auto send = [picture](QEvent::Type type, QPoint at, Qt::MouseButton button,
                                                    Qt::MouseButtons held) {
                                  QMouseEvent e(type, at, picture->mapToGlobal(at), button, held, Qt::NoModifier);
                                  QApplication::sendEvent(picture, &e);
                              };
                              send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
                              // Ten even steps of 6 left and 2 up. The last one, with i = 10, ends
                              // 60 and 20 from the start, exactly where the release comes, so the
                              // release adds no movement.
                              for (int i = 1; i <= 10; ++i)
                                  send(QEvent::MouseMove, from - QPoint(6 * i, 2 * i), Qt::NoButton, Qt::LeftButton);
                              send(QEvent::MouseButtonRelease, from - QPoint(60, 20), Qt::LeftButton, Qt::NoButton);
                              // The boat is small at the first distance: the wheel brings the camera closer.
                              for (int i = 0; i < 9; ++i)
                              {
                                  // An angle delta of 120 is one notch of a usual wheel, and each
                                  // pass sends one event, as turning it notch by notch does.
                                  QWheelEvent wheel(QPointF(from), QPointF(picture->mapToGlobal(from)), QPoint(),
                                                    QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                                                    false);
                                  QApplication::sendEvent(picture, &wheel);
                              }
                              // click() is used because it also emits clicked, which setChecked
                              // would not.
                              viewer->MeshForm().boundingBoxCheckBox->click();
                              *phase = 1;
                              return false;
                          }
                          if (!viewer->Renderer())
                          {
                              problem = "the mesh viewer has no renderer";
                              return true;
                          }
                          // The values are printed and not tested: this phase succeeds with
                          // whatever rotation and distance the drag and the wheel have led to.
                          const Transform t = viewer->Renderer()->NodeTransform(viewer->MeshNode());
                          std::printf("viewer: rotation (%.0f, %.0f, %.0f), camera distance %.0f, bounding box %s\n",
                                      t.rot.x, t.rot.y, t.rot.z, viewer->Renderer()->CameraDistance(),
                                      viewer->MeshNode()->getShowBoundingBox() ? "shown" : "hidden");
                          return true;
                      },
                      done);
        return;
    }
    UseRowInWorld(plugin, server, "placing", "models/", "rowboat.mesh", "Create Mesh Entity",
                  [fw](bool timeUp, QString& problem) {
                      // The boat's mesh loads through the world's asset storage.
                      Scene* scene = fw->Scene() ? fw->Scene()->MainCameraScene() : nullptr;
                      const EntityPtr boat = scene ? scene->EntityByName("rowboat") : EntityPtr();
                      // Scene, entity and component are each null while the one before is, so a
                      // boat that is not there yet reads as "not arrived" without a crash.
                      const auto mesh = boat ? boat->Component<EC_Mesh>() : boost::shared_ptr<EC_Mesh>();
                      // While there is time, the mesh has to be loaded. Once the time is up, a
                      // mesh component alone is enough and is printed as "not loaded"; only a
                      // missing component is a problem.
                      if (!timeUp && !(mesh && mesh->OgreEntity()))
                          return false;
                      if (!mesh)
                      {
                          problem = "no entity \"rowboat\" with a mesh in the scene";
                          return true;
                      }
                      const auto placeable = boat->Component<EC_Placeable>();
                      const float3 at = placeable ? placeable->transform.Get().pos : float3::zero;
                      std::printf("placing: entity %u \"rowboat\" (replicated: %s) at (%.1f, %.1f, %.1f), mesh \"%s\" %s\n",
                                  boat->Id(), boat->IsReplicated() ? "yes" : "no", at.x, at.y, at.z,
                                  qPrintable(mesh->meshRef.Get().ref), mesh->OgreEntity() ? "loaded" : "not loaded");
                      return true;
                  },
                  done);
}

// Opens the texture viewer on "checker.dds" and waits until it has an image. The zoom takes the
// first entry of the viewer's "View" menu, so that entry has to stay "Zoom In" for the picture to
// come out as meant.
void StorageScreenshotView::ViewTextureInWorld(TravikPlugin* plugin, const Server& server,
                                               const std::function<void(const QString& problem)>& done)
{
    UseRowInWorld(plugin, server, "texture", "textures/", "checker.dds", "Open in Texture Viewer...",
                  [shownTicks = std::make_shared<int>(0)](bool timeUp, QString& problem) {
                      // The viewer fetches the file and has the texture tool convert it.
                      TravikTextureEditor* viewer = nullptr;
                      for (QWidget* w : QApplication::topLevelWidgets())
                          if (auto* v = qobject_cast<TravikTextureEditor*>(w))
                              if (v->isVisible())
                                  viewer = v;
                      // All three are needed: an open window can still be without an image, or in
                      // the middle of a conversion.
                      const bool shown = viewer && !viewer->Image().isNull() && !viewer->IsConverting();
                      if (!shown && !timeUp)
                          return false;
                      // Shown: zoomed in as a user looks at a small texture
                      // (View, "Zoom In" ten times), then half a second for
                      // the window to draw.
                      if (shown && ++*shownTicks == 1)
                          for (QAction* menu : viewer->findChild<QMenuBar*>()->actions())
                              if (menu->text() == "View" && !menu->menu()->actions().isEmpty())
                                  for (int i = 0; i < 10; ++i)
                                      menu->menu()->actions().first()->trigger();
                      // The count is 1 at the poll that zooms and 6 five polls later, which makes
                      // the half second. It moves only while the image shows, so an image that
                      // comes late still gets its wait, even when the time is up.
                      if (shown && *shownTicks < 6)
                          return false;
                      if (!viewer)
                      {
                          problem = "no texture viewer opened";
                          return true;
                      }
                      std::printf("texture: \"%s\": %s\n", qPrintable(viewer->windowTitle()),
                                  qPrintable(viewer->Form().labelMessage->text()));
                      // The time ran out with the window open but no image in it; the viewer's own
                      // message says how far it came.
                      if (!shown)
                          problem = "the viewer shows no image: " + viewer->Form().labelMessage->text();
                      return true;
                  },
                  done);
}

// Step 0 changes the colours, 1 the shading features, 2 saves, 3 waits for the save and closes the
// window, 4 waits for it to go and opens the file again, and from 5 on the new window is read and
// printed. In the discard walk step 1 takes the picture and closes, and from 2 on the closing
// question is answered.
void StorageScreenshotView::EditMaterialInWorld(TravikPlugin* plugin, const Server& server,
                                                const std::function<void(const QString& problem)>& done)
{
    UseRowInWorld(plugin, server, "material", "materials/", "ground.material", "Open in Material Editor...",
                  [plugin, ticks = std::make_shared<int>(0), step = std::make_shared<int>(0),
                   first = std::make_shared<QPointer<TravikMaterialEditor>>()](bool timeUp, QString& problem) {
                      // The ground's pass has a texture but no shader: its
                      // question is answered as a new user would, Yes.
                      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                          if (box->isVisible() && box->windowTitle() == "No shader" && box->button(QMessageBox::Yes))
                          {
                              std::printf("material: asked \"No shader\", answered Yes\n");
                              box->button(QMessageBox::Yes)->click();
                              // Ends the poll here, so neither the steps nor their count of ticks
                              // move on while the question is being answered.
                              return false;
                          }
                      // The discard walk: "Close without saving" answered, then the
                      // world shown a second and a half without the editor.
                      if (qEnvironmentVariable("TRAVIK_SCREENSHOT_MATERIAL").startsWith("discard:") && *step >= 2)
                      {
                          // The button is sought by its text, since one with wording of its own
                          // need not be among the standard buttons that box->button() gives.
                          for (QWidget* w : QApplication::allWidgets())
                              if (auto* box = qobject_cast<QMessageBox*>(w))
                                  for (QAbstractButton* b : box->buttons())
                                      if (box->isVisible() && b->text() == "Close without saving")
                                      {
                                          std::printf("material: closed without saving\n");
                                          b->click();
                                          return false;
                                      }
                          // A QPointer, which turns null when the closed editor is destroyed and
                          // not when it is merely hidden. It tells that the window has really
                          // gone.
                          if (*first)
                              return false;
                          // The count was set to zero in the poll that closed the window, so this
                          // gives true at the 16th poll without the editor.
                          return ++*ticks > 15;
                      }
                      if (*step == 4)
                      {
                          // The closed window goes first; then the file is opened again from the panel.
                          if (*first)
                              return false;
                          // Moved on before the file is opened, so a poll that came during the
                          // opening would not open it a second time.
                          ++*step;
                          plugin->Storage()->OpenVisualEditor(OrvaniteStorageItem(
                              plugin->Storage()->CurrentState().baseFolder + "materials/ground.material",
                              plugin->Storage()));
                          return false;
                      }
                      TravikMaterialEditor* editor = nullptr;
                      // The window that was closed is passed over by comparing with first, so
                      // after step 3 only the reopened editor can be found.
                      for (QWidget* w : QApplication::topLevelWidgets())
                          if (auto* e = qobject_cast<TravikMaterialEditor*>(w))
                              if (e->isVisible() && e->Material() && e != first->data())
                                  editor = e;
                      if (!editor)
                      {
                          if (timeUp && *step == 0)
                              problem = "the material editor holds no material";
                          // Only the first opening is held to the five seconds. Later the time
                          // stays up, and a window missing between closing and reopening must not
                          // be taken for the arrival.
                          return timeUp && *step == 0;
                      }
                      // A second and a half to draw between the steps (the
                      // storage's own limit of a minute stops a stuck walk).
                      if (++*ticks < 15)
                          return false;
                      *ticks = 0;
                      auto& form = editor->MaterialForm();
                      // With TRAVIK_SCREENSHOT_MATERIAL=discard:PICTURE the edit is not
                      // kept: the colours changed, the screen written to PICTURE,
                      // the window closed with "Close without saving"; the last
                      // picture shows the world as it was.
                      const QString mode = qEnvironmentVariable("TRAVIK_SCREENSHOT_MATERIAL");
                      if (mode.startsWith("discard:"))
                      {
                          switch ((*step)++)
                          {
                              case 0:
                                  editor->OnAmbientChanged(QColor(60, 120, 235));
                                  editor->OnDiffuseChanged(QColor(60, 120, 235));
                                  return false;
                              case 1:
                              {
                                  // "discard:" is 8 characters long, so "discard:edit.png" gives
                                  // "edit.png".
                                  const QString path = mode.mid(8);
                                  const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(path, "PNG");
                                  std::printf("material: edited, %s %s\n", saved ? "wrote" : "could not write",
                                              qPrintable(path));
                                  *first = editor;
                                  // The step was moved on by the switch and first was set before
                                  // this call: should closing ask its question in an event loop of
                                  // its own, the polls running there find step 2 and answer it.
                                  editor->close();
                                  return false;
                              }
                              default:
                                  break;
                          }
                          return false;
                      }
                      // The increment takes effect before the case runs, so each case already
                      // stands at the next step and one that has to be repeated must take it back.
                      switch ((*step)++)
                      {
                          case 0:
                              // The evening sun is low: the ambient colour is most of the ground's light.
                              editor->OnAmbientChanged(QColor(235, 150, 60));
                              editor->OnDiffuseChanged(QColor(235, 150, 60));
                              return false;
                          case 1:
                              // Shading features: normal mapping on, the diffuse map tiled twice.
                              form.checkBoxShadingNormalMap->setChecked(true);
                              // A material without texture rows keeps just the normal map's
                              // change. The tiling of (2, 2) repeats the map twice in both
                              // directions.
                              if (!editor->TextureRows().isEmpty())
                                  editor->TextureRows().first()->SetTiling(float2(2.f, 2.f));
                              return false;
                          case 2:
                              // The editor's own action is triggered and not waited for; step 3
                              // asks whether the save has ended.
                              editor->SaveAction()->trigger();
                              return false;
                          case 3:
                              if (editor->IsSaving() || editor->HasUnsavedChanges())
                              {
                                  // Takes back the switch's increment, so step 3 is tried again
                                  // after 15 more ticks. Changes that stay unsaved keep the walk
                                  // here until the minute is up.
                                  --*step;
                                  return false;
                              }
                              // Saved: closed, and the file opened again from the panel.
                              std::printf("material: saved (%s); closing and opening the file again\n",
                                          qPrintable(editor->Form().labelMessage->text().toHtmlEscaped()));
                              *first = editor;
                              // Nothing is unsaved at this point. Step 4 then waits until first is
                              // null before it opens the file again, so the values printed at the
                              // end come from a new window.
                              editor->close();
                              return false;
                          default:
                              break;
                      }
                      // The label's text can hold HTML; passing it through a document leaves plain
                      // text for the printed line.
                      QTextDocument line;
                      line.setHtml(editor->Form().labelMessage->text());
                      QStringList rows;
                      for (TravikMaterialTextureWidget* row : editor->TextureRows())
                          rows << row->TextureType() + " " + row->Texture();
                      // The colours in this line are fixed text and have to be changed together
                      // with step 0. The program, the texture rows and the normal map's state are
                      // read from the reopened editor.
                      std::printf("material: \"%s\", %s, %d pass(es), ambient and diffuse of pass 1 now (235, 150, "
                                  "60), program %s, rows: %s, normal map %s (reopened)\n",
                                  qPrintable(editor->windowTitle()), qPrintable(line.toPlainText()),
                                  form.passComboBox->count(), qPrintable(editor->Material()->VertexShader(0, 0)),
                                  qPrintable(rows.join(", ")),
                                  form.checkBoxShadingNormalMap->isChecked() ? "checked" : "unchecked");
                      // Brings the reopened window to the front, so that the picture taken next
                      // shows it uncovered.
                      editor->raise();
                      return true;
                  },
                  done);
}
