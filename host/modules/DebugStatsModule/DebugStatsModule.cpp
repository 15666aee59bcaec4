/*
 * Puts a "Profiler" action in the main window's "Tools" menu and shows a table of the profiler's
 * blocks when it is triggered. The window is made on demand and deletes itself on close; the
 * module holds it in a QPointer, which then reads null, so the next trigger builds a new one.
 * While the window is visible, a timer calls Refresh, which reads the blocks again and rewrites
 * the rows. The profiler is only borrowed and has to outlive the window.
 */
#include "DebugStatsModule.h"

#include "Framework.h"
#include "Profiler.h"
#include "UiAPI.h"
#include "UiMainWindow.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
    // Every host framework has the statistics module; its window needs the
    // user interface, which exists from order 250 on.
    HostServiceRegistrar registrar(330, [](Framework* fw) { fw->RegisterModule(new DebugStatsModule()); });

    // Keeps three decimals, so 0.0015 seconds reads "1.500".
    QString Milliseconds(double seconds)
    {
        return QString::number(seconds * 1000.0, 'f', 3);
    }
}

ProfilerBlocksWindow::ProfilerBlocksWindow(Profiler* profiler, QWidget* parent) : QWidget(parent), profiler_(profiler)
{
    setObjectName("ProfilerWindow");
    setWindowTitle("Profiler");
    setAttribute(Qt::WA_DeleteOnClose);
    resize(600, 400);
    tree_ = new QTreeWidget(this);
    tree_->setObjectName("profilerBlocks");
    tree_->setRootIsDecorated(false);
    tree_->setHeaderLabels({"Block", "Calls", "Total (ms)", "Average (ms)", "Last (ms)"});
    tree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(tree_);
    refreshTimer_.setInterval(500);
    connect(&refreshTimer_, &QTimer::timeout, this, &ProfilerBlocksWindow::Refresh);
    Refresh();
}

void ProfilerBlocksWindow::Refresh()
{
    QList<ProfilerNode*> blocks = profiler_ ? profiler_->Blocks() : QList<ProfilerNode*>();
    // Rows are matched to blocks by position, not identity. When "B" appears between "A" and "C",
    // the row that showed "C" is rewritten as "B" and a new last row takes "C".
    std::sort(blocks.begin(), blocks.end(), [](ProfilerNode* a, ProfilerNode* b) { return a->name < b->name; });
    // takeTopLevelItem hands the item over to the caller, hence the delete.
    while (tree_->topLevelItemCount() > blocks.size())
        delete tree_->takeTopLevelItem(tree_->topLevelItemCount() - 1);
    for (int i = 0; i < blocks.size(); ++i)
    {
        const ProfilerNode* n = blocks[i];
        // Null past the last row; the new item then appends itself to the tree.
        QTreeWidgetItem* item = tree_->topLevelItem(i);
        if (!item)
            item = new QTreeWidgetItem(tree_);
        item->setText(0, n->name);
        item->setText(1, QString::number(n->numCallsTotal));
        item->setText(2, Milliseconds(n->totalTime));
        // A block with no calls yet shows 0 and avoids a division by zero. Four calls in 0.010
        // seconds give "2.500".
        item->setText(3, Milliseconds(n->numCallsTotal ? n->totalTime / double(n->numCallsTotal) : 0.0));
        item->setText(4, Milliseconds(n->lastTime));
    }
}

void ProfilerBlocksWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Fills the table at once; the timer's first tick comes only after half a second.
    Refresh();
    refreshTimer_.start();
}

void ProfilerBlocksWindow::hideEvent(QHideEvent* event)
{
    refreshTimer_.stop();
    QWidget::hideEvent(event);
}

DebugStatsModule::DebugStatsModule() : IModule("DebugStats")
{
}

DebugStatsModule::~DebugStatsModule()
{
    // The window has no parent to delete it. After Uninitialize the QPointer is null, and deleting
    // null does nothing.
    delete profilerWindow_.data();
}

void DebugStatsModule::Initialize()
{
    if (!framework_->Ui() || !framework_->Ui()->MainWindow())
        return;
    if (QMenu* tools = framework_->Ui()->MainWindow()->MenuNamed("Tools"))
    {
        QAction* action = tools->addAction("Profiler");
        action->setObjectName("profilerAction");
        connect(action, &QAction::triggered, this, &DebugStatsModule::ShowProfilingWindow);
    }
}

void DebugStatsModule::Uninitialize()
{
    delete profilerWindow_.data();
}

void DebugStatsModule::ShowProfilingWindow()
{
    if (!framework_->Ui() || !framework_->Ui()->MainWindow())
        return;
    if (!profilerWindow_)
        profilerWindow_ = new ProfilerBlocksWindow(framework_->GetProfiler(), nullptr);
    profilerWindow_->show();
    profilerWindow_->raise();
}
