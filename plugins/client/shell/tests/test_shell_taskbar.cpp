// Taskbar: geometry for its anchors and size policies on a fixed scene, the
// free rectangle it leaves, the loader and messages, and its actions.
#include "ShellTestSupport.h"
#include "TaskbarTestSupport.h"
#include "TravikTaskbar.h"
#include "UiGraphicsView.h"

#include <QAction>

// One taskbar lives through all tests on a 1000 x 600 scene, with the two actions added at the
// start. Tests that depend on the anchor or size policy set them first, and those that change the
// minimum width or the scene size put them back, since later tests build on the same bar.
// OnDelayedResize is called directly where the new geometry is to be read at once.
class TestShellTaskbar : public QObject
{
    Q_OBJECT
    std::unique_ptr<ShellTestFramework> t;
    TravikTaskbar* bar = nullptr;
    QAction* a1 = nullptr;
    QAction* a2 = nullptr;

private slots:
    void initTestCase()
    {
        t.reset(new ShellTestFramework(QSize(1000, 600)));
        bar = new TravikTaskbar(t->fw.get(), nullptr);
        QCOMPARE(bar->scene(), t->Scene());
        QVERIFY(!bar->isVisible());
        // These two actions stay for the whole run; actions() expects them first in the list, in
        // this order.
        a1 = bar->AddAction("Storage", this);
        a2 = bar->AddAction("Layers", this);
        bar->Show();
        QVERIFY(bar->isVisible());
        // Shown, it stands in its corner at once.
        QCOMPARE(bar->geometry().bottomRight(), QPointF(1000, 600));
    }
    void cleanupTestCase()
    {
        // The bar holds a raw pointer to the framework and therefore goes first.
        delete bar;
        t.reset();
    }

    // The bar is 36 high, which leaves 600 - 36 = 564. The free rectangle is the same for both
    // policies: even a bar that fills only the corner takes its strip over the full width.
    void geometryByAnchorAndPolicy_data()
    {
        QTest::addColumn<bool>("top");
        QTest::addColumn<bool>("expanding");
        QTest::addColumn<QRectF>("free");
        QTest::newRow("bottom, minimum") << false << false << QRectF(0, 0, 1000, 564);
        QTest::newRow("bottom, expanding") << false << true << QRectF(0, 0, 1000, 564);
        QTest::newRow("top, minimum") << true << false << QRectF(0, 36, 1000, 564);
        QTest::newRow("top, expanding") << true << true << QRectF(0, 36, 1000, 564);
    }
    void geometryByAnchorAndPolicy()
    {
        QFETCH(bool, top);
        QFETCH(bool, expanding);
        QFETCH(QRectF, free);
        top ? bar->AnchorToTop() : bar->AnchorToBottom();
        bar->SetSizePolicy(expanding ? QSizePolicy::Expanding : QSizePolicy::Minimum);
        // Applies the new anchor and policy now, without waiting for the delayed step.
        bar->OnDelayedResize();
        const QRectF g = bar->geometry();
        QCOMPARE(bar->Height(), 36.0);
        QCOMPARE(g.height(), 36.0);
        QCOMPARE(g.top(), top ? 0.0 : 564.0);
        if (expanding)
            QCOMPARE(g, QRectF(0, g.top(), 1000, 36));
        else
        {
            // In the corner, as wide as its content.
            QCOMPARE(g.right(), 1000.0);
            // Bounds and not an exact width, because the content's width depends on the style and
            // fonts.
            QVERIFY(g.width() > 2 * 32 && g.width() < 500);
        }
        QCOMPARE(bar->FreeRect(), free);
        QCOMPARE(bar->IsTopAnchored(), top);
        // The sheet's edge faces the view.
        const QString sheet = bar->FrameStyleSheet();
        QVERIFY(sheet.contains(top ? "border-bottom: 1px solid" : "border-top: 1px solid"));
        // Only under Minimum does the bar's left end lie inside the scene and need an edge; an
        // expanding bar starts at x = 0.
        QCOMPARE(sheet.contains("border-left"), !expanding);
    }

