/*
 * Builds a material asset out of another one and a list of text parameters, in three steps.
 * Attribute changes are gathered by ScheduleMake() into one queued call of Make(), which starts
 * the transfers of the input material and the texture. Each answer calls Build(), which goes on
 * only when both flags are set, edits a private clone and then copies it into the output asset.
 * The asset carries the address of the binding that wrote it last, and ForgetMade() checks that
 * mark before it takes the asset away.
 */
#include "MaterialBinding.h"
#include "OgreMaterialAsset.h"
#include "OgreAssetSupport.h"
#include "OgreWorld.h"
#include "Renderer.h"
#include "TextureAsset.h"

#include "AssetAPI.h"
#include "AssetRefListener.h"
#include "EC_Material.h"
#include "Framework.h"
#include "LoggingFunctions.h"

#include <OgreGpuProgramParams.h>
#include <OgreMaterialManager.h>
#include <OgreTechnique.h>
#include <OgrePass.h>
#include <OgreTextureUnitState.h>

#include <QVariant>

#include <cmath>

namespace
{
    /// The asset property naming the binding that made it (so that a binding
    /// forgets only what it made itself).
    const char* const MadeByProperty = "materialComponentMaker";

    // Three or four finite numbers; a missing fourth is 1, so "1 0.5 0" gives (1, 0.5, 0, 1). The
    // size check also keeps the loop within the array, and out is written only on success.
    bool ParseColor(const QString& value, Ogre::ColourValue& out)
    {
        const QStringList parts = value.simplified().split(' ', Qt::SkipEmptyParts);
        if (parts.size() < 3 || parts.size() > 4)
            return false;
        float c[4] = {0, 0, 0, 1};
        for (int i = 0; i < parts.size(); ++i)
        {
            bool ok = false;
            c[i] = parts[i].toFloat(&ok);
            if (!ok || !std::isfinite(c[i]))
                return false;
        }
        out = Ogre::ColourValue(c[0], c[1], c[2], c[3]);
        return true;
    }

    // Case and outer blanks do not matter. On any other word out keeps its value and the caller
    // gets false.
    bool ParseSwitch(const QString& value, bool& out)
    {
        const QString v = value.trimmed().toLower();
        if (v == "on" || v == "true" || v == "1")
            out = true;
        else if (v == "off" || v == "false" || v == "0")
            out = false;
        else
            return false;
        return true;
    }

    /// Sets the named constant of one of the pass's programs; false when no
    /// program of it has such a constant or the value is no list of numbers.
    bool SetShaderParameter(Ogre::Pass* pass, const std::string& name, const QString& value)
    {
        // The whole value is parsed before a program is touched, so one bad number leaves the
        // constants as they were.
        std::vector<float> numbers;
        for (const QString& part : value.simplified().split(' ', Qt::SkipEmptyParts))
        {
            bool ok = false;
            const float f = part.toFloat(&ok);
            if (!ok || !std::isfinite(f))
                return false;
            numbers.push_back(f);
        }
        if (numbers.empty() || numbers.size() > 16)
            return false;
        bool set = false;
        auto apply = [&](bool has, const Ogre::GpuProgramParametersSharedPtr& params) {
            // The false argument makes the lookup return null for an unknown name instead of
            // throwing.
            if (!has || !params || !params->_findNamedConstantDefinition(name, false))
                return;
            // Ogre reads count times multiple floats. With the multiple at 1, three numbers are
            // read as three; the default multiple of 4 would read twelve, past the end of the
            // vector.
            params->setNamedConstant(name, numbers.data(), numbers.size(), 1);
            set = true;
        };
        // Both programs are tried, so a constant that the two share is set in both, and one hit is
        // enough for success. Parameters are fetched only where the pass has the program.
        apply(pass->hasVertexProgram(), pass->hasVertexProgram() ? pass->getVertexProgramParameters() : nullptr);
        apply(pass->hasFragmentProgram(), pass->hasFragmentProgram() ? pass->getFragmentProgramParameters() : nullptr);
        return set;
    }
}

namespace OgreRenderer
{
    // Nothing is made yet when the constructor returns; the first Make() comes from the event
    // loop.
    MaterialBinding::MaterialBinding(OgreWorld* world, EC_Material* material) :
        ComponentBinding(world, material, "EC_Material_node"), material_(material)
    {
        SetFollowsPlaceable(false);
        ScheduleMake();
    }

    MaterialBinding::~MaterialBinding()
    {
        ForgetMade();
    }

    // Null without a renderer or a framework; the callers then make or forget nothing.
    AssetAPI* MaterialBinding::Assets() const
    {
        Framework* fw = world_->Renderer() ? world_->Renderer()->GetFramework() : nullptr;
        return fw ? fw->Asset() : nullptr;
    }

