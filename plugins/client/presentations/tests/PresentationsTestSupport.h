// Shared pieces of the presentation mode tests: a private home folder, the
// host's scene at a fixed size; FinishAnimations comes from the shell's tests.
#pragma once

#include "Framework.h"
#include "ShellTestSupport.h"
#include "TravikSceneWidget.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

/// Points HOME (and so the documents folder) at a new empty folder while it
/// lives; with documents true the folder has "Documents".
class FreshHome
{
public:
    explicit FreshHome(bool documents = true) : home_(new QTemporaryDir()), oldHome_(qgetenv("HOME"))
    {
        qputenv("HOME", home_->path().toLocal8Bit());
        // The documents folder comes from HOME alone.
        qunsetenv("XDG_CONFIG_HOME");
        if (documents)
            QDir(home_->path()).mkdir("Documents");
    }
    ~FreshHome() { qputenv("HOME", oldHome_); }
    QString Path() const { return QDir(home_->path()).canonicalPath(); }

private:
    std::unique_ptr<QTemporaryDir> home_;
    QByteArray oldHome_;
};

inline void SetSceneSize(const QSize& size)
{
    Framework::instance->Ui()->GraphicsView()->SetFixedSceneSize(size);
}
