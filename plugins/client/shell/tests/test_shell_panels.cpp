// Panel base and animation engine: where slides and fades start and end on a
// fixed 1000 x 600 scene, and the order of the panel's signals.
#include "ShellTestSupport.h"
#include "TravikAnimationEngine.h"
#include "TravikSceneWidget.h"

#include <QLabel>

using namespace TravikAnimations;
// Lets QTest store an Animation in a QVariant, which the data tables below rely on. The macro has
// to stand at global scope with the fully qualified name.
Q_DECLARE_METATYPE(TravikAnimations::Animation)

namespace
{
    const QRectF cScene(0, 0, 1000, 600);
    const QSizeF cSize(200, 100);
    const QPointF cPos(300, 200);

    // Panel that passes false to the base, so its content is built on demand through
    // InitializeWidget and not up front.
    class LazyPanel : public TravikSceneWidget
    {
    public:
        explicit LazyPanel(Framework* fw) : TravikSceneWidget(fw, false) {}
        void InitializeWidget(QWidget* content) override
        {
            // Keeps what widget() returns during the call, so the list tells both how often the
            // hook ran and whether the content was already attached.
            initializations << widget();
            new QLabel("lazy", content);
        }
        QList<QWidget*> initializations;
    };
}

// Drives real panels on one framework and scene shared by all tests. Each test makes its own
// panel, starts a show or hide, reads the start and end values while the animation is still
// pending, then calls FinishAnimations to check the resting state. The panel is deleted at the end
// so that the next test finds the scene without it.
class TestShellPanels : public QObject
{
    Q_OBJECT
    std::unique_ptr<ShellTestFramework> t;

    // Returns a panel that is in the scene but hidden. The hide matters because graphics items are
    // visible by default, and a visible panel would move from its current place and not enter from
    // outside. The scene owns the panel until a test deletes it.
    TravikSceneWidget* NewPanel()
    {
        TravikSceneWidget* w = new TravikSceneWidget(t->fw.get(), true);
        t->Scene()->addItem(w);
        w->hide();
        return w;
    }
    // Returns a panel at rest at cPos with size cSize. Signal spies made afterwards do not count
    // this first showing.
    TravikSceneWidget* ShownPanel()
    {
        TravikSceneWidget* w = NewPanel();
        w->Animate(cSize, cPos, -1, cScene, NoAnimation);
        FinishAnimations(w);
        return w;
    }

private slots:
    void initTestCase()
    {
        t.reset(new ShellTestFramework(QSize(1000, 600)));
        // slideWithoutRectangleUsesTheScenes depends on this: it expects the scene's own rectangle
        // to give the same positions as cScene.
        QCOMPARE(t->Scene()->sceneRect(), cScene);
    }
    void cleanupTestCase() { t.reset(); }

    // A horizontal slide starts one scene width away: 300 + 1000 = 1300 or 300 - 1000 = -700. A
    // vertical one starts 109 beyond the edge, at -109 or 600 + 109 = 709, which is more than the
    // panel's height of 100, so it begins wholly out of view.
    void slideIn_data()
    {
        QTest::addColumn<Animation>("anim");
        QTest::addColumn<QPointF>("start");
        QTest::newRow("left, from the right") << AnimateLeft << QPointF(1300, 200);
        QTest::newRow("right, from the left") << AnimateRight << QPointF(-700, 200);
        QTest::newRow("down, from above") << AnimateDown << QPointF(300, -109);
        QTest::newRow("up, from below") << AnimateUp << QPointF(300, 709);
        QTest::newRow("no animation, in place") << NoAnimation << cPos;
    }
    void slideIn()
    {
        QFETCH(Animation, anim);
        QFETCH(QPointF, start);
        TravikSceneWidget* w = NewPanel();
        QSignalSpy visibility(w, SIGNAL(VisibilityChanged(bool)));
        w->Animate(cSize, cPos, -1, cScene, anim);
        QVERIFY(w->IsVisible());
        // The signal comes as the animation starts, not when it ends.
        QCOMPARE(visibility.count(), 1);
        QCOMPARE(w->Animations()->posAnimation->startValue().toPointF(), start);
        QCOMPARE(w->Animations()->posAnimation->endValue().toPointF(), cPos);
        FinishAnimations(w);
        QCOMPARE(w->pos(), cPos);
        QCOMPARE(w->size(), cSize);
        QCOMPARE(w->opacity(), 0.95);
        QVERIFY(w->IsVisible() && !w->IsHiddenOrHiding());
        delete w;
    }

