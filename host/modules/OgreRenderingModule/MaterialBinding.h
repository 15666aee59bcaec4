// The engine side of EC_Material (internal to the rendering module).
#pragma once

#include "AssetFwd.h"
#include "ComponentBinding.h"

#include <QString>
#include <QStringList>

class AssetRefListener;
class EC_Material;

namespace OgreRenderer
{
    /// Makes the component's output material: a copy of its input material
    /// with the parameter list applied, registered as an "OgreMaterial" asset
    /// under the output reference (made in memory, disk source type
    /// Programmatic), so that a mesh naming that reference (e.g.
    /// "generated://slide4.material") binds it once it is made. Parameters
    /// are "<name> = <value>" texts, applied to the first pass of the first
    /// technique: "texture = <ref>" binds the texture (resolved against the
    /// scene's default storage) to the pass's first unit, "emissive = r g b a"
    /// sets its emissive colour, ambient, diffuse and specular set theirs,
    /// lighting, depth_check and depth_write take on/off, and any other name
    /// sets the pass's shader parameter of that name; what fits none is
    /// skipped with one warning. A change of any of the three attributes
    /// makes it again (a material of the same name changes in place, so
    /// whatever shows it follows); the material made last is forgotten when
    /// the output reference changes and when the component goes.
    class MaterialBinding : public ComponentBinding
    {
        Q_OBJECT
    public:
        MaterialBinding(OgreWorld* world, EC_Material* material);
        ~MaterialBinding() override;

        void OnAttributeChanged(IAttribute* attribute) override;

    private:
        /// Once per turn of the event loop, however many attributes changed.
        void ScheduleMake();
        void Make();
        /// Both the input material and the texture (if any) have answered.
        void Build();
        void ForgetMade();
        AssetAPI* Assets() const;

        EC_Material* material_;
        AssetRefListener* input_ = nullptr;
        AssetRefListener* texture_ = nullptr;
        bool scheduled_ = false;
        bool inputDone_ = false, textureDone_ = false;
        QString textureRef_;
        /// The output reference of the material made last, and that asset.
        QString madeName_;
        AssetWeakPtr made_;
    };
}
