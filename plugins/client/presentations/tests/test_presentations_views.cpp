// Presentation mode's two in-scene views: their forms, drags from the host's
// graphics view over the start view (synthetic events through the view's own
// signals), drops, and the document chooser.
#include "HalvorsoftSlideControlsWidget.h"
#include "HalvorsoftSlideManagerWidget.h"
#include "PresentationsTestSupport.h"
#include "TestSupport.h"
#include "TravikStorageFileDialog.h"
#include "UiMainWindow.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>

#include <memory>

// Checks the start view and the controls bar by reading their widgets and by sending made-up drag
// events. One start view is created in initTestCase, put into the framework's scene and shared by
// the slots that need it, while controls bars are local to their test. Drags are emitted as
// signals of the graphics view, and the outcome is read from the event's accepted flag, the
// button's text and the FileChosen signal. Because the slots run in order on the same start view,
// each has to hand it on visible and with its resting button text.
class TestMarluneViews : public QObject
{
    Q_OBJECT
    std::unique_ptr<HalvorsoftSlideManagerWidget> view;

    static UiGraphicsView* GraphicsView() { return Framework::instance->Ui()->GraphicsView(); }

    /// The view position over the child's centre (the start view takes the
    /// view's position as a scene position).
    QPoint Over(QWidget* child) const
    {
        // Two mappings: from the child to the content widget, which has to be its ancestor, then
        // from the view to the scene. For a child of 240 by 120 the local centre is (119, 59),
        // since QRect rounds down.
        QWidget* content = view->widget();
        const QPoint local = child->mapTo(content, child->rect().center());
        return view->mapToScene(QPointF(local)).toPoint();
    }

private slots:
    void initTestCase()
    {
        // Wider than the 960 by 800 view placed at the origin below and just as high, so the
        // positions from Over() lie inside the scene.
        SetSceneSize(QSize(1180, 800));
        view.reset(new HalvorsoftSlideManagerWidget(Framework::instance));
        // The scene takes ownership of the item while the unique_ptr holds it too, so the view has
        // to be deleted before the scene is.
        Framework::instance->Ui()->GraphicsScene()->addItem(view.get());
        view->setGeometry(QRectF(0, 0, 960, 800));
        view->show();
        // The form's widgets show with the next turn of the event loop (the
        // content widget was shown before they were made).
        QTRY_VERIFY(view->Form().NewPresentationButton->isVisible());
        // Applies pending layout work at once, so that the sizes read in forms() and the centres
        // computed by Over() are final.
        view->widget()->layout()->activate();
    }
    // Deleting an item takes it out of its scene, so this reset leaves nothing for the scene to
    // delete a second time.
    void cleanupTestCase() { view.reset(); }

