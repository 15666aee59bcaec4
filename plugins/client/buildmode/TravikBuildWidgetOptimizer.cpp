// The build panel's scene optimizer page: the optimizer is made through the
// build editor's factory on the page's first refresh, its widget adopted by
// the page; the panel owns it. Hiding the panel during a run asks to stop
// first and hides once the run has stopped.
#include "TravikBuildWidget.h"

#include "ui_TravikBuildWidget.h"

#include "TravikBuildEditor.h"
#include "TravikScenePackagerPage.h"

#include <QHBoxLayout>

void TravikBuildWidget::RefreshScenePackagerPage()
{
    if (!scenePackager_)
    {
        const TravikScenePackagerPage::Factory factory =
            buildEditor_ ? buildEditor_->ScenePackagerFactory() : TravikScenePackagerPage::Factory();
        if (!factory)
            return;
        scenePackager_ = factory();
        if (!scenePackager_)
            return;
    }
    QWidget* page = ui_->sceneOptimizerPage;
    if (!page->layout())
    {
        QHBoxLayout* layout = new QHBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        if (QWidget* w = scenePackager_->Widget())
            layout->addWidget(w);
    }
    scenePackager_->Show();
}

void TravikBuildWidget::CloseScenePackagerPage()
{
    if (scenePackager_)
        scenePackager_->Hide();
}

bool TravikBuildWidget::KeepShownForScenePackager()
{
    if (!scenePackager_ || !scenePackager_->IsRunning())
        return false;
    if (!scenePackager_->RequestStop())
        return true;
    // The run goes on beneath the question: it may have stopped (or ended)
    // before the answer returned, and then the panel hides now.
    if (!scenePackager_ || !scenePackager_->IsRunning())
        return false;
    connect(scenePackager_.data(), &TravikScenePackagerPage::Stopped, this,
            &TravikBuildWidget::HideAfterScenePackagerStopped, Qt::UniqueConnection);
    return true;
}

void TravikBuildWidget::HideAfterScenePackagerStopped()
{
    // Once: a later run's end must not hide a panel shown again meanwhile.
    if (scenePackager_)
        disconnect(scenePackager_.data(), &TravikScenePackagerPage::Stopped, this,
                   &TravikBuildWidget::HideAfterScenePackagerStopped);
    Hide(TravikAnimations::NoAnimation, QRectF());
}