    void MaterialBinding::OnAttributeChanged(IAttribute* attribute)
    {
        if (attribute == &material_->parameters || attribute == &material_->inputMat ||
            attribute == &material_->outputMat)
            ScheduleMake();
    }

    void MaterialBinding::ScheduleMake()
    {
        if (scheduled_)
            return;
        scheduled_ = true;
        // The flag is cleared before Make(), so a change that comes in meanwhile queues another
        // run. With this as the context object, Qt drops the call when the binding is deleted
        // first.
        QMetaObject::invokeMethod(this, [this]() {
            scheduled_ = false;
            Make();
        }, Qt::QueuedConnection);
    }

    void MaterialBinding::ForgetMade()
    {
        // The strong pointer is taken before the members are cleared, and they are cleared before
        // the checks, so a second call finds nothing to do. An asset without the property reads as
        // 0, which is no binding's address.
        const AssetPtr made = made_.lock();
        made_.reset();
        madeName_.clear();
        AssetAPI* assets = Assets();
        if (!made || !assets || made->property(MadeByProperty).value<quintptr>() != quintptr(this))
            return;
        // The name may by now belong to another asset, so the one found has to be this very one.
        if (assets->FindAsset(made->Name()) == made)
            assets->ForgetAsset(made, false);
    }

    void MaterialBinding::Make()
    {
        // Deleting the old listeners ends their connections, so a late answer for the former
        // references cannot reach Build().
        delete input_;
        delete texture_;
        input_ = texture_ = nullptr;
        inputDone_ = textureDone_ = false;
        textureRef_.clear();
        AssetAPI* assets = Assets();
        const QString output = material_->outputMat.Get().trimmed();
        // This stands before the early return so that emptying the output reference also forgets
        // the old material. With the name unchanged the asset stays, and Build() changes it in
        // place.
        if (output != madeName_)
            ForgetMade();
        const QString input = material_->inputMat.Get().trimmed();
        if (!assets || output.isEmpty() || input.isEmpty())
            return;

        // The texture is needed before Build(), so the list is scanned for it here. In "texture =
        // a.png" the sign is at 8, which leaves "texture" and "a.png"; of several such entries the
        // last one wins.
        for (const QVariant& entry : material_->parameters.Get())
        {
            const QString text = entry.toString();
            const int eq = text.indexOf('=');
            if (eq > 0 && text.left(eq).trimmed().compare("texture", Qt::CaseInsensitive) == 0)
                textureRef_ = text.mid(eq + 1).trimmed();
        }

        // Answered (loaded or failed: the transfer's failure is the warning)
        // sets its flag; the material is built once both have answered.
        auto listen = [this, assets](bool& done, const QString& ref, const char* type) {
            auto* listener = new AssetRefListener;
            listener->setParent(this);
            // The callback outlives this call, so it keeps the address of the member flag and not
            // a reference to the lambda's parameter. The flags stay set until the next Make(), so
            // a further Loaded signal builds the material again.
            bool* flag = &done;
            auto answered = [this, flag]() {
                *flag = true;
                Build();
            };
            connect(listener, &AssetRefListener::Loaded, this, answered);
            connect(listener, &AssetRefListener::TransferFailed, this, answered);
            listener->HandleAssetRefChange(assets, ref, type);
            return listener;
        };
        // Without a texture reference this half counts as answered from the start, and Build()
        // waits for the input alone.
        textureDone_ = textureRef_.isEmpty();
        if (!textureDone_)
            texture_ = listen(textureDone_, textureRef_, "Texture");
        input_ = listen(inputDone_, input, "OgreMaterial");
    }

