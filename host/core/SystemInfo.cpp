/*
 * Answers questions about the machine from text files under /proc and /sys, from Qt's QSysInfo,
 * from system calls and from a GL library the process has already loaded. The processor functions
 * read /proc/cpuinfo and hand its text to parsers that take a plain string, so tests can run those
 * on sample text. A file that cannot be opened reads as an empty string, which the text functions
 * turn into "Unknown" and the video memory lookup skips. No function stores a result for a later
 * call, so they can be called in any order.
 */
#include "SystemInfo.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QSysInfo>

#include <thread>

#ifdef __linux__
#include <dlfcn.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#endif

namespace
{
    QString ReadTextFile(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        // /proc files report size 0: read until the end.
        return QString::fromUtf8(f.readAll());
    }

    /// The value of the first "key : value" line of the first key (in the
    /// order given, case-sensitive) that has one.
    QString CpuInfoField(const QString& cpuinfo, const QStringList& keys)
    {
        const QStringList lines = cpuinfo.split('\n');
        // The keys form the outer loop, so an earlier key wins over an earlier line: "model name"
        // is taken even when a "Hardware" line stands above it.
        for (const QString& wanted : keys)
            for (const QString& line : lines)
            {
                // Cutting at the first colon keeps later colons in the value. The whole trimmed
                // name must match, so "model" does not pick up the "model name" line.
                const int colon = line.indexOf(':');
                if (colon < 0 || line.left(colon).trimmed() != wanted)
                    continue;
                // Inner runs of blanks become one space. A key with an empty value does not end
                // the search; the next matching line or key gets its turn.
                const QString value = line.mid(colon + 1).simplified();
                if (!value.isEmpty())
                    return value;
            }
        return QString();
    }
}

QString ProcessorBrandNameFromCpuInfo(const QString& cpuinfo)
{
    const QString name = CpuInfoField(cpuinfo, {"model name", "Hardware", "Processor", "cpu model", "cpu"});
    return name.isEmpty() ? QStringLiteral("Unknown") : name;
}

QString ProcessorExtendedCpuIdInfoFromCpuInfo(const QString& cpuinfo)
{
    // The second text of each pair is the label put before the value; the vendor stands without
    // one. Fields that are absent leave no gap, so an ARM text gives "implementer 0x41,
    // architecture 8" with nothing in front.
    const QList<QPair<QString, QString>> fields = {
        {"vendor_id", ""}, {"cpu family", "family "}, {"model", "model "}, {"stepping", "stepping "},
        {"CPU implementer", "implementer "}, {"CPU architecture", "architecture "}, {"CPU part", "part "},
        {"CPU revision", "revision "}};
    QStringList parts;
    for (const auto& f : fields)
    {
        const QString v = CpuInfoField(cpuinfo, {f.first});
        if (!v.isEmpty())
            parts << f.second + v;
    }
    return parts.isEmpty() ? QStringLiteral("Unknown") : parts.join(", ");
}

QString OsDisplayString()
{
    return QString("%1, %2 %3 %4")
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
             QSysInfo::currentCpuArchitecture());
}

QString ProcessorBrandName()
{
    return ProcessorBrandNameFromCpuInfo(ReadTextFile("/proc/cpuinfo"));
}

QString ProcessorExtendedCpuIdInfo()
{
    return ProcessorExtendedCpuIdInfoFromCpuInfo(ReadTextFile("/proc/cpuinfo"));
}

int MaxSimultaneousThreads()
{
#ifdef __linux__
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n > 0)
        return int(n);
#endif
    // Reached off Linux or when sysconf fails. The standard lets hardware_concurrency() return 0
    // for "not known", hence the floor of 1.
    const unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? int(hw) : 1;
}

unsigned long long TotalSystemPhysicalMemory()
{
#ifdef __linux__
    struct sysinfo info {};
    // totalram counts units of mem_unit bytes, so the product is the size in bytes. Widening first
    // keeps it from overflowing where long has 32 bits.
    if (sysinfo(&info) == 0)
        return static_cast<unsigned long long>(info.totalram) * info.mem_unit;
#endif
    return 0;
}

