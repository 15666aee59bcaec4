// The simulated devices behind the kit, and what the kit records for tests.
//
// System::Init takes the devices from the last Configure call, else from the
// JSON file named by the environment variable TRAVIK_HMD_SIMULATION (README.md
// describes it), else there is none: no display and no sensor.
#pragma once

#include "HmdKit.h"

#include <string>
#include <vector>

namespace OVR
{
    namespace Simulation
    {
        /// Turning at a fixed rate for a while.
        struct Turn
        {
            double seconds = 0;
            Vector3f rate;  ///< radians per second about x, y, z
        };

        struct Setup
        {
            bool display = false;
            /// The display gives its description (GetDeviceInfo succeeds).
            bool describes = true;
            HMDInfo info;
            bool sensor = false;
            /// The sensor's turns, one after another; after the last it starts
            /// over (loop) or stays still. No turns: it stays still.
            std::vector<Turn> script;
            bool loop = true;
        };

        /// A typical display's description: 1280 x 800 pixels on 0.14976 x
        /// 0.0936 m, eyes 0.041 m from the screen, lenses 0.0635 m apart,
        /// K = (1, 0.22, 0.24, 0). What a simulation file leaves out.
        HMDInfo TypicalDisplay();

        /// Limits of a simulation file.
        const std::size_t MaxFileBytes = 64 * 1024;
        const std::size_t MaxTurns = 1000;

        /// The devices of the next System::Init (a test's own).
        void Configure(const Setup& setup);
        /// Back to the environment's file (or none).
        void ClearConfiguration();
        /// Reads a simulation description; false with a message when it is not one.
        bool Parse(const std::string& json, Setup* setup, std::string* error);
        bool Load(const std::string& path, Setup* setup, std::string* error);

        /// The calls the kit received, in order ("System::Init", "DeviceManager::Release", ...).
        std::vector<std::string> Calls();
        void ClearCalls();
        /// Orientation reads by a thread that did not hold the fusion's handler lock.
        int UnlockedOrientationReads();
        /// Samples the running sensors have taken since System::Init.
        long long SensorSamples();
        /// Kit objects alive (devices and objects of the kit's allocator).
        int LiveObjects();

        /// The kit's own: the setup System::Init chose, and the call record.
        const Setup& Current();
        void Record(const std::string& call);
        void CountUnlockedRead();
        void CountSample();
        void ObjectMade();
        void ObjectFreed();
    }
}
