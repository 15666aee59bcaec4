// The host's statistics module: the profiler window, a small window listing
// the profiler's blocks, opened from the main window's "Tools" menu
// ("Profiler").
#pragma once

#include "IModule.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class Profiler;
class QTreeWidget;

/// Lists every block of a profiler with its totals: calls, total, average
/// and last time. It reads only the totals, never the custom-period fields
/// that plug-ins read and clear for their own measurements. Refreshed every
/// half second while shown.
class ProfilerBlocksWindow : public QWidget
{
    Q_OBJECT
public:
    explicit ProfilerBlocksWindow(Profiler* profiler, QWidget* parent = nullptr);

    /// The list's rows: one per block, sorted by name.
    QTreeWidget* Tree() const { return tree_; }

public slots:
    void Refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Profiler* profiler_;
    QTreeWidget* tree_;
    QTimer refreshTimer_;
};

class DebugStatsModule : public IModule
{
    Q_OBJECT
public:
    DebugStatsModule();
    ~DebugStatsModule() override;

    void Initialize() override;
    void Uninitialize() override;

public slots:
    /// The profiler window, or null until it is first shown (and after it
    /// was closed: it is deleted on close).
    ProfilerBlocksWindow* ProfilerWindow() const { return profilerWindow_.data(); }
    /// Shows the profiler window, making it when there is none. Nothing in
    /// a process without a user interface.
    void ShowProfilingWindow();

private:
    QPointer<ProfilerBlocksWindow> profilerWindow_;
};
