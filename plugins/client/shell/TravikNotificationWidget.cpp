/*
 * Builds one notification bar from its form and runs it from creation to close. The bar's look is
 * a style sheet made from the form's own sheet plus a gradient per theme, and icons come from a
 * path or from an asset download that ends in the same loading code. The close button, the closing
 * buttons and the auto-hide timer all lead to Close(), which fades the bar out before it is
 * closed. An auto-hide delay given before the bar is visible is kept and started by showEvent.
 */
#include "TravikNotificationWidget.h"

#include "AssetAPI.h"
#include "Framework.h"
#include "IAsset.h"
#include "IAssetTransfer.h"
#include "TravikShellResources.h"
#include "UiAPI.h"

#include "ui_TravikNotificationWidget.h"

#include <QCheckBox>
#include <QGraphicsScene>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace
{
    // %1 is the top and %2 the bottom colour. The selector names one object, so the gradient and
    // border are not inherited by the labels and buttons inside it.
    const char* cThemeRule =
        "QWidget#TravikNotificationWidget { border-bottom: 1px solid rgb(182,186,192); background-color: "
        "qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2); }";
}

TravikNotificationWidget::TravikNotificationWidget(Framework* fw) :
    TravikSceneWidget(fw, true), ui_(new Ui::TravikNotificationWidget), autoHideTimer_(nullptr), autoHideMsecs_(0)
{
    TravikShellResources::Initialize();
    setZValue(1500);
    ui_->setupUi(contentWidget_);
    // The gradient of the themes paints the content widget's background.
    contentWidget_->setAttribute(Qt::WA_StyledBackground, true);
    ui_->labelIcon->hide();
    connect(ui_->buttonClose, SIGNAL(clicked()), this, SLOT(Close()), Qt::QueuedConnection);
    // Taken before the first theme is applied: each theme is built from this copy, so switching
    // themes replaces the gradient instead of stacking another one on top.
    baseStyleSheet_ = contentWidget_->styleSheet();
    SetInfoTheme();
    hide();
}

TravikNotificationWidget::~TravikNotificationWidget()
{
    delete autoHideTimer_;
    delete ui_;
}

QString TravikNotificationWidget::Message() const
{
    return ui_->labelText->text();
}

bool TravikNotificationWidget::HasVisibleIcon() const
{
    // isHidden() tells whether the label itself was hidden, so the answer also holds while the bar
    // still waits in the queue; isVisible() would be false there.
    return !ui_->labelIcon->isHidden();
}

QSize TravikNotificationWidget::IconSize() const
{
    const QPixmap* p = ui_->labelIcon->pixmap();
    return p ? p->size() : QSize();
}

void TravikNotificationWidget::Close()
{
    QRectF rect;
    if (framework_ && framework_->Ui() && framework_->Ui()->GraphicsScene())
        rect = framework_->Ui()->GraphicsScene()->sceneRect();
    // A visible bar fades and closes once it is hidden; a bar that was not shown yet closes at
    // once.
    HideAndClose(TravikAnimations::AnimateFade, rect);
}

void TravikNotificationWidget::SetAutoHide(int msecs)
{
    // On a waiting bar SetAutoHide(5000) just stores 5000. When showEvent calls back with that
    // value, the stored delay is already positive, so this test fails and the timer starts.
    if (!isVisible() && autoHideMsecs_ <= 0)
    {
        autoHideMsecs_ = msecs;
        return;
    }
    if (!autoHideTimer_)
    {
        autoHideTimer_ = new QTimer();
        autoHideTimer_->setSingleShot(true);
        connect(autoHideTimer_, SIGNAL(timeout()), this, SLOT(Close()), Qt::QueuedConnection);
    }
    // A new call restarts the countdown, so the latest delay counts from now.
    if (autoHideTimer_->isActive())
        autoHideTimer_->stop();
    autoHideTimer_->start(msecs);
}

void TravikNotificationWidget::StopAutoHide()
{
    if (autoHideTimer_ && autoHideTimer_->isActive())
        autoHideTimer_->stop();
}

void TravikNotificationWidget::SetTheme(const QString& top, const QString& bottom, const QString& base)
{
    // The base sheet is appended after arg() has run, so percent signs in it are left alone.
    contentWidget_->setStyleSheet(QString(cThemeRule).arg(top, bottom) + base);
}

void TravikNotificationWidget::SetInfoTheme()
{
    SetTheme("rgba(230, 230, 230, 255)", "rgba(245, 246, 247, 255)", baseStyleSheet_);
}

