/*
 * Plays a user who places a block, clones it and removes the clone, and checks each step against
 * the scene. Start does the immediate part itself: it opens build mode, shows the placer and puts
 * the mouse over the ground. A 100 ms timer then runs a small state machine, whose stage, clock
 * and entities are shared pointers held by its callback. A stage whose conditions are not met yet
 * just returns and is tried again on the next tick. Moving on restarts the clock, which both the
 * settling times and the time limit are measured with.
 */
#include "BlocksView.h"

#include "Client.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "OgreWorld.h"
#include "OrvaniteAsset.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TravikBlockPlacer.h"
#include "TravikBuildEditor.h"
#include "TravikPlugin.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UndoManager.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

namespace
{
// Flushed line by line, so the steps show up as they happen even when stdout is a pipe or a file.
void Say(const QString& text)
{
    std::printf("blocks: %s\n", qPrintable(text));
    std::fflush(stdout);
}

// Takes a null entity or one without a placeable, and gives "nowhere" for both.
QString At(const EntityPtr& e)
{
    auto p = e ? e->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
    if (!p)
        return "nowhere";
    const float3 v = p->WorldPosition();
    return QString("(%1, %2, %3)").arg(v.x, 0, 'f', 2).arg(v.y, 0, 'f', 2).arg(v.z, 0, 'f', 2);
}
}  // namespace