    // The direction names the movement, so a hide to the left ends where a show to the right
    // begins, at x = -700, and likewise for the other pairs.
    void slideOut_data()
    {
        QTest::addColumn<Animation>("anim");
        QTest::addColumn<QPointF>("end");
        QTest::newRow("left") << AnimateLeft << QPointF(-700, 200);
        QTest::newRow("right") << AnimateRight << QPointF(1300, 200);
        QTest::newRow("down, below the scene") << AnimateDown << QPointF(300, 709);
        QTest::newRow("up, above the scene") << AnimateUp << QPointF(300, -109);
    }
    void slideOut()
    {
        QFETCH(Animation, anim);
        QFETCH(QPointF, end);
        TravikSceneWidget* w = ShownPanel();
        QSignalSpy visibility(w, SIGNAL(VisibilityChanged(bool)));
        w->Hide(anim, cScene);
        QVERIFY(w->IsVisible() && w->IsHiding() && w->IsHiddenOrHiding());
        QCOMPARE(w->Animations()->posAnimation->startValue().toPointF(), cPos);
        QCOMPARE(w->Animations()->posAnimation->endValue().toPointF(), end);
        // A slide moves the panel out without fading it; only AnimateFade ends at 0.0.
        QCOMPARE(w->Animations()->opacityAnimation->endValue().toDouble(), 1.0);
        // A second hide while one runs changes nothing.
        w->Hide(AnimateFade, cScene);
        QCOMPARE(w->Animations()->posAnimation->endValue().toPointF(), end);
        FinishAnimations(w);
        QCOMPARE(w->pos(), end);
        QVERIFY(!w->IsVisible());
        // One signal for the whole hide, sent by the end of the slide; the ignored second request
        // adds none.
        QCOMPARE(visibility.count(), 1);
        QCOMPARE(visibility.at(0).at(0).toBool(), false);
        delete w;
    }

    // With a null rectangle a slide logs a warning and takes the rectangle from the panel's scene,
    // both when showing and when hiding. The positions are then the same as with cScene.
    void slideWithoutRectangleUsesTheScenes()
    {
        LogCapture log;
        TravikSceneWidget* w = NewPanel();
        w->Animate(cSize, cPos, -1, QRectF(), AnimateUp);
        QVERIFY(log.Contains("TravikSceneWidget::Animate: Animation type AnimateUp needs sceneRect for calculation but "
                             "it was invalid! Getting it from parent scene."));
        FinishAnimations(w);
        QCOMPARE(w->pos(), cPos);
        w->Hide(AnimateRight, QRectF());
        QVERIFY(log.Contains("TravikSceneWidget::Hide: Animation type AnimateRight needs sceneRect"));
        QCOMPARE(w->Animations()->posAnimation->endValue().toPointF(), QPointF(1300, 200));
        delete w;
    }

    // A panel already outside on the side it would leave by has nothing to animate, so Hide
    // completes within the call and still reports the change once.
    void slideOutFromOutsideHidesAtOnce()
    {
        TravikSceneWidget* w = ShownPanel();
        // With a width of 200 the right edge is at -300, wholly left of the scene.
        w->setPos(-500, 200);
        QSignalSpy visibility(w, SIGNAL(VisibilityChanged(bool)));
        w->Hide(AnimateLeft, cScene);
        QVERIFY(!w->IsVisible());
        QCOMPARE(visibility.count(), 1);
        delete w;
    }

