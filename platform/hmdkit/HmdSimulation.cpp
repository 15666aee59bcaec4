/*
 * Turns a description of pretend devices, set by a test or read from JSON, into the setup the kit
 * runs with, and keeps the record that tests look at afterwards. Recording the call "System::Init"
 * is what makes the choice: Record calls Choose, which takes the configured setup or passes the
 * file named in the environment through Load and Parse. Configure or the environment variable
 * therefore has to be set before System::Init. The call list is guarded by a mutex, while the
 * counters are atomics that are changed without it.
 */
#include "HmdSimulation.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <mutex>

namespace OVR
{
    namespace Simulation
    {
        namespace
        {
            // Guards the call list. Record also holds it while it replaces the current setup.
            std::mutex recordMutex;
            std::vector<std::string> calls;
            std::atomic<int> unlockedReads{0};
            // Starts again from zero at System::Init, not in ClearCalls.
            std::atomic<long long> samples{0};
            // Nothing resets this count, so an object left over from one test still shows in the
            // next.
            std::atomic<int> liveObjects{0};
            bool configured = false;
            Setup configuredSetup;
            Setup current;

            /// A number of the object within [low, high], or the fallback when absent.
            bool Number(const QJsonObject& o, const char* key, double low, double high, double fallback, double* out,
                        std::string* error)
            {
                // A missing key gives an undefined value and takes the fallback. An explicit null
                // is not undefined, so it fails the number test below.
                const QJsonValue v = o.value(key);
                if (v.isUndefined())
                {
                    *out = fallback;
                    return true;
                }
                // The finite test stands apart because NaN would pass both range comparisons. The
                // limits themselves are allowed: an hResolution of 1 or 16384 is accepted, 0 is
                // not.
                if (!v.isDouble() || !std::isfinite(v.toDouble()) || v.toDouble() < low || v.toDouble() > high)
                {
                    *error = std::string("\"") + key + "\" must be a number from " + std::to_string(low) + " to " +
                             std::to_string(high);
                    return false;
                }
                *out = v.toDouble();
                return true;
            }

            // Reads a list of exactly count numbers, each between -bound and +bound. There is no
            // fallback, so a missing key fails like a wrong one; a caller with an optional list
            // has to test for the key first.
            bool Numbers(const QJsonValue& v, const char* key, int count, double bound, float* out, std::string* error)
            {
                const QJsonArray a = v.toArray();
                // The size is compared before any element is read. A value that is no array
                // becomes an empty list above and fails here.
                bool ok = v.isArray() && a.size() == count;
                for (int i = 0; ok && i < count; ++i)
                    ok = a[i].isDouble() && std::isfinite(a[i].toDouble()) && std::fabs(a[i].toDouble()) <= bound;
                if (!ok)
                {
                    *error = std::string("\"") + key + "\" must be " + std::to_string(count) +
                             " numbers of at most " + std::to_string(bound);
                    return false;
                }
                // Runs only after every element has passed, so a failure leaves the caller's
                // numbers as they were.
                for (int i = 0; i < count; ++i)
                    out[i] = float(a[i].toDouble());
                return true;
            }

