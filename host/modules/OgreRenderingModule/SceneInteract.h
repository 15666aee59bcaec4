// The ray under the mouse, for every plug-in that asks what the pointer is on.
#pragma once

#include "IModule.h"
#include "OgreWorld.h"

#include <QPointer>

class Framework;
class MouseEvent;

namespace OgreRenderer
{
    /// Optional host module "SceneInteract", registered by the rendering
    /// module in processes with a user interface. It follows mouse moves
    /// through InputAPI (the top-level context) and casts the ray under the
    /// mouse lazily: at most once per frame, and only after the mouse moved.
    class SceneInteract : public IModule
    {
        Q_OBJECT
    public:
        explicit SceneInteract(Framework* framework);
        ~SceneInteract() override;

        /// The active world's hit under the last mouse position (entity null
        /// when nothing is there, or when the hit entity has gone since).
        /// Owned by the module; valid until the next call.
        RaycastResult* CurrentMouseRaycastResult();
        /// Ray casts made so far (one per frame at most, after moves).
        int CastCount() const { return casts_; }

    private:
        void OnMouseMove(MouseEvent* e);

        Framework* fw_;
        RaycastResult result_;
        QPointer<Scene> resultScene_;
        entity_id_t resultId_ = 0;
        int x_ = 0, y_ = 0;
        bool moved_ = false;
        bool cast_ = false;
        quint64 castFrame_ = 0;
        int casts_ = 0;
    };
}