    void MaterialBinding::Build()
    {
        if (!inputDone_ || !textureDone_)
            return;
        AssetAPI* assets = Assets();
        const QString output = material_->outputMat.Get().trimmed();
        // Null when the transfer failed and also when the asset is of another type; both end in
        // the warning below.
        auto* source = input_ ? dynamic_cast<OgreMaterialAsset*>(input_->Asset().get()) : nullptr;
        if (!assets || output.isEmpty())
            return;
        if (!source || !source->ogreMaterial)
        {
            LogWarning("EC_Material: the input material \"" + material_->inputMat.Get() + "\" of \"" + output +
                       "\" is not available; the output material is not made.");
            return;
        }
        // An existing material asset of that name is reused, so that its users see the change; an
        // asset of another type is left alone.
        AssetPtr asset = assets->FindAsset(output);
        auto* out = dynamic_cast<OgreMaterialAsset*>(asset.get());
        if (asset && !out)
        {
            LogWarning("EC_Material: the output name \"" + output + "\" belongs to an asset of type " + asset->Type() +
                       "; the output material is not made.");
            return;
        }
        if (!asset)
        {
            asset = assets->CreateNewAsset("OgreMaterial", output);
            out = dynamic_cast<OgreMaterialAsset*>(asset.get());
            if (!out)
                return;
        }
        // Another binding that writes the same output later overwrites this mark, and ForgetMade()
        // here then leaves the asset to it. It is set before the cloning, so that an asset just
        // registered can be forgotten even if the cloning fails.
        asset->setProperty(MadeByProperty, QVariant::fromValue<quintptr>(quintptr(this)));
        made_ = asset;
        madeName_ = output;

        // The parameters go onto the copy before anyone is told it is loaded.
        Ogre::MaterialPtr copy;
        try
        {
            // The parameters are applied to a clone under a unique name, so the input material
            // stays unchanged for its other users.
            copy = source->ogreMaterial->clone(world_->GenerateUniqueObjectName("EC_Material_work"));
        }
        catch (const std::exception& e)
        {
            LogWarning("EC_Material: cannot copy \"" + source->Name() + "\": " + QString::fromStdString(e.what()));
            return;
        }
        // A material without a technique or a pass gives a null pass, and each named parameter
        // then ends up in the skipped list.
        Ogre::Technique* technique = copy->getNumTechniques() > 0 ? copy->getTechnique(0) : nullptr;
        Ogre::Pass* pass = technique && technique->getNumPasses() > 0 ? technique->getPass(0) : nullptr;
        QStringList skipped;
        for (const QVariant& entry : material_->parameters.Get())
        {
            const QString text = entry.toString();
            const int eq = text.indexOf('=');
            // Without a sign, or with one at the very start, the whole text is the name and the
            // value is empty: "=5" is looked up as a shader constant, refused for its empty value
            // and reported.
            const QString name = eq > 0 ? text.left(eq).trimmed() : text.trimmed();
            const QString value = eq > 0 ? text.mid(eq + 1).trimmed() : QString();
            // Only the built-in names ignore case; a shader constant is looked up as it was
            // written.
            const QString key = name.toLower();
            if (name.isEmpty())
                continue;
            bool done = false;
            // The try block is inside the loop so that an exception costs one parameter and not
            // the rest of the list.
            try
            {
                Ogre::ColourValue colour;
                bool on = false;
                if (!pass)
                    done = false;
                else if (key == "texture")
                {
                    auto* texture = texture_ ? dynamic_cast<TextureAsset*>(texture_->Asset().get()) : nullptr;
                    if (texture && texture->ogreTexture)
                    {
                        // A pass without texture units gets its first one here, so an untextured
                        // input material can still show the texture.
                        Ogre::TextureUnitState* unit = pass->getNumTextureUnitStates() > 0
                                                           ? pass->getTextureUnitState(0)
                                                           : pass->createTextureUnitState();
                        unit->setTexture(texture->ogreTexture);
                        done = true;
                    }
                }
                else if ((key == "emissive" || key == "ambient" || key == "diffuse" || key == "specular") &&
                         ParseColor(value, colour))
                {
                    // Reached only with a colour that parsed. Something like "emissive = 1 0" has
                    // too few numbers, falls through to the last branch and counts as skipped
                    // unless a program has a constant of that name.
                    if (key == "emissive")
                        pass->setSelfIllumination(colour);
                    else if (key == "ambient")
                        pass->setAmbient(colour);
                    else if (key == "diffuse")
                        pass->setDiffuse(colour);
                    else
                        pass->setSpecular(colour);
                    done = true;
                }
                else if ((key == "lighting" || key == "depth_check" || key == "depth_write") && ParseSwitch(value, on))
                {
                    if (key == "lighting")
                        pass->setLightingEnabled(on);
                    else if (key == "depth_check")
                        pass->setDepthCheckEnabled(on);
                    else
                        pass->setDepthWriteEnabled(on);
                    done = true;
                }
                else
                    done = SetShaderParameter(pass, name.toStdString(), value);
            }
            catch (const std::exception&)
            {
                done = false;
            }
            if (!done)
                skipped << text;
        }
        // Skipped parameters do not stop the build; the material is finished with those that
        // worked.
        if (!skipped.isEmpty())
            LogWarning("EC_Material: \"" + output + "\": parameters skipped (unknown, bad value or not available): " +
                       skipped.join("; "));
        out->CopyFrom(copy, source->Script());
        // The clone has served its purpose once its content is in the asset. Left in the manager,
        // one more uniquely named material would pile up with each build.
        RemoveQuietly(Ogre::MaterialManager::getSingletonPtr(), copy);
    }
}