    void forms()
    {
        Ui_TravikMarluneWidget& ui = view->Form();
        QCOMPARE(view->widget()->objectName(), QString("TravikMarluneWidget"));
        QVERIFY(view->widget()->acceptDrops() && view->acceptDrops());
        QCOMPARE(ui.NewPresentationButton->text(),
                 QString("Click or drag and drop a PowerPoint/PDF \nfile to create a new presentation"));
        // Pins ButtonText() to the literal above; the drag tests then use ButtonText() alone as
        // the resting text.
        QCOMPARE(view->ButtonText(), ui.NewPresentationButton->text());
        // The comparison includes the order. The suffixes are lower case with their dot, yet the
        // drag rows expect "Deck.PPTX" to be taken as well.
        QCOMPARE(view->AcceptedSuffixes(), (QStringList{".ppt", ".pptx", ".pdf"}));
        QCOMPARE(ui.NewPresentationButton->height(), 120);
        QCOMPARE(ui.label->size(), QSize(240, 120));
        // pixmap() gives a pointer here, null when the label has none, so the pointer is tested
        // before the picture.
        QVERIFY(ui.label->pixmap() && !ui.label->pixmap()->isNull());
        QCOMPARE(ui.labelCurrentPresentation->size(), QSize(240, 192));
        QCOMPARE(ui.labelCurrentScene->size(), QSize(240, 192));
        QCOMPARE(ui.labelStatusAnimation->size(), QSize(42, 42));
        QCOMPARE(ui.PresentationList->height(), 240);
        QCOMPARE(ui.SceneList->height(), 220);
        QCOMPARE(ui.labelTitlePres->text(), QString("Presentation"));
        QCOMPARE(ui.labelTitleEnv->text(), QString("Environment"));
        QCOMPARE(ui.buttonRename->text(), QString("Rename"));
        QCOMPARE(ui.buttonRemove->text(), QString("Remove"));
        QCOMPARE(ui.ExitButton->toolTip(), QString("Close Marlune"));
        QCOMPARE(ui.StartButton->toolTip(), QString("Start Presentation"));
        for (QPushButton* b : {ui.ExitButton, ui.StartButton, ui.buttonRename, ui.buttonRemove})
            QVERIFY2(!b->icon().isNull(), qPrintable(b->objectName()));
        // Together these two checks hold the width at exactly 120, while the height has only a
        // lower bound of 50.
        QCOMPARE(ui.ExitButton->minimumSize(), QSize(120, 50));
        QCOMPARE(ui.ExitButton->maximumWidth(), 120);
        // The help text links the configured contact address (the default here).
        QVERIFY(ui.helpText->text().startsWith("Want your own world as a presentation envinronment? Contact us at "));
        QVERIFY(ui.helpText->text().contains("<a href=\"mailto:presentations@orvanite.com\">"));
        // With this set the label opens a clicked link itself instead of emitting linkActivated.
        QVERIFY(ui.helpText->openExternalLinks());

        // This bar is not put into a scene, so the sizes below are those it has straight after
        // construction.
        HalvorsoftSlideControlsWidget bar(Framework::instance);
        Ui_TravikMarluneControlsWidget& c = bar.Form();
        QCOMPARE(bar.widget()->objectName(), QString("TravikMarluneControlsWidget"));
        QCOMPARE(bar.widget()->minimumHeight(), 43);
        QCOMPARE(c.labelSlide->text(), QString());
        QCOMPARE(c.labelDuration->text(), QString());
        QCOMPARE(c.startButton->text(), QString("Start"));
        QCOMPARE(c.startButton->size(), QSize(100, 30));
        QCOMPARE(c.exitButton->size(), QSize(24, 24));
        QCOMPARE(c.prevButton->size(), QSize(32, 32));
        QCOMPARE(c.nextButton->size(), QSize(32, 32));
        QVERIFY(!c.exitButton->icon().isNull());
        QCOMPARE(c.prevButton->toolTip(), QString("Previous Slide [Left Arrow]"));
        QCOMPARE(c.nextButton->toolTip(), QString("Next Slide [Right Arrow]"));
        QCOMPARE(c.labelSlide->toolTip(), QString("Current Slide"));
        QCOMPARE(c.labelDuration->toolTip(), QString("Presentation Duration"));
    }

