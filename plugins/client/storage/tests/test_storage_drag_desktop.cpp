// A storage file dragged out of the client into another application: the
// client on Qt's xcb platform on the test's own Xvfb, the other application a
// program of the test (drop_target) with a window beside the client's main
// window, the drag made with the X server's test input (press on the file's
// row, move out of the window, release over the other window).
#include "OrvaniteStorage.h"
#include "Qs3TestSupport.h"
#include "StorageS3TestSupport.h"
#include "TestSupport.h"
#include "TravikNotifications.h"
#include "TravikStorageListWidget.h"
#include "TravikStorageWidget.h"

#include "FrameAPI.h"
#include "Framework.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UiMainWindow.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <functional>
#include <memory>

using namespace Qs3Test;

namespace
{
QProcess xvfb;
QString display;

/// The X server's test input on a connection of the test's own.
class Pointer
{
public:
    explicit Pointer(const QString& name) : dpy_(XOpenDisplay(name.toLocal8Bit().constData())) {}
    ~Pointer()
    {
        if (dpy_)
            XCloseDisplay(dpy_);
    }
    bool IsOpen() const { return dpy_ != nullptr; }
    void MoveTo(const QPoint& p)
    {
        XTestFakeMotionEvent(dpy_, -1, p.x(), p.y(), CurrentTime);
        XFlush(dpy_);
    }
    void Button(bool down)
    {
        XTestFakeButtonEvent(dpy_, 1, down ? True : False, CurrentTime);
        XFlush(dpy_);
    }

private:
    Display* dpy_;
};
}

class TestStorageDragDesktop : public QObject
{
    Q_OBJECT

    QHash<QString, QString> env_;
    std::unique_ptr<TravikNotifications> notifications_;

    Framework* Fw() const { return Framework::instance; }

private slots:
    void initTestCase()
    {
        env_ = localS3();
        QVERIFY2(!env_.value("LOCAL_S3_ENDPOINT").isEmpty(), "the local S3 server of the qts3 fixture is not running");
        notifications_.reset(new TravikNotifications(Fw()));
    }

    void dropOnAnotherApplication()
    {
        const QString bucket = StorageTest::NewBucket(env_, "drag-desk");
        QVERIFY(StorageTest::PutObjects(env_, bucket, {{"w1/scene.txml", "<scene/>"}, {"w1/tree.mesh", "mesh-bytes"}}));
        auto s = StorageTest::StorageAccess::SignIn(env_, bucket, notifications_.get());
        QVERIFY(s);
        QPointer<TravikStorageWidget> panel = StorageTest::StorageAccess::MakePanel(s.get());
        TravikStorageListWidget* list = panel->List();
        StorageTest::StorageAccess::ShowFolder(*s, "w1/");
        list->doItemsLayout();
        QListWidgetItem* row = nullptr;
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text() == "tree.mesh")
                row = list->item(i);
        QVERIFY2(row, qPrintable(QString::number(list->count()) + " rows"));

        // The host's frames (the main window appears with the first), also
        // inside the drag's own loop. Each frame is posted from the timer
        // rather than run in it: the drag's loop may begin inside a frame (a
        // frame processes the pending events), and a timer does not fire
        // again inside its own activation; posted calls still arrive.
        QTimer frameLoop;
        connect(&frameLoop, &QTimer::timeout, Fw(), [this]() {
            QMetaObject::invokeMethod(Fw(), [this]() { Fw()->ProcessOneFrame(); }, Qt::QueuedConnection);
        });
        frameLoop.start(5);
        UiMainWindow* window = Fw()->Ui()->MainWindow();
        QVERIFY(QTest::qWaitFor([&]() { return window->windowHandle() != nullptr; }, 20000));
        QVERIFY(QTest::qWaitForWindowExposed(window, 20000));
        window->move(0, 0);
        QVERIFY(QTest::qWaitFor([&]() { return window->frameGeometry().topLeft() == QPoint(0, 0); }, 10000));

        // The other application's window, right of the main window.
        const QRect targetRect(window->frameGeometry().right() + 60, 100, 300, 300);
        QProcess target;
        QProcessEnvironment targetEnv = QProcessEnvironment::systemEnvironment();
        targetEnv.insert("DISPLAY", display);
        targetEnv.insert("QT_QPA_PLATFORM", "xcb");
        target.setProcessEnvironment(targetEnv);
        QStringList said;
        connect(&target, &QProcess::readyReadStandardOutput, [&]() {
            while (target.canReadLine())
                said << QString::fromUtf8(target.readLine()).trimmed();
        });
        target.start(QCoreApplication::applicationDirPath() + "/drop_target",
                     {QString::number(targetRect.x()), QString::number(targetRect.y()),
                      QString::number(targetRect.width()), QString::number(targetRect.height())});
        QVERIFY(target.waitForStarted());
        const auto stopTarget = qScopeGuard([&]() {
            target.kill();
            target.waitForFinished(10000);
        });
        QVERIFY(QTest::qWaitFor([&]() { return said.contains("shown"); }, 20000));