    // Runs one panel through fade in, fade out and fade in again. A finished fade out leaves the
    // opacity at 0.0, so the second showing must bring it back to 0.95 or the panel would count as
    // visible without being seen.
    void fadeOutThenIn()
    {
        TravikSceneWidget* w = NewPanel();
        w->Animate(cSize, cPos, -1, cScene, AnimateFade);
        QCOMPARE(w->pos(), cPos);  // a fade places the panel at once
        QCOMPARE(w->Animations()->opacityAnimation->startValue().toDouble(), 0.0);
        FinishAnimations(w);
        QCOMPARE(w->opacity(), 0.95);

        w->Hide(AnimateFade, cScene);
        QCOMPARE(w->Animations()->opacityAnimation->startValue().toDouble(), 0.95);
        QCOMPARE(w->Animations()->opacityAnimation->endValue().toDouble(), 0.0);
        FinishAnimations(w);
        QVERIFY(!w->IsVisible());
        QCOMPARE(w->opacity(), 0.0);

        w->Animate(cSize, cPos, -1, cScene, AnimateFade);
        QVERIFY(w->IsVisible());
        QCOMPARE(w->Animations()->opacityAnimation->startValue().toDouble(), 0.0);
        QCOMPARE(w->Animations()->opacityAnimation->endValue().toDouble(), 0.95);
        FinishAnimations(w);
        QCOMPARE(w->opacity(), 0.95);
        delete w;
    }

    // Showing a panel during its hide drops the hide but not the close request: IsHiding turns
    // false while IsClosing stays true, and the panel is still visible once the animation has
    // finished.
    void animateCancelsAHide()
    {
        TravikSceneWidget* w = ShownPanel();
        w->HideAndClose(AnimateFade, cScene);
        QVERIFY(w->IsHiding() && w->IsClosing());
        // A hidden panel would start this slide at x = 10 + 1000 = 1010; the visible one must
        // start at cPos.
        w->Animate(QSizeF(300, 100), QPointF(10, 10), -1, cScene, AnimateLeft);
        QVERIFY(!w->IsHiding() && w->IsClosing());
        // A visible panel moves from where it is, whatever the animation says.
        QCOMPARE(w->Animations()->posAnimation->startValue().toPointF(), cPos);
        FinishAnimations(w);
        QVERIFY(w->IsVisible());
        QCOMPARE(w->pos(), QPointF(10, 10));
        delete w;
    }

    // HideAndClose reports the hide before the close. A panel that is already hidden has no change
    // of visibility to report and sends only Closed.
    void hideAndCloseOrder_data()
    {
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("visible: hidden first, closed after") << true << QStringList{"visibility false", "closed"};
        QTest::newRow("hidden: closed at once") << false << QStringList{"closed"};
    }
    void hideAndCloseOrder()
    {
        QFETCH(bool, visible);
        QFETCH(QStringList, order);
        TravikSceneWidget* w = visible ? ShownPanel() : NewPanel();
        QStringList seen;
        connect(w, &TravikSceneWidget::VisibilityChanged, this,
                [&](bool v) { seen << QString("visibility %1").arg(v ? "true" : "false"); });
        connect(w, &TravikSceneWidget::Closed, this, [&]() { seen << "closed"; });
        w->HideAndClose(AnimateFade, cScene);
        if (visible)
        {
            // Nothing is sent while the fade is still running.
            QVERIFY(seen.isEmpty());
            FinishAnimations(w);
            QCOMPARE(seen, QStringList{"visibility false"});  // the close follows 1 ms later
        }
        QTRY_COMPARE_WITH_TIMEOUT(seen, order, 2000);
        // Waits past the expected signals so that a repeated one would show up in the second
        // comparison.
        QTest::qWait(20);
        QCOMPARE(seen, order);
        delete w;
    }

