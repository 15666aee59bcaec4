/*
 * Simulates a head-mounted display and its sensor and records the calls made to them. System::Init
 * opens the way to a DeviceManager, whose handles create the devices that the current setup
 * contains. Each SensorDevice runs a thread that turns the setup's script into turning rates, and
 * an attached SensorFusion integrates them into an orientation under its handler lock. Devices are
 * reference counted, but a SensorFusion takes no reference to its sensor, so the sensor must
 * outlive it or be detached first.
 */
#include "HmdKit.h"
#include "HmdSimulation.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace OVR
{
    namespace
    {
        // A flag, not a count: one Destroy ends the kit however often Init ran.
        bool initialized = false;

        /// Where the scripted turns stand after t seconds: the rate of that moment.
        Vector3f RateAt(const Simulation::Setup& setup, double t)
        {
            double total = 0;
            for (const Simulation::Turn& turn : setup.script)
                total += turn.seconds;
            if (setup.script.empty() || total <= 0)
                return Vector3f();
            if (t >= total)
            {
                if (!setup.loop)
                    return Vector3f();
                // A looping script starts over: with a total of 2 seconds, t = 5.5 becomes 1.5.
                t = std::fmod(t, total);
            }
            // Walks the turns, taking off the length of each one passed. With turns of 1 and 2
            // seconds, t = 1.5 leaves 0.5 and picks the second; a moment exactly on a border
            // belongs to the later turn.
            for (const Simulation::Turn& turn : setup.script)
            {
                if (t < turn.seconds)
                    return turn.rate;
                t -= turn.seconds;
            }
            // Rounding in the subtractions can carry t past the last turn; the head then rests for
            // that sample.
            return Vector3f();
        }
    }

    // --- log and memory --------------------------------------------------

    Log* Log::GetDefaultLog()
    {
        static Log log;
        return &log;
    }

    void Log::Write(unsigned kind, const std::string& text)
    {
        if (GetLoggingMask() & kind)
            std::cerr << "HMD kit: " << text << std::endl;
    }

    Allocator* Allocator::GetDefaultAllocator()
    {
        static Allocator allocator;
        return &allocator;
    }

    void* Allocator::Alloc(std::size_t size)
    {
        // malloc(0) may return null, which would look like a failure, so at least one byte is
        // requested.
        void* p = std::malloc(size ? size : 1);
        if (!p)
            throw std::bad_alloc();
        ++outstanding_;
        Simulation::ObjectMade();
        return p;
    }

    void Allocator::Free(void* p)
    {
        if (!p)
            return;
        std::free(p);
        --outstanding_;
        Simulation::ObjectFreed();
    }

    void System::Init(Log* log, Allocator*)
    {
        Simulation::Record("System::Init");
        initialized = true;
        (void)Simulation::Current();
        if (log)
        {
            const Simulation::Setup& setup = Simulation::Current();
            log->Write(Log::MaskDebug, std::string("started; simulated display: ") + (setup.display ? "yes" : "no") +
                                           ", sensor: " + (setup.sensor ? "yes" : "no"));
        }
    }

    bool System::IsInitialized() { return initialized; }

    void System::Destroy()
    {
        Simulation::Record("System::Destroy");
        initialized = false;
    }

    // --- devices ---------------------------------------------------------

    void DeviceBase::Release()
    {
        // Recorded before the count drops, because RecordName needs the living object.
        Simulation::Record(std::string(RecordName()) + "::Release");
        // The decrement is atomic, so exactly one of several releasing threads sees zero and
        // deletes.
        if (--refs_ == 0)
            delete this;
    }

    DeviceManager* DeviceManager::Create()
    {
        Simulation::Record("DeviceManager::Create");
        if (!initialized)
            return nullptr;
        return new DeviceManager;
    }

    DeviceHandle DeviceManager::EnumerateDevicesEx(const DeviceEnumerationArgs& args)
    {
        Simulation::Record("DeviceManager::EnumerateDevicesEx(" + std::to_string(int(args.type)) + ")");
        const Simulation::Setup& setup = Simulation::Current();
        DeviceHandle handle;
        const bool present =
            (args.type == DeviceTypeHMD && setup.display) || (args.type == DeviceTypeSensor && setup.sensor);
        if (present)
        {
            handle.type_ = args.type;
            handle.available_ = true;
        }
        return handle;
    }

    DeviceBase* DeviceHandle::CreateDevice()
    {
        Simulation::Record("DeviceHandle::CreateDevice(" + std::to_string(int(type_)) + ")");
        // A handle can outlast System::Destroy, so the kit's state is checked again here.
        if (!available_ || !initialized)
            return nullptr;
        if (type_ == DeviceTypeHMD)
            return new HMDDevice;
        if (type_ == DeviceTypeSensor)
            return new SensorDevice;
        return nullptr;
    }

    bool HMDDevice::GetDeviceInfo(HMDInfo* info) const
    {
        Simulation::Record("HMDDevice::GetDeviceInfo");
        const Simulation::Setup& setup = Simulation::Current();
        if (!info || !setup.describes)
            return false;
        *info = setup.info;
        return true;
    }

    SensorDevice* HMDDevice::GetSensor()
    {
        Simulation::Record("HMDDevice::GetSensor");
        if (!Simulation::Current().sensor)
            return nullptr;
        // Each call makes a separate sensor with its own thread, whose script starts at zero; the
        // caller has to release it.
        return new SensorDevice;
    }

    // --- the handler lock ------------------------------------------------

    void Lock::DoLock()
    {
        mutex_.lock();
        // Owner and depth change only while the mutex is held, so they need no further protection
        // against other writers.
        owner_ = std::this_thread::get_id();
        ++depth_;
    }

    void Lock::Unlock()
    {
        // Only the outermost unlock clears the owner, and it does so before letting go of the
        // mutex; afterwards it could wipe out the next holder's id.
        if (--depth_ == 0)
            owner_ = std::thread::id();
        mutex_.unlock();
    }

    // Reliable without the mutex: no other thread ever stores the caller's id, so the answer
    // cannot change behind its back.
    bool Lock::IsLockedByThisThread() const { return owner_.load() == std::this_thread::get_id(); }

    // --- sensor and fusion -----------------------------------------------

    DeviceBase::DeviceBase() { Simulation::ObjectMade(); }

    DeviceBase::~DeviceBase() { Simulation::ObjectFreed(); }

    SensorDevice::SensorDevice()
    {
        // Started in the constructor's body, when all members the thread uses exist.
        thread_ = std::thread([this]() { Run(); });
    }

    SensorDevice::~SensorDevice()
    {
        {
            // Setting the flag under the mutex keeps it from slipping in between the thread's
            // check and its wait, where the wake-up would be lost.
            std::lock_guard<std::mutex> lock(wakeMutex_);
            stop_ = true;
        }
        wake_.notify_all();
        // The thread must be gone before the members are. For this reason the last reference must
        // not be released from within OnMessage, where the thread would join itself.
        thread_.join();
    }

    void SensorDevice::SetMessageHandler(MessageHandler* handler)
    {
        // Run holds this mutex while it delivers a sample, so once this returns the former handler
        // gets no more calls. The caller must not hold the handler's lock, as Run takes the two in
        // the opposite order.
        std::lock_guard<std::mutex> lock(handlerMutex_);
        handler_ = handler;
    }

    void SensorDevice::Run()
    {
        // One sample a millisecond of the clock; the script advances by the
        // samples taken, so a stalled thread turns the head later, not further.
        const Simulation::Setup setup = Simulation::Current();
        const std::chrono::microseconds period(1000);
        auto next = std::chrono::steady_clock::now();
        long long samples = 0;
        for (;;)
        {
            // Adding to the planned time, not to the current one, keeps small delays from adding
            // up.
            next += period;
            {
                std::unique_lock<std::mutex> lock(wakeMutex_);
                if (wake_.wait_until(lock, next, [this]() { return stop_.load(); }))
                    return;
            }
            const auto now = std::chrono::steady_clock::now();
            // Shorter delays are made up for: after 50 milliseconds, about 50 samples follow
            // without waiting.
            if (now - next > std::chrono::milliseconds(100))
                next = now;  // a long stall: no burst of catching up
            MessageBodyFrame frame;
            frame.TimeDelta = 0.001f;
            frame.RotationRate = RateAt(setup, samples * 0.001);
            ++samples;
            // The count goes with the orientation, under the handler's lock.
            std::lock_guard<std::mutex> lock(handlerMutex_);
            if (handler_)
            {
                Lock::Locker locker(handler_->GetHandlerLock());
                handler_->OnMessage(frame);
                Simulation::CountSample();
            }
            else
                Simulation::CountSample();
        }
    }

    SensorFusion::SensorFusion(SensorDevice* sensor)
    {
        Simulation::Record("SensorFusion::SensorFusion");
        if (sensor)
            AttachToSensor(sensor);
    }

    SensorFusion::~SensorFusion()
    {
        Simulation::Record("SensorFusion::~SensorFusion");
        if (sensor_)
            sensor_->SetMessageHandler(nullptr);
    }

    bool SensorFusion::AttachToSensor(SensorDevice* sensor)
    {
        Simulation::Record(sensor ? "SensorFusion::AttachToSensor" : "SensorFusion::AttachToSensor(null)");
        if (sensor_)
            sensor_->SetMessageHandler(nullptr);
        // The previous sensor has been detached by now, so two sensors never feed one orientation.
        sensor_ = sensor;
        if (sensor_)
            sensor_->SetMessageHandler(this);
        return true;
    }

    Quatf SensorFusion::GetOrientation() const
    {
        // A read without the lock is counted for the simulation but still answered.
        if (!GetHandlerLock()->IsLockedByThisThread())
            Simulation::CountUnlockedRead();
        return orientation_;
    }

    void SensorFusion::Reset()
    {
        Simulation::Record("SensorFusion::Reset");
        Lock::Locker locker(GetHandlerLock());
        orientation_ = Quatf();
    }

    void SensorFusion::OnMessage(const MessageBodyFrame& frame)
    {
        // The head turned by rate * dt about the rate's axis, in the head's
        // own frame: q' = q * exp(omega dt / 2), normalised.
        const double rx = frame.RotationRate.x, ry = frame.RotationRate.y, rz = frame.RotationRate.z;
        const double speed = std::sqrt(rx * rx + ry * ry + rz * rz);
        // Also keeps the division by speed below from dividing by zero.
        if (speed <= 0 || frame.TimeDelta <= 0)
            return;
        const double half = speed * frame.TimeDelta * 0.5;
        // Dividing by speed here turns the rates into a unit axis times the sine. At 2 rad/s about
        // y for 0.001 s, half is 0.001 and dy about 0.001, a turn of 0.002 rad.
        const double s = std::sin(half) / speed;
        const double dx = rx * s, dy = ry * s, dz = rz * s, dw = std::cos(half);
        const Quatf q = orientation_;
        double x = q.w * dx + q.x * dw + q.y * dz - q.z * dy;
        double y = q.w * dy - q.x * dz + q.y * dw + q.z * dx;
        double z = q.w * dz + q.x * dy - q.y * dx + q.z * dw;
        double w = q.w * dw - q.x * dx - q.y * dy - q.z * dz;
        // Normalising after each sample keeps rounding errors from building up over thousands of
        // products.
        const double n = std::sqrt(x * x + y * y + z * z + w * w);
        // Component by component: a reader without the lock may see a mix.
        orientation_.x = float(x / n);
        orientation_.y = float(y / n);
        orientation_.z = float(z / n);
        orientation_.w = float(w / n);
    }
}
