// Writes the sky's seven weather presets as cloud-layer files: the kit's
// saved layer followed by the layer's cloud type as one signed byte.
#include "SilverLining.h"

#include <cstdio>
#include <string>

using namespace SilverLining;

namespace
{
    struct Preset
    {
        const char* name;
        CloudTypes type;
        double altitude, thickness, extent, density, alpha;
        int precipitation;
        double intensity;
    };

    const Preset presets[] = {
        {"fair", CUMULUS_MEDIOCRIS, 1500.0, 200.0, 30000.0, 0.2, 0.8, NONE, 0.0},
        {"partlycloudy", CUMULUS_MEDIOCRIS, 1800.0, 400.0, 30000.0, 0.45, 0.9, NONE, 0.0},
        {"mostlycloudy", CUMULUS_CONGESTUS, 2000.0, 800.0, 30000.0, 0.7, 0.95, NONE, 0.0},
        {"overcast", STRATUS, 1200.0, 1500.0, 30000.0, 1.0, 1.0, NONE, 0.0},
        {"storm1", CUMULONIMBUS_CAPPILATUS, 1000.0, 6000.0, 20000.0, 0.6, 1.0, RAIN, 10.0},
        {"storm2", STRATOCUMULUS, 1500.0, 1000.0, 30000.0, 0.9, 1.0, RAIN, 4.0},
        {"storm3", CIRRUS_FIBRATUS, 8000.0, 100.0, 40000.0, 0.5, 0.7, NONE, 0.0},
    };
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s output-folder\n", argv[0]);
        return 2;
    }
    Atmosphere atmosphere;
    for (const Preset& p : presets)
    {
        CloudLayer* layer = CloudLayerFactory::Create(p.type);
        layer->SetBaseAltitude(p.altitude, true);
        layer->SetThickness(p.thickness);
        layer->SetBaseWidth(p.extent);
        layer->SetBaseLength(p.extent);
        layer->SetDensity(p.density);
        layer->SetAlpha(p.alpha);
        layer->SetIsInfinite(true);
        layer->SetFadeTowardEdges(true);
        if (p.precipitation != NONE)
            layer->SetPrecipitation(p.precipitation, p.intensity);
        layer->SeedClouds(atmosphere);
        const std::string path = std::string(argv[1]) + "/" + p.name + ".orvanitecloudlayer";
        bool ok = layer->Save(path.c_str());
        if (ok)
        {
            FILE* f = std::fopen(path.c_str(), "ab");
            const signed char type = static_cast<signed char>(p.type);
            ok = f && std::fwrite(&type, 1, 1, f) == 1;
            if (f)
                ok = std::fclose(f) == 0 && ok;
        }
        delete layer;
        if (!ok)
        {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
