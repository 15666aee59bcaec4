// A thread pool of its own for work that must not take more than a few
// threads, whatever the number of jobs queued.
#pragma once

#include <QThreadPool>

/// Runs at most maxThreads jobs at a time; the rest wait in its queue.
/// Destroying it waits for the jobs that run.
class BoundedThreadPool : public QThreadPool
{
public:
    explicit BoundedThreadPool(int maxThreads) { setMaxThreadCount(maxThreads); }
};
