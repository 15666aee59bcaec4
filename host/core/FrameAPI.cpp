/*
 * Announces each frame through two signals in fixed order and reports the time elapsed since its
 * construction.
 */
#include "FrameAPI.h"

FrameAPI::FrameAPI(Framework* /*framework*/)
{
    setObjectName("FrameAPI");
    clock_.start();
}

double FrameAPI::WallClockTime() const
{
    return double(clock_.nsecsElapsed()) / 1e9;
}

void FrameAPI::Update(float frametime)
{
    ++frameNumber_;
    emit Updated(frametime);
    emit PostFrameUpdate(frametime);
}