            bool ReadDisplay(const QJsonObject& o, Setup* setup, std::string* error)
            {
                HMDInfo& info = setup->info;
                const HMDInfo typical = TypicalDisplay();
                // Starts from the typical values so that an absent distortionK keeps the typical
                // coefficients. The numbers read below each carry their own fallback.
                info = typical;
                double h, v, hs, vs, vc, eye, lens, ipd;
                // The order matters: vScreenCenter falls back to half of the vScreenSize just
                // read, so a file giving only a vScreenSize of 0.1 gets a centre of 0.05. The
                // chain stops at the first failure, whose message is the one reported, and the
                // numbers after it stay unset, hence the return before any is used.
                if (!Number(o, "hResolution", 1, 16384, typical.HResolution, &h, error) ||
                    !Number(o, "vResolution", 1, 16384, typical.VResolution, &v, error) ||
                    !Number(o, "hScreenSize", 0.001, 1, typical.HScreenSize, &hs, error) ||
                    !Number(o, "vScreenSize", 0.001, 1, typical.VScreenSize, &vs, error) ||
                    !Number(o, "vScreenCenter", 0, 1, vs * 0.5, &vc, error) ||
                    !Number(o, "eyeToScreenDistance", 0.001, 1, typical.EyeToScreenDistance, &eye, error) ||
                    !Number(o, "lensSeparationDistance", 0, 1, typical.LensSeparationDistance, &lens, error) ||
                    !Number(o, "interpupillaryDistance", 0, 1, typical.InterpupillaryDistance, &ipd, error))
                    return false;
                // The conversion drops a fraction, so 1280.9 becomes 1280. The limits checked
                // above keep the value within the range of unsigned.
                info.HResolution = unsigned(h);
                info.VResolution = unsigned(v);
                info.HScreenSize = float(hs);
                info.VScreenSize = float(vs);
                info.VScreenCenter = float(vc);
                info.EyeToScreenDistance = float(eye);
                info.LensSeparationDistance = float(lens);
                info.InterpupillaryDistance = float(ipd);
                if (o.contains("distortionK") && !Numbers(o.value("distortionK"), "distortionK", 4, 100, info.DistortionK, error))
                    return false;
                const QJsonValue name = o.value("productName");
                if (!name.isUndefined() && (!name.isString() || name.toString().size() > 64))
                {
                    *error = "\"productName\" must be a text of at most 64 characters";
                    return false;
                }
                info.ProductName = name.toString("Simulated display").toStdString();
                const QJsonValue describes = o.value("describes");
                if (!describes.isUndefined() && !describes.isBool())
                {
                    *error = "\"describes\" must be true or false";
                    return false;
                }
                setup->describes = describes.toBool(true);
                return true;
            }

            // Fills the script and the loop flag from the sensor object. Both may be left out: no
            // turns gives an empty script, and loop is then true.
            bool ReadSensor(const QJsonObject& o, Setup* setup, std::string* error)
            {
                const QJsonValue turns = o.value("turns");
                if (!turns.isUndefined() && !turns.isArray())
                {
                    *error = "\"turns\" must be a list";
                    return false;
                }
                const QJsonArray list = turns.toArray();
                // Checked before the loop so that an overlong list is refused without reading its
                // turns.
                if (std::size_t(list.size()) > MaxTurns)
                {
                    *error = "more than " + std::to_string(MaxTurns) + " turns";
                    return false;
                }
                for (const QJsonValue& t : list)
                {
                    if (!t.isObject())
                    {
                        *error = "each turn must be an object";
                        return false;
                    }
                    Turn turn;
                    float rate[3];
                    // A turn may leave out its seconds, which are then 1, but it must give a rate
                    // of three numbers. Each axis is limited to 50 radians per second on its own.
                    if (!Number(t.toObject(), "seconds", 0.001, 3600, 1, &turn.seconds, error) ||
                        !Numbers(t.toObject().value("rate"), "rate", 3, 50, rate, error))
                        return false;
                    turn.rate.x = rate[0];
                    turn.rate.y = rate[1];
                    turn.rate.z = rate[2];
                    setup->script.push_back(turn);
                }
                const QJsonValue loop = o.value("loop");
                if (!loop.isUndefined() && !loop.isBool())
                {
                    *error = "\"loop\" must be true or false";
                    return false;
                }
                setup->loop = loop.toBool(true);
                return true;
            }

            // Picks the setup for one System::Init. A configured setup wins even if the
            // environment variable is set, and an empty variable counts as unset.
            Setup Choose()
            {
                if (configured)
                    return configuredSetup;
                const char* path = std::getenv("TRAVIK_HMD_SIMULATION");
                Setup setup;
                if (!path || !*path)
                    return setup;
                std::string error;
                if (!Load(path, &setup, &error))
                {
                    // A bad file does not stop the start of the kit. The reason goes to the error
                    // stream and the default setup is returned, which has neither display nor
                    // sensor.
                    std::cerr << "HMD simulation " << path << ": " << error << "; no device." << std::endl;
                    return Setup();
                }
                return setup;
            }
        }

        HMDInfo TypicalDisplay()
        {
            HMDInfo info;
            info.HResolution = 1280;
            info.VResolution = 800;
            info.HScreenSize = 0.14976f;
            info.VScreenSize = 0.0936f;
            info.VScreenCenter = 0.0468f;
            info.EyeToScreenDistance = 0.041f;
            info.LensSeparationDistance = 0.0635f;
            info.InterpupillaryDistance = 0.064f;
            const float k[4] = {1.f, 0.22f, 0.24f, 0.f};
            for (int i = 0; i < 4; ++i)
                info.DistortionK[i] = k[i];
            info.ProductName = "Simulated display";
            return info;
        }

