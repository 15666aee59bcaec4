// Another application for the drag tests: one window that accepts every drop
// and writes to its standard output what it reads of the drag's URL list, at
// drag-enter ("enter ...") and at the drop ("drop ..."), each on one line
// (the list's lines joined by blanks). "shown" says the window is on screen.
//
//     drop_target X Y WIDTH HEIGHT
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace
{
void Report(const char* what, const QMimeData* data)
{
    const QByteArray list = data ? data->data("text/uri-list").simplified() : QByteArray();
    std::printf("%s %s\n", what, list.constData());
    std::fflush(stdout);
}

class Target : public QWidget
{
protected:
    void dragEnterEvent(QDragEnterEvent* e) override
    {
        Report("enter", e->mimeData());
        e->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* e) override { e->acceptProposedAction(); }
    void dropEvent(QDropEvent* e) override
    {
        Report("drop", e->mimeData());
        e->acceptProposedAction();
    }
};
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5)
    {
        std::fprintf(stderr, "usage: drop_target X Y WIDTH HEIGHT\n");
        return 2;
    }
    Target target;
    target.setWindowTitle("Drop target");
    target.setAcceptDrops(true);
    target.setGeometry(args[1].toInt(), args[2].toInt(), args[3].toInt(), args[4].toInt());
    target.show();
    QTimer exposed;
    QObject::connect(&exposed, &QTimer::timeout, [&]() {
        if (target.windowHandle() && target.windowHandle()->isExposed())
        {
            exposed.stop();
            std::printf("shown\n");
            std::fflush(stdout);
        }
    });
    exposed.start(20);
    return app.exec();
}