    // A minimum width counts only under the Minimum policy, where the bar grows leftwards from its
    // corner: 1000 - 500 = 500 is its left edge. Under Expanding the call is logged and ignored,
    // and so is a policy other than the two supported here, such as Fixed.
    void minimumWidthOnlyUnderMinimum()
    {
        bar->AnchorToBottom();
        bar->SetSizePolicy(QSizePolicy::Minimum);
        bar->SetMinimumWidth(500);
        bar->OnDelayedResize();
        QCOMPARE(bar->geometry(), QRectF(500, 564, 500, 36));

        LogCapture log;
        bar->SetSizePolicy(QSizePolicy::Expanding);
        bar->SetMinimumWidth(700);
        QVERIFY(log.Contains("[TravikTaskbar]: SetMinimumWidth() cannot be used when size policy != "
                             "QSizePolicy::Minimum, call SetSizePolicy() first."));
        bar->SetSizePolicy(QSizePolicy::Fixed);
        QVERIFY(log.Contains("[TravikTaskbar]: Given Input size policy is not allowed: 0"));
        // Still the full scene width: neither the 700 nor the Fixed policy was taken over.
        QCOMPARE(bar->geometry().width(), 1000.0);
        bar->SetSizePolicy(QSizePolicy::Minimum);
        // Clears the 500 set above, so that later tests get a bar as wide as its content again.
        bar->SetMinimumWidth(0);
    }

    // The bar keeps to its corner when the scene changes size. At 800 x 500 the free height is 500
    // - 36 = 464.
    void followsSceneResizes()
    {
        bar->AnchorToBottom();
        bar->SetSizePolicy(QSizePolicy::Minimum);
        bar->OnDelayedResize();
        t->fw->Ui()->GraphicsView()->SetFixedSceneSize(QSize(800, 500));
        // The new position arrives through the event loop, so it is awaited; the lines after it
        // can then compare directly.
        QTRY_COMPARE(bar->geometry().right(), 800.0);
        QCOMPARE(bar->geometry().bottom(), 500.0);
        QCOMPARE(bar->FreeRect(), QRectF(0, 0, 800, 464));
        t->fw->Ui()->GraphicsView()->SetFixedSceneSize(QSize(1000, 600));
        // Waits until the bar is back in place, so that the next test does not start in the middle
        // of a resize.
        QTRY_COMPARE(bar->geometry().right(), 1000.0);
    }

    // An action added without an icon is given one, and the signal is sent once per action.
    // Actions() keeps the order of adding and drops an action as soon as it is deleted, with no
    // call to the bar.
    void actions()
    {
        QSignalSpy added(bar, SIGNAL(ActionAdded(QAction*)));
        QAction* bare = new QAction("Build", this);
        bar->AddAction(bare);
        QCOMPARE(added.count(), 1);
        QVERIFY(!bare->icon().isNull());
        QCOMPARE(bare->toolTip(), QString("Build"));
        QCOMPARE(bar->Actions(), (QList<QAction*>{a1, a2, bare}));
        delete bare;  // its button goes with it
        QCOMPARE(bar->Actions(), (QList<QAction*>{a1, a2}));
        LogCapture log;
        // The cast picks the QAction overload.
        bar->AddAction(static_cast<QAction*>(nullptr));
        QVERIFY(log.Contains("[TravikTaskbar]: Cannot add null QAction to taskbar."));
    }

    // With the load bar disabled the animation counts as running, but the loader area stays
    // closed. A message opens the area and, given a time, clears its text and closes the area by
    // itself.
    void loaderAndMessages()
    {
        bar->SetLoadBarEnabled(false);
        bar->StartLoadAnimation("x");
        QVERIFY(bar->IsLoadAnimationRunning());
        QVERIFY(!bar->IsLoaderAreaVisible());
        bar->StopLoadAnimation();
        bar->SetLoadBarEnabled(true);

        bar->SetMessage("Loading <b>scene</b>", 50);
        QVERIFY(bar->IsLoaderAreaVisible());
        // The message is returned with its markup unchanged.
        QCOMPARE(bar->Message(), QString("Loading <b>scene</b>"));
        QTRY_VERIFY(!bar->IsLoaderAreaVisible());
        QVERIFY(bar->Message().isEmpty());
    }

