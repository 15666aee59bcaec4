// Shared pieces of the shell tests: a client framework (with a user
// interface, offscreen) in a private user data folder, a plug-in module that
// is registered but not initialized, a fixed scene size, and a way to run
// a panel's animations to their end without waiting.
#pragma once

#include "Framework.h"
#include "TestSupport.h"
#include "TravikPlugin.h"
#include "TravikSceneWidget.h"
#include "UiAPI.h"

#include <QGraphicsScene>
#include <QPropertyAnimation>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class ShellTestFramework
{
public:
    explicit ShellTestFramework(const QSize& sceneSize = QSize(1000, 600))
    {
        qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
        qputenv("DARIZI_AUDIO_BACKEND", "recording");
        static char arg0[] = "shell-test";
        static char* argv[] = {arg0, nullptr};
        fw.reset(new Framework(1, argv));
        plugin = new TravikPlugin();
        fw->RegisterModule(plugin);
        if (fw->Ui())
            fw->Ui()->GraphicsView()->SetFixedSceneSize(sceneSize);
    }
    QGraphicsScene* Scene() const { return fw->Ui() ? fw->Ui()->GraphicsScene() : nullptr; }

    QTemporaryDir userData;
    std::unique_ptr<Framework> fw;
    TravikPlugin* plugin = nullptr;
};

/// Jumps the panel's running animations to their end, as the animation
/// clock would after their duration.
inline void FinishAnimations(TravikSceneWidget* w)
{
    TravikAnimationEngine* e = w->Animations();
    if (e->group && e->group->state() == QAbstractAnimation::Running)
        e->group->setCurrentTime(e->group->totalDuration());
    if (e->opacityAnimation && e->opacityAnimation->state() == QAbstractAnimation::Running)
        e->opacityAnimation->setCurrentTime(e->opacityAnimation->duration());
}

