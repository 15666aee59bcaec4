/*
 * Draws the waves that Ocean computed as a grid mesh with the kit's shader pair. Ogre objects are
 * made by Make and released by Drop, both handed to gpu_ through Ready, so constructing a drawer
 * touches no graphics resource. Each Draw binds the reflection map if its name changed, packs the
 * waves into fixed-size arrays, sets the shader constants and issues one draw. Losing or resetting
 * the device drops everything, and a later Draw goes through Ready again.
 */
#include "OceanDrawer.h"

#include <OgreManualObject.h>
#include <OgrePass.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>
#include <OgreTextureUnitState.h>

#include <cmath>

namespace Triton
{
    namespace
    {
        // A disc of rings around the camera, dense near it, reaching 30 km.
        Ogre::ManualObject* MakeGrid(const std::string& name, int rings, int segments)
        {
            Ogre::ManualObject* mo = new Ogre::ManualObject(name);
            mo->begin("BaseWhiteNoLighting", Ogre::RenderOperation::OT_TRIANGLE_LIST, Ogre::RGN_INTERNAL);
            // Chosen so that the last ring lands exactly on 30000: rings + a * rings^3 = 30000.
            // With 128 rings, a is about 0.0142, so ring 1 lies at about 1.01, ring 64 at about
            // 3798 and ring 128 at 30000.
            const double a = (30000.0 - rings) / std::pow(double(rings), 3.0);
            for (int r = 0; r <= rings; ++r)
            {
                const double radius = r + a * r * r * r;
                for (int s = 0; s < segments; ++s)
                {
                    const double phi = 2.0 * M_PI * s / segments;
                    mo->position(Ogre::Real(radius * std::cos(phi)), 0.0f, Ogre::Real(radius * std::sin(phi)));
                }
            }
            for (int r = 0; r < rings; ++r)
                for (int s = 0; s < segments; ++s)
                {
                    // The modulo joins the last segment of a ring to its first: with 128 segments,
                    // r = 1 and s = 127 give i = 255 and j = 128. Ring 0 has all its vertices at
                    // the centre, so the first triangle of each quad there has no area and the
                    // second fills the wedge.
                    const Ogre::uint32 i = r * segments + s, j = r * segments + (s + 1) % segments;
                    mo->triangle(i, i + segments, j);
                    mo->triangle(j, i + segments, j + segments);
                }
            mo->end();
            return mo;
        }

        // Finds the Ogre texture behind an OpenGL name by asking each known texture for its
        // "GLID". The result is null for name 0 or when nothing matches.
        Ogre::TexturePtr TextureNamed(unsigned int glName)
        {
            if (!glName)
                return Ogre::TexturePtr();
            Ogre::TextureManager& tm = Ogre::TextureManager::getSingleton();
            Ogre::ResourceManager::ResourceMapIterator it = tm.getResourceIterator();
            while (it.hasMoreElements())
            {
                Ogre::TexturePtr texture = Ogre::static_pointer_cast<Ogre::Texture>(it.getNext());
                try
                {
                    unsigned int id = 0;
                    texture->getCustomAttribute("GLID", &id);
                    if (id == glName)
                        return texture;
                }
                catch (const Ogre::Exception&)
                {
                }
            }
            return Ogre::TexturePtr();
        }
    }

    OceanDrawer::OceanDrawer(const ResourceLoader* loader, bool lowDetail)
        : loader_(loader), lowDetail_(lowDetail)
    {
    }

    OceanDrawer::~OceanDrawer()
    {
        Drop();
    }

    bool OceanDrawer::Ready()
    {
        return gpu_.Ready([this] { Make(); }, [this] { Drop(); });
    }

