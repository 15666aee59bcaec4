// Fuzz target: the sky kit's reader of saved cloud layers, as cloud-layer
// files from other users reach it (the saved layer, then one type byte).
// Links the SilverLining library only; no Ogre render system is needed.
#include "SilverLining.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SilverLining::Atmosphere atmosphere;
    if (size == 0)
        return 0;
    // As the sky does: the type from the last byte, a layer of that type,
    // then the whole file handed to the layer (trailing byte included).
    const int type = static_cast<signed char>(data[size - 1]);
    std::unique_ptr<SilverLining::CloudLayer> layer(SilverLining::CloudLayerFactory::Create(type));
    if (!layer)
        return 0;
    if (layer->RestoreFromMemory(atmosphere, data, size))
    {
        // What was accepted saves again and reads back the same.
        const std::vector<uint8_t> again = layer->SaveToMemory();
        std::unique_ptr<SilverLining::CloudLayer> copy(SilverLining::CloudLayerFactory::Create(type));
        if (!copy->RestoreFromMemory(atmosphere, again.data(), again.size()) || copy->SaveToMemory() != again)
            __builtin_trap();
        layer->CoverageMap(16);
    }
    return 0;
}