// done may be called before Start returns, when build mode cannot be opened; later results come
// from the timer. The callback captures both functions by copy, so the caller's own may go away.
void BlocksView::Start(TravikPlugin* plugin, const std::function<void(const QString& path)>& shot,
                       const std::function<void(const QString& problem)>& done)
{
    Framework* fw = plugin->GetFramework();
    TravikBuildEditor* editor = plugin->BuildEditor();
    if (!editor || !editor->ToggleAction() || !editor->ToggleAction()->isVisible())
        return done("no \"Build Mode\" entry on the taskbar");
    // The user clicks "Build Mode" on the taskbar.
    Say("Build Mode pressed");
    // The action runs its handlers within trigger(), so IsOpen can be checked right after it.
    editor->ToggleAction()->trigger();
    TravikBlockPlacer* placer = editor->BlockPlacer();
    if (!editor->IsOpen() || !placer)
        return done("build mode did not open, or has no block placer");
    // What the build panel's blocks page does: Show, then Update and the
    // guidance drawing every frame.
    placer->Show();
    // With placer as the context object the connection ends when the placer is destroyed. Update
    // runs first, so the guidance is drawn from this frame's state.
    QObject::connect(fw->Frame(), &FrameAPI::Updated, placer, [placer]() {
        placer->Update();
        placer->DrawVisualHelp();
    });
    // The mouse over the quay, below the middle of the view.
    UiGraphicsView* view = fw->Ui()->GraphicsView();
    // The event goes to the viewport, the widget in which a graphics view receives its mouse
    // input; the real pointer does not move.
    auto mouseAt = [view](const QPoint& at) {
        QWidget* viewport = view->viewport();
        QMouseEvent e(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &e);
    };
    // In a 1280 x 720 view this is (640, 540).
    const QPoint ground(view->width() / 2, view->height() * 3 / 4);
    mouseAt(ground);

    auto* timer = new QTimer(placer);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    // The callback outlives Start and captures by copy, so what it changes between ticks has to
    // sit behind pointers.
    auto stage = std::make_shared<int>(0);
    auto block = std::make_shared<EntityPtr>();
    auto clone = std::make_shared<EntityPtr>();
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, placer, [=]() {
        auto finish = [&](const QString& problem) {
            // The timer is stopped before done is called, so no further tick can report a second
            // result. It is in the middle of its own signal here, hence deleteLater instead of
            // delete.
            timer->stop();
            timer->deleteLater();
            done(problem);
        };
        // The clock restarts with every stage, and once within stage 0, so the 60 s count from the
        // last step forward and not for the whole run.
        if (clock->elapsed() > 60000)
            return finish(QString("gave up at stage %1").arg(*stage));
        auto mesh = placer->placerMesh.lock();
        if (*stage == 0)
        {
            // The library's cube arrives and the placer block shows it.
            if (!placer->meshAsset || !mesh || !mesh->HasMesh() || !placer->IsVisible() || clock->elapsed() < 1500)
                return;
            // Snapped, the block would sit on the middle of the ground under
            // the mouse; Tab (free placement) puts it at the mouse.
            if (placer->placementMode != TravikBlockPlacer::FreePlacement)
            {
                Say(QString("snapped on %1 at %2; free placement chosen")
                        .arg(placer->activeBlock.lock() ? placer->activeBlock.lock()->Name() : QString("nothing"),
                             At(placer->placerEntity)));
                placer->SetBlockPlacementMode(TravikBlockPlacer::FreePlacement);
                // Stays in stage 0, but starts its 1500 ms again: the placer gets time to move to
                // the mouse before it is photographed.
                clock->restart();
                return;
            }
            Say(QString("placer shows \"%1\" at %2, over block %3")
                    .arg(placer->meshAsset->name, At(placer->placerEntity))
                    .arg(placer->activeBlock.lock() ? placer->activeBlock.lock()->Name() : QString("none")));
            shot("placer");
            // A click in create mode: a new block from the placer's block.
            auto placeable = fw->Scene()->CreateComponent<EC_Placeable>();
            // The world transform is taken, so the block lands where the placer is seen even if
            // the placer hangs under a parent.
            placeable->SetWorldTransform(placer->placerPlaceable.lock()->LocalToWorld());
            auto blockMesh = fw->Scene()->CreateComponent<EC_Mesh>();
            blockMesh->meshRef.Set(placer->meshAsset->AssetReference(), AttributeChange::Disconnected);
            *block = editor->CreateBlock({placeable, blockMesh});
            if (!*block)
                return finish("no block was made");
            Say("block " + QString::number((*block)->Id()) + " made at " + At(*block));
            // Snapping is needed again, as stage 1 waits for the placer to take the new block as
            // its active one.
            placer->SetBlockPlacementMode(TravikBlockPlacer::SnapPlacement);
            *stage = 1;
            clock->restart();
            return;
        }
        if (*stage == 1)
        {
            // The user moves the mouse onto the new block: the placer snaps
            // on it.
            auto blockMesh = (*block)->Component<EC_Mesh>();
            auto world = placer->world.lock();
            // The ray below can only hit the block once its mesh has loaded.
            if (clock->elapsed() < 1000 || !blockMesh || !blockMesh->HasMesh() || !world)
                return;
            // activeBlock changes in the placer's per-frame Update, not in mouseAt, so the move is
            // made on one tick and its effect is seen on a later one.
            if (placer->activeBlock.lock() != *block)
            {
                // Looks through the middle half of the view in steps of 3 pixels, top row first:
                // at 1280 x 720 that is up to 214 x 120 rays. Without a hit the search is repeated
                // on the next tick.
                for (int y = view->height() / 4; y < view->height() * 3 / 4; y += 3)
                    for (int x = view->width() / 4; x < view->width() * 3 / 4; x += 3)
                    {
                        OgreRenderer::RaycastResult* hit = world->Raycast(x, y);
                        // block points to an EntityPtr, so block->get() is the raw entity pointer
                        // that the hit carries.
                        if (hit && hit->entity == block->get())
                        {
                            mouseAt(QPoint(x, y - 2));
                            Say(QString("mouse moved onto the new block at (%1, %2)").arg(x).arg(y - 2));
                            return;
                        }
                    }
                return;
            }
            Say("placer snapped on the new block at " + At(placer->placerEntity));
            placer->SetBlockPlacerMode(TravikBlockPlacer::CloneBlock);
            *stage = 2;
            clock->restart();
            return;
        }
        if (*stage == 2)
        {
            if (clock->elapsed() < 1500 || !placer->IsVisible())
                return;
            *clone = editor->CloneBlock(placer->activeBlock.lock(), false, false);
            if (!*clone)
                return finish("no clone was made");
            // Both positions are printed so that the clone's place can be compared with the
            // placer's.
            Say("clone " + QString::number((*clone)->Id()) + " made at " + At(*clone) + ", the placer was at " +
                At(placer->placerEntity));
            placer->SetBlockPlacerMode(TravikBlockPlacer::RemoveBlock);
            *stage = 3;
            clock->restart();
            return;
        }
        if (*stage == 3)
        {
            // Remove mode lays the red remover over the block under the mouse.
            if (clock->elapsed() < 1500 || !placer->activeBlock.lock())
                return;
            shot("remover");
            // The id is noted before the removal, because the check afterwards looks it up in the
            // scene. DeleteBlock takes no argument, so the active block is read here, right before
            // the call.
            const EntityPtr target = placer->activeBlock.lock();
            const entity_id_t id = target->Id();
            editor->DeleteBlock();
            Scene* scene = fw->Scene()->MainCameraScene();
            // An undo count of -1 means that there is no undo manager.
            Say(QString("block %1 removed: %2; undo steps %3").arg(id).arg(scene && !scene->EntityById(id) ? "yes" : "no")
                    .arg(editor->Undos() ? editor->Undos()->Count() : -1));
            // A missing main camera scene counts as a failure too, as the removal cannot be
            // confirmed without it.
            return finish(scene && !scene->EntityById(id) ? QString() : QString("the block was not removed"));
        }
    });
    timer->start();
}
