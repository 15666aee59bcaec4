// Host UI: main window menus, the graphics scene and its proxies, desktop
// size, sound playback through the recording back end, input delivery.
#include "AssetAPI.h"
#include "AudioAPI.h"
#include "AudioAsset.h"
#include "Framework.h"
#include "InputAPI.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UiMainWindow.h"
#include "UiProxyWidget.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// One Framework serves all the tests, so the scene, the view's fixed size and the desktop override
// carry over from one to the next. Tests therefore delete the proxies they add and hold their
// input contexts in local shared pointers, which drop them on return.
class TestHostUi : public QObject
{
    Q_OBJECT
    QTemporaryDir userData;
    // Declared after userData, so it is destroyed before the temporary directory is removed.
    std::unique_ptr<Framework> fw;

    /// A window with a frame and a title bar, shown at 200, 100.
    UiProxyWidget* Window() const
    {
        QLabel* content = new QLabel("window");
        content->resize(100, 50);
        // No window flags are given: the click tests rely on the default to get a frame. Tests
        // that want a bare item pass Qt::Widget. The caller deletes the returned proxy, which
        // takes the label with it.
        UiProxyWidget* window = fw->Ui()->AddWidgetToScene(content);
        window->setPos(200, 100);
        window->show();
        return window;
    }

private slots:
    void initTestCase()
    {
        // Set before the Framework is made, so that its constructor already sees the variable.
        qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
        // Static, because the Framework outlives this function and argv has to stay valid with it.
        static char arg0[] = "test_host_ui";
        static char* argv[] = {arg0, nullptr};
        fw.reset(new Framework(1, argv));
        QVERIFY(fw->Ui());
        QVERIFY(fw->Input());
        QVERIFY(fw->Audio());
    }
    // Dropped inside the test run, while the application object still exists.
    void cleanupTestCase() { fw.reset(); }

    void menuBarHasTheHostMenus()
    {
        UiMainWindow* mw = fw->Ui()->MainWindow();
        QVERIFY(mw);
        QStringList titles;
        for (QAction* a : mw->menuBar()->actions())
            titles << a->text();
        QCOMPARE(titles, QStringList() << "&File" << "&Tools" << "&Help");
        // Finds the entry titled "&Tools": MenuNamed accepts the title with or without the leading
        // ampersand.
        QMenu* tools = mw->MenuNamed("Tools");
        QVERIFY(tools);
        QStringList items;
        for (QAction* a : tools->actions())
            items << a->text();
        QCOMPARE(items, QStringList() << "Scene" << "Assets" << "EC Editor");
        QVERIFY(mw->MenuNamed("Help"));
        QVERIFY(!mw->MenuNamed("Nope"));
        // The cast gives both sides the same type, which QCOMPARE needs.
        QCOMPARE(mw->centralWidget(), static_cast<QWidget*>(fw->Ui()->GraphicsView()));
    }

    void proxiesStartAtTheOriginAndSignalVisibility()
    {
        QGraphicsScene* scene = fw->Ui()->GraphicsScene();
        QLabel* label = new QLabel("panel");
        UiProxyWidget* proxy = fw->Ui()->AddWidgetToScene(label);
        QVERIFY(proxy);
        QCOMPARE(proxy->scene(), scene);
        QCOMPARE(proxy->pos(), QPointF(0, 0));
        // Adding the same widget a second time returns the proxy it already has.
        QCOMPARE(fw->Ui()->AddWidgetToScene(label), proxy);

        // Two signals are expected only because the proxy is visible at this point: hiding a
        // hidden item changes nothing and would emit nothing.
        QSignalSpy visible(proxy, SIGNAL(Visible(bool)));
        proxy->hide();
        proxy->show();
        QCOMPARE(visible.count(), 2);
        QCOMPARE(visible.at(0).at(0).toBool(), false);
        QCOMPARE(visible.at(1).at(0).toBool(), true);

        // The guard turns null when the proxy is destroyed. After the removal the plain pointer
        // dangles, so the check on the scene's items compares its address and never follows it.
        QPointer<UiProxyWidget> guard(proxy);
        fw->Ui()->RemoveWidgetFromScene(label);
        QVERIFY(guard.isNull());
        QVERIFY(!scene->items().contains(proxy));
        QVERIFY(!label->graphicsProxyWidget());
        // Removal destroys the proxy but leaves the label alive and without a proxy, so the test
        // has to delete it.
        delete label;
    }

