// Notification queue, notification bars and splash dialogs.
#include "MessageBoxes.h"
#include "ShellTestSupport.h"
#include "TravikNotificationWidget.h"
#include "TravikNotifications.h"
#include "UiMainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

// Exercises one TravikNotifications object shared by the tests: the queue that shows one
// notification at a time, the look of a notification bar, and the splash dialogs that dim the
// view. A new notification is shown from the event loop, so tests configure it right after
// ShowNotification() and then wait for it with QTRY_VERIFY. Slides and fades are jumped to their
// end with FinishAnimations() or made very short. Since the queue is shared, cleanup() empties it
// after each test.
class TestShellNotifications : public QObject
{
    Q_OBJECT
    std::unique_ptr<ShellTestFramework> t;
    TravikNotifications* n = nullptr;

    // Finds the label by its object name inside the proxied widget; null when there is none.
    static QLabel* TextLabel(TravikNotificationWidget* w)
    {
        return w->widget()->findChild<QLabel*>("labelText");
    }

private slots:
    void initTestCase()
    {
        // The fixed scene width of 1000 is what the width of a shown notification is compared with
        // later.
        t.reset(new ShellTestFramework(QSize(1000, 600)));
        n = new TravikNotifications(t->fw.get());
    }
    void cleanupTestCase()
    {
        delete n;
        t.reset();
    }
    void cleanup()
    {
        n->CloseNotifications();
        // Lets the event loop run briefly, so that work put off by the closing is done before the
        // next test queues its own.
        QTest::qWait(5);
    }

    void queuedNotificationsShowOneAfterAnother()
    {
        TravikNotificationWidget* first = n->ShowNotification("first");
        TravikNotificationWidget* second = n->ShowNotification("second");
        // The list holds waiting notifications as well as the shown one.
        QCOMPARE(n->Notifications(), (QList<TravikNotificationWidget*>{first, second}));
        QVERIFY(!first->IsVisible() && !second->IsVisible());  // the caller may still configure them

        QTRY_VERIFY(first->IsVisible());
        QVERIFY(first->property("isCurrent").toBool());
        QVERIFY(!second->property("isCurrent").toBool() && !second->IsVisible());
        QCOMPARE(first->zValue(), 1500.0);
        QCOMPARE(first->size().width(), 1000.0);
        // Slides down from above to the top edge.
        QCOMPARE(first->Animations()->posAnimation->startValue().toPointF(), QPointF(0, -9 - first->size().height()));
        QCOMPARE(first->Animations()->posAnimation->endValue().toPointF(), QPointF(0, 0));
        // Jumps the slide to its end value, so the position can be compared without waiting for
        // the duration.
        FinishAnimations(first);
        QCOMPARE(first->pos(), QPointF(0, 0));

        // Closing ends in deletion, so the raw pointer must not be used to ask whether the widget
        // is gone.
        QPointer<TravikNotificationWidget> firstGuard(first);
        first->Animations()->SetDuration(60000);  // the fade ends only when the test says so
        first->Close();
        QVERIFY(first->IsVisible());  // fading out
        QTest::qWait(20);
        QVERIFY(!second->IsVisible());  // waits for the fade to end
        // The end of the fade is what lets the second one show and the first be deleted; both
        // follow from the event loop.
        FinishAnimations(first);
        QTRY_VERIFY(second->IsVisible());
        QTRY_VERIFY(firstGuard.isNull());
        QCOMPARE(n->Notifications(), QList<TravikNotificationWidget*>{second});
        QCOMPARE(TextLabel(second)->text(), QString("second"));
    }

    void closingAllAtOnce()
    {
        QList<QPointer<TravikNotificationWidget>> all;
        for (const char* text : {"a", "b", "c"})
            all << n->ShowNotification(text);
        // Waits for the first, so that closing meets one shown and two waiting notifications.
        QTRY_VERIFY(all.first()->IsVisible());
        n->CloseNotifications();
        QVERIFY(n->Notifications().isEmpty());
        // Deletion comes later than closing, so at this point each one may be gone already or
        // still exist but be hidden.
        for (auto& w : all)
            QVERIFY(!w || !w->IsVisible());
        QTRY_VERIFY(all[0].isNull() && all[1].isNull() && all[2].isNull());
        // The queue works again afterwards.
        TravikNotificationWidget* next = n->ShowNotification("again");
        QTRY_VERIFY(next->IsVisible());
    }

