#include "SkyDrawer.h"
#include "AtmosphericConditions.h"

#include <OgreHardwarePixelBuffer.h>
#include <OgreManualObject.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>
#include <OgreTextureUnitState.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace SilverLining
{
    namespace
    {
        const int coverageSize = 256;

        Ogre::ManualObject* MakeSphere(const std::string& name, int rings, int segments)
        {
            Ogre::ManualObject* mo = new Ogre::ManualObject(name);
            mo->begin("BaseWhiteNoLighting", Ogre::RenderOperation::OT_TRIANGLE_LIST, Ogre::RGN_INTERNAL);
            for (int r = 0; r <= rings; ++r)
            {
                const double theta = M_PI * r / rings;
                for (int s = 0; s <= segments; ++s)
                {
                    const double phi = 2.0 * M_PI * s / segments;
                    mo->position(Ogre::Real(std::sin(theta) * std::cos(phi)), Ogre::Real(std::cos(theta)),
                                 Ogre::Real(std::sin(theta) * std::sin(phi)));
                }
            }
            for (int r = 0; r < rings; ++r)
                for (int s = 0; s < segments; ++s)
                {
                    const Ogre::uint32 a = r * (segments + 1) + s, b = a + segments + 1;
                    mo->triangle(a, b, a + 1);
                    mo->triangle(a + 1, b, b + 1);
                }
            mo->end();
            return mo;
        }

        Ogre::ManualObject* MakeQuad(const std::string& name)
        {
            Ogre::ManualObject* mo = new Ogre::ManualObject(name);
            mo->begin("BaseWhiteNoLighting", Ogre::RenderOperation::OT_TRIANGLE_LIST, Ogre::RGN_INTERNAL);
            // A grid rather than two triangles, so that large layers stay
            // inside the depth range once clipped.
            const int n = 16;
            for (int y = 0; y <= n; ++y)
                for (int x = 0; x <= n; ++x)
                    mo->position(Ogre::Real(x) / n - 0.5f, Ogre::Real(y) / n - 0.5f, 0.0f);
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                {
                    const Ogre::uint32 a = y * (n + 1) + x, b = a + n + 1;
                    mo->triangle(a, a + 1, b);
                    mo->triangle(a + 1, b + 1, b);
                }
            mo->end();
            return mo;
        }

        Ogre::Matrix4 WithoutTranslation(Ogre::Matrix4 view)
        {
            view[0][3] = view[1][3] = view[2][3] = 0;
            return view;
        }

        Ogre::Pass* PassOf(const Ogre::MaterialPtr& m)
        {
            return m->getTechnique(0)->getPass(0);
        }
    }

    SkyDrawer::SkyDrawer(std::string folder)
        : folder_(std::move(folder))
    {
    }

    SkyDrawer::~SkyDrawer()
    {
        Drop();
    }

    bool SkyDrawer::Ready()
    {
        return gpu_.Ready([this] { Make(); }, [this] { Drop(); });
    }

    void SkyDrawer::Make()
    {
        name_ = KitDrawing::UniqueName("SilverLining");
        skyMaterial_ = KitDrawing::MakeMaterial(name_ + "/Sky", folder_, "Shaders/Sky.vert", "Shaders/Sky.frag");
        cloudMaterial_ = KitDrawing::MakeMaterial(name_ + "/Cloud", folder_, "Shaders/Cloud.vert", "Shaders/Cloud.frag");
        Ogre::Pass* cloud = PassOf(cloudMaterial_);
        cloud->setSceneBlending(Ogre::SBT_TRANSPARENT_ALPHA);
        Ogre::TextureUnitState* unit = cloud->createTextureUnitState();
        unit->setTextureAddressingMode(Ogre::TextureUnitState::TAM_WRAP);
        unit->setTextureFiltering(Ogre::TFO_BILINEAR);
        cloud->getFragmentProgramParameters()->setNamedConstant("coverage", 0);
        glowMaterial_ = KitDrawing::MakeMaterial(name_ + "/Glow", folder_, "Shaders/Glow.vert", "Shaders/Glow.frag");
        PassOf(glowMaterial_)->setSceneBlending(Ogre::SBT_ADD);
        dome_ = MakeSphere(name_ + "/Dome", 24, 48);
        quad_ = MakeQuad(name_ + "/Quad");
    }

    void SkyDrawer::DropSlot(CloudSlot& slot)
    {
        if (!slot.texture)
            return;
        const std::string name = slot.texture->getName();
        slot.texture.reset();
        KitDrawing::RemoveResource(Ogre::TextureManager::getSingletonPtr(), name);
    }

    void SkyDrawer::Drop()
    {
        for (auto& entry : cloudTextures_)
            DropSlot(entry.second);
        cloudTextures_.clear();
        drift_.clear();
        delete dome_;
        delete quad_;
        dome_ = quad_ = nullptr;
        if (!name_.empty())
        {
            KitDrawing::DropMaterial(name_ + "/Sky", skyMaterial_);
            KitDrawing::DropMaterial(name_ + "/Cloud", cloudMaterial_);
            KitDrawing::DropMaterial(name_ + "/Glow", glowMaterial_);
        }
    }

    void SkyDrawer::Lost()
    {
        Drop();
        gpu_.Lost();
    }

    void SkyDrawer::Reset()
    {
        Drop();
        gpu_.Reset();
    }

    bool SkyDrawer::DrawSky(const SkyView& v, bool singleColour, double radius, bool stars, bool sun, bool moon)
    {
        if (!Ready())
            return false;
        Ogre::Pass* pass = PassOf(skyMaterial_);
        Ogre::GpuProgramParametersSharedPtr vp = pass->getVertexProgramParameters();
        Ogre::GpuProgramParametersSharedPtr fp = pass->getFragmentProgramParameters();
        vp->setNamedConstant("viewProj", KitDrawing::TargetProjection(v.projection) * WithoutTranslation(v.view));
        vp->setNamedConstant("radius", Ogre::Real(radius));
        fp->setNamedConstant("up", v.up);
        fp->setNamedConstant("sunDir", v.sunDir);
        fp->setNamedConstant("moonDir", v.moonDir);
        fp->setNamedConstant("zenith", v.zenith);
        fp->setNamedConstant("horizon", v.horizon);
        fp->setNamedConstant("sunColour", v.sunColour);
        fp->setNamedConstant("sunVisible", v.sunVisible);
        fp->setNamedConstant("moonVisible", v.moonVisible);
        fp->setNamedConstant("moonIllumination", v.moonIllumination);
        fp->setNamedConstant("stars", stars ? v.starBrightness : 0.0f);
        fp->setNamedConstant("singleColour", singleColour ? 1.0f : 0.0f);
        fp->setNamedConstant("drawSun", sun ? 1.0f : 0.0f);
        fp->setNamedConstant("drawMoon", moon ? 1.0f : 0.0f);
        return KitDrawing::DrawNow(dome_, pass);
    }

    Ogre::TexturePtr SkyDrawer::CoverageTexture(int id, const CloudLayer& layer)
    {
        CloudSlot& slot = cloudTextures_[id];
        if (slot.layer != &layer || !slot.texture)
        {
            slot.layer = &layer;
            slot.version = ~0u;
            DropSlot(slot);
            slot.texture = Ogre::TextureManager::getSingleton().createManual(
                KitDrawing::UniqueName(name_ + "/Coverage"), Ogre::RGN_INTERNAL, Ogre::TEX_TYPE_2D, coverageSize, coverageSize, 0, Ogre::PF_L8,
                Ogre::TU_DEFAULT);
        }
        if (slot.version != layer.GetPatternVersion())
        {
            std::vector<uint8_t> map = layer.CoverageMap(coverageSize);
            slot.texture->getBuffer()->blitFromMemory(
                Ogre::PixelBox(coverageSize, coverageSize, 1, Ogre::PF_L8, map.data()));
            slot.version = layer.GetPatternVersion();
        }
        return slot.texture;
    }

    bool SkyDrawer::DrawObjects(const SkyView& v, const AtmosphericConditions& conditions, bool clouds,
                                bool depthTest, float glow, bool lensFlare)
    {
        if (!Ready())
            return false;
        bool drew = false;
        const double dt = lastSeconds_ < 0.0 ? 0.0 : std::max(0.0, std::min(1.0, v.seconds - lastSeconds_));
        lastSeconds_ = v.seconds;
        const Ogre::Matrix4 projection = KitDrawing::TargetProjection(v.projection);
        const Ogre::Matrix4 viewProj = projection * v.view;

        if (clouds)
        {
            // Forget the textures and drift of layers that are gone.
            for (auto it = cloudTextures_.begin(); it != cloudTextures_.end();)
                if (conditions.GetCloudLayer(it->first) != it->second.layer)
                {
                    DropSlot(it->second);
                    drift_.erase(it->first);
                    it = cloudTextures_.erase(it);
                }
                else
                    ++it;
            std::vector<std::pair<int, const CloudLayer*>> layers;
            for (const auto& entry : conditions.GetCloudLayers())
                if (entry.second->IsSeeded() && entry.second->GetFadeFactor() > 0.0)
                    layers.emplace_back(entry.first, entry.second);
            // Farthest from the camera first.
            const Ogre::Real height = v.camera.dotProduct(v.up);
            std::sort(layers.begin(), layers.end(), [&](const auto& a, const auto& b) {
                return std::abs(a.second->GetBaseAltitude() - height) > std::abs(b.second->GetBaseAltitude() - height);
            });
            Ogre::Pass* pass = PassOf(cloudMaterial_);
            pass->setDepthCheckEnabled(depthTest);
            Ogre::GpuProgramParametersSharedPtr vp = pass->getVertexProgramParameters();
            Ogre::GpuProgramParametersSharedPtr fp = pass->getFragmentProgramParameters();
            const Ogre::Vector3 lit = v.ambient * 0.6f + v.sunColour * 0.7f + v.moonColour * 0.3f;
            for (const auto& entry : layers)
            {
                const CloudLayer& layer = *entry.second;
                double east = 0, north = 0;
                layer.GetLayerPosition(east, north);
                double speed = 0, from = 0;
                conditions.GetWind(layer.GetBaseAltitude(), speed, from);
                // The pattern drifts downwind.
                const double toward = (from + 180.0) * M_PI / 180.0;
                // A new layer starts undrifted (Ogre's vectors start unset).
                Ogre::Vector2& drift = drift_.emplace(entry.first, Ogre::Vector2::ZERO).first->second;
                drift += Ogre::Vector2(Ogre::Real(std::sin(toward) * speed * dt), Ogre::Real(std::cos(toward) * speed * dt));
                Ogre::Vector3 origin = v.east * Ogre::Real(east + drift.x) + v.north * Ogre::Real(north + drift.y);
                Ogre::Vector3 centre = origin;
                double extentU = layer.GetBaseWidth(), extentV = layer.GetBaseLength();
                if (layer.GetIsInfinite())
                {
                    centre = v.camera - v.up * height;
                    extentU = extentV = std::max(60000.0, 20.0 * std::max(extentU, extentV));
                }
                centre += v.up * Ogre::Real(layer.GetBaseAltitude());
                pass->getTextureUnitState(0)->setTexture(CoverageTexture(entry.first, layer));
                vp->setNamedConstant("viewProj", viewProj);
                vp->setNamedConstant("centre", centre);
                vp->setNamedConstant("axisU", v.east * Ogre::Real(extentU));
                vp->setNamedConstant("axisV", v.north * Ogre::Real(extentV));
                vp->setNamedConstant("east", v.east);
                vp->setNamedConstant("north", v.north);
                vp->setNamedConstant("origin", origin + v.up * Ogre::Real(layer.GetBaseAltitude()));
                vp->setNamedConstant("texScale",
                                     Ogre::Vector2(Ogre::Real(1.0 / layer.GetBaseWidth()), Ogre::Real(1.0 / layer.GetBaseLength())));
                fp->setNamedConstant("alpha", Ogre::Real(layer.GetAlpha() * layer.GetFadeFactor()));
                fp->setNamedConstant("fadeEdges", layer.GetFadeTowardEdges() ? 1.0f : 0.0f);
                fp->setNamedConstant("wrap", layer.GetCloudWrapping() ? 1.0f : 0.0f);
                fp->setNamedConstant("infinite", layer.GetIsInfinite() ? 1.0f : 0.0f);
                fp->setNamedConstant("litColour", lit);
                fp->setNamedConstant("shade", Ogre::Real(std::min(0.6, layer.GetThickness() / 3000.0)));
                drew = KitDrawing::DrawNow(quad_, pass) || drew;
            }
        }

        if (glow > 0.0f && v.sunVisible > 0.0f)
        {
            Ogre::Pass* pass = PassOf(glowMaterial_);
            Ogre::GpuProgramParametersSharedPtr vp = pass->getVertexProgramParameters();
            Ogre::GpuProgramParametersSharedPtr fp = pass->getFragmentProgramParameters();
            Ogre::Vector3 axisU = v.sunDir.crossProduct(v.up);
            if (axisU.squaredLength() < 1e-6f)
                axisU = v.east;
            axisU.normalise();
            const Ogre::Vector3 axisV = axisU.crossProduct(v.sunDir).normalisedCopy();
            vp->setNamedConstant("viewProj", projection * WithoutTranslation(v.view));
            vp->setNamedConstant("centre", v.sunDir * 900.0f);
            vp->setNamedConstant("axisU", axisU * 900.0f);
            vp->setNamedConstant("axisV", axisV * 900.0f);
            vp->setNamedConstant("screen", 0.0f);
            fp->setNamedConstant("colour", v.sunColour * (glow * v.sunVisible));
            fp->setNamedConstant("sharpness", 6.0f);
            drew = KitDrawing::DrawNow(quad_, pass) || drew;
        }

        if (lensFlare && v.sunVisible > 0.0f)
        {
            const Ogre::Vector4 clip = projection * (WithoutTranslation(v.view) * Ogre::Vector4(v.sunDir.x, v.sunDir.y, v.sunDir.z, 0.0f));
            if (clip.w > 0.0f)
            {
                const Ogre::Vector2 sun(clip.x / clip.w, clip.y / clip.w);
                if (std::abs(sun.x) < 1.2f && std::abs(sun.y) < 1.2f)
                {
                    Ogre::Pass* pass = PassOf(glowMaterial_);
                    Ogre::GpuProgramParametersSharedPtr vp = pass->getVertexProgramParameters();
                    Ogre::GpuProgramParametersSharedPtr fp = pass->getFragmentProgramParameters();
                    vp->setNamedConstant("screen", 1.0f);
                    fp->setNamedConstant("sharpness", 3.0f);
                    const float along[] = {0.4f, -0.2f, -0.6f};
                    const float size[] = {0.08f, 0.05f, 0.12f};
                    for (int i = 0; i < 3; ++i)
                    {
                        const Ogre::Vector2 at = sun * along[i];
                        vp->setNamedConstant("centre", Ogre::Vector3(at.x, at.y, 0.0f));
                        vp->setNamedConstant("axisU", Ogre::Vector3(size[i], 0.0f, 0.0f));
                        vp->setNamedConstant("axisV", Ogre::Vector3(0.0f, size[i], 0.0f));
                        fp->setNamedConstant("colour", v.sunColour * (0.15f * v.sunVisible));
                        drew = KitDrawing::DrawNow(quad_, pass) || drew;
                    }
                }
            }
        }
        return drew;
    }
}
