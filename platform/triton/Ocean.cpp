/*
 * Turns the environment's sea state into a sum of cosine waves, answers ray queries against it and
 * passes it to OceanDrawer. Rebuild refreshes the waves and the limits derived from them when the
 * sea version or the choppiness has changed. Sum and HeightAt are const and read those cached
 * members directly, so a public method must call Rebuild before using them. Draw also stores the
 * time, which moves the surface that later height queries see.
 */
#include "Ocean.h"
#include "OceanDrawer.h"
#include "SeaState.h"

#include <algorithm>
#include <cmath>

namespace Triton
{
    Ocean* Ocean::Create(Environment* environment, int model, bool heightQueries, bool lowDetail)
    {
        // An initialised environment has a loader, which the constructor passes on to the drawer.
        // The environment is kept as a plain pointer and must outlive the ocean; the caller owns
        // the returned object.
        if (!environment || !environment->IsInitialized() || model < PHILLIPS_SPECTRUM || model > JONSWAP_SPECTRUM)
            return nullptr;
        return new Ocean(environment, model, heightQueries, lowDetail);
    }

    Ocean::Ocean(Environment* environment, int model, bool heightQueries, bool lowDetail)
        : environment_(environment), model_(model), heightQueries_(heightQueries), lowDetail_(lowDetail),
          drawer_(new OceanDrawer(environment->GetResourceLoader(), lowDetail))
    {
    }

    // Defined here because destroying the unique_ptr needs the complete OceanDrawer, which the
    // header only declares.
    Ocean::~Ocean() = default;

    void Ocean::SetChoppiness(double choppiness)
    {
        if (std::isfinite(choppiness))
        {
            choppiness_ = std::max(0.0, choppiness);
            // Makes the next Rebuild run although the sea version is unchanged, since chopScale_
            // is computed there.
            builtFor_ = ~0u;
        }
    }

    void Ocean::SetPlanarReflectionBlend(double blend)
    {
        if (std::isfinite(blend))
            reflectionBlend_ = std::max(0.0, std::min(1.0, blend));
    }

    void Ocean::Rebuild()
    {
        if (builtFor_ == environment_->GetSeaVersion())
            return;
        builtFor_ = environment_->GetSeaVersion();
        waves_ = BuildWaves(*environment_, model_);
        amplitudeSum_ = 0.0;
        // Stays this large when there are no waves, so GetHeight crosses a flat sea in one step.
        shortest_ = 1.0e9;
        double steepness = 0.0;
        for (const Wave& w : waves_)
        {
            amplitudeSum_ += w.amplitude;
            steepness += w.amplitude * w.k;
            shortest_ = std::min(shortest_, 2.0 * M_PI / w.k);
        }
        // Crests sharpen with the choppiness but never fold over.
        chopScale_ = choppiness_ * 0.25;
        // The crest shift changes by at most chopScale_ * steepness per metre. Holding that
        // product to 0.8 keeps neighbouring points in order, so the surface cannot fold. With
        // choppiness 2 and steepness 2, the wanted 0.5 is cut to 0.8 / 2 = 0.4.
        if (steepness > 0.0)
            chopScale_ = std::min(chopScale_, 0.8 / steepness);
    }

    const std::vector<Wave>& Ocean::GetWaves()
    {
        Rebuild();
        return waves_;
    }

    double Ocean::GetChopScale()
    {
        Rebuild();
        return chopScale_;
    }

