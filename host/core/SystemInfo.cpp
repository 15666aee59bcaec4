#include "SystemInfo.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QSysInfo>

#include <thread>

#ifdef __linux__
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
        for (const QString& wanted : keys)
            for (const QString& line : lines)
            {
                const int colon = line.indexOf(':');
                if (colon < 0 || line.left(colon).trimmed() != wanted)
                    continue;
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
    const unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? int(hw) : 1;
}

unsigned long long TotalSystemPhysicalMemory()
{
#ifdef __linux__
    struct sysinfo info {};
    if (sysinfo(&info) == 0)
        return static_cast<unsigned long long>(info.totalram) * info.mem_unit;
#endif
    return 0;
}

unsigned long long TotalVideoMemory()
{
    unsigned long long best = 0;
    const QDir drm("/sys/class/drm");
    for (const QString& card : drm.entryList(QStringList() << "card*", QDir::Dirs | QDir::NoDotAndDotDot))
    {
        bool ok = false;
        const unsigned long long bytes =
            ReadTextFile(drm.filePath(card + "/device/mem_info_vram_total")).trimmed().toULongLong(&ok);
        if (ok && bytes > best)
            best = bytes;
    }
    return best;
}
