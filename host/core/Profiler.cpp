/*
 * Measures named blocks against one shared clock. StartBlock pushes a start time on the name's
 * stack and EndBlock pops the latest, so nested blocks of one name pair up from the inside out,
 * and the outer time includes the inner one.
 */
#include "Profiler.h"

#include <QElapsedTimer>

namespace
{
    qint64 NowNs()
    {
        static QElapsedTimer t;
        if (!t.isValid())
            t.start();
        return t.nsecsElapsed();
    }
}

Profiler::Profiler() = default;

Profiler::~Profiler()
{
    // Pointers handed out by FindBlockByName and Blocks become invalid here.
    qDeleteAll(nodes_);
}

void Profiler::StartBlock(const QString& name)
{
    if (!nodes_.contains(name))
    {
        auto* n = new ProfilerNode;
        n->name = name;
        nodes_[name] = n;
    }
    running_[name].append(NowNs());
}

void Profiler::EndBlock(const QString& name)
{
    auto it = running_.find(name);
    // An end without a start is ignored; past this check the node exists, as StartBlock creates it
    // before pushing a time.
    if (it == running_.end() || it->isEmpty())
        return;
    const double elapsed = double(NowNs() - it->takeLast()) / 1e9;
    ProfilerNode* n = nodes_.value(name);
    n->numCallsTotal++;
    n->totalTime += elapsed;
    n->lastTime = elapsed;
    n->numCallsCustom++;
    n->totalCustom += elapsed;
    if (elapsed < n->customMin) n->customMin = elapsed;
    if (elapsed > n->customMax) n->customMax = elapsed;
}

ProfilerNode* Profiler::FindBlockByName(const QString& name)
{
    return nodes_.value(name, nullptr);
}

QList<ProfilerNode*> Profiler::Blocks() const
{
    return nodes_.values();
}