    // Adds up the chosen waves at one undisturbed point. The result is the height; dx and dz
    // receive the horizontal crest shift before scaling by chopScale_, and gx and gz the slopes of
    // the height along x and z.
    double Ocean::Sum(double x, double z, bool swell, bool windSea, double* dx, double* dz, double* gx,
                      double* gz) const
    {
        double h = 0.0, sx = 0.0, sz = 0.0, ax = 0.0, az = 0.0;
        for (const Wave& w : waves_)
        {
            if (w.swell ? !swell : !windSea)
                continue;
            const double theta = w.k * (w.dirX * x + w.dirZ * z) - w.omega * time_ + w.phase;
            const double c = std::cos(theta), s = std::sin(theta);
            h += w.amplitude * c;
            sx -= w.amplitude * w.dirX * s;
            sz -= w.amplitude * w.dirZ * s;
            ax -= w.amplitude * w.k * w.dirX * s;
            az -= w.amplitude * w.k * w.dirZ * s;
        }
        *dx = sx, *dz = sz, *gx = ax, *gz = az;
        return h;
    }

    double Ocean::HeightAt(double x, double z, bool swell, bool windSea, bool chop, Vector3* normal) const
    {
        double dx, dz, gx, gz;
        double h;
        if (chop && chopScale_ > 0.0)
        {
            // The surface point above (x, z) comes from where the crest shift
            // moved it: a fixed-point search, converging as the shift is
            // held below the wave slope.
            double x0 = x, z0 = z;
            for (int i = 0;; ++i)
            {
                h = Sum(x0, z0, swell, windSea, &dx, &dz, &gx, &gz);
                // Leaves before another shift, so that the height and slopes belong to the x0, z0
                // just evaluated: three sums, two corrections.
                if (i == 2)
                    break;
                x0 = x - chopScale_ * dx;
                z0 = z - chopScale_ * dz;
            }
        }
        else
            h = Sum(x, z, swell, windSea, &dx, &dz, &gx, &gz);
        if (normal)
        {
            // The upward normal of a height field is (-gx, 1, -gz), scaled to unit length; the 1
            // keeps l from being zero.
            const double l = std::sqrt(gx * gx + 1.0 + gz * gz);
            *normal = Vector3(-gx / l, 1.0 / l, -gz / l);
        }
        return h;
    }

    double Ocean::WaveSum(double x, double z, Vector3* normal)
    {
        Rebuild();
        return HeightAt(x, z, true, true, false, normal);
    }

