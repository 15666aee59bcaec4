/*
 * Walks the optimizer page as a polled state machine: a QTimer on the build panel looks at the
 * widgets at each tick and moves a stage number on, so the event loop stays free between steps.
 * Continue signs in to the storage and can undock the log; Optimize expects the page in that
 * signed-in state and follows a run from "Run" through its summary to the end. A failed
 * precondition is reported through done at once, before a timer exists; later results come from a
 * tick, which stops the timer first. Stage, clock and counters sit behind shared pointers, as the
 * ticks outlive the function that made them.
 */
#include "OptimizerView.h"

#include "OrvaniteStorage.h"
#include "TravikBuildEditor.h"
#include "TravikBuildWidget.h"
#include "TravikPlugin.h"
#include "TravikStorageAuthDialog.h"
#include "ui_TravikBuildWidget.h"
#include "ui_TravikStorageAuthWidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <memory>

namespace
{
void Say(const QString& text)
{
    std::printf("optimizer: %s\n", qPrintable(text));
    // Flushed line by line, since stdout is buffered in blocks when it goes to a file or a pipe
    // and the progress would show up late.
    std::fflush(stdout);
}
}  // namespace

void OptimizerView::Continue(TravikPlugin* plugin, const StorageScreenshotView::Server& server, bool undock,
                             const std::function<void(const QString& problem)>& done)
{
    TravikBuildEditor* editor = plugin->BuildEditor();
    TravikBuildWidget* panel = editor ? editor->BuildWidget() : nullptr;
    if (!panel || panel->Mode() != TravikBuildWidget::ScenePackager)
        return done("the build panel does not show the scene optimizer's page");

    OrvaniteStorage* storage = plugin->Storage();
    // The panel is the timer's parent and the connection's context, so the polling cannot outlive
    // the widgets it looks at.
    auto* timer = new QTimer(panel);
    auto clock = std::make_shared<QElapsedTimer>();
    auto stage = std::make_shared<int>(0);
    clock->start();
    timer->setInterval(100);
    // Captures by value: server and done are references in the signature, but the lambda holds
    // copies, which it needs once Continue has returned.
    QObject::connect(timer, &QTimer::timeout, panel, [=]() {
        // Stops the timer before done, so that a done which runs an event loop of its own is not
        // called a second time. deleteLater is needed because the timer is still emitting the
        // signal that led here.
        auto finish = [&](const QString& problem) {
            timer->stop();
            timer->deleteLater();
            done(problem);
        };
        if (clock->elapsed() > 60000)
            return finish(QString("gave up at stage %1").arg(*stage));
        QWidget* page = panel->Form()->sceneOptimizerPage;
        // Null while the page has no such button, which stage 0 takes as "not shown yet".
        QPushButton* dock = page->findChild<QPushButton*>("pushButtonLogDock");
        if (*stage == 0)
        {
            if (!dock || !dock->isVisible())
                return;
            Say("the page shows");
            *stage = 1;
        }
        // Not an else: the tick that finds the page goes on to look for the key dialog at once.
        if (*stage == 1)
        {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<TravikStorageAuthDialog*>(w))
                    if (dialog->isVisible() && dialog->ui.buttonAuthenticate->isEnabled())
                    {
                        Say("the storage asks for its keys");
                        dialog->ui.accessKeyLineEdit->setText(server.accessKey);
                        dialog->ui.secretKeyLineEdit->setText(server.secretKey);
                        dialog->ui.buttonAuthenticate->click();
                    }
            // The storage being ready ends this stage, not the click, so a storage that is signed
            // in already passes without any dialog.
            if (!storage || !storage->IsReady())
                return;
            Say("signed in to the storage");
            *stage = 2;
            // The pause of stage 2 counts from here, and the limit of a minute starts anew.
            clock->restart();
            return;
        }
        if (*stage == 2)
        {
            // The panel has come in and laid out the page.
            if (clock->elapsed() < 1500)
                return;
            if (!undock)
                return finish(QString());
            Say("Undock Log pressed");
            dock->click();
            *stage = 3;
            clock->restart();
            return;
        }
        if (clock->elapsed() < 1000)
            return;
        QPlainTextEdit* log = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle().startsWith("Scene Optimizer Log"))
                log = w->findChild<QPlainTextEdit*>("log");
        finish(log ? QString() : QString("the log window did not open"));
    });
    timer->start();
}

