// Our head-mounted display kit: start-up and shutdown, the device manager,
// displays and head-tracking sensors, sensor fusion and the stereo
// configuration that gives each eye its viewport and lens distortion.
//
// There is no display driver behind it: the devices are simulated
// (HmdSimulation.h). Without a simulation no device is ever listed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>

namespace OVR
{
    struct Vector3f
    {
        float x = 0, y = 0, z = 0;
    };

    /// A rotation as a unit quaternion (x, y, z, w).
    struct Quatf
    {
        float x = 0, y = 0, z = 0, w = 1;
    };

    /// The kit's log: messages go to standard error when their kind is in the mask.
    class Log
    {
    public:
        enum Mask : unsigned
        {
            MaskNone = 0,
            MaskRegular = 1,
            MaskDebug = 2,
            MaskAll = MaskRegular | MaskDebug
        };
        static Log* GetDefaultLog();
        void SetLoggingMask(unsigned mask) { mask_ = mask; }
        unsigned GetLoggingMask() const { return mask_; }
        void Write(unsigned kind, const std::string& text);

    private:
        std::atomic<unsigned> mask_{MaskRegular};
    };

    /// The kit's memory: what the kit hands out through it is counted, so
    /// the simulation can tell whether everything came back.
    class Allocator
    {
    public:
        static Allocator* GetDefaultAllocator();
        void* Alloc(std::size_t size);
        void Free(void* p);
        template <typename T, typename... Args> T* New(Args&&... args)
        {
            void* p = Alloc(sizeof(T));
            return new (p) T(std::forward<Args>(args)...);
        }
        template <typename T> void Delete(T* p)
        {
            if (!p)
                return;
            p->~T();
            Free(p);
        }
        int Outstanding() const { return outstanding_; }

    private:
        std::atomic<int> outstanding_{0};
    };

    class System
    {
    public:
        /// Starts the kit; the simulated devices are read here (HmdSimulation.h).
        static void Init(Log* log = Log::GetDefaultLog(), Allocator* allocator = Allocator::GetDefaultAllocator());
        static bool IsInitialized();
        static void Destroy();
    };

    /// Device kinds, by their numbers.
    enum DeviceType
    {
        DeviceTypeNone = 0,
        DeviceTypeManager = 1,
        DeviceTypeHMD = 2,
        DeviceTypeSensor = 3
    };

    /// A device object: reference counted, made with one reference.
    class DeviceBase
    {
    public:
        DeviceBase();
        virtual ~DeviceBase();
        DeviceBase(const DeviceBase&) = delete;
        DeviceBase& operator=(const DeviceBase&) = delete;
        virtual DeviceType GetType() const = 0;
        void AddRef() { ++refs_; }
        /// Drops a reference; the last one frees the object.
        void Release();

    protected:
        /// The name the call record gives the object's class.
        virtual const char* RecordName() const = 0;

    private:
        std::atomic<int> refs_{1};
    };

    class DeviceManager;

    struct DeviceEnumerationArgs
    {
        DeviceEnumerationArgs(DeviceType type, bool availableOnly) : type(type), availableOnly(availableOnly) {}
        DeviceType type;
        bool availableOnly;
    };

    /// One entry of an enumeration (empty when nothing matched).
    class DeviceHandle
    {
    public:
        bool IsEmpty() const { return type_ == DeviceTypeNone; }
        bool IsAvailable() const { return available_; }
        DeviceType GetType() const { return type_; }
        /// A new device object for the entry (one reference), or null.
        DeviceBase* CreateDevice();

    private:
        friend class DeviceManager;
        DeviceType type_ = DeviceTypeNone;
        bool available_ = false;
    };

    class DeviceManager : public DeviceBase
    {
    public:
        /// Null before System::Init.
        static DeviceManager* Create();
        DeviceType GetType() const override { return DeviceTypeManager; }
        /// The first device of the type (the simulation has at most one of each).
        DeviceHandle EnumerateDevicesEx(const DeviceEnumerationArgs& args);

    protected:
        const char* RecordName() const override { return "DeviceManager"; }
    };

    /// A display's description. Sizes in metres.
    struct HMDInfo
    {
        unsigned HResolution = 0, VResolution = 0;
        float HScreenSize = 0, VScreenSize = 0;
        float VScreenCenter = 0;
        float EyeToScreenDistance = 0;
        float LensSeparationDistance = 0;
        float InterpupillaryDistance = 0;
        /// The lenses' radial distortion: r' = r (K0 + K1 r^2 + K2 r^4 + K3 r^6).
        float DistortionK[4] = {1, 0, 0, 0};
        std::string ProductName;
    };

    class SensorDevice;

