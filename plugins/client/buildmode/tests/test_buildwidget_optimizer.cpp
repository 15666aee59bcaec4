// The build panel's scene optimizer page: the optimizer made through the
// build editor's factory on the page's first refresh, its widget adopted by
// the page and deleted with the panel; hiding the panel (or closing build
// mode) during a run asks to stop and hides once the run has stopped. A page
// of the test stands in for the optimizer, which lives in a higher area.
#include "TestSupport.h"
#include "TravikBuildEditor.h"
#include "TravikBuildWidget.h"
#include "TravikScenePackagerPage.h"
#include "ui_TravikBuildWidget.h"

#include "EC_Camera.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "OrvaniteUser.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TravikTaskbar.h"

#include <QAction>
#include <QLayout>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// Lets a QVariant carry an EntityList, which Qt needs to pass it as a signal argument by value.
// The macro belongs at namespace scope, while the name is registered at run time in initTestCase.
Q_DECLARE_METATYPE(EntityList)

/// What the page did to the stand-in, counted.
struct PageRecord
{
    int made = 0;
    int shown = 0;
    int hidden = 0;
    // Counts declined requests as well as accepted ones.
    int stopRequests = 0;
    // Set by the tests to pretend that a run is going on; FinishStop clears it.
    bool running = false;
    // The answer RequestStop gives. It is false by default, so a stop is declined unless a test
    // says otherwise.
    bool acceptStop = false;
};

// A page without any work of its own: it counts calls in the record and answers from it. Accepting
// a stop does not end the run; that happens when the test calls FinishStop, which leaves room to
// check the state in between. The record belongs to the test, so the counts outlive the page.
class StandInPage : public TravikScenePackagerPage
{
    Q_OBJECT
public:
    explicit StandInPage(PageRecord* r) : record(r), widget(new QWidget()) { ++record->made; }
    ~StandInPage() override
    {
        // Once the panel has put the widget into its page, the Qt parent deletes it, and deleting
        // it here as well would free it twice. The QPointer is null if the parent went first, so
        // either order of destruction works.
        if (widget && !widget->parent())
            delete widget.data();
    }
    void Show() override { ++record->shown; }
    void Hide() override { ++record->hidden; }
    bool IsRunning() const override { return record->running; }
    bool RequestStop() override
    {
        ++record->stopRequests;
        return record->acceptStop;
    }
    QWidget* Widget() const override { return widget.data(); }
    // The flag is cleared before the signal goes out, so a receiver that asks IsRunning while
    // closing gets false and does not request another stop.
    void FinishStop()
    {
        record->running = false;
        emit Stopped();
    }

    PageRecord* record;
    QPointer<QWidget> widget;
};

// Checks the optimizer page in two ways. Panel makes a bare panel on the test's editor for the
// page's own behaviour, while Open goes through the editor and its taskbar toggle for closing
// build mode. The factory set in init links them to the test: whichever panel asks for the page
// gets a StandInPage that reports into record_ and is watched by page_. Tests steer a run by
// setting the record's flags and end it with FinishStop.
class TestBuildWidgetOptimizer : public QObject
{
    Q_OBJECT

    std::unique_ptr<OrvaniteUser> user_;
    std::unique_ptr<TravikBuildEditor> editor_;
    std::unique_ptr<TravikTaskbar> taskbar_;
    ScenePtr scene_;
    EntityPtr camera_;
    PageRecord record_;
    // Watches without owning: it turns null when the panel deletes the page, which is how the
    // tests see the deletion.
    QPointer<StandInPage> page_;
    // Counts on through the whole run and is not reset by init, so every test gets a scene name of
    // its own: Optimizer1, Optimizer2 and so on.
    int scenes_ = 0;

    Framework* Fw() const { return Framework::instance; }