    // A notification closed before its turn (its owner changed its mind
    // at once, or a user answered it through another path) never shows, and
    // the queue goes on with the next.
    void closedBeforeItsTurnNeverShows_data()
    {
        QTest::addColumn<bool>("behindAnother");
        QTest::newRow("first in the queue") << false;
        QTest::newRow("waiting behind a shown one") << true;
    }
    void closedBeforeItsTurnNeverShows()
    {
        QFETCH(bool, behindAnother);
        // Null in the row where the closed notification is itself the first in the queue.
        TravikNotificationWidget* shown = behindAnother ? n->ShowNotification("shown") : nullptr;
        if (shown)
            QTRY_VERIFY(shown->IsVisible());
        QPointer<TravikNotificationWidget> closed(n->ShowNotification("closed"));
        TravikNotificationWidget* next = n->ShowNotification("next");
        // Closed before the event loop has run again, so it has not had its turn in either row.
        closed->Close();
        if (shown)
        {
            // The slide is completed first, then a fade of 10 ms lets the shown one leave quickly
            // and the queue reach the closed one.
            FinishAnimations(shown);
            shown->Animations()->SetDuration(10);
            shown->Close();
        }
        QTRY_VERIFY(next->IsVisible());
        QVERIFY(closed.isNull() || !closed->IsVisible());
        QTRY_VERIFY(closed.isNull());
        QCOMPARE(n->Notifications(), QList<TravikNotificationWidget*>{next});
    }

    void notificationsPlainSplashesRich()
    {
        // Holds a picture address, tags, an entity and a link, so any reading as markup would
        // change what is displayed.
        const QString hostile = "<img src=\"http://127.0.0.1:1/x.png\"><b>world</b> &amp; <a href=\"x\">link</a>";
        TravikNotificationWidget* w = n->ShowNotification(hostile);
        QCOMPARE(TextLabel(w)->textFormat(), Qt::PlainText);
        QCOMPARE(TextLabel(w)->text(), hostile);
        QPushButton* b = w->AddButton(false, "<b>Yes</b>");
        QCOMPARE(b->text(), QString("<b>Yes</b>"));

        // A splash is rich text: the client's markup takes effect, and a text
        // from outside, made plain, reads exactly as it came (line breaks too).
        QMessageBox* box = n->ShowSplashDialog("<b>Tom's</b> " + TravikNotifications::PlainText(hostile + "\nnext"),
                                               QString(), QMessageBox::Ok, QMessageBox::NoButton, nullptr, false);
        QCOMPARE(box->textFormat(), Qt::RichText);
        QCOMPARE(TestMessageBoxes::ShownText(box), "Tom's " + hostile + "\nnext");
        // The client's own bold tag stays a tag, while the outside text's <img arrives as &lt;img
        // and is displayed as characters.
        QVERIFY(box->text().startsWith("<b>Tom's</b> &lt;img"));
        delete box;
        TestMessageBoxes::Answered question;
        // Arranged before the call below, which blocks until the dialog is answered.
        TestMessageBoxes::AnswerNextQuestion(QMessageBox::Cancel, &question);
        QCOMPARE(n->ExecSplashDialog("Remove \"" + QString("a & b").toHtmlEscaped() + "\"?<br><br><b>Continue Anyway?</b>",
                                     QString(), QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes),
                 QMessageBox::Cancel);
        QVERIFY(question.asked);
        QCOMPARE(question.format, Qt::RichText);
        // As displayed, the two <br> are two line breaks and the escaped ampersand is a single &
        // again.
        QCOMPARE(question.text, QString("Remove \"a & b\"?\n\nContinue Anyway?"));
    }

    void controlsAndThemes()
    {
        TravikNotificationWidget* w = n->ShowNotification("x", ":/images/icon-check.png");
        QVERIFY(w->HasVisibleIcon());
        QCOMPARE(w->IconSize(), QSize(16, 16));
        w->SetPixmap(":/images/logo-about-orvanite.png");  // 220 x 64: the shorter side becomes 32
        QCOMPARE(w->IconSize(), QSize(110, 32));
        // A name of blanks only counts as no picture and hides the icon.
        w->SetPixmap("  ");
        QVERIFY(!w->HasVisibleIcon());

        QRadioButton* r1 = w->AddRadioButton("one", true);
        QRadioButton* r2 = w->AddRadioButton("two");
        // The two radio buttons exclude each other, so checking the second must uncheck the first
        // although it was added checked.
        r2->setChecked(true);
        QVERIFY(!r1->isChecked());
        QCOMPARE(w->AddCheckBox("c", true)->isChecked(), true);

        // The sheet is kept to compare with after going to the error theme and back. The switch
        // has to replace both the icon addresses and the text colours and be fully reversible; a
        // leftover from the error theme would make the last comparison fail.
        const QString info = w->widget()->styleSheet();
        QVERIFY(info.contains("url(:/images/icon-checked.png)") && info.contains("color: rgb(80,80,80);"));
        w->SetErrorTheme();
        const QString error = w->widget()->styleSheet();
        QVERIFY(error.contains("url(:/images/icon-checked-white.png)") && error.contains("rgba(255, 104, 99, 255)"));
        QVERIFY(!error.contains("color: rgb(80,80,80);") && !error.contains("color: rgb(50,50,50);"));
        w->SetInfoTheme();
        QCOMPARE(w->widget()->styleSheet(), info);
    }