void TravikNotificationWidget::SetWarningTheme()
{
    SetTheme("rgba(255, 241, 180, 255)", "rgba(250, 231, 148, 255)", baseStyleSheet_);
}

void TravikNotificationWidget::SetErrorTheme()
{
    // Works on a copy, so the other themes keep the dark text and icons. The replacements match
    // literal text apart from case: a colour written with other spacing in the form's sheet would
    // stay dark.
    QString base = baseStyleSheet_;
    base.replace("url(:/images/icon-checked.png)", "url(:/images/icon-checked-white.png)", Qt::CaseInsensitive);
    base.replace("url(:/images/icon-unchecked.png)", "url(:/images/icon-unchecked-white.png)", Qt::CaseInsensitive);
    base.replace("color: rgb(80,80,80);", "color: white;", Qt::CaseInsensitive);
    base.replace("color: rgb(50,50,50);", "color: white;", Qt::CaseInsensitive);
    SetTheme("rgba(255, 104, 99, 255)", "rgba(250, 77, 71, 255)", base);
}

void TravikNotificationWidget::SetMessage(const QString& message)
{
    ui_->labelText->setText(message);
}

// Blank input hides the icon, an "http" address starts a download that comes back through
// OnPixmapLoaded, and anything else is loaded as a path.
void TravikNotificationWidget::SetPixmap(const QString& pixmapResource)
{
    const QString res = pixmapResource.trimmed();
    if (res.isEmpty())
    {
        ui_->labelIcon->hide();
        return;
    }
    if (res.startsWith("http", Qt::CaseInsensitive))
    {
        AssetAPI* assets = framework_ ? framework_->Asset() : nullptr;
        AssetTransferPtr transfer = assets ? assets->RequestAsset(res, "Binary", false) : AssetTransferPtr();
        if (transfer)
            connect(transfer.get(), SIGNAL(Succeeded(AssetPtr)), this, SLOT(OnPixmapLoaded(AssetPtr)));
        return;
    }
    QPixmap pixmap(res);
    // Expanding makes the shorter side 32: 64x64 becomes 32x32, but 128x64 becomes 64x32.
    if (!pixmap.isNull() && (pixmap.width() > 32 || pixmap.height() > 32))
        pixmap = pixmap.scaled(32, 32, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    ui_->labelIcon->setPixmap(pixmap);
    ui_->labelIcon->setVisible(!pixmap.isNull());
}

void TravikNotificationWidget::OnPixmapLoaded(AssetPtr asset)
{
    if (!asset)
        return;
    const QString disk = asset->DiskSource();
    // Only a file on disk is loaded: a disk source that starts with "http"
    // must not start another download.
    if (!disk.trimmed().startsWith("http", Qt::CaseInsensitive))
        SetPixmap(disk);
    // Comes after SetPixmap, which has read the file by the time it returns.
    if (framework_ && framework_->Asset())
        framework_->Asset()->ForgetAsset(asset, false);
}

QPushButton* TravikNotificationWidget::AddButton(bool closeNotificationOnPress, const QString& text)
{
    QPushButton* button = new QPushButton(text, contentWidget_);
    ui_->buttonLayout->addWidget(button);
    // Queued, so slots the caller connects directly to clicked() run before the bar starts to
    // close.
    if (closeNotificationOnPress)
        connect(button, SIGNAL(clicked()), this, SLOT(Close()), Qt::QueuedConnection);
    return button;
}

QCheckBox* TravikNotificationWidget::AddCheckBox(const QString& text, bool checked)
{
    QCheckBox* box = new QCheckBox(text, contentWidget_);
    box->setChecked(checked);
    ui_->buttonLayout->addWidget(box);
    return box;
}

QRadioButton* TravikNotificationWidget::AddRadioButton(const QString& text, bool checked)
{
    QRadioButton* radio = new QRadioButton(text, contentWidget_);
    // Exclusive among siblings: the radio buttons of one bar share contentWidget_ as parent, so
    // checking one unchecks the others.
    radio->setAutoExclusive(true);
    radio->setChecked(checked);
    ui_->buttonLayout->addWidget(radio);
    return radio;
}

void TravikNotificationWidget::showEvent(QShowEvent* e)
{
    TravikSceneWidget::showEvent(e);
    if (autoHideMsecs_ > 0)
        SetAutoHide(autoHideMsecs_);
}