    // The caller owns this panel, not the editor. Being local to the test, it is gone before
    // cleanup resets the editor it was built on.
    std::unique_ptr<TravikBuildWidget> Panel()
    {
        std::unique_ptr<TravikBuildWidget> panel(new TravikBuildWidget(Fw(), editor_.get()));
        panel->SetScene(scene_);
        return panel;
    }
    void Open()
    {
        user_->SetClientConnectionId(7);
        user_->SetPermissionLevel(Orvanite::Admin, false);
        // init has already made this call, but for a user without a connection or rights; it is
        // repeated now that both have been set.
        editor_->UpdateTaskbarEntry(taskbar_.get());
        editor_->ShowBuildWidget(true);
        QVERIFY(editor_->IsOpen() && editor_->BuildWidget());
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<EntityList>("EntityList");
        QVERIFY(Fw()->Renderer());
    }

    void init()
    {
        record_ = PageRecord();
        scene_ = Fw()->Scene()->CreateScene(QString("Optimizer%1").arg(++scenes_), true, true);
        camera_ = scene_->CreateLocalEntity({EC_Camera::TypeNameStatic(), EC_Placeable::TypeNameStatic()});
        Fw()->Renderer()->SetMainCamera(camera_->Component<EC_Camera>().get());
        user_.reset(new OrvaniteUser());
        taskbar_.reset(new TravikTaskbar(Fw(), nullptr));
        editor_.reset(new TravikBuildEditor(Fw(), nullptr, user_.get(), nullptr, nullptr));
        editor_->UpdateTaskbarEntry(taskbar_.get());
        // Refers to record_ by address, which stays valid because init assigns a new value to the
        // same object. The returned page passes to the caller.
        editor_->SetScenePackagerFactory([this]() -> TravikScenePackagerPage* {
            page_ = new StandInPage(&record_);
            return page_.data();
        });
    }

    void cleanup()
    {
        // The editor goes first because it works with raw pointers to the taskbar and the user.
        // The renderer drops the camera before its entity and scene disappear.
        editor_.reset();
        taskbar_.reset();
        user_.reset();
        Fw()->Renderer()->SetMainCamera(nullptr);
        camera_.reset();
        Fw()->Scene()->RemoveScene(scene_->Name());
        scene_.reset();
        // Objects given to deleteLater would otherwise wait for an event loop and could reach into
        // the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void firstRefreshMakesOnePackager()
    {
        auto panel = Panel();
        panel->SetMode(TravikBuildWidget::EnvironmentMode);
        // Opening another page must not call the factory.
        QCOMPARE(record_.made, 0);
        panel->SetMode(TravikBuildWidget::ScenePackager);
        QCOMPARE(record_.made, 1);
        QCOMPARE(record_.shown, 1);
        QWidget* page = panel->Form()->sceneOptimizerPage;
        QVERIFY(page->layout());
        QCOMPARE(page->layout()->count(), 1);
        QCOMPARE(page_->Widget()->parentWidget(), page);
        // Leaving hides it, coming back shows the same one again.
        panel->SetMode(TravikBuildWidget::BlocksMode);
        QCOMPARE(record_.hidden, 1);
        panel->SetMode(TravikBuildWidget::ScenePackager);
        QCOMPARE(record_.made, 1);
        QCOMPARE(record_.shown, 2);
        QCOMPARE(page->layout()->count(), 1);
        // The panel owns it: both go with the panel.
        QPointer<QWidget> widget = page_->Widget();
        panel.reset();
        QVERIFY(!page_);
        QVERIFY(!widget);
    }

    void withoutFactoryThePageStaysEmpty()
    {
        // Two ways of having no optimizer: a default-made factory, and further down one that can
        // be called but returns null. Neither may give the page a layout.
        editor_->SetScenePackagerFactory(TravikScenePackagerPage::Factory());
        auto panel = Panel();
        panel->SetMode(TravikBuildWidget::ScenePackager);
        QVERIFY(!panel->Form()->sceneOptimizerPage->layout());
        editor_->SetScenePackagerFactory([]() { return nullptr; });
        panel->SetMode(TravikBuildWidget::ScenePackager);
        QVERIFY(!panel->Form()->sceneOptimizerPage->layout());
    }

    // The last column is the state right after the hide. An accepted stop still reads false there,
    // as the panel must wait for the run to end; acceptance shows its effect only after
    // FinishStop.
    void hideWhileRunning_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("hiddenAtOnce");
        QTest::newRow("idle") << false << false << 0 << true;
        QTest::newRow("declined") << true << false << 1 << false;
        QTest::newRow("accepted") << true << true << 1 << false;
    }