    void OceanDrawer::Make()
    {
        // The name prefixes the material, the grid and the texture, so several drawers can
        // coexist; Drop uses it to find them again.
        name_ = KitDrawing::UniqueName("Triton");
        material_ = KitDrawing::MakeMaterial(name_ + "/Ocean", loader_->GetResourceDirectory(), "Shaders/Ocean.vert",
                                             "Shaders/Ocean.frag");
        Ogre::Pass* pass = material_->getTechnique(0)->getPass(0);
        pass->setDepthCheckEnabled(true);
        // The first unit of the pass, which is why "reflectionMap" is set to sampler 0 below and
        // Draw addresses unit 0.
        Ogre::TextureUnitState* unit = pass->createTextureUnitState();
        // Lookups that fall outside the map repeat its edge instead of wrapping to the opposite
        // side.
        unit->setTextureAddressingMode(Ogre::TextureUnitState::TAM_CLAMP);
        unit->setTextureFiltering(Ogre::TFO_BILINEAR);
        pass->getFragmentProgramParameters()->setNamedConstant("reflectionMap", 0);
        rebind_ = Ogre::TextureManager::getSingleton().createManual(name_ + "/Rebind", Ogre::RGN_INTERNAL,
                                                                     Ogre::TEX_TYPE_2D, 1, 1, 0, Ogre::PF_BYTE_RGBA);
        // 64 by 64 quads make 8192 triangles, 128 by 128 make 32768.
        grid_ = lowDetail_ ? MakeGrid(name_ + "/Grid", 64, 64) : MakeGrid(name_ + "/Grid", 128, 128);
    }

    void OceanDrawer::Drop()
    {
        delete grid_;
        grid_ = nullptr;
        // The drawer's own reference goes before the texture is removed from its manager.
        rebind_.reset();
        // An empty name means Make has not run yet, so there is nothing registered to remove.
        if (!name_.empty())
        {
            KitDrawing::DropMaterial(name_ + "/Ocean", material_);
            KitDrawing::RemoveResource(Ogre::TextureManager::getSingletonPtr(), name_ + "/Rebind");
        }
        // The next material starts with an empty texture unit. If the old name stayed here, Draw
        // would take the map as bound already and skip binding it.
        boundMap_ = 0;
    }

    void OceanDrawer::Lost()
    {
        Drop();
        gpu_.Lost();
    }

    void OceanDrawer::Reset()
    {
        Drop();
        gpu_.Reset();
    }

