// The engine side of EC_Avatar: each avatar's appearance file (".avatar" or
// ".xml", see AvatarAppearance.h) is fetched as an asset and fills the
// entity's EC_Mesh (mesh, skeleton, materials, placement) on this client
// only. Also the legacy avatar editor window. Nothing happens in a headless
// process.
#pragma once

#include "IModule.h"
#include "SceneFwd.h"

#include <QObject>
#include <QPointer>
#include <QString>

class AvatarEditor;
class IComponent;

class AvatarModule : public IModule
{
    Q_OBJECT
public:
    AvatarModule();
    ~AvatarModule() override;

    void Initialize() override;
    void Uninitialize() override;

    /// The legacy editor window as a QObject (for callers that reach it by
    /// name); null until ToggleAvatarEditorWindow first made it.
    Q_INVOKABLE QObject* AvatarEditorWindow() const;
    AvatarEditor* EditorWindow() const;

public slots:
    /// Shows the legacy editor window (made on first use), or hides it when
    /// it is shown. Without a user interface: one warning, no window.
    void ToggleAvatarEditorWindow();

signals:
    /// An avatar's EC_Mesh was filled from the appearance file appearanceRef.
    void AppearanceApplied(Entity* entity, const QString& appearanceRef);
    /// An avatar's appearance file failed to load or to read (warned once).
    void AppearanceFailed(Entity* entity, const QString& appearanceRef);

private:
    void FollowScene(Scene* scene);
    void OnComponentAdded(Entity* entity, IComponent* component);
    void OnComponentRemoved(Entity* entity, IComponent* component);

    QPointer<AvatarEditor> editor_;
};
