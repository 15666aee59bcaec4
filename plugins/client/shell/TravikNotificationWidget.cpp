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
    const char* cThemeRule =
        "QWidget#TravikNotificationWidget { border-bottom: 1px solid rgb(182,186,192); background-color: "
        "qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2); }";
}

TravikNotificationWidget::TravikNotificationWidget(Framework* fw) :
    TravikSceneWidget(fw, true), ui(new Ui::TravikNotificationWidget), autoHideTimer(nullptr), autoHideMsecs(0)
{
    TravikShellResources::Initialize();
    setZValue(1500);
    ui->setupUi(contentWidget);
    // The gradient of the themes paints the content widget's background.
    contentWidget->setAttribute(Qt::WA_StyledBackground, true);
    ui->labelIcon->hide();
    connect(ui->buttonClose, SIGNAL(clicked()), this, SLOT(Close()), Qt::QueuedConnection);
    baseStyleSheet = contentWidget->styleSheet();
    SetInfoTheme();
    hide();
}

TravikNotificationWidget::~TravikNotificationWidget()
{
    delete autoHideTimer;
    delete ui;
}

QString TravikNotificationWidget::Message() const
{
    return ui->labelText->text();
}

bool TravikNotificationWidget::HasVisibleIcon() const
{
    return !ui->labelIcon->isHidden();
}

QSize TravikNotificationWidget::IconSize() const
{
    const QPixmap* p = ui->labelIcon->pixmap();
    return p ? p->size() : QSize();
}

void TravikNotificationWidget::Close()
{
    QRectF rect;
    if (framework && framework->Ui() && framework->Ui()->GraphicsScene())
        rect = framework->Ui()->GraphicsScene()->sceneRect();
    HideAndClose(TravikAnimations::AnimateFade, rect);
}

void TravikNotificationWidget::SetAutoHide(int msecs)
{
    if (!isVisible() && autoHideMsecs <= 0)
    {
        autoHideMsecs = msecs;
        return;
    }
    if (!autoHideTimer)
    {
        autoHideTimer = new QTimer();
        autoHideTimer->setSingleShot(true);
        connect(autoHideTimer, SIGNAL(timeout()), this, SLOT(Close()), Qt::QueuedConnection);
    }
    if (autoHideTimer->isActive())
        autoHideTimer->stop();
    autoHideTimer->start(msecs);
}

void TravikNotificationWidget::StopAutoHide()
{
    if (autoHideTimer && autoHideTimer->isActive())
        autoHideTimer->stop();
}

void TravikNotificationWidget::SetTheme(const QString& top, const QString& bottom, const QString& base)
{
    contentWidget->setStyleSheet(QString(cThemeRule).arg(top, bottom) + base);
}

void TravikNotificationWidget::SetInfoTheme()
{
    SetTheme("rgba(230, 230, 230, 255)", "rgba(245, 246, 247, 255)", baseStyleSheet);
}

void TravikNotificationWidget::SetWarningTheme()
{
    SetTheme("rgba(255, 241, 180, 255)", "rgba(250, 231, 148, 255)", baseStyleSheet);
}

void TravikNotificationWidget::SetErrorTheme()
{
    QString base = baseStyleSheet;
    base.replace("url(:/images/icon-checked.png)", "url(:/images/icon-checked-white.png)", Qt::CaseInsensitive);
    base.replace("url(:/images/icon-unchecked.png)", "url(:/images/icon-unchecked-white.png)", Qt::CaseInsensitive);
    base.replace("color: rgb(80,80,80);", "color: white;", Qt::CaseInsensitive);
    base.replace("color: rgb(50,50,50);", "color: white;", Qt::CaseInsensitive);
    SetTheme("rgba(255, 104, 99, 255)", "rgba(250, 77, 71, 255)", base);
}

void TravikNotificationWidget::SetMessage(const QString& message)
{
    ui->labelText->setText(message);
}

void TravikNotificationWidget::SetPixmap(const QString& pixmapResource)
{
    const QString res = pixmapResource.trimmed();
    if (res.isEmpty())
    {
        ui->labelIcon->hide();
        return;
    }
    if (res.startsWith("http", Qt::CaseInsensitive))
    {
        AssetAPI* assets = framework ? framework->Asset() : nullptr;
        AssetTransferPtr transfer = assets ? assets->RequestAsset(res, "Binary", false) : AssetTransferPtr();
        if (transfer)
            connect(transfer.get(), SIGNAL(Succeeded(AssetPtr)), this, SLOT(OnPixmapLoaded(AssetPtr)));
        return;
    }
    QPixmap pixmap(res);
    if (!pixmap.isNull() && (pixmap.width() > 32 || pixmap.height() > 32))
        pixmap = pixmap.scaled(32, 32, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    ui->labelIcon->setPixmap(pixmap);
    ui->labelIcon->setVisible(!pixmap.isNull());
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
    if (framework && framework->Asset())
        framework->Asset()->ForgetAsset(asset, false);
}

QPushButton* TravikNotificationWidget::AddButton(bool closeNotificationOnPress, const QString& text)
{
    QPushButton* button = new QPushButton(text, contentWidget);
    ui->buttonLayout->addWidget(button);
    if (closeNotificationOnPress)
        connect(button, SIGNAL(clicked()), this, SLOT(Close()), Qt::QueuedConnection);
    return button;
}

QCheckBox* TravikNotificationWidget::AddCheckBox(const QString& text, bool checked)
{
    QCheckBox* box = new QCheckBox(text, contentWidget);
    box->setChecked(checked);
    ui->buttonLayout->addWidget(box);
    return box;
}

QRadioButton* TravikNotificationWidget::AddRadioButton(const QString& text, bool checked)
{
    QRadioButton* radio = new QRadioButton(text, contentWidget);
    radio->setAutoExclusive(true);
    radio->setChecked(checked);
    ui->buttonLayout->addWidget(radio);
    return radio;
}

void TravikNotificationWidget::showEvent(QShowEvent* e)
{
    TravikSceneWidget::showEvent(e);
    if (autoHideMsecs > 0)
        SetAutoHide(autoHideMsecs);
}
