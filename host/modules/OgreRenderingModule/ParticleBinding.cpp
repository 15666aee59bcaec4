/*
 * Turns the templates of a particle asset into live Ogre particle systems and holds their quotas
 * to a budget shared by the whole world. A changed reference drops the current asset and asks the
 * listener for the new one; its Loaded signal leads through Follow() to Rebuild(), which makes the
 * systems, then sets their quotas and last the component's flags. An edited template takes a
 * shorter way: CopyTemplates() overwrites the existing systems and repeats those last two steps.
 * systems_ and particlesTaken_ belong together: DestroySystems() empties the one and gives back
 * the other.
 */
#include "ParticleBinding.h"

#include "OgreParticleAsset.h"
#include "OgreWorld.h"
#include "Renderer.h"

#include "AssetAPI.h"
#include "AssetRefListener.h"
#include "EC_ParticleSystem.h"
#include "Entity.h"
#include "Framework.h"
#include "LoggingFunctions.h"

#include <OgreParticleSystem.h>
#include <OgreParticleSystemManager.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>

#include <cmath>

namespace OgreRenderer
{
    // Loaded is connected before the first OnAttributeChanged() call, so a load set off by that
    // call is not missed. The call treats the initial reference just like a later change.
    ParticleSystemBinding::ParticleSystemBinding(OgreWorld* world, EC_ParticleSystem* particles) :
        ComponentBinding(world, particles, "EC_ParticleSystem_node"), particles_(particles),
        listener_(new AssetRefListener)
    {
        // As a QObject child of the binding, the listener is deleted with it.
        listener_->setParent(this);
        AdoptPlaceable();
        connect(listener_, &AssetRefListener::Loaded, this, &ParticleSystemBinding::Follow);
        OnAttributeChanged(&particles_->particleRef);
    }

    ParticleSystemBinding::~ParticleSystemBinding()
    {
        // The lambdas capture this. Qt would cut the connections itself, but only in the QObject
        // destructor, after this class's members are gone.
        for (const QMetaObject::Connection& c : assetConnections_)
            disconnect(c);
        DestroySystems();
    }

    void ParticleSystemBinding::OnAttributeChanged(IAttribute* attribute)
    {
        if (attribute == &particles_->particleRef)
        {
            Framework* fw = world_->Renderer()->GetFramework();
            AssetAPI* assets = fw ? fw->Asset() : nullptr;
            const QString ref = particles_->particleRef.Get().ref.trimmed();
            // The old systems go before the new asset is requested, so nothing of the old
            // reference shows while it loads. After the request, this call could throw away an
            // asset delivered during it.
            Follow(AssetPtr());
            listener_->HandleAssetRefChange(assets, ref.isEmpty() || !assets ? QString() : ref, "OgreParticle");
            return;
        }
        // Other attributes touch the flags alone, so the systems and their living particles stay.
        ApplyFlags();
    }

    void ParticleSystemBinding::Follow(const AssetPtr& asset)
    {
        // Without this, an unload or edit of the previous asset would still destroy or overwrite
        // systems made from the new one. A null asset, or one of another type, gets no connections
        // and leaves no systems.
        for (const QMetaObject::Connection& c : assetConnections_)
            disconnect(c);
        assetConnections_.clear();
        asset_ = asset;
        auto* particle = dynamic_cast<OgreParticleAsset*>(asset.get());
        if (particle)
        {
            // A later load comes through the listener, which follows the asset.
            assetConnections_ << connect(particle, &IAsset::Unloaded, this, [this]() { DestroySystems(); });
            assetConnections_ << connect(particle, &OgreParticleAsset::TemplateEdited, this, [this]() { CopyTemplates(); });
        }
        Rebuild();
    }

    void ParticleSystemBinding::Rebuild()
    {
        DestroySystems();
        auto* particle = dynamic_cast<OgreParticleAsset*>(asset_.lock().get());
        if (!particle || !particle->IsLoaded())
            return;
        for (int i = 0; i < particle->NumTemplates(); ++i)
        {
            const std::string templateName = particle->GetTemplateName(i).toStdString();
            // The try is inside the loop: a template that fails costs its own system and a
            // warning, and the rest are still made.
            try
            {
                // Ogre refuses a second particle system of the same name in a scene manager, hence
                // the generated name.
                Ogre::ParticleSystem* system = sceneManager_->createParticleSystem(
                    world_->GenerateUniqueObjectName("EC_ParticleSystem"), templateName);
                Node()->attachObject(system);
                systems_.push_back(system);
            }
            catch (const std::exception& e)
            {
                LogWarning(QString("EC_ParticleSystem: the system %1 of \"%2\" was not made: %3")
                               .arg(i)
                               .arg(particle->Name(), e.what()));
            }
        }
        TakeBudget();
        ApplyFlags();
    }

