// Named timing blocks.
#pragma once

#include <QMap>
#include <QString>

/// Statistics of one named block; the custom-period fields may be cleared by
/// callers without touching the totals.
struct ProfilerNode
{
    QString name;
    quint64 numCallsTotal = 0;
    double totalTime = 0.0;          ///< seconds
    double lastTime = 0.0;
    quint64 numCallsCustom = 0;      ///< calls in the caller's own period
    double totalCustom = 0.0;
    double customMin = 1e9;
    double customMax = 0.0;
};

class Profiler
{
public:
    Profiler();
    ~Profiler();

    void StartBlock(const QString& name);
    void EndBlock(const QString& name);
    /// Null when no block of the name was ever started.
    ProfilerNode* FindBlockByName(const QString& name);
    QList<ProfilerNode*> Blocks() const;

private:
    struct Running { qint64 startNs; };
    QMap<QString, ProfilerNode*> nodes_;
    QMap<QString, QList<qint64>> running_;
};

/// Starts a block on construction and ends it on destruction.
class ProfilerBlock
{
public:
    ProfilerBlock(Profiler* p, const QString& name) : p_(p), name_(name) { if (p_) p_->StartBlock(name_); }
    ~ProfilerBlock() { if (p_) p_->EndBlock(name_); }
private:
    Profiler* p_;
    QString name_;
};
