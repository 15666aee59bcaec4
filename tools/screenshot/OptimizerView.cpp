#include "OptimizerView.h"

#include "OrvaniteStorage.h"
#include "TravikBuildEditor.h"
#include "TravikBuildWidget.h"
#include "TravikPlugin.h"
#include "TravikStorageAuthDialog.h"
#include "ui_TravikBuildWidget.h"
#include "ui_TravikStorageAuthWidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace
{
void Say(const QString& text)
{
    std::printf("optimizer: %s\n", qPrintable(text));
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
    auto* timer = new QTimer(panel);
    auto clock = std::make_shared<QElapsedTimer>();
    auto stage = std::make_shared<int>(0);
    clock->start();
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, panel, [=]() {
        auto finish = [&](const QString& problem) {
            timer->stop();
            timer->deleteLater();
            done(problem);
        };
        if (clock->elapsed() > 60000)
            return finish(QString("gave up at stage %1").arg(*stage));
        QWidget* page = panel->Form()->sceneOptimizerPage;
        QPushButton* dock = page->findChild<QPushButton*>("pushButtonLogDock");
        if (*stage == 0)
        {
            if (!dock || !dock->isVisible())
                return;
            Say("the page shows");
            *stage = 1;
        }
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
            if (!storage || !storage->IsReady())
                return;
            Say("signed in to the storage");
            *stage = 2;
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
