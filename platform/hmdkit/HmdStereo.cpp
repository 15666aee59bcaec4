/*
 * Works out, for a screen shared by two eyes, each eye's viewport, lens offset and distortion
 * scale. The setters only store a value and mark the result as out of date. The getters call
 * Update first, which recomputes all entries at once if anything was set since, so setters may
 * come in any order before a getter.
 */
#include "HmdKit.h"
#include "HmdSimulation.h"

#include <cmath>

namespace OVR
{
    namespace Util
    {
        namespace Render
        {
            StereoConfig::StereoConfig(StereoMode mode) : mode_(mode) {}

            void StereoConfig::SetStereoMode(StereoMode mode)
            {
                mode_ = mode;
                dirty_ = true;
            }

            void StereoConfig::SetFullViewport(const Viewport& viewport)
            {
                full_ = viewport;
                dirty_ = true;
            }

            void StereoConfig::SetHMDInfo(const HMDInfo& info)
            {
                info_ = info;
                dirty_ = true;
            }

            void StereoConfig::SetDistortionFitPointVP(float x, float y)
            {
                fitX_ = x;
                fitY_ = y;
                dirty_ = true;
            }

            // The reference points at the stored entry, which is overwritten in place when a
            // getter runs after a later setter. Copy it to keep the old values.
            const StereoEyeParams& StereoConfig::GetEyeRenderParams(StereoEye eye)
            {
                Simulation::Record("StereoConfig::GetEyeRenderParams(" + std::to_string(int(eye)) + ")");
                Update();
                const int index = int(eye);
                // An eye number outside 0 to 2 gets entry 0 instead of reading past the array.
                return eyes_[index >= 0 && index <= 2 ? index : 0];
            }

            float StereoConfig::GetDistortionScale()
            {
                Update();
                // Update gives every entry the same scale, so the left one stands for both eyes.
                return eyes_[StereoEyeLeft].Distortion.Scale;
            }

            void StereoConfig::Update()
            {
                if (!dirty_)
                    return;
                dirty_ = false;
                const bool split = mode_ == StereoModeLeftRightMultipass;
                Viewport left = full_, right = full_;
                if (split)
                {
                    // An odd pixel goes to the right half: a width of 1281 gives 640 on the left
                    // and 641 on the right, with no gap between them.
                    left.w = full_.w / 2;
                    right.x = full_.x + left.w;
                    right.w = full_.w - left.w;
                }
                // The lens centre lies off the middle of each half of the
                // screen by the difference between a quarter of the screen
                // and half the lens separation; in the half's [-1, 1] units.
                float offset = 0;
                // Without a split or a screen width the offset stays 0, which also avoids dividing
                // by zero. The typical display gives 4 * (0.03744 - 0.03175) / 0.14976, about
                // 0.152.
                if (split && info_.HScreenSize > 0)
                    offset = 4 * (info_.HScreenSize * 0.25f - info_.LensSeparationDistance * 0.5f) / info_.HScreenSize;
                // The warp scales the picture so that the fit point, after
                // distortion, lies where it was: scale = D(r) / r at its radius.
                const float aspect = left.h > 0 && left.w > 0 ? float(left.w) / float(left.h) : 1.f;
                // Distance from the left lens centre in units of half the viewport's width, so y
                // is divided by the aspect. With the typical offset, the fit point (-1, 0) gives
                // dx = -1.152 and r2 of about 1.327.
                const float dx = fitX_ - offset;
                const float dy = fitY_ / aspect;
                const float r2 = dx * dx + dy * dy;
                const float* k = info_.DistortionK;
                // D(r) / r holds only even powers of r, so it needs no square root or division and
                // is simply K[0] at r = 0. For r2 = 1.327 and the typical K it comes to about
                // 1.715.
                float scale = k[0] + r2 * (k[1] + r2 * (k[2] + r2 * k[3]));
                if (!std::isfinite(scale) || scale <= 0)
                    scale = 1;

                for (int i = 0; i < 3; ++i)
                {
                    StereoEyeParams& eye = eyes_[i];
                    eye.Eye = StereoEye(i);
                    eye.VP = i == StereoEyeRight ? right : (i == StereoEyeLeft ? left : full_);
                    for (int j = 0; j < 4; ++j)
                        eye.Distortion.K[j] = k[j];
                    // The right eye mirrors the left. An entry that is neither eye covers the full
                    // viewport and has its centre in the middle.
                    eye.Distortion.XCenterOffset = i == StereoEyeLeft ? offset : (i == StereoEyeRight ? -offset : 0);
                    eye.Distortion.YCenterOffset = 0;
                    eye.Distortion.Scale = scale;
                }
            }
        }
    }
}