        void Configure(const Setup& setup)
        {
            // Only stored here. The setup in use changes when the next System::Init is recorded,
            // so a kit that is already running keeps the one it has.
            configured = true;
            configuredSetup = setup;
        }

        void ClearConfiguration()
        {
            configured = false;
            configuredSetup = Setup();
        }

        // Reads into a local setup and hands it over only at the end. On failure the caller is
        // left with the default setup, never a half-read one. Keys it does not know are ignored.
        bool Parse(const std::string& json, Setup* setup, std::string* error)
        {
            *setup = Setup();
            // Comes before the parser so that an oversized text is never parsed, and it keeps the
            // size within int for the conversion below.
            if (json.size() > MaxFileBytes)
            {
                *error = "larger than " + std::to_string(MaxFileBytes) + " bytes";
                return false;
            }
            QJsonParseError parseError;
            const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json.data(), int(json.size())), &parseError);
            // Covers two cases that the message tells apart: a text that does not parse, such as a
            // cut-off object, and valid JSON of another kind, such as [1].
            if (!doc.isObject())
            {
                *error = parseError.error != QJsonParseError::NoError ? "not JSON: " + parseError.errorString().toStdString()
                                                                      : "not a JSON object";
                return false;
            }
            const QJsonObject root = doc.object();
            // The display and sensor flags start false and are set only by an object under that
            // key. A missing key and null both mean that the device is not there.
            Setup read;
            const QJsonValue display = root.value("display");
            if (display.isObject())
            {
                read.display = true;
                if (!ReadDisplay(display.toObject(), &read, error))
                    return false;
            }
            else if (!display.isUndefined() && !display.isNull())
            {
                *error = "\"display\" must be an object or null";
                return false;
            }
            const QJsonValue sensor = root.value("sensor");
            if (sensor.isObject())
            {
                read.sensor = true;
                if (!ReadSensor(sensor.toObject(), &read, error))
                    return false;
            }
            else if (!sensor.isUndefined() && !sensor.isNull())
            {
                *error = "\"sensor\" must be an object or null";
                return false;
            }
            *setup = read;
            return true;
        }

        bool Load(const std::string& path, Setup* setup, std::string* error)
        {
            QFile file(QString::fromStdString(path));
            if (!file.open(QIODevice::ReadOnly))
            {
                *error = "cannot be read";
                return false;
            }
            // Asks for one byte more than the limit, 65537 in all. A file that is too large then
            // reaches Parse with a size it refuses, without the rest being read.
            const QByteArray bytes = file.read(qint64(MaxFileBytes) + 1);
            return Parse(bytes.toStdString(), setup, error);
        }

        std::vector<std::string> Calls()
        {
            std::lock_guard<std::mutex> lock(recordMutex);
            // Returns a copy made under the lock, so the caller can go through it while other
            // threads go on recording.
            return calls;
        }

        void ClearCalls()
        {
            std::lock_guard<std::mutex> lock(recordMutex);
            calls.clear();
            // Reset together with the list so that a test can count from here. The sample and
            // object counts are left alone.
            unlockedReads = 0;
        }

        int UnlockedOrientationReads() { return unlockedReads; }
        long long SensorSamples() { return samples; }
        int LiveObjects() { return liveObjects; }

        // Refers to the one setup that System::Init overwrites in place, so its contents change at
        // the next start of the kit.
        const Setup& Current() { return current; }

        void Record(const std::string& call)
        {
            // Held while Choose runs as well, file reading included. The mutex is not recursive,
            // so nothing called from Choose may call Record, Calls or ClearCalls, or it would wait
            // for itself.
            std::lock_guard<std::mutex> lock(recordMutex);
            // Keeps a long run from growing the list without end. Later calls are dropped from the
            // list, but the test for System::Init below still sees them.
            if (calls.size() < 100000)
                calls.push_back(call);
            if (call == "System::Init")
            {
                current = Choose();
                samples = 0;
            }
        }

        void CountUnlockedRead() { ++unlockedReads; }
        void CountSample() { ++samples; }
        void ObjectMade() { ++liveObjects; }
        void ObjectFreed() { --liveObjects; }
    }
}
