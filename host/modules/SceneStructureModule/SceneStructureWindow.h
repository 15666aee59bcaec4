// The "Scene" window: the entities of the main camera's scene (id and name),
// kept up to date while the scene changes. Its context menu offers what the
// host modules add for the entities under it (UiAPI::ContextMenuAboutToOpen).
#pragma once

#include "CoreTypes.h"
#include "Scene.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class Framework;
class QLabel;
class QMenu;
class QTreeWidget;

class SceneStructureWindow : public QWidget
{
    Q_OBJECT
public:
    explicit SceneStructureWindow(Framework* framework, QWidget* parent = nullptr);
    ~SceneStructureWindow() override;

    /// The scene shown: the main camera's (SceneAPI::MainCameraScene), else
    /// none.
    Scene* ShownScene() const { return scene_.data(); }
    /// The ids listed, in the order shown (ascending).
    QList<entity_id_t> ListedEntities() const;
    QTreeWidget* Tree() const { return tree_; }

    /// The context menu for entities of the shown scene, as the host modules
    /// fill it; the caller owns it. Null when none of the ids is there.
    QMenu* MakeContextMenu(const QList<entity_id_t>& ids);

public slots:
    /// Follows the main camera's scene and lists its entities again.
    void Refresh();

protected:
    void showEvent(QShowEvent* e) override;

private slots:
    void OnFrame();
    void ShowContextMenu(const QPoint& pos);

private:
    void Hook(Scene* scene);

    Framework* framework_;
    QPointer<Scene> scene_;
    QLabel* sceneLabel_;
    QTreeWidget* tree_;
    bool dirty_ = false;
};