    // The bar's labels written one pair after another (the way the slide
    // show writes them) look as a bar laid out afresh with the same texts:
    // the same places and the same pixels; a label that keeps its size is
    // all that is drawn again.
    void barLabelsLookAsLaidOutAfresh()
    {
        // Both bars get the same hidden start button and the same 1024 by 45 area, which leaves
        // the way the label texts were set as the only difference between them.
        auto make = [](HalvorsoftSlideControlsWidget& bar) {
            Ui_TravikMarluneControlsWidget& c = bar.Form();
            c.startButton->hide();
            bar.setGeometry(QRectF(0, 0, 1024, 45));
            bar.show();
        };
        // Handling a layout request can post further events, so the loop is turned several times
        // and the layout then forced before geometry or pixels are read.
        auto settle = [](HalvorsoftSlideControlsWidget& bar) {
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
            bar.widget()->layout()->activate();
        };
        HalvorsoftSlideControlsWidget bar(Framework::instance);
        make(bar);
        settle(bar);
        QLabel* slide = bar.Form().labelSlide;
        QLabel* duration = bar.Form().labelDuration;
        // The order matters, as the long-lived bar carries its state from step to step. The first
        // change touches the time alone, "9 of 10" to "10 of 10" lengthens the slide text, the
        // empty pair takes both texts away, and "123:00" brings a time of six characters instead
        // of five.
        const QList<QPair<QString, QString>> steps{{"1 of 10", "00:00"}, {"1 of 10", "00:01"},  {"2 of 10", "00:02"},
                                                   {"9 of 10", "00:59"}, {"10 of 10", "01:00"}, {"10 of 10", "01:01"},
                                                   {"Overview", "01:02"}, {"", ""},           {"3 of 10", "123:00"},
                                                   {"3 of 10", "123:01"}};
        for (const auto& step : steps)
        {
            bar.SetLabelText(slide, step.first);
            bar.SetLabelText(duration, step.second);
            settle(bar);
            QCOMPARE(slide->text(), step.first);
            QCOMPARE(duration->text(), step.second);
            // Built anew for each step and given its texts before it is shown, so no earlier text
            // can have influenced its layout.
            HalvorsoftSlideControlsWidget fresh(Framework::instance);
            fresh.Form().labelSlide->setText(step.first);
            fresh.Form().labelDuration->setText(step.second);
            make(fresh);
            settle(fresh);
            const QString at = step.first + " / " + step.second;
            // The buttons and the content widget are compared too, because a label of another
            // width can shift its neighbours.
            for (const char* name : {"labelSlide", "labelDuration", "content", "prevButton", "nextButton"})
            {
                QWidget* held = bar.widget()->findChild<QWidget*>(name);
                QWidget* laidOut = fresh.widget()->findChild<QWidget*>(name);
                // Writes a rectangle as position and size: x 10, y 7, width 40, height 30 becomes
                // "10,7 40x30".
                auto text = [](const QRect& r) { return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); };
                QVERIFY2(held->geometry() == laidOut->geometry(),
                         qPrintable(at + ": " + name + " " + text(held->geometry()) + ", afresh " + text(laidOut->geometry())));
            }
            // Comes after the geometry checks because those name the widget that moved, whereas
            // differing images only tell that something in this step differs.
            QVERIFY2(bar.widget()->grab().toImage() == fresh.widget()->grab().toImage(), qPrintable(at));
        }
    }

    // A drag entering, moving over a part of the start view and dropped.
    void drags_data()
    {
        // Each row runs through enter, move and drop in drags(). The last three columns are
        // independent expectations: a row may accept the enter and emit a file although the move
        // leaves the button alone. The files named here are not created, so only the URLs count.
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("over");
        QTest::addColumn<bool>("enterAccepted");
        QTest::addColumn<QString>("moveText");  // empty: the button keeps its text
        QTest::addColumn<QString>("chosen");     // empty: nothing emitted
        // The upper-case suffix checks that case is ignored when matching, and that the name is
        // shown and emitted with its case unchanged.
        const QUrl deck = QUrl::fromLocalFile("/tmp/Deck.PPTX");
        QTest::newRow("over the button") << deck << "button" << true << "Drop Deck.PPTX\nto create new presentation"
                                         << "/tmp/Deck.PPTX";
        QTest::newRow("over the list's entries") << QUrl::fromLocalFile("/tmp/talk.pdf") << "list" << true
                                                 << "Drop talk.pdf\nto create new presentation" << "/tmp/talk.pdf";
        // Here the move is expected to stay unaccepted and the button to keep its text, yet the
        // drop still emits the path.
        QTest::newRow("over the environment list") << deck << "scenes" << true << "" << "/tmp/Deck.PPTX";
        QTest::newRow("over the preview") << deck << "preview" << true << "" << "/tmp/Deck.PPTX";
        QTest::newRow("over another item") << deck << "other" << true << "" << "/tmp/Deck.PPTX";
        // Enter and drop are expected to refuse this suffix, while the move in between is accepted
        // and shows the file's name.
        QTest::newRow("not a document") << QUrl::fromLocalFile("/tmp/notes.txt") << "button" << false
                                        << "Drop notes.txt\nto create new presentation" << "";
        // The name and the path are expected decoded, with the blank and the accented letters as
        // typed and not percent-encoded.
        QTest::newRow("blanks and letters beyond ASCII")
            << QUrl::fromLocalFile(QString::fromUtf8("/tmp/Mé Talk/Ünd Deck.ppt")) << "button" << true
            << QString::fromUtf8("Drop Ünd Deck.ppt\nto create new presentation")
            << QString::fromUtf8("/tmp/Mé Talk/Ünd Deck.ppt");
        // A URL that is not a local file has no local path, so its whole text is emitted; the
        // button still shows just the last part, "deck.pdf".
        QTest::newRow("another scheme as its text") << QUrl("http://127.0.0.1/deck.pdf") << "button" << true
                                                     << "Drop deck.pdf\nto create new presentation"
                                                     << "http://127.0.0.1/deck.pdf";
    }
    void drags()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, over);
        QFETCH(bool, enterAccepted);
        QFETCH(QString, moveText);
        QFETCH(QString, chosen);
        Ui_TravikMarluneWidget& ui = view->Form();
        // The events keep a pointer to this object without owning it, so it is declared before
        // them and outlives them.
        QMimeData mime;
        mime.setUrls({url});
        // A new spy for each row, so its count starts at zero.
        QSignalSpy chosenSpy(view.get(), &HalvorsoftSlideManagerWidget::FileChosen);

        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Cleared beforehand, so a true flag after the signal can only come from a handler.
        enter.setAccepted(false);
        emit GraphicsView()->DragEnterEvent(&enter, view.get());
        QCOMPARE(enter.isAccepted(), enterAccepted);

        // Not part of the scene; it merely serves as an item that is not the start view.
        QGraphicsRectItem other(0, 0, 10, 10);
        // The lists stand for their viewports, the inner widgets that hold the entries. "other"
        // falls through to the button, so in that row the position is right over the button and
        // only the item passed along differs.
        QWidget* target = over == "button"    ? static_cast<QWidget*>(ui.NewPresentationButton)
                          : over == "list"    ? ui.PresentationList->viewport()
                          : over == "scenes"  ? ui.SceneList->viewport()
                          : over == "preview" ? static_cast<QWidget*>(ui.labelCurrentScene)
                                              : static_cast<QWidget*>(ui.NewPresentationButton);
        QGraphicsItem* item = over == "other" ? static_cast<QGraphicsItem*>(&other) : view.get();
        QDragMoveEvent move(Over(target), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // For another item the move starts out accepted and its final flag is not checked; for the
        // start view it starts refused, so acceptance has to come from the handler.
        move.setAccepted(over == "other");
        emit GraphicsView()->DragMoveEvent(&move, item);
        QCOMPARE(ui.NewPresentationButton->text(), moveText.isEmpty() ? view->ButtonText() : moveText);
        if (over != "other")
            QCOMPARE(move.isAccepted(), !moveText.isEmpty());

        QDropEvent drop(Over(target), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        drop.setAccepted(false);
        emit GraphicsView()->DropEvent(&drop, item);
        // The resting text is expected back after the drop whether or not the file was taken.
        QCOMPARE(ui.NewPresentationButton->text(), view->ButtonText());
        QCOMPARE(drop.isAccepted(), !chosen.isEmpty());
        // Exactly one signal is expected, so handling the same drop twice would fail here.
        QCOMPARE(chosenSpy.size(), chosen.isEmpty() ? 0 : 1);
        if (!chosen.isEmpty())
            QCOMPARE(chosenSpy[0][0].toString(), chosen);
    }

    void leavingPutsTheTextBack()
    {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile("/tmp/Deck.pptx")});
        QDragMoveEvent move(Over(view->Form().NewPresentationButton), Qt::CopyAction, &mime, Qt::LeftButton,
                            Qt::NoModifier);
        emit GraphicsView()->DragMoveEvent(&move, view.get());
        // Makes sure the move really changed the text; otherwise the comparison after the leave
        // event would pass without anything having been put back.
        QVERIFY(view->Form().NewPresentationButton->text().startsWith("Drop Deck.pptx"));
        QDragLeaveEvent leave;
        emit GraphicsView()->DragLeaveEvent(&leave);
        QCOMPARE(view->Form().NewPresentationButton->text(), view->ButtonText());
        // A drag without URLs is neither accepted nor shown.
        QMimeData text;
        text.setText("Deck.pptx");
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        enter.setAccepted(false);
        emit GraphicsView()->DragEnterEvent(&enter, view.get());
        QVERIFY(!enter.isAccepted());
    }

    void hiddenViewTakesNothing()
    {
        view->hide();
        QSignalSpy chosenSpy(view.get(), &HalvorsoftSlideManagerWidget::FileChosen);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile("/tmp/Deck.pptx")});
        // The position is still worked out while the view is hidden, and is the spot where the
        // visible view takes a .pptx.
        const QPoint at = Over(view->Form().NewPresentationButton);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        enter.setAccepted(false);
        emit GraphicsView()->DragEnterEvent(&enter, view.get());
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        move.setAccepted(false);
        emit GraphicsView()->DragMoveEvent(&move, view.get());
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        drop.setAccepted(false);
        emit GraphicsView()->DropEvent(&drop, view.get());
        QVERIFY(!enter.isAccepted() && !move.isAccepted() && !drop.isAccepted());
        QCOMPARE(view->Form().NewPresentationButton->text(), view->ButtonText());
        QCOMPARE(chosenSpy.size(), 0);
        // The start view is shared, so it is shown again for the slots that follow.
        view->show();
    }

    void chooserOpensInHome()
    {
        // Gives the dialog a home folder of its own to open in; it has to outlive the checks on
        // the directory below.
        FreshHome home;
        QSignalSpy chosenSpy(view.get(), &HalvorsoftSlideManagerWidget::FileChosen);
        view->Form().NewPresentationButton->click();  // not connected by the view itself
        // The dialog is looked for by type among the main window's children; finding none proves
        // that the click alone opened nothing.
        QVERIFY(!Framework::instance->Ui()->MainWindow()->findChild<TravikStorageFileDialog*>());
        view->OnNewPresentation();
        TravikStorageFileDialog* dialog = Framework::instance->Ui()->MainWindow()->findChild<TravikStorageFileDialog*>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        // canonicalPath() resolves symbolic links, so a dialog directory reached through a link
        // still compares equal to the real path.
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), home.Path());
        QCOMPARE(dialog->windowTitle(), QString("Select presentation file"));
        QCOMPARE(dialog->nameFilters(), QStringList{"Presentation files(*.ppt *.pptx *.pdf)"});
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
        QCOMPARE(dialog->viewMode(), QFileDialog::Detail);
        // Qt's dialog adds what it needs to list folders; nothing hidden or
        // linked is added.
        const QDir::Filters asked = QDir::Files | QDir::AllDirs | QDir::NoSymLinks | QDir::NoDotAndDotDot;
        // Masking with the requested flags lets Qt's additions pass while requiring each requested
        // flag; the next check then rules out the unwanted additions.
        QCOMPARE(dialog->filter() & asked, asked);
        QVERIFY(!(dialog->filter() & (QDir::Hidden | QDir::System)));
        QVERIFY(dialog->confirmOverwrite);
        // An empty answer emits nothing; a chosen file its path.
        view->OnFilesSelected({});
        // A list holding one empty string is a different case from the empty list above, and
        // neither may emit.
        view->OnFilesSelected({QString()});
        QCOMPARE(chosenSpy.size(), 0);
        const QString path = home.Path() + "/Deck.pdf";
        // Emitted by the dialog itself, so this also covers the connection from dialog to view,
        // which the direct calls above bypass.
        emit dialog->filesSelected({path});
        QCOMPARE(chosenSpy.size(), 1);
        QCOMPARE(chosenSpy[0][0].toString(), path);
        // The QPointer turns null once the dialog is destroyed. Deletion may come only with a
        // later turn of the event loop, so the check below polls, and the plain pointer must not
        // be used after Close().
        QPointer<TravikStorageFileDialog> gone(dialog);
        dialog->Close();
        QTRY_VERIFY(!gone);
    }
};

// The slots use Framework::instance from initTestCase on, so the class runs through
// RunWithFramework and not through QTEST_MAIN, which would set up only the application.
int main(int argc, char** argv)
{
    return RunWithFramework<TestMarluneViews>(argc, argv);
}

#include "test_presentations_views.moc"