    // The entries of a world's taskbar stay inside the window whatever comes
    // and goes: an entry added while the taskbar is hidden, one shown later
    // (storage, once the permission level arrives), the loader area that
    // opens and closes.
    void entriesInsideTheWindow_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::newRow("800 x 600") << QSize(800, 600);
        QTest::newRow("1024 x 790") << QSize(1024, 790);
        QTest::newRow("1280 x 800") << QSize(1280, 800);
    }
    // Uses a second taskbar of its own, so that it can be followed from before its first showing
    // through every change of its content.
    void entriesInsideTheWindow()
    {
        QFETCH(QSize, window);
        t->fw->Ui()->GraphicsView()->SetFixedSceneSize(window);
        const QRectF rect(QPointF(0, 0), QSizeF(window));
        std::unique_ptr<TravikTaskbar> world(new TravikTaskbar(t->fw.get(), nullptr));
        world->StartLoadAnimation(QString());
        world->SetMessage("1", 0);
        QAction* storage = new QAction("Orvanite Storage", world.get());
        // Added while invisible, so the first layout has no place for it and must be redone when
        // it is shown later.
        storage->setVisible(false);
        world->AddAction(storage);
        world->AddAction("Manage Layers", world.get());
        world->Show();
        // Each change is laid out from what is visible then, also when the
        // layout step runs before Qt has handled the change's own layout
        // requests (a frame of the 3D view can take longer than the wait),
        // and again once they have been handled.
        auto check = [&](const char* step) {
            world->OnDelayedResize();
            // The failure text names the step and lists the entries that lie outside.
            QVERIFY2(TaskbarEntriesOutside(world.get(), rect).isEmpty(),
                     qPrintable(QString(step) + ": " + TaskbarEntriesOutside(world.get(), rect).join("; ")));
            QTRY_COMPARE(TaskbarEntriesOutside(world.get(), rect), QStringList());
        };
        check("shown with the loader");
        world->ClearMessageAndStopLoadAnimation();
        check("loader gone");
        storage->setVisible(true);
        QTRY_COMPARE(TaskbarEntriesOutside(world.get(), rect), QStringList());  // without any call
        check("storage shown");
        world->StartLoadAnimation(QString());
        world->SetMessage("12", 0);
        check("loading again");
        world->ClearMessageAndStopLoadAnimation();
        check("loader gone again");
        // The extra taskbar goes before the scene returns to the size the other tests expect.
        world.reset();
        t->fw->Ui()->GraphicsView()->SetFixedSceneSize(QSize(1000, 600));
    }

    // The first Hide finds the bar visible and simply hides it. The second finds it hidden and is
    // remembered as a request, which a later Show does not clear.
    void hideRequestOnAHiddenTaskbar()
    {
        QSignalSpy visibility(bar, SIGNAL(VisibilityChanged(bool)));
        bar->Hide();
        QVERIFY(!bar->isVisible() && !bar->HasHideRequest());
        bar->Hide();
        QVERIFY(bar->HasHideRequest());
        bar->Show();
        QVERIFY(bar->isVisible() && bar->HasHideRequest());
        // One signal for the hide and one for the show; the remembered request sends none.
        QCOMPARE(visibility.count(), 2);
    }

    // Disconnect only announces the wish through a signal; this is the taskbar's own method, not
    // QObject::disconnect.
    void disconnectButton()
    {
        QSignalSpy request(bar, SIGNAL(DisconnectRequest()));
        bar->Disconnect();
        QCOMPARE(request.count(), 1);
    }
};

QTEST_MAIN(TestShellTaskbar)
#include "test_shell_taskbar.moc"
