// Processes as a test sees them in /proc: a process by its id and start time
// (field 22 of /proc/PID/stat), so that an id the system has reused is never
// taken for it; whether it still runs (not a zombie); the processes below one.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMultiHash>
#include <QString>
#include <QStringList>

namespace ProcessTable
{
struct Entry
{
    qint64 pid = 0;
    QByteArray start;
    QString name;
};

/// The fields of /proc/PID/stat after the name (which may hold blanks):
/// state, parent, ..., start time at index 19; empty when it is gone.
inline QList<QByteArray> StatFields(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = f.readAll();
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ');
}

/// The start time of process pid; empty when it is gone or a zombie.
inline QByteArray StartTime(qint64 pid)
{
    const QList<QByteArray> f = StatFields(pid);
    return f.size() > 19 && f[0] != "Z" ? f[19] : QByteArray();
}

/// True while the process still is the one of e (same start time).
inline bool Runs(const Entry& e)
{
    const QByteArray now = StartTime(e.pid);
    return !now.isEmpty() && now == e.start;
}

/// "PID NAME" of each process of list that still runs.
inline QStringList Running(const QList<Entry>& list)
{
    QStringList out;
    for (const Entry& e : list)
        if (Runs(e))
            out << QStringLiteral("%1 %2").arg(e.pid).arg(e.name);
    return out;
}

/// The command line of process pid, its arguments joined by blanks.
inline QString CommandLine(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().replace('\0', ' ')).trimmed() : QString();
}

/// Every running process (its command line as name).
inline QList<Entry> All()
{
    QList<Entry> out;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs))
    {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        const QByteArray start = number ? StartTime(pid) : QByteArray();
        if (!start.isEmpty())
            out.append({pid, start, CommandLine(pid)});
    }
    return out;
}

/// Every running process below pid.
inline QList<Entry> Descendants(qint64 pid)
{
    QMultiHash<qint64, Entry> children;
    for (const Entry& e : All())
        children.insert(StatFields(e.pid).value(1).toLongLong(), e);
    QList<Entry> out;
    QList<qint64> todo{pid};
    while (!todo.isEmpty())
        for (const Entry& c : children.values(todo.takeFirst()))
        {
            out << c;
            todo << c.pid;
        }
    return out;
}
}