namespace
{
    /// Video memory as the GL driver of the current context says, in bytes;
    /// 0 without a loaded GL library, a current context or an answer. The
    /// library is only looked up, never loaded: a process that renders
    /// nothing has none.
    unsigned long long GlDriverVideoMemory()
    {
#ifdef __linux__
        // RTLD_NOLOAD yields a handle just when the library is already in the process, and that
        // handle counts as a reference, which dlclose below gives back.
        void* gl = dlopen("libGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
        if (!gl)
            gl = dlopen("libGLX.so.0", RTLD_LAZY | RTLD_NOLOAD);
        if (!gl)
            return 0;
        typedef void* (*CurrentContextFn)();
        typedef void* (*GetProcFn)(const unsigned char*);
        typedef bool (*QueryRendererFn)(int attribute, unsigned int* value);
        typedef void (*GetIntegervFn)(unsigned int pname, int* data);
        typedef unsigned int (*GetErrorFn)();
        auto currentContext = reinterpret_cast<CurrentContextFn>(dlsym(gl, "glXGetCurrentContext"));
        auto getProc = reinterpret_cast<GetProcFn>(dlsym(gl, "glXGetProcAddressARB"));
        unsigned long long bytes = 0;
        if (currentContext && getProc && currentContext())
        {
            const int GLX_RENDERER_VIDEO_MEMORY_MESA = 0x8187;   // megabytes
            auto query = reinterpret_cast<QueryRendererFn>(
                getProc(reinterpret_cast<const unsigned char*>("glXQueryCurrentRendererIntegerMESA")));
            unsigned int mb = 0;
            if (query && query(GLX_RENDERER_VIDEO_MEMORY_MESA, &mb) && mb > 0)
                bytes = static_cast<unsigned long long>(mb) * 1024 * 1024;
            auto getIntegerv = reinterpret_cast<GetIntegervFn>(dlsym(gl, "glGetIntegerv"));
            auto getError = reinterpret_cast<GetErrorFn>(dlsym(gl, "glGetError"));
            if (!bytes && getIntegerv && getError)
            {
                const unsigned int GL_GPU_MEMORY_TOTAL_AVAILABLE_MEMORY_NVX = 0x9048;   // kilobytes
                // glGetError reports errors left by earlier calls too. They are drained first, so
                // that the check after the query speaks for the query alone.
                while (getError() != 0) {}
                int kb = 0;
                getIntegerv(GL_GPU_MEMORY_TOTAL_AVAILABLE_MEMORY_NVX, &kb);
                // A driver that does not know this name sets an error and leaves kb at 0, so bytes
                // stays 0 and the caller tries the kernel's figures.
                if (getError() == 0 && kb > 0)
                    bytes = static_cast<unsigned long long>(kb) * 1024;
            }
        }
        dlclose(gl);
        return bytes;
#else
        return 0;
#endif
    }
}

unsigned long long TotalVideoMemory()
{
    if (const unsigned long long gl = GlDriverVideoMemory())
        return gl;
    unsigned long long best = 0;
    const QDir drm("/sys/class/drm");
    for (const QString& card : drm.entryList(QStringList() << "card*", QDir::Dirs | QDir::NoDotAndDotDot))
    {
        bool ok = false;
        const unsigned long long bytes =
            ReadTextFile(drm.filePath(card + "/device/mem_info_vram_total")).trimmed().toULongLong(&ok);
        // Entries without the file read as empty text, which fails to convert and is skipped. With
        // several cards the largest memory counts, not the sum.
        if (ok && bytes > best)
            best = bytes;
    }
    return best;
}

QString FirmwareField(const QString& path)
{
    const QString value = ReadTextFile(path).section('\n', 0, 0).trimmed();
    return value.isEmpty() ? QStringLiteral("Unknown") : value;
}

QString SystemManufacturer()
{
    return FirmwareField("/sys/class/dmi/id/sys_vendor");
}

QString SystemProductName()
{
    return FirmwareField("/sys/class/dmi/id/product_name");
}