    class HMDDevice : public DeviceBase
    {
    public:
        DeviceType GetType() const override { return DeviceTypeHMD; }
        /// False when the display gives no description.
        bool GetDeviceInfo(HMDInfo* info) const;
        /// The display's head-tracking sensor (one reference), or null.
        SensorDevice* GetSensor();

    protected:
        const char* RecordName() const override { return "HMDDevice"; }
    };

    /// A lock that knows whether the calling thread holds it.
    class Lock
    {
    public:
        void DoLock();
        void Unlock();
        bool IsLockedByThisThread() const;
        class Locker
        {
        public:
            explicit Locker(Lock* lock) : lock_(lock) { lock_->DoLock(); }
            ~Locker() { lock_->Unlock(); }
            Locker(const Locker&) = delete;
            Locker& operator=(const Locker&) = delete;

        private:
            Lock* lock_;
        };

    private:
        std::recursive_mutex mutex_;
        std::atomic<std::thread::id> owner_{};
        int depth_ = 0;
    };

    /// One sample of the sensor: turning rates about the head's axes.
    struct MessageBodyFrame
    {
        Vector3f RotationRate;  ///< radians per second
        float TimeDelta = 0;    ///< seconds since the previous sample
    };

    /// Receives the sensor's samples on the sensor's thread, with its lock held.
    class MessageHandler
    {
    public:
        virtual ~MessageHandler() {}
        Lock* GetHandlerLock() const { return &handlerLock_; }
        virtual void OnMessage(const MessageBodyFrame& frame) = 0;

    private:
        mutable Lock handlerLock_;
    };

    class SensorFusion : public MessageHandler
    {
    public:
        explicit SensorFusion(SensorDevice* sensor = nullptr);
        ~SensorFusion() override;
        /// Takes samples from the sensor from now on (null: from none).
        bool AttachToSensor(SensorDevice* sensor);
        /// The integrated orientation; read it while holding GetHandlerLock(),
        /// the sensor thread writes it under that lock.
        Quatf GetOrientation() const;
        /// The orientation starts again from identity.
        void Reset();
        void OnMessage(const MessageBodyFrame& frame) override;

    private:
        SensorDevice* sensor_ = nullptr;
        /// Written one component after another: unsafe to read unlocked.
        Quatf orientation_;
    };

    /// A head-tracking sensor: samples its rates at 1 kHz on its own thread
    /// and hands each to its message handler.
    class SensorDevice : public DeviceBase
    {
    public:
        SensorDevice();
        ~SensorDevice() override;
        DeviceType GetType() const override { return DeviceTypeSensor; }
        void SetMessageHandler(MessageHandler* handler);

    protected:
        const char* RecordName() const override { return "SensorDevice"; }

    private:
        void Run();
        std::mutex handlerMutex_;
        MessageHandler* handler_ = nullptr;
        std::atomic<bool> stop_{false};
        std::mutex wakeMutex_;
        std::condition_variable wake_;
        std::thread thread_;
    };

    namespace Util
    {
        namespace Render
        {
            enum StereoMode
            {
                StereoModeNone = 0,
                /// Left and right views side by side, rendered in separate passes.
                StereoModeLeftRightMultipass = 1
            };
            enum StereoEye
            {
                StereoEyeCenter = 0,
                StereoEyeLeft = 1,
                StereoEyeRight = 2
            };
            struct Viewport
            {
                int x = 0, y = 0, w = 0, h = 0;
            };
            struct DistortionConfig
            {
                float K[4] = {1, 0, 0, 0};
                /// The lens centre's shift in the eye viewport's [-1, 1] units.
                float XCenterOffset = 0, YCenterOffset = 0;
                /// How much the warp enlarges the picture to reach the fit point.
                float Scale = 1;
            };
            struct StereoEyeParams
            {
                StereoEye Eye = StereoEyeCenter;
                Viewport VP;
                DistortionConfig Distortion;
            };

            /// Each eye's viewport and distortion for a window and a display.
            class StereoConfig
            {
            public:
                explicit StereoConfig(StereoMode mode = StereoModeLeftRightMultipass);
                void SetStereoMode(StereoMode mode);
                void SetFullViewport(const Viewport& viewport);
                void SetHMDInfo(const HMDInfo& info);
                /// The point of the left eye's viewport ([-1, 1] units) that the
                /// warped picture still reaches.
                void SetDistortionFitPointVP(float x, float y);
                const StereoEyeParams& GetEyeRenderParams(StereoEye eye);
                float GetDistortionScale();

            private:
                void Update();
                StereoMode mode_;
                Viewport full_;
                HMDInfo info_;
                float fitX_ = -1, fitY_ = 0;
                bool dirty_ = true;
                StereoEyeParams eyes_[3];
            };
        }
    }
}