    void sceneFollowsTheViewUnlessFixed()
    {
        UiGraphicsView* view = fw->Ui()->GraphicsView();
        QGraphicsScene* scene = fw->Ui()->GraphicsScene();
        // While the size is fixed, resizing the view to 640x480 leaves the scene rectangle at
        // 800x500.
        view->SetFixedSceneSize(QSize(800, 500));
        QCOMPARE(scene->sceneRect(), QRectF(0, 0, 800, 500));
        view->resize(640, 480);
        QCOMPARE(scene->sceneRect(), QRectF(0, 0, 800, 500));
        // A default QSize is invalid and ends the fixed size. The rectangle has to match at once,
        // without another resize, and it matches the viewport, not the outer size of the view.
        view->SetFixedSceneSize(QSize());
        QCOMPARE(scene->sceneRect().topLeft(), QPointF(0, 0));
        QCOMPARE(scene->sceneRect().size(), QSizeF(view->viewport()->size()));
        // View coordinates are scene coordinates.
        QCOMPARE(view->mapToScene(QPoint(10, 20)), QPointF(10, 20));
    }

    // The interface counts a repaint for each pass of the event loop in which
    // something in the view changed: none while nothing changes, one for
    // several changes at once, none for a change wholly outside the view.
    void repaintsCountChangesInTheView()
    {
        // The scene reports its changes from posted calls, two deep.
        auto settle = []() {
            // Five passes leave room beyond the two that the posted calls take, so the repaint
            // they lead to is counted as well.
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
        };
        // Shown, as from the first frame on.
        fw->Ui()->MainWindow()->show();
        QLabel* label = new QLabel("idle");
        label->resize(100, 30);
        UiProxyWidget* proxy = fw->Ui()->AddWidgetToScene(label, Qt::Widget);
        proxy->setPos(20, 20);
        proxy->show();
        QLabel* outside = new QLabel("away");
        outside->resize(100, 30);
        UiProxyWidget* away = fw->Ui()->AddWidgetToScene(outside, Qt::Widget);
        // The label is 100 wide, so it spans -500 to -400, wholly left of the view's origin.
        away->setPos(-500, 20);
        away->show();
        settle();
        // Taken after settling, so that the repaints caused by showing the window and adding the
        // labels are not counted below.
        const int before = fw->Ui()->InterfaceRepaints();
        for (int i = 0; i < 4; ++i)
            settle();
        QCOMPARE(fw->Ui()->InterfaceRepaints(), before);
        // Position and opacity change before the event loop runs again, so together they may cost
        // only one repaint.
        proxy->setPos(30, 20);
        proxy->setOpacity(0.9);
        settle();
        QCOMPARE(fw->Ui()->InterfaceRepaints(), before + 1);
        label->setText("changed");
        settle();
        // Only growth is asked for after the text change, not an exact number. The new count is
        // the base for the last check.
        const int changed = fw->Ui()->InterfaceRepaints();
        QVERIFY(changed > before + 1);
        // The move goes from -500 to -600, so both the area left behind and the area newly covered
        // lie outside the view.
        outside->setText("still away");
        away->setPos(-600, 20);
        settle();
        QCOMPARE(fw->Ui()->InterfaceRepaints(), changed);
        delete away;
        delete proxy;
        fw->Ui()->MainWindow()->hide();
    }