    void autoHideAfterShowing()
    {
        TravikNotificationWidget* w = n->ShowNotification("bye");
        // An automatically hidden notification is deleted as well, so only a guarded pointer can
        // tell that it is gone.
        QPointer<TravikNotificationWidget> guard(w);
        w->Animations()->SetDuration(10);
        w->SetAutoHide(50);
        QTRY_VERIFY(w->IsVisible());
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 3000);
    }

    void splashDialogDimsTheViewWhileItLives()
    {
        // Makes sure that no earlier dialog has left the view dimmed, which would make the checks
        // below meaningless.
        QVERIFY(!n->IsForegroundDimmed());
        QMessageBox* box = n->ShowSplashDialog("Hello", ":/images/icon-questionmark.png",
                                               QMessageBox::Yes | QMessageBox::No);
        QVERIFY(box->isVisible());
        QVERIFY(n->IsForegroundDimmed());
        QVERIFY(box->windowFlags() & Qt::SplashScreen);
        QCOMPARE(box->windowModality(), Qt::ApplicationModal);
        QVERIFY(!box->button(QMessageBox::Yes)->icon().isNull());
        QVERIFY(!box->button(QMessageBox::No)->icon().isNull());
        box->close();  // deletes itself
        QTRY_VERIFY(!n->IsForegroundDimmed());

        QWidget parent;
        parent.resize(400, 300);
        QMessageBox* child = n->ShowSplashDialog("Child", QString(), QMessageBox::Ok, QMessageBox::NoButton, &parent);
        // A dialog with a parent widget is a tool window of that parent and leaves the 3D view
        // undimmed.
        QVERIFY(!n->IsForegroundDimmed());
        QCOMPARE(child->windowType(), Qt::Tool);
        child->close();
    }

    void execSplashDialog_data()
    {
        QTest::addColumn<int>("press");
        QTest::addColumn<int>("expected");
        QTest::newRow("yes") << int(QMessageBox::Yes) << int(QMessageBox::Yes);
        QTest::newRow("no") << int(QMessageBox::No) << int(QMessageBox::No);
    }
    void execSplashDialog()
    {
        QFETCH(int, press);
        QFETCH(int, expected);
        bool dimmedWhileOpen = false;
        // ExecSplashDialog() blocks, so the button is pressed by a timer that fires inside the
        // dialog's event loop. The dimming is only recorded there, because it has ended by the
        // time the call returns.
        QTimer::singleShot(20, this, [&]() {
            QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            dimmedWhileOpen = n->IsForegroundDimmed();
            box->button(QMessageBox::StandardButton(press))->click();
        });
        const QMessageBox::StandardButton result =
            n->ExecSplashDialog("Really?", QString(), QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(int(result), expected);
        QVERIFY(dimmedWhileOpen);
        QVERIFY(!n->IsForegroundDimmed());
    }

    void geometryWithinDesktop_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QRect>("fitted");
        // The right edge would be at 1900 + 400 = 2300 on a desktop 1920 wide, so x becomes 1920 -
        // 400 - 10 = 1510, with 10 pixels of margin; y fits and is kept.
        QTest::newRow("over the right edge") << QRect(1900, 50, 400, 300) << QRect(1510, 50, 400, 300);
        QTest::newRow("off the top left") << QRect(-50, -20, 400, 300) << QRect(10, 10, 400, 300);
        // Larger than the desktop both ways: it takes the whole desktop, without the margin.
        QTest::newRow("too large") << QRect(0, 0, 3000, 2000) << QRect(0, 0, 1920, 1080);
        QTest::newRow("inside") << QRect(100, 100, 400, 300) << QRect(100, 100, 400, 300);
    }
    void geometryWithinDesktop()
    {
        QFETCH(QRect, rect);
        QFETCH(QRect, fitted);
        UiMainWindow::SetDesktopSize(QSize(1920, 1080));
        // Changes the rectangle in place.
        TravikNotifications::EnsureGeometryWithinDesktop(rect);
        // The size is static and would outlive the test, so it is replaced before the comparison,
        // which returns at once when it fails.
        UiMainWindow::SetDesktopSize(QSize());
        QCOMPARE(rect, fitted);
    }

    void topMostParentIsTheDialog()
    {
        QWidget window;
        QDialog* dialog = new QDialog(&window);
        QWidget* inner = new QWidget(dialog);
        // The dialog has a parent window of its own, yet the search upwards ends at the dialog.
        QCOMPARE(TravikNotifications::TopMostParent(inner), static_cast<QWidget*>(dialog));
        // A null widget is accepted and gives null.
        QCOMPARE(TravikNotifications::TopMostParent(nullptr), static_cast<QWidget*>(nullptr));
    }
};

QTEST_MAIN(TestShellNotifications)
#include "test_shell_notifications.moc"