    // Marches along the ray until the sign of its height over the water changes, then narrows down
    // the crossing. The returned height is relative to the sea level, not a world Y.
    bool Ocean::GetHeight(const Vector3& point, const Vector3& direction, float& height, Vector3& normal,
                          bool includeSwell, bool includeWindSea, bool includeChop, bool refine)
    {
        if (!heightQueries_)
            return false;
        const double len = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
        // Written as a negated comparison so that a NaN length is refused too.
        if (!(len > 0.0) || !std::isfinite(len) || !std::isfinite(point.x + point.y + point.z))
            return false;
        Rebuild();
        const double dx = direction.x / len, dy = direction.y / len, dz = direction.z / len;
        const double sea = environment_->GetSeaLevel();
        // No wave sum can exceed the sum of amplitudes. The small margin gives the slab some
        // thickness even on a flat sea.
        const double reach = amplitudeSum_ + 1e-6;
        auto above = [&](double t, Vector3* n) {
            return point.y + t * dy - sea -
                   HeightAt(point.x + t * dx, point.z + t * dz, includeSwell, includeWindSea, includeChop, n);
        };

        const double horizontal = std::sqrt(dx * dx + dz * dz);
        // Handled apart because the march below divides by the horizontal part of the direction.
        // From y = 11 straight down to h = 1 at sea level 0, t = (1 - 11) / -1 = 10; looking up
        // from there gives -10, a miss.
        if (horizontal < 1e-9)
        {
            // Straight up or down: one column of water.
            Vector3 n;
            const double h = HeightAt(point.x, point.z, includeSwell, includeWindSea, includeChop, &n);
            const double t = (sea + h - point.y) / dy;
            if (t < 0.0)
                return false;
            height = float(h);
            normal = n;
            return true;
        }

        // The part of the ray inside the slab the waves can reach.
        double t0 = 0.0, t1 = 0.0;
        if (std::abs(dy) > 1e-12)
        {
            // The sign of dy decides which face is met first, hence the min and max. With y = 12,
            // sea 0, reach 2 and dy = -0.5, the faces lie at t = 20 and 28. A start inside the
            // slab gives t0 = 0.
            const double ta = (sea + reach - point.y) / dy, tb = (sea - reach - point.y) / dy;
            t0 = std::max(0.0, std::min(ta, tb));
            t1 = std::max(ta, tb);
        }
        else
        {
            if (std::abs(point.y - sea) > reach)
                return false;
            t1 = 1.0e4;
        }
        if (t1 < 0.0)
            return false;
        t1 = std::min(t1, t0 + 2.0e4 / horizontal);
        // An eighth of the shortest wave, measured horizontally, unless that would take more than
        // about 512 steps. In the example above, with a shortest wave of 4 m, it is 0.5 / 0.866 =
        // 0.58 against 8 / 512 = 0.016, so about 14 steps cover the slab.
        const double step = std::max(shortest_ / 8.0 / horizontal, (t1 - t0) / 512.0);
        double a = t0, fa = above(a, nullptr);
        for (double b = std::min(t0 + step, t1);; b = std::min(b + step, t1))
        {
            double fb = above(b, nullptr);
            if ((fa > 0.0) != (fb > 0.0) || fb == 0.0)
            {
                double t = b;
                if (refine)
                    for (int i = 0; i < 40 && std::abs(b - a) > 1e-7; ++i)
                    {
                        const double m = 0.5 * (a + b);
                        const double fm = above(m, nullptr);
                        // Moves the end that has the same sign as the middle, so the crossing
                        // stays between a and b.
                        if ((fm > 0.0) == (fa > 0.0))
                            a = m, fa = fm;
                        else
                            b = m, fb = fm;
                        t = 0.5 * (a + b);
                    }
                else if (fa != fb)
                    t = a + (b - a) * fa / (fa - fb);
                Vector3 n;
                const double h =
                    HeightAt(point.x + t * dx, point.z + t * dz, includeSwell, includeWindSea, includeChop, &n);
                height = float(h);
                normal = n;
                return true;
            }
            if (b >= t1)
                return false;
            a = b, fa = fb;
        }
    }

    bool Ocean::ComputeReflectionMatrices(Matrix4& reflection, Matrix3& textureMatrix) const
    {
        const double sea = environment_->GetSeaLevel();
        reflection = Matrix4();
        // Maps y to 2 * sea - y: at sea level 3, a point at 5 goes to 1.
        reflection.elem[1][1] = -1.0;
        reflection.elem[1][3] = 2.0 * sea;
        textureMatrix = Matrix3();
        // Maps device coordinates -1..1 to texture coordinates 0..1 by 0.5 * x + 0.5.
        textureMatrix.elem[0][0] = 0.5;
        textureMatrix.elem[0][2] = 0.5;
        textureMatrix.elem[1][1] = 0.5;
        textureMatrix.elem[1][2] = 0.5;
        return true;
    }

    bool Ocean::Draw(double time, bool depthWrites, bool drawWater, bool drawSpray)
    {
        // Taken before the drawWater test, so a call that draws nothing still advances the waves.
        if (std::isfinite(time))
            time_ = time;
        if (!drawWater)
            return false;
        Rebuild();
        OceanDrawer::Params p;
        p.time = time_;
        p.chopScale = chopScale_;
        p.amplitudeSum = amplitudeSum_;
        p.spray = spray_ && drawSpray;
        p.wireframe = wireframe_;
        p.depthWrites = depthWrites;
        p.refraction = refraction_;
        p.reflectionBlend = reflectionBlend_;
        return drawer_->Draw(*environment_, waves_, p);
    }

    void Ocean::D3D9DeviceLost()
    {
        drawer_->Lost();
    }

    void Ocean::D3D9DeviceReset()
    {
        drawer_->Reset();
    }
}
