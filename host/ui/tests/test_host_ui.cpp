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
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestHostUi : public QObject
{
    Q_OBJECT
    QTemporaryDir userData;
    std::unique_ptr<Framework> fw;

private slots:
    void initTestCase()
    {
        qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
        static char arg0[] = "test_host_ui";
        static char* argv[] = {arg0, nullptr};
        fw.reset(new Framework(1, argv));
        QVERIFY(fw->Ui());
        QVERIFY(fw->Input());
        QVERIFY(fw->Audio());
    }
    void cleanupTestCase() { fw.reset(); }

    void menuBarHasTheHostMenus()
    {
        UiMainWindow* mw = fw->Ui()->MainWindow();
        QVERIFY(mw);
        QStringList titles;
        for (QAction* a : mw->menuBar()->actions())
            titles << a->text();
        QCOMPARE(titles, QStringList() << "&File" << "&Tools" << "&Help");
        QMenu* tools = mw->MenuNamed("Tools");
        QVERIFY(tools);
        QStringList items;
        for (QAction* a : tools->actions())
            items << a->text();
        QCOMPARE(items, QStringList() << "Scene" << "Assets" << "EC Editor");
        QVERIFY(mw->MenuNamed("Help"));
        QVERIFY(!mw->MenuNamed("Nope"));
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
        QCOMPARE(fw->Ui()->AddWidgetToScene(label), proxy);

        QSignalSpy visible(proxy, SIGNAL(Visible(bool)));
        proxy->hide();
        proxy->show();
        QCOMPARE(visible.count(), 2);
        QCOMPARE(visible.at(0).at(0).toBool(), false);
        QCOMPARE(visible.at(1).at(0).toBool(), true);

        QPointer<UiProxyWidget> guard(proxy);
        fw->Ui()->RemoveWidgetFromScene(label);
        QVERIFY(guard.isNull());
        QVERIFY(!scene->items().contains(proxy));
        QVERIFY(!label->graphicsProxyWidget());
        delete label;
    }

    void sceneFollowsTheViewUnlessFixed()
    {
        UiGraphicsView* view = fw->Ui()->GraphicsView();
        QGraphicsScene* scene = fw->Ui()->GraphicsScene();
        view->SetFixedSceneSize(QSize(800, 500));
        QCOMPARE(scene->sceneRect(), QRectF(0, 0, 800, 500));
        view->resize(640, 480);
        QCOMPARE(scene->sceneRect(), QRectF(0, 0, 800, 500));
        view->SetFixedSceneSize(QSize());
        QCOMPARE(scene->sceneRect().topLeft(), QPointF(0, 0));
        QCOMPARE(scene->sceneRect().size(), QSizeF(view->viewport()->size()));
        // View coordinates are scene coordinates.
        QCOMPARE(view->mapToScene(QPoint(10, 20)), QPointF(10, 20));
    }

    void itemUnderTheMouse()
    {
        QLabel* label = new QLabel("x");
        label->resize(100, 50);
        UiProxyWidget* proxy = fw->Ui()->AddWidgetToScene(label, Qt::Widget);
        proxy->setPos(200, 100);
        QCOMPARE(fw->Ui()->GraphicsView()->VisibleItemAtCoords(250, 120), static_cast<QGraphicsItem*>(proxy));
        QVERIFY(!fw->Ui()->GraphicsView()->VisibleItemAtCoords(10, 10));
        proxy->hide();
        QVERIFY(!fw->Input()->ItemAtCoords(250, 120));
        delete proxy;
    }

    void desktopSizeIsControllable()
    {
        UiMainWindow::SetDesktopSize(QSize(1920, 1080));
        QCOMPARE(UiMainWindow::DesktopWidth(), 1920);
        QCOMPARE(UiMainWindow::DesktopHeight(), 1080);
        QRect r(1800, 1000, 400, 300);
        UiMainWindow::EnsurePositionWithinDesktop(r);
        QCOMPARE(r, QRect(1520, 780, 400, 300));
        // Without the override the environment's size counts, then the
        // primary screen's, whatever size the screen has.
        const QByteArray saved = qgetenv("DARIZI_DESKTOP_SIZE");
        qputenv("DARIZI_DESKTOP_SIZE", "1234x567");
        UiMainWindow::SetDesktopSize(QSize());
        QCOMPARE(QSize(UiMainWindow::DesktopWidth(), UiMainWindow::DesktopHeight()), QSize(1234, 567));
        qunsetenv("DARIZI_DESKTOP_SIZE");
        QVERIFY(QGuiApplication::primaryScreen());
        QCOMPARE(QSize(UiMainWindow::DesktopWidth(), UiMainWindow::DesktopHeight()),
                 QGuiApplication::primaryScreen()->geometry().size());
        if (!saved.isNull())
            qputenv("DARIZI_DESKTOP_SIZE", saved);
    }

    void soundsGoToTheBackEnd_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plays");
        QTest::newRow("ogg") << "beep.ogg" << true;
        QTest::newRow("wav") << "beep.wav" << true;
        QTest::newRow("not audio") << "beep.png" << false;
    }
    void soundsGoToTheBackEnd()
    {
        QFETCH(QString, name);
        QFETCH(bool, plays);
        RecordingAudioBackend* rec = new RecordingAudioBackend;
        fw->Audio()->SetBackend(rec);
        QCOMPARE(fw->Asset()->ResourceTypeForAssetRef("x.ogg"), QString("Audio"));

        QDir().mkpath(userData.path() + "/sounds");
        QVERIFY(fw->Asset()->DeserializeAssetStorageFromString("src=" + userData.path() + "/sounds/;name=sounds"));
        const QString file = userData.path() + "/sounds/" + name;
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("OggS-not-really");
        f.close();
        AssetTransferPtr t = fw->Asset()->RequestAsset(file);
        QVERIFY(t);
        QSignalSpy ok(t.get(), SIGNAL(Succeeded(AssetPtr)));
        QVERIFY(ok.count() == 1 || ok.wait(5000));
        AssetPtr asset = fw->Asset()->FindAsset(file);
        QVERIFY(asset);
        QCOMPARE(bool(boost::dynamic_pointer_cast<AudioAsset>(asset)), plays);

        SoundChannelPtr channel = fw->Audio()->PlaySound(asset, SoundChannel::Triggered);
        QCOMPARE(bool(channel), plays);
        QCOMPARE(rec->played.size(), plays ? 1 : 0);
        if (plays)
            QCOMPARE(rec->played.first().assetName, file);
        QCOMPARE(fw->Audio()->PlaySound(AssetPtr()), SoundChannelPtr());
        fw->Asset()->ForgetAsset(asset, false);
    }

    void inputReachesContextsByPriority_data()
    {
        QTest::addColumn<bool>("overQt");
        QTest::addColumn<bool>("highHandles");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare view, nobody handles") << false << false << "top,high,low,";
        QTest::newRow("bare view, high handles") << false << true << "top,high,";
        QTest::newRow("over a widget: only takers") << true << false << "top,low,";
    }
    void inputReachesContextsByPriority()
    {
        QFETCH(bool, overQt);
        QFETCH(bool, highHandles);
        QFETCH(QString, expected);
        QString order;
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
            connect(gone.get(), &InputContext::MouseEventReceived, this, [&](MouseEvent*) { order += "gone,"; });
        }
        QLabel dummy;
        QGraphicsRectItem item;
        MouseEvent e;
        e.eventType = MouseEvent::MousePressed;
        e.button = MouseEvent::LeftButton;
        e.itemUnderMouse = overQt ? &item : nullptr;
        QCOMPARE(fw->Input()->DeliverMouseEvent(&e), highHandles);
        QCOMPARE(order, expected);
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
        const Step steps[] = {{QEvent::KeyPress, false}, {QEvent::KeyRelease, true}, {QEvent::KeyPress, true},
                              {QEvent::KeyRelease, true}, {QEvent::KeyPress, true}, {QEvent::KeyRelease, false}};
        for (const Step& step : steps)
        {
            QKeyEvent event(step.type, Qt::Key_T, Qt::ShiftModifier, "T", step.autoRepeat);
            QCoreApplication::sendEvent(view, &event);
            if (step.type == QEvent::KeyPress)
                QVERIFY(ctx->IsKeyDown(Qt::Key_T));
        }
        QCOMPARE(got, QStringList({"press:1:first:Shift+T", "release:2:repeat:Shift+T", "press:2:repeat:Shift+T",
                                   "release:2:repeat:Shift+T", "press:2:repeat:Shift+T",
                                   "release:1:first:Shift+T"}));
        QCOMPARE(presses, 3);
        QCOMPARE(releases, 3);
        QVERIFY(!ctx->IsKeyDown(Qt::Key_T));
    }

    void keyBindingsFromConfiguration()
    {
        QCOMPARE(fw->Input()->KeyBinding("Test.Toggle", QKeySequence("Ctrl+B")), QKeySequence("Ctrl+B"));
        fw->Input()->SetKeyBinding("Test.Toggle", QKeySequence("Shift+T"));
        QCOMPARE(fw->Input()->KeyBinding("Test.Toggle", QKeySequence("Ctrl+B")), QKeySequence("Shift+T"));
    }
};

QTEST_MAIN(TestHostUi)
#include "test_host_ui.moc"