        // The row's centre on the screen.
        UiGraphicsView* view = Fw()->Ui()->GraphicsView();
        QWidget* viewport = list->viewport();
        const QPoint inContent = viewport->mapTo(panel->widget(), list->visualItemRect(row).center());
        const QPoint onScreen =
            view->viewport()->mapToGlobal(view->mapFromScene(panel->mapToScene(QPointF(inContent))));
        QVERIFY(window->frameGeometry().contains(onScreen));

        // The user's hand: each step waits for what the last one brought
        // about. The steps run from a timer, so they go on inside the drag's
        // own event loop.
        const QString tempPath = TravikStorageListWidget::DragTempPath("w1/tree.mesh");
        const QString url = QUrl::fromLocalFile(tempPath).toString();
        auto readyTip = [&]() {
            QLabel* tip = panel->TooltipWindow() ? panel->TooltipWindow()->findChild<QLabel*>("tip") : nullptr;
            return tip && tip->text() == "Ready to drop 1 file";
        };
        Pointer hand(display);
        QVERIFY(hand.IsOpen());
        QPoint at = onScreen;
        int step = 0;
        bool readyAtRelease = false;
        QElapsedTimer held;
        QTimer driver;
        connect(&driver, &QTimer::timeout, [&]() {
            switch (step)
            {
            case 0: // press on the row
                hand.MoveTo(at);
                hand.Button(true);
                step = 1;
                break;
            case 1: // move until the list has started its drag
                if (list->CurrentDrag())
                {
                    step = 2;
                    held.start();
                }
                else if (at.x() < onScreen.x() + 40)
                    hand.MoveTo(at += QPoint(4, 0));
                break;
            case 2: // out of the main window, over the other window
                if (at.x() < targetRect.center().x())
                    hand.MoveTo(at = QPoint(qMin(at.x() + 25, targetRect.center().x()), targetRect.center().y()));
                else if ((said.filter(QRegularExpression("^enter ")).size() && readyTip()) || held.hasExpired(30000))
                {
                    // (Let go in any case after a while, so that the drag
                    // ends and the checks below can say what went wrong.)
                    readyAtRelease = readyTip();
                    hand.Button(false);
                    step = 3;
                }
                break;
            default:
                break;
            }
        });
        driver.start(20);
        QVERIFY2(QTest::qWaitFor([&]() { return said.filter(QRegularExpression("^drop")).size() == 1; }, 60000),
                 qPrintable(said.join(" | ")));
        driver.stop();
        QVERIFY2(readyAtRelease, "the drag download had not finished when the button was let go");
        // At drag-enter and at the drop the other application reads the
        // downloaded file's URL, and the file is there.
        QCOMPARE(said.filter(QRegularExpression("^enter ")).value(0), "enter " + url);
        QCOMPARE(said.filter(QRegularExpression("^drop")).value(0), "drop " + url);
        QFile f(tempPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("mesh-bytes"));
        QVERIFY(QTest::qWaitFor([&]() { return !list->CurrentDrag(); }, 10000));

        frameLoop.stop();
        s.reset();
        delete panel.data();
    }
};

int main(int argc, char** argv)
{
    // The client's Qt on the test's own X server (wide enough for the main
    // window and the other application's window beside it); the renderer
    // stays windowless, as it does without a display.
    const QString program = QStandardPaths::findExecutable("Xvfb");
    if (program.isEmpty())
    {
        std::printf("SKIP   : TestStorageDragDesktop::initTestCase() Xvfb is not installed\n");
        return 0;
    }
    xvfb.start(program, {"-displayfd", "1", "-screen", "0", "1600x900x24", "-nolisten", "tcp"});
    QString number;
    if (xvfb.waitForStarted())
        while (!number.contains('\n') && xvfb.waitForReadyRead(20000))
            number += QString::fromLatin1(xvfb.readAllStandardOutput());
    if (!number.contains('\n'))
    {
        std::printf("SKIP   : TestStorageDragDesktop::initTestCase() Xvfb named no display\n");
        return 0;
    }
    display = ":" + number.trimmed();
    qputenv("DISPLAY", display.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    int result = 0;
    {
        QTemporaryDir userData;
        qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
        int hostArgc = 1;
        Framework framework(hostArgc, argv);
        qunsetenv("DISPLAY");
        if (!framework.LoadPlugin(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/libOgreRenderingModule.so"))
            return 1;
        framework.InitializeModules();
        {
            TestStorageDragDesktop test;
            result = QTest::qExec(&test, argc, argv);
        }
        framework.UninitializeModules();
    }
    xvfb.terminate();
    xvfb.waitForFinished(10000);
    return result;
}

#include "test_storage_drag_desktop.moc"
