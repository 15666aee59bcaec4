#pragma once
// The process's peak resident memory for benchmarks that report what a run
// grows it by: read it, and start it again from the memory in use now.

#include <QFile>

#include <malloc.h>

namespace BenchMemory
{
/// Peak resident memory (VmHWM) in KiB; 0 when it cannot be read.
inline long PeakRssKiB()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

/// Starts the peak again from the memory in use now. What an earlier run
/// freed goes back to the system first, so the peak from here on is this
/// run's.
inline void ResetPeakRss()
{
    malloc_trim(0);
    QFile f("/proc/self/clear_refs");
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}
}