// Stage 0 presses "Run", 1 answers its questions up to the confirmation box, 2 pictures the log
// and presses the button again, 3 waits for the end. The controls are looked up once, so the page
// has to live as long as the polling.
void OptimizerView::Optimize(TravikPlugin* plugin, const QString& logFile,
                             const std::function<void(const QString& name)>& shoot,
                             const std::function<void(const QString& problem)>& done)
{
    TravikBuildEditor* editor = plugin->BuildEditor();
    TravikBuildWidget* panel = editor ? editor->BuildWidget() : nullptr;
    QWidget* page = panel ? panel->Form()->sceneOptimizerPage : nullptr;
    QPushButton* run = page ? page->findChild<QPushButton*>("buttonStartProcessing") : nullptr;
    QPushButton* stop = page ? page->findChild<QPushButton*>("buttonStop") : nullptr;
    QPlainTextEdit* log = page ? page->findChild<QPlainTextEdit*>("log") : nullptr;
    if (!run || !stop || !log)
        return done("the optimizer page has no Run button, stop button or log");
    // One button carries the whole run and its text tells the state: "Run", then "Optimize Scene"
    // after the summary, then "Run" again. Any other start would put the stages out of step with
    // the page.
    if (run->text() != "Run" || !run->isEnabled())
        return done("the page's button reads \"" + run->text() + "\", not an enabled \"Run\"");

    // Writes the log as the page shows it, for reading beside the pictures.
    auto writeLog = [log, logFile]() {
        QFile file(logFile);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(log->toPlainText().toUtf8() + '\n');
    };
    auto* timer = new QTimer(panel);
    auto clock = std::make_shared<QElapsedTimer>();
    auto stage = std::make_shared<int>(0);
    auto lastButton = std::make_shared<QString>();
    // Never reset once the stop button has shown; it tells the "Run" before the start from the
    // "Run" after the end.
    auto seenRunning = std::make_shared<bool>(false);
    auto summaryPolls = std::make_shared<int>(0);
    clock->start();
    timer->setInterval(200);
    QObject::connect(timer, &QTimer::timeout, panel, [=]() {
        auto finish = [&](const QString& problem) {
            timer->stop();
            timer->deleteLater();
            writeLog();
            done(problem);
        };
        // A run of the demo world takes a minute or two; a stuck one ends here.
        if (clock->elapsed() > 600000)
            return finish(QString("gave up at stage %1, the button reading \"%2\"").arg(*stage).arg(run->text()));
        if (run->text() != *lastButton)
        {
            *lastButton = run->text();
            Say("the button reads \"" + *lastButton + "\"");
        }
        // The page's questions and notices, answered as the user does.
        for (QWidget* w : QApplication::topLevelWidgets())
        {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            const QString text = box->text();
            // Answered at whatever stage it comes, unlike the boxes further down.
            if (box->windowTitle() == "Cleaning working directory")
            {
                Say("asked \"" + box->windowTitle() + "\": " + QTextDocumentFragment::fromHtml(text).toPlainText() +
                    "; Yes pressed");
                box->button(QMessageBox::Yes)->click();
                continue;
            }
            if (text.contains("Optimize Scene") && *stage == 1)
            {
                // Pictured once it has faded in and a frame has drawn it:
                // the poll that first sees it shows it, the next one shoots.
                const bool drawn = box->windowHandle() && box->windowHandle()->isExposed() &&
                                   box->windowOpacity() >= 1.0;
                // The count starts with the first drawn poll, as || skips the increment before
                // that: this poll makes it 1 and asks for a repaint, the next makes it 2 and goes
                // on to the picture.
                if (!drawn || ++*summaryPolls < 2)
                {
                    box->update();
                    return;
                }
                Say("the confirmation shows: " + QTextDocumentFragment::fromHtml(text).toPlainText());
                shoot("summary");
                Say("its Ok pressed");
                if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                    ok->click();
                else
                    box->accept();
                *stage = 2;
                // Restarted here and at the second press, so the ten minutes apply to each part of
                // the run and not to their sum.
                clock->restart();
                return;
            }
            // Stage 2 is left out because the confirmation box may still be visible while it goes.
            if (*stage == 1 || *stage == 3)
            {
                // Anything else the run asks is answered with what keeps it
                // going, and said.
                Say("asked \"" + box->windowTitle() + "\": " + QTextDocumentFragment::fromHtml(text).toPlainText());
                QAbstractButton* yes = box->button(QMessageBox::Yes);
                QAbstractButton* ok = box->button(QMessageBox::Ok);
                if (yes || ok)
                {
                    Say(QString("%1 pressed").arg(yes ? "Yes" : "Ok"));
                    (yes ? yes : ok)->click();
                }
            }
        }
        if (*stage == 0)
        {
            // The click asks its questions in boxes of their own event loop:
            // it comes after this poll, which goes on there at stage 1.
            *stage = 1;
            Say("\"Run\" pressed");
            QTimer::singleShot(0, run, &QPushButton::click);
            return;
        }
        // Ended once it was seen running: the questions of "Run" come before
        // the run begins.
        if (!stop->isHidden())
            *seenRunning = true;
        // The text is needed besides the hidden stop button: after the summary it reads "Optimize
        // Scene", which is a pause and not the end.
        const bool ended = *seenRunning && stop->isHidden() && run->text() == "Run";
        if (*stage == 1)
        {
            if (ended)
            {
                const QStringList lines = log->toPlainText().split('\n', Qt::SkipEmptyParts);
                return finish("the run ended before its confirmation; the log's last line: " +
                              (lines.isEmpty() ? QString() : lines.last()));
            }
            return;
        }
        if (*stage == 2)
        {
            // The box has gone; the log is shown at its end.
            if (clock->elapsed() < 1000)
                return;
            if (run->text() != "Optimize Scene" || !run->isEnabled())
                return finish("after the summary the button reads \"" + run->text() + "\"");
            log->moveCursor(QTextCursor::End);
            log->ensureCursorVisible();
            shoot("log");
            writeLog();
            *stage = 3;
            Say("\"Optimize Scene\" pressed");
            // Queued as the first press was, so this tick can return while the click opens boxes;
            // later polls answer those at stage 3.
            QTimer::singleShot(0, run, &QPushButton::click);
            clock->restart();
            return;
        }
        if (!ended)
            return;
        log->moveCursor(QTextCursor::End);
        log->ensureCursorVisible();
        const QString text = log->toPlainText();
        // Whole seconds since the second press: 83900 ms print as 83.
        Say(QString("the run ended %1 s after \"Optimize Scene\"").arg(clock->elapsed() / 1000));
        // Reaching the end is not enough: one "[ERROR]" anywhere in the log as it now stands makes
        // the run a failure.
        finish(text.contains("[ERROR]") ? QString("the run's log holds errors") : QString());
    });
    timer->start();
}