    // A small change paints its own area of the view again, not the whole
    // view under it, nor the whole panel around it.
    void changePaintsOnlyItsArea_data()
    {
        // Both rows expect the same painted area. The second one fails if a change in a child
        // repaints the whole panel that holds it.
        QTest::addColumn<bool>("inPanel");
        QTest::newRow("a label alone") << false;
        QTest::newRow("a label in a larger panel") << true;
    }
    void changePaintsOnlyItsArea()
    {
        QFETCH(bool, inPanel);
        // Collects the regions of the paint events that reach the viewport. It returns false, so
        // the events go on to the viewport and painting runs as usual.
        struct Painted : QObject
        {
            QRegion region;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::Paint)
                    region += static_cast<QPaintEvent*>(e)->region();
                return false;
            }
        } painted;
        fw->Ui()->MainWindow()->show();
        QLabel* label = new QLabel("before");
        label->resize(100, 30);
        QWidget* content = label;
        if (inPanel)
        {
            // The label at the panel's top left, the rest of the panel away from it.
            content = new QWidget;
            content->resize(400, 150);
            // As a child of the panel the label shares the panel's proxy. At the panel's 0, 0 it
            // covers the same part of the view as the label alone does.
            label->setParent(content);
            label->move(0, 0);
        }
        // Gone also when a check fails: the later tests find the view empty.
        std::unique_ptr<UiProxyWidget> proxy(fw->Ui()->AddWidgetToScene(content, Qt::Widget));
        proxy->setPos(20, 20);
        proxy->show();
        QWidget* viewport = fw->Ui()->GraphicsView()->viewport();
        // The view has to be clearly larger than the area allowed below, or a repaint of the whole
        // view could pass unnoticed.
        QVERIFY(viewport->width() > 300 && viewport->height() > 200);
        // Lets the painting caused by showing the window and the proxy finish first. The filter
        // goes on afterwards and sees only what the text change causes.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        viewport->installEventFilter(&painted);
        label->setText("after");
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        viewport->removeEventFilter(&painted);
        // Without this check a change that painted nothing would pass, as there would be nothing
        // outside the allowed area.
        QVERIFY(!painted.region.isEmpty());
        // The label covers x 20 to 119 and y 20 to 49. The allowed area, x 10 to 139 and y 10 to
        // 59, leaves a small margin around it. Repainting the whole panel would reach x 419 and
        // fail.
        QVERIFY2(QRect(10, 10, 130, 50).contains(painted.region.boundingRect()),
                 qPrintable(QString("painted %1,%2 %3x%4")
                                .arg(painted.region.boundingRect().x())
                                .arg(painted.region.boundingRect().y())
                                .arg(painted.region.boundingRect().width())
                                .arg(painted.region.boundingRect().height())));
        // The proxy goes before the window is hidden and takes its content, with the label in it,
        // along.
        proxy.reset();
        fw->Ui()->MainWindow()->hide();
    }

    void itemUnderTheMouse()
    {
        QLabel* label = new QLabel("x");
        label->resize(100, 50);
        UiProxyWidget* proxy = fw->Ui()->AddWidgetToScene(label, Qt::Widget);
        // The label covers 200 to 299 across and 100 to 149 down, so 250, 120 hits it and 10, 10
        // is bare view.
        proxy->setPos(200, 100);
        QCOMPARE(fw->Ui()->GraphicsView()->VisibleItemAtCoords(250, 120), static_cast<QGraphicsItem*>(proxy));
        QVERIFY(!fw->Ui()->GraphicsView()->VisibleItemAtCoords(10, 10));
        proxy->hide();
        // Asked through the input side this time: a hidden proxy is still in the scene but must
        // not be found.
        QVERIFY(!fw->Input()->ItemAtCoords(250, 120));
        delete proxy;

        // A window's title bar and frame are the window's too.
        UiProxyWidget* window = Window();
        const QRectF frame = window->windowFrameGeometry();
        // Makes sure there is a title bar above the contents. Without one the first point below
        // would not test anything of its own.
        QVERIFY(frame.top() < window->geometry().top());
        for (const QPointF& at : {QPointF(frame.center().x(), frame.top() + 2), QPointF(frame.left() + 1, frame.center().y()),
                                  window->geometry().center()})
            QCOMPARE(fw->Ui()->GraphicsView()->VisibleItemAtCoords(int(at.x()), int(at.y())),
                     static_cast<QGraphicsItem*>(window));
        delete window;
    }

    // A click on an interface item is the interface's: a press, double
    // click or release on a window (its title bar, its frame, its contents)
    // reaches no input context but the top level, also a release over the
    // bare view of a press made on the window and for a context that takes
    // mouse events over Qt; moves over it reach those contexts. A click on
    // the bare view reaches every context.
    void clicksOnTheInterfaceStayThere_data()
    {
        // The places are keys into the map of points that the test builds from the window's real
        // geometry, since the frame's size is known only then.
        QTest::addColumn<QString>("pressAt");
        QTest::addColumn<QString>("releaseAt");
        QTest::addColumn<QString>("expected");
        // Each row sends a click and a double click, so press and release appear twice. Here only
        // the top-level context hears them.
        const QString none = "top:press top:release top:press top:release";
        QTest::newRow("title bar") << "title" << "title" << none;
        QTest::newRow("frame") << "frame" << "frame" << none;
        QTest::newRow("contents") << "contents" << "contents" << none;
        QTest::newRow("released over the view") << "title" << "view" << none;
        // Within each event the order is the top level, then "normal" at priority 50, then "over"
        // at 40.
        QTest::newRow("bare view")
            << "view" << "view"
            << "top:press normal:press over:press top:release normal:release over:release "
               "top:press normal:press over:press top:release normal:release over:release";
        // The window lies under the release, so "normal" misses it, while "over" takes mouse
        // events over Qt and still gets it. For a press made on the window even "over" gets
        // nothing.
        QTest::newRow("pressed in the view, released on the window")
            << "view" << "title"
            << "top:press normal:press over:press top:release over:release "
               "top:press normal:press over:press top:release over:release";
    }
    void clicksOnTheInterfaceStayThere()
    {
        QFETCH(QString, pressAt);
        QFETCH(QString, releaseAt);
        QFETCH(QString, expected);
        UiGraphicsView* view = fw->Ui()->GraphicsView();
        // Keeps the bare-view point 600, 400 inside the scene whatever size the view has, and well
        // away from the window at 200, 100.
        view->SetFixedSceneSize(QSize(800, 500));
        UiProxyWidget* window = Window();
        const QRectF frame = window->windowFrameGeometry();
        const QMap<QString, QPoint> points{
            {"title", QPointF(frame.center().x(), frame.top() + 2).toPoint()},
            {"frame", QPointF(frame.left() + 1, frame.center().y()).toPoint()},
            {"contents", window->geometry().center().toPoint()},
            {"view", QPoint(600, 400)}};

        QStringList got;
        InputContextPtr normal = fw->Input()->RegisterInputContext("normal", 50);
        InputContextPtr over = fw->Input()->RegisterInputContext("over", 40);
        over->SetTakeMouseEventsOverQt(true);
        QStringList moves;
        auto record = [&](const QString& name) {
            // The name is captured by value because the returned handler outlives this call. The
            // lists are captured by reference and have to outlive the connections.
            return [&got, &moves, name](MouseEvent* e) {
                // Moves go to a list of their own, so that they cannot disturb the expected
                // sequence of clicks. A double click is noted as a press, which gives the second
                // "press" in each row.
                if (e->eventType == MouseEvent::MouseMove)
                    moves << name;
                else if (e->eventType == MouseEvent::MousePressed || e->eventType == MouseEvent::MouseDoubleClicked)
                    got << name + ":press";
                else if (e->eventType == MouseEvent::MouseReleased)
                    got << name + ":release";
            };
        };
        // The connection is kept so that it can be cut by hand: the top-level context outlives
        // this test, but the lists its handler writes to do not. The other two contexts end with
        // their local pointers.
        const auto top = connect(fw->Input()->TopLevelInputContext(), &InputContext::MouseEventReceived, this, record("top"));
        connect(normal.get(), &InputContext::MouseEventReceived, this, record("normal"));
        connect(over.get(), &InputContext::MouseEventReceived, this, record("over"));

        QWidget* viewport = view->viewport();
        // Sends events straight to the viewport, without a real mouse. The buttons argument is the
        // state after the event, so a release passes NoButton there while the event still names
        // the left button.
        auto send = [viewport](QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons) {
            QMouseEvent e(type, at, viewport->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &e);
        };
        // A click, then a double click, as Qt sends them.
        send(QEvent::MouseButtonPress, points[pressAt], Qt::LeftButton);
        send(QEvent::MouseButtonRelease, points[releaseAt], Qt::NoButton);
        send(QEvent::MouseButtonDblClick, points[pressAt], Qt::LeftButton);
        send(QEvent::MouseButtonRelease, points[releaseAt], Qt::NoButton);
        // Cut before the first check, because a failing QCOMPARE returns from the function at
        // once.
        disconnect(top);
        delete window;
        QCOMPARE(got.join(' '), expected);

        // Moves over the window reach the contexts that take them over Qt.
        moves.clear();
        UiProxyWidget* again = Window();
        send(QEvent::MouseMove, again->geometry().center().toPoint(), Qt::NoButton);
        // "normal" does not take mouse events over Qt and stays silent. The top level is missing
        // because its handler was disconnected above.
        QCOMPARE(moves, QStringList{"over"});
        delete again;
    }

    // A press in the 3D view takes the keyboard from an interface widget
    // that has it, also when a context acts on the press: the view's keys
    // then reach the contexts that do not take keys over Qt again.
    void pressInTheViewTakesTheKeyboard_data()
    {
        // Whether the context marks the press as handled. The outcome must be the same in both
        // rows.
        QTest::addColumn<bool>("handled");
        QTest::newRow("press left alone") << false;
        QTest::newRow("press handled") << true;
    }
    void pressInTheViewTakesTheKeyboard()
    {
        QFETCH(bool, handled);
        UiGraphicsView* view = fw->Ui()->GraphicsView();
        view->SetFixedSceneSize(QSize(800, 500));
        fw->Ui()->MainWindow()->show();
        QLineEdit* edit = new QLineEdit;
        UiProxyWidget* proxy = fw->Ui()->AddWidgetToScene(edit, Qt::Widget);
        proxy->setPos(100, 100);
        proxy->show();
        QGraphicsScene* scene = fw->Ui()->GraphicsScene();
        // Sent by hand, so that the scene becomes active without waiting for the window system to
        // activate the window.
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(scene, &activate);

        InputContextPtr context = fw->Input()->RegisterInputContext("3d", 50);
        int keys = 0;
        connect(context.get(), &InputContext::KeyPressed, this, [&keys](KeyEvent*) { ++keys; });
        // Only the press is marked; releases and moves pass unhandled in both rows.
        connect(context.get(), &InputContext::MouseEventReceived, this, [handled](MouseEvent* e) {
            if (e->eventType == MouseEvent::MousePressed)
                e->handled = handled;
        });
        QWidget* viewport = view->viewport();
        auto click = [viewport](const QPoint& at) {
            QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &press);
            QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &release);
        };
        // Keys go to the view and not to the viewport. From there they reach either the focused
        // interface item or the input contexts.
        auto key = [view]() {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
            QCoreApplication::sendEvent(view, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
            QCoreApplication::sendEvent(view, &release);
        };
        // A click into the line edit gives it the keyboard.
        click(proxy->geometry().center().toPoint());
        // The scene knows only its own items, so the focus item is the proxy and not the line edit
        // inside it.
        QCOMPARE(scene->focusItem(), static_cast<QGraphicsItem*>(proxy));
        key();
        // The context has not asked for keys over Qt, so nothing arrives while the line edit has
        // the keyboard.
        QCOMPARE(keys, 0);
        // A click in the view takes it back.
        click(QPoint(600, 400));
        // Losing the focus item is what lets the next key through to the context, which then
        // counts exactly one press.
        QVERIFY(!scene->focusItem());
        key();
        QCOMPARE(keys, 1);
        delete proxy;
    }

    void desktopSizeIsControllable()
    {
        UiMainWindow::SetDesktopSize(QSize(1920, 1080));
        QCOMPARE(UiMainWindow::DesktopWidth(), 1920);
        QCOMPARE(UiMainWindow::DesktopHeight(), 1080);
        // The rect sticks out on both sides: 1800 + 400 passes 1920 and 1000 + 300 passes 1080. It
        // moves to 1920 - 400 = 1520 and 1080 - 300 = 780 and keeps its size.
        QRect r(1800, 1000, 400, 300);
        UiMainWindow::EnsurePositionWithinDesktop(r);
        QCOMPARE(r, QRect(1520, 780, 400, 300));
        // Without the override the environment's size counts, then the
        // primary screen's, whatever size the screen has.
        const QByteArray saved = qgetenv("DARIZI_DESKTOP_SIZE");
        qputenv("DARIZI_DESKTOP_SIZE", "1234x567");
        // The invalid size drops the override set above, which would otherwise hide the
        // environment's value.
        UiMainWindow::SetDesktopSize(QSize());
        QCOMPARE(QSize(UiMainWindow::DesktopWidth(), UiMainWindow::DesktopHeight()), QSize(1234, 567));
        qunsetenv("DARIZI_DESKTOP_SIZE");
        QVERIFY(QGuiApplication::primaryScreen());
        QCOMPARE(QSize(UiMainWindow::DesktopWidth(), UiMainWindow::DesktopHeight()),
                 QGuiApplication::primaryScreen()->geometry().size());
        // A null array means the variable was not set before, and then it stays unset. One that
        // was set, even to nothing, gets its value back.
        if (!saved.isNull())
            qputenv("DARIZI_DESKTOP_SIZE", saved);
    }

    void soundsGoToTheBackEnd_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plays");
        // The three rows write the same bytes, so the suffix alone decides whether the asset
        // counts as audio.
        QTest::newRow("ogg") << "beep.ogg" << true;
        QTest::newRow("wav") << "beep.wav" << true;
        QTest::newRow("not audio") << "beep.png" << false;
    }
    void soundsGoToTheBackEnd()
    {
        QFETCH(QString, name);
        QFETCH(bool, plays);
        // Each row gets a new back end, so the number of recorded sounds covers this row alone.
        RecordingAudioBackend* rec = new RecordingAudioBackend;
        fw->Audio()->SetBackend(rec);
        QCOMPARE(fw->Asset()->ResourceTypeForAssetRef("x.ogg"), QString("Audio"));

        QDir().mkpath(userData.path() + "/sounds");
        QVERIFY(fw->Asset()->DeserializeAssetStorageFromString("src=" + userData.path() + "/sounds/;name=sounds"));
        const QString file = userData.path() + "/sounds/" + name;
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("OggS-not-really");
        // Closed before the request, so that the contents are on disk when the asset is read.
        f.close();
        AssetTransferPtr t = fw->Asset()->RequestAsset(file);
        QVERIFY(t);
        // The spy is attached after the request, so the test relies on the transfer not succeeding
        // inside RequestAsset.
        QSignalSpy ok(t.get(), SIGNAL(Succeeded(AssetPtr)));
        // The count is looked at first because wait() waits for a further signal and would time
        // out if the only one had already come.
        QVERIFY(ok.count() == 1 || ok.wait(5000));
        AssetPtr asset = fw->Asset()->FindAsset(file);
        QVERIFY(asset);
        // The file that is not audio loads as well, but as an asset of another type, so the cast
        // gives null.
        QCOMPARE(bool(boost::dynamic_pointer_cast<AudioAsset>(asset)), plays);

        // For an asset of another type PlaySound returns a null channel and passes nothing to the
        // back end.
        SoundChannelPtr channel = fw->Audio()->PlaySound(asset, SoundChannel::Triggered);
        QCOMPARE(bool(channel), plays);
        QCOMPARE(rec->played.size(), plays ? 1 : 0);
        if (plays)
            QCOMPARE(rec->played.first().assetName, file);
        QCOMPARE(fw->Audio()->PlaySound(AssetPtr()), SoundChannelPtr());
        // Forgotten, so that the asset does not stay in the shared Framework for the rows and
        // tests that follow.
        fw->Asset()->ForgetAsset(asset, false);
    }

    void inputReachesContextsByPriority_data()
    {
        QTest::addColumn<bool>("overQt");
        QTest::addColumn<bool>("highHandles");
        // The event type travels as an int, which QtTest can store without the enum being
        // registered as a meta type, and is cast back in the test.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("expected");
        const int press = MouseEvent::MousePressed;
        // The top level comes first, then the contexts by falling priority: 2000 for "high", 10
        // for "low".
        QTest::newRow("bare view, nobody handles") << false << false << press << "top,high,low,";
        // Once "high" marks the event as handled, delivery stops and "low" is not asked.
        QTest::newRow("bare view, high handles") << false << true << press << "top,high,";
        // Over an item "high" is passed over despite its priority, since only "low" takes mouse
        // events over Qt.
        QTest::newRow("over a widget: only takers") << true << false << int(MouseEvent::MouseMove) << "top,low,";
        QTest::newRow("press on a widget: the top level only") << true << false << press << "top,";
    }
    void inputReachesContextsByPriority()
    {
        QFETCH(bool, overQt);
        QFETCH(bool, highHandles);
        QFETCH(int, type);
        QFETCH(QString, expected);
        QString order;
        // Registered before "high" although its priority is lower, so the expected order cannot
        // come from the order of registration.
        InputContextPtr low = fw->Input()->RegisterInputContext("low", 10);
        InputContextPtr high = fw->Input()->RegisterInputContext("high", 2000);
        low->SetTakeMouseEventsOverQt(true);
        auto conn0 = connect(fw->Input()->TopLevelInputContext(), &InputContext::MouseEventReceived, this,
                             [&](MouseEvent*) { order += "top,"; });
        connect(high.get(), &InputContext::MouseEventReceived, this,
                [&](MouseEvent* e) { order += "high,"; e->handled = highHandles; });
        connect(low.get(), &InputContext::MouseEventReceived, this, [&](MouseEvent*) { order += "low,"; });
        {
            // A dropped context no longer receives anything.
            InputContextPtr gone = fw->Input()->RegisterInputContext("gone", 5000);
            // At priority 5000 this context would be heard before "high". Its only pointer ends
            // with the block, so "gone," must not appear in the result.
            connect(gone.get(), &InputContext::MouseEventReceived, this, [&](MouseEvent*) { order += "gone,"; });
        }
        QLabel dummy;
        // Stands for an interface item under the mouse. It is never added to a scene; the event
        // only has to point at some item.
        QGraphicsRectItem item;
        MouseEvent e;
        e.eventType = MouseEvent::EventType(type);
        e.button = type == MouseEvent::MousePressed ? MouseEvent::LeftButton : MouseEvent::NoButton;
        e.itemUnderMouse = overQt ? &item : nullptr;
        // The return value tells whether a context handled the event. The event is delivered
        // directly, without going through the view.
        QCOMPARE(fw->Input()->DeliverMouseEvent(&e), highHandles);
        QCOMPARE(order, expected);
        // The top-level context lives on after this test, while the string its handler appends to
        // does not.
        disconnect(conn0);
    }

    // What a key handler gets: one KeyEventReceived per Qt key event of the
    // view, presses, auto-repeats (press count 2, also the release Qt pairs
    // with each repeat) and the last release, each with its type.
    void keyEventsCarryPressesRepeatsAndReleases()
    {
        InputContextPtr ctx = fw->Input()->RegisterInputContext("keys", 100);
        QStringList got;
        connect(ctx.get(), &InputContext::KeyEventReceived, this, [&](KeyEvent* e) {
            // Each entry reads type, press count, repeat or first, and key sequence, as in
            // "press:2:repeat:Shift+T".
            got << QString("%1:%2:%3:%4")
                       .arg(e->eventType == KeyEvent::KeyPressed ? "press" : "release")
                       .arg(e->keyPressCount)
                       .arg(e->IsRepeat() ? "repeat" : "first")
                       .arg(e->sequence.toString());
        });
        int presses = 0, releases = 0;
        connect(ctx.get(), &InputContext::KeyPressed, this, [&](KeyEvent*) { ++presses; });
        connect(ctx.get(), &InputContext::KeyReleased, this, [&](KeyEvent*) { ++releases; });
        UiGraphicsView* view = fw->Ui()->GraphicsView();
        QVERIFY(view);
        struct Step
        {
            QEvent::Type type;
            bool autoRepeat;
        };
        // A held key as Qt reports it: the real press, two pairs of release and press marked as
        // auto-repeat, and the real release at the end.
        const Step steps[] = {{QEvent::KeyPress, false}, {QEvent::KeyRelease, true}, {QEvent::KeyPress, true},
                              {QEvent::KeyRelease, true}, {QEvent::KeyPress, true}, {QEvent::KeyRelease, false}};
        for (const Step& step : steps)
        {
            QKeyEvent event(step.type, Qt::Key_T, Qt::ShiftModifier, "T", step.autoRepeat);
            QCoreApplication::sendEvent(view, &event);
            // Checked after presses only, the repeated ones included.
            if (step.type == QEvent::KeyPress)
                QVERIFY(ctx->IsKeyDown(Qt::Key_T));
        }
        // The release that opens a repeat already carries the count 2, like the press it is paired
        // with. The final release is back to 1 and "first".
        QCOMPARE(got, QStringList({"press:1:first:Shift+T", "release:2:repeat:Shift+T", "press:2:repeat:Shift+T",
                                   "release:2:repeat:Shift+T", "press:2:repeat:Shift+T",
                                   "release:1:first:Shift+T"}));
        // The separate signals count repeats as well: one real press and two repeated ones make
        // three, and the same holds for the releases.
        QCOMPARE(presses, 3);
        QCOMPARE(releases, 3);
        QVERIFY(!ctx->IsKeyDown(Qt::Key_T));
    }

    void keyBindingsFromConfiguration()
    {
        // The second argument is the default, returned while nothing is stored under the name.
        // This check therefore needs a name that has not been bound before.
        QCOMPARE(fw->Input()->KeyBinding("Test.Toggle", QKeySequence("Ctrl+B")), QKeySequence("Ctrl+B"));
        fw->Input()->SetKeyBinding("Test.Toggle", QKeySequence("Shift+T"));
        // The stored binding now wins, although the caller passes the same default as before.
        QCOMPARE(fw->Input()->KeyBinding("Test.Toggle", QKeySequence("Ctrl+B")), QKeySequence("Shift+T"));
    }
};

// Creates the application object and runs the slots. The generated moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestHostUi)
#include "test_host_ui.moc"
