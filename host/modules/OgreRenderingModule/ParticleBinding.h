// The engine side of EC_ParticleSystem in a world (internal to the rendering module).
#pragma once

#include "ComponentBinding.h"

#include "AssetFwd.h"

#include <vector>

namespace Ogre
{
    class ParticleSystem;
}
class AssetRefListener;
class EC_ParticleSystem;
class OgreParticleAsset;

namespace OgreRenderer
{
    /// One Ogre particle system per template of the particle asset
    /// (particleRef) on the placeable's node, while enabled; castShadows and
    /// renderingDistance on each. Ogre copies a template into a system when
    /// it is made, so the systems are made again whenever the asset loads
    /// (also on a reload) and copy their templates again on its
    /// TemplateEdited(); they go when the asset unloads or the reference
    /// changes.
    class ParticleSystemBinding : public ComponentBinding
    {
        Q_OBJECT
    public:
        ParticleSystemBinding(OgreWorld* world, EC_ParticleSystem* particles);
        ~ParticleSystemBinding() override;
        void OnAttributeChanged(IAttribute* attribute) override;
        const std::vector<Ogre::ParticleSystem*>& Systems() const { return systems_; }

    private:
        void Follow(const AssetPtr& asset);
        void Rebuild();
        void CopyTemplates();
        void ApplyFlags();
        void DestroySystems();
        /// Holds the systems' quotas to what the world's budget grants them.
        void TakeBudget();
        void ReturnBudget();

        EC_ParticleSystem* particles_;
        AssetRefListener* listener_;
        AssetWeakPtr asset_;
        QList<QMetaObject::Connection> assetConnections_;
        std::vector<Ogre::ParticleSystem*> systems_;
        size_t particlesTaken_ = 0;
        bool warnedBudget_ = false;
    };
}
