// One uniform of a generated program: an engine-refreshed auto constant or a
// named default value that materials may override.
#pragma once

#include "MathTypes.h"

#include <OgreGpuProgramParams.h>

#include <string>
#include <vector>

/// A named program parameter and the extra info of an auto constant (the
/// element count of a light array; 0 for every other kind).
class ITravikGPUProgramConstant
{
public:
    ITravikGPUProgramConstant(const std::string& name, int extraInfo) : name_(name), extraInfo_(extraInfo) {}
    virtual ~ITravikGPUProgramConstant() {}

    /// Binds the constant by name; nothing when params holds no object.
    /// Throws the engine's Ogre::Exception when the program refuses it.
    virtual void SetOgreConstant(Ogre::GpuProgramParametersSharedPtr params) = 0;

    const std::string& Name() const { return name_; }
    int ExtraInfo() const { return extraInfo_; }

protected:
    std::string name_;
    int extraInfo_;
};

/// A constant the engine refreshes for every renderable.
class TravikGPUProgramAutoConstant : public ITravikGPUProgramConstant
{
public:
    TravikGPUProgramAutoConstant(const std::string& name, Ogre::GpuProgramParameters::AutoConstantType type,
                                 int extraInfo)
        : ITravikGPUProgramConstant(name, extraInfo), type_(type)
    {
    }
    void SetOgreConstant(Ogre::GpuProgramParametersSharedPtr params) override
    {
        if (params)
            params->setNamedAutoConstant(name_, type_, size_t(extraInfo_));
    }
    Ogre::GpuProgramParameters::AutoConstantType Type() const { return type_; }

private:
    Ogre::GpuProgramParameters::AutoConstantType type_;
};

namespace TravikGPUProgramConstantDetail
{
    inline void Set(Ogre::GpuProgramParameters& p, const std::string& name, float v) { p.setNamedConstant(name, v); }
    inline void Set(Ogre::GpuProgramParameters& p, const std::string& name, const float2& v)
    {
        p.setNamedConstant(name, v.ptr(), 1, 2);
    }
    inline void Set(Ogre::GpuProgramParameters& p, const std::string& name, const float4& v)
    {
        p.setNamedConstant(name, v.ptr(), 1, 4);
    }
}

/// A named default value: float, float2 or float4.
template <typename T> class TravikGPUProgramConstant : public ITravikGPUProgramConstant
{
public:
    TravikGPUProgramConstant(const std::string& name, const T& value) : ITravikGPUProgramConstant(name, 0), value_(value) {}
    void SetOgreConstant(Ogre::GpuProgramParametersSharedPtr params) override
    {
        if (params)
            TravikGPUProgramConstantDetail::Set(*params, name_, value_);
    }
    const T& Value() const { return value_; }

private:
    T value_;
};

/// A named array of float4 defaults; holds its own copy of the elements.
template <typename T> class TravikGPUProgramArrayConstant : public ITravikGPUProgramConstant
{
public:
    TravikGPUProgramArrayConstant(const std::string& name, const T* elements, int count)
        : ITravikGPUProgramConstant(name, 0), elements_(elements, elements + (count > 0 ? count : 0))
    {
    }
    void SetOgreConstant(Ogre::GpuProgramParametersSharedPtr params) override
    {
        if (params && !elements_.empty())
            params->setNamedConstant(name_, elements_.front().ptr(), elements_.size(), 4);
    }
    const std::vector<T>& Elements() const { return elements_; }
    int Count() const { return int(elements_.size()); }

private:
    std::vector<T> elements_;
};