    // The content is built at the first Show and kept: hiding and showing again must not build it
    // a second time.
    void lazyContent()
    {
        LazyPanel* w = new LazyPanel(t->fw.get());
        t->Scene()->addItem(w);
        QVERIFY(!w->IsWidgetInitialized() && !w->IsVisible());
        w->Show();
        QVERIFY(w->IsWidgetInitialized());
        QCOMPARE(w->initializations, QList<QWidget*>{nullptr});  // ran once, before the content was set
        w->Hide();
        w->Show();
        QCOMPARE(w->initializations.size(), 1);
        delete w;
    }

    // The expected value is the panel's rectangle cut to the scene. At x = -100 a width of 200
    // leaves 0 to 100; at y = 550 a height of 100 leaves 50 above the edge at 600. With no overlap
    // the result is a null rectangle.
    void visibleSceneRect_data()
    {
        QTest::addColumn<QPointF>("pos");
        QTest::addColumn<QRectF>("visible");
        QTest::newRow("inside") << QPointF(100, 100) << QRectF(100, 100, 200, 100);
        QTest::newRow("half out on the left") << QPointF(-100, 50) << QRectF(0, 50, 100, 100);
        QTest::newRow("over the bottom edge") << QPointF(10, 550) << QRectF(10, 550, 200, 50);
        QTest::newRow("wholly below") << QPointF(10, 700) << QRectF();
    }
    void visibleSceneRect()
    {
        QFETCH(QPointF, pos);
        QFETCH(QRectF, visible);
        TravikSceneWidget* w = ShownPanel();
        w->setPos(pos);
        QCOMPARE(w->VisibleSceneRect(), visible);
        delete w;
    }

    void engineBasics()
    {
        QCOMPARE(AnimationToString(static_cast<Animation>(7)), QString("Unknown_TravikAnimations::Animation"));
        QCOMPARE(AnimationToString(AnimateDown), QString("AnimateDown"));
        QVERIFY(!AnimationNeedsSceneRect(AnimateFade) && AnimationNeedsSceneRect(AnimateUp));

        LogCapture log;
        TravikAnimationEngine engine;
        // A null proxy is refused even with all animations requested; the call below is refused
        // for the opposite reason, a valid proxy with no animation.
        engine.Initialize(nullptr, true, true, true, true, 10, QEasingCurve::Linear);
        QLabel content;
        QGraphicsProxyWidget proxy;
        engine.Initialize(&proxy, false, false, false, false, 10, QEasingCurve::Linear);
        QVERIFY(!engine.IsInitialized());
        // An engine that is not initialized has no animation to wait for, so the hook reports
        // failure.
        QVERIFY(!engine.HookCompleted(this, SLOT(deleteLater())));
        QVERIFY(log.Contains("TravikAnimationEngine::Initialize: Null proxy ptr, cannot initialize!"));
        QVERIFY(log.Contains("TravikAnimationEngine::Initialize: All animations marked as false, cannot initialize!"));
        QCOMPARE(engine.Value<int>("state"), 0);
        engine.StoreValue("state", 1);
        QCOMPARE(engine.Value<int>("state"), 1);
        // A key never stored gives a zero size, which differs from a default QSizeF, whose sides
        // are -1.
        QCOMPARE(engine.Value<QSizeF>("never"), QSizeF(0, 0));

        TravikAnimationEngine fades;
        fades.Initialize(&proxy, false, false, false, true, 40, QEasingCurve::OutCubic);
        QCOMPARE(fades.Duration(), 40);
        fades.opacityAnimation->setStartValue(1.0);
        fades.opacityAnimation->setEndValue(0.0);
        fades.opacityAnimation->start();
        QVERIFY(fades.IsRunning());
        // No event loop runs between start and Stop, so the 40 ms animation cannot have ended by
        // itself.
        fades.Stop();
        QVERIFY(!fades.IsRunning());
    }
};

QTEST_MAIN(TestShellPanels)
#include "test_shell_panels.moc"