    void ParticleSystemBinding::TakeBudget()
    {
        // The binding's own earlier share goes back first; otherwise it would count against the
        // new request.
        ReturnBudget();
        const ParticleLimits limits = ParticleLimits::FromSettings(world_->Renderer()->GetFramework());
        QStringList held;
        for (Ogre::ParticleSystem* system : systems_)
        {
            // With 1000 a system and 300 left in the world, a quota of 5000 asks for 1000, is
            // granted 300 and is reported as "5000 -> 300". A quota of 200 that is granted in full
            // is left untouched.
            const size_t wanted = std::min<size_t>(system->getParticleQuota(), size_t(limits.particlesPerSystem));
            // The engine never lowers a quota to nothing: a system past the
            // budget keeps one particle.
            const size_t granted = std::max<size_t>(1, world_->TakeParticles(wanted, size_t(limits.particlesPerWorld)));
            particlesTaken_ += granted;
            if (granted != system->getParticleQuota())
            {
                held << QString("%1 -> %2").arg(system->getParticleQuota()).arg(granted);
                system->setParticleQuota(granted);
            }
            // Emitted emitters are capped per system only and take nothing from the world's
            // budget.
            if (system->getEmittedEmitterQuota() > size_t(limits.particlesPerSystem))
                system->setEmittedEmitterQuota(size_t(limits.particlesPerSystem));
        }
        if (!held.isEmpty() && !warnedBudget_)
        {
            warnedBudget_ = true;
            auto* particle = dynamic_cast<OgreParticleAsset*>(asset_.lock().get());
            LogWarning(QString("EC_ParticleSystem: entity %1: the quotas of \"%2\" are held to the world's particle "
                               "budget (%3 a system, %4 a world; section \"rendering limits\"): %5")
                           .arg(particles_->ParentEntity() ? particles_->ParentEntity()->Id() : 0)
                           .arg(particle ? particle->Name() : QString())
                           .arg(limits.particlesPerSystem)
                           .arg(limits.particlesPerWorld)
                           .arg(held.join(", ")));
        }
    }

    void ParticleSystemBinding::ReturnBudget()
    {
        world_->ReturnParticles(particlesTaken_);
        particlesTaken_ = 0;
    }

    void ParticleSystemBinding::CopyTemplates()
    {
        auto* particle = dynamic_cast<OgreParticleAsset*>(asset_.lock().get());
        if (!particle)
            return;
        Ogre::ParticleSystemManager& manager = Ogre::ParticleSystemManager::getSingleton();
        for (size_t i = 0; i < systems_.size(); ++i)
            if (Ogre::ParticleSystem* tmpl = manager.getTemplate(particle->GetTemplateName(int(i)).toStdString()))
            {
                try
                {
                    *systems_[i] = *tmpl;
                }
                catch (const std::exception& e)
                {
                    LogWarning(QString("EC_ParticleSystem: \"%1\" was not copied again: %2").arg(particle->Name(), e.what()));
                }
            }
        // The copy brings back the template's own quotas, so they have to be held to the budget
        // again.
        TakeBudget();
        ApplyFlags();
    }

    void ParticleSystemBinding::ApplyFlags()
    {
        const float distance = particles_->renderingDistance.Get();
        for (Ogre::ParticleSystem* system : systems_)
        {
            system->setCastShadows(particles_->castShadows.Get());
            // Ogre takes a rendering distance of 0 as no limit, so zero, negative and non-finite
            // values all lift the limit.
            system->setRenderingDistance(std::isfinite(distance) && distance > 0 ? distance : 0);
            system->setEmitting(particles_->enabled.Get());
            // Stopping the emission alone would let living particles play out; hiding the system
            // removes them from view at once.
            system->setVisible(particles_->enabled.Get());
        }
    }

    void ParticleSystemBinding::DestroySystems()
    {
        for (Ogre::ParticleSystem* system : systems_)
        {
            // The destructor comes through here, so an exception must not leave this loop, and
            // trouble with one system must not keep the others from being destroyed.
            try
            {
                if (system->getParentSceneNode())
                    system->getParentSceneNode()->detachObject(system);
                sceneManager_->destroyParticleSystem(system);
            }
            catch (const std::exception&)
            {
            }
        }
        systems_.clear();
        ReturnBudget();
    }
}