    bool OceanDrawer::Draw(const Environment& env, const std::vector<Wave>& waves, const Params& p)
    {
        if (!Ready())
            return false;
        Ogre::Pass* pass = material_->getTechnique(0)->getPass(0);
        pass->setDepthWriteEnabled(p.depthWrites);
        pass->setPolygonMode(p.wireframe ? Ogre::PM_WIREFRAME : Ogre::PM_SOLID);

        // The planar reflection map: the Ogre texture of that GL name.
        bool mapped = false;
        // The search walks over all textures, so it runs only when the name differs from the bound
        // one. A name that was not found leaves boundMap_ at 0 and is looked up again on the next
        // Draw, so a texture registered later is still picked up.
        if (env.GetPlanarReflectionMap() != boundMap_)
        {
            Ogre::TexturePtr texture = TextureNamed(env.GetPlanarReflectionMap());
            if (texture)
                pass->getTextureUnitState(0)->setTexture(texture);
            else
                pass->getTextureUnitState(0)->setTextureName("");
            boundMap_ = texture ? env.GetPlanarReflectionMap() : 0;
        }
        // False when no map is set (both are 0) and when the wanted one was not found (0 against
        // its name); the surface is then drawn with "hasReflection" at 0.
        mapped = boundMap_ != 0 && boundMap_ == env.GetPlanarReflectionMap();

        const Ogre::Matrix4 view = KitDrawing::FromColumnMajor(env.GetCameraMatrix());
        const Ogre::Matrix4 projection = KitDrawing::TargetProjection(KitDrawing::FromColumnMajor(env.GetProjectionMatrix()));
        // The last column of the inverted view matrix is the camera's position in the world.
        const Ogre::Matrix4 inverse = view.inverse();
        const Ogre::Vector3 camera(inverse[0][3], inverse[1][3], inverse[2][3]);

        // Four floats per wave, always at full length because the uploads below send MaxWaves
        // entries; unused ones stay zero. The first float of b is the part of theta in Ocean::Sum
        // that does not depend on position. With phase 0, omega 1 and time 10000, it is folded
        // from -10000 to about -3.452.
        std::vector<float> a(4 * Ocean::MaxWaves, 0.0f), b(4 * Ocean::MaxWaves, 0.0f);
        // Keeps the loop inside the arrays if more than MaxWaves waves are passed.
        const int count = int(std::min<size_t>(waves.size(), Ocean::MaxWaves));
        for (int i = 0; i < count; ++i)
        {
            const Wave& w = waves[i];
            a[4 * i + 0] = float(w.dirX);
            a[4 * i + 1] = float(w.dirZ);
            a[4 * i + 2] = float(w.k);
            a[4 * i + 3] = float(w.amplitude);
            // The phase at this time, folded, so that single precision keeps up.
            b[4 * i + 0] = float(std::fmod(w.phase - w.omega * p.time, 2.0 * M_PI));
        }
        auto vec = [](const Vector3& v) { return Ogre::Vector3(Ogre::Real(v.x), Ogre::Real(v.y), Ogre::Real(v.z)); };

        Ogre::GpuProgramParametersSharedPtr vp = pass->getVertexProgramParameters();
        Ogre::GpuProgramParametersSharedPtr fp = pass->getFragmentProgramParameters();
        // The constant names must match the uniforms in Ocean.vert and Ocean.frag, so a rename has
        // to be made on both sides. Both programs receive the same waves.
        vp->setNamedConstant("viewProj", projection * view);
        vp->setNamedConstant("cameraPos", camera);
        vp->setNamedConstant("seaLevel", Ogre::Real(env.GetSeaLevel()));
        vp->setNamedConstant("chop", Ogre::Real(p.chopScale));
        vp->setNamedConstant("waveCount", count);
        vp->setNamedConstant("waveA", a.data(), Ocean::MaxWaves, 4);
        vp->setNamedConstant("waveB", b.data(), Ocean::MaxWaves, 4);
        fp->setNamedConstant("waveCount", count);
        fp->setNamedConstant("waveA", a.data(), Ocean::MaxWaves, 4);
        fp->setNamedConstant("waveB", b.data(), Ocean::MaxWaves, 4);
        fp->setNamedConstant("cameraPos", camera);
        fp->setNamedConstant("lightDir", vec(env.GetLightDirection()));
        fp->setNamedConstant("lightColour", vec(env.GetLightColor()));
        fp->setNamedConstant("ambient", vec(env.GetAmbientLight()));
        fp->setNamedConstant("refraction", vec(p.refraction));
        fp->setNamedConstant("reflectionBlend", Ogre::Real(p.reflectionBlend));
        fp->setNamedConstant("hasReflection", mapped ? 1.0f : 0.0f);
        fp->setNamedConstant("reflectionScale", Ogre::Real(env.GetPlanarReflectionScale()));
        // Only the first two rows are sent, giving u and v from (x, y, 1). A third row other than
        // (0, 0, 1) has no effect, so the matrix cannot carry a perspective division.
        const Matrix3& m = env.GetPlanarReflectionMatrix();
        fp->setNamedConstant("reflectionRow0",
                             Ogre::Vector3(Ogre::Real(m.elem[0][0]), Ogre::Real(m.elem[0][1]), Ogre::Real(m.elem[0][2])));
        fp->setNamedConstant("reflectionRow1",
                             Ogre::Vector3(Ogre::Real(m.elem[1][0]), Ogre::Real(m.elem[1][1]), Ogre::Real(m.elem[1][2])));
        // Screen positions as the camera sees them, also in render textures.
        fp->setNamedConstant("screenFlip", KitDrawing::TargetFlipsY() ? -1.0f : 1.0f);
        fp->setNamedConstant("spray", p.spray ? 1.0f : 0.0f);
        // The sum of all amplitudes, an upper bound on the height of a crest.
        fp->setNamedConstant("maxHeight", Ogre::Real(p.amplitudeSum));
        return KitDrawing::DrawNow(grid_, pass, mapped ? rebind_ : Ogre::TexturePtr());
    }
}
