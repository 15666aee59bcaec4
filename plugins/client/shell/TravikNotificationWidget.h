// One notification bar: a panel that slides down across the top of the 3D
// view with an icon, a message, the controls its requester adds and a close
// button. Created, shown, queued and deleted by TravikNotifications.
#pragma once

#include "AssetFwd.h"
#include "TravikSceneWidget.h"

#include <QString>

class QCheckBox;
class QPushButton;
class QRadioButton;
class QTimer;
namespace Ui { class TravikNotificationWidget; }

class TravikNotificationWidget : public TravikSceneWidget
{
    Q_OBJECT
public:
    explicit TravikNotificationWidget(Framework* framework);
    ~TravikNotificationWidget() override;

    /// The message label; messages are plain text, never markup.
    QString Message() const;
    /// The icon label's pixmap is shown (tests).
    bool HasVisibleIcon() const;
    QSize IconSize() const;

public slots:
    void Close() override;
    void SetAutoHide(int msecs = 5000);
    void StopAutoHide();
    void SetInfoTheme();
    void SetWarningTheme();
    void SetErrorTheme();
    void SetMessage(const QString& message);
    void SetPixmap(const QString& pixmapResource);
    QPushButton* AddButton(bool closeNotificationOnPress, const QString& text);
    QCheckBox* AddCheckBox(const QString& text, bool checked = false);
    QRadioButton* AddRadioButton(const QString& text, bool checked = false);
    void OnPixmapLoaded(AssetPtr asset);

protected:
    void showEvent(QShowEvent* e) override;

private:
    void SetTheme(const QString& top, const QString& bottom, const QString& base);

    Ui::TravikNotificationWidget* ui_;
    QString baseStyleSheet_;
    QTimer* autoHideTimer_;
    int autoHideMsecs_;
};