    void hideWhileRunning()
    {
        QFETCH(bool, running);
        QFETCH(bool, accept);
        QFETCH(int, requests);
        QFETCH(bool, hiddenAtOnce);
        auto panel = Panel();
        panel->SetMode(TravikBuildWidget::ScenePackager);
        panel->SetVisible(true);
        QVERIFY(!panel->IsHiddenOrHiding());
        record_.running = running;
        record_.acceptStop = accept;
        panel->SetVisible(false);
        QCOMPARE(record_.stopRequests, requests);
        QCOMPARE(panel->IsHiddenOrHiding(), hiddenAtOnce);
        if (!running)
            return;
        // A second hide while the stop is pending connects once.
        panel->SetVisible(false);
        // Created after both hide calls, so it sees just what the end of the run causes. In the
        // accepted row that is exactly 1 change; two connections from the two calls could make it
        // more. In the declined row the run ends and the panel stays.
        QSignalSpy visibility(panel.get(), &TravikSceneWidget::VisibilityChanged);
        page_->FinishStop();
        QCOMPARE(panel->IsHiddenOrHiding(), accept);
        QCOMPARE(visibility.count(), accept ? 1 : 0);
        // Shown again, the end of a later run leaves the panel where it is.
        panel->SetVisible(true);
        QVERIFY(!panel->IsHiddenOrHiding());
        // acceptStop keeps its value from the data row, but nobody has asked to hide this time. An
        // earlier connection left in place would hide the panel here.
        record_.running = true;
        page_->FinishStop();
        QVERIFY(!panel->IsHiddenOrHiding());
    }

    void closingBuildModeWhileRunning()
    {
        Open();
        TravikBuildWidget* panel = editor_->BuildWidget();
        panel->SetMode(TravikBuildWidget::ScenePackager);
        record_.running = true;
        record_.acceptStop = false;
        // Declined: build mode stays open, the toggle stays on.
        editor_->ToggleAction()->setChecked(false);
        QCOMPARE(record_.stopRequests, 1);
        QVERIFY(editor_->IsOpen());
        QCOMPARE(editor_->BuildWidget(), panel);
        QVERIFY(editor_->ToggleAction()->isChecked());
        // Accepted: build mode closes once the run has stopped.
        record_.acceptStop = true;
        // The second request brings the count to 2, and it is still 2 at the end of the test,
        // which proves that the last close asked for nothing.
        editor_->ShowBuildWidget(false);
        QCOMPARE(record_.stopRequests, 2);
        QVERIFY(editor_->IsOpen());
        page_->FinishStop();
        QVERIFY(!editor_->IsOpen());
        QVERIFY(!editor_->ToggleAction()->isChecked());
        // The panel, and the page with it, is deleted through a posted event, so page_ is checked
        // after that event has been delivered.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!page_);
        // Not running: closing goes at once.
        Open();
        editor_->BuildWidget()->SetMode(TravikBuildWidget::ScenePackager);
        editor_->ShowBuildWidget(false);
        QVERIFY(!editor_->IsOpen());
        QCOMPARE(record_.stopRequests, 2);
    }
};

int main(int argc, char** argv)
{
    return RunWithRenderingModule<TestBuildWidgetOptimizer>(argc, argv);
}

#include "test_buildwidget_optimizer.moc"
