// The strip over the 3D view while a world is connected: the world's
// application actions as tool buttons, a loader with a short status message
// and a Disconnect button, laid out against the scene rectangle.
#pragma once

#include <QGraphicsProxyWidget>
#include <QIcon>
#include <QPointer>
#include <QSizePolicy>
#include <QString>
#include <QTimer>
#include <QUrl>

class Framework;
class QAction;
class QMovie;
class QToolBar;
namespace Ui { class TravikTaskbarWidget; }

class TravikTaskbar : public QGraphicsProxyWidget
{
    Q_OBJECT
public:
    TravikTaskbar(Framework* framework, QWidget* parent);
    ~TravikTaskbar() override;

    void CheckStyleSheets();
    void CheckLoaderVisibility();
    bool HasHideRequest() const { return hideRequest_; }
    /// The toolbar's actions, in order (tests and the menu).
    QList<QAction*> Actions() const;
    /// The message shown in the loader area.
    QString Message() const;
    bool IsLoaderAreaVisible() const;
    /// The current sheet of "frameRight".
    QString FrameStyleSheet() const;

signals:
    void VisibilityChanged(bool visible);
    void ActionAdded(QAction* action);
    void DisconnectRequest();

public slots:
    void Show();
    void Hide();
    void SetLoadBarEnabled(bool enabled);
    void StartLoadAnimation(const QString& message = QString());
    void StopLoadAnimation();
    void SetMessage(const QString& message, uint autoHideTimeMsec = 0);
    void ClearMessage();
    void ClearMessageAndStopLoadAnimation();
    void AddAction(QAction* action);
    QAction* AddAction(const QString& text, QObject* parent);
    QAction* AddAction(const QIcon& icon, const QString& text, QObject* parent);
    void SetSolidStyle(const QString& styleOverride = QString());
    void SetTransparentStyle();
    void SetMinimumWidth(int minimumWidth_);
    void AnchorToTop();
    void AnchorToBottom();
    void SetSizePolicy(QSizePolicy::Policy sizePolicy_);
    qreal Height();
    QRectF Rect();
    QRectF FreeRect();
    qreal ZValue();
    QSizePolicy::Policy SizePolicy();
    bool HasSolidStyle();
    bool HasTransparentStyle();
    bool HasActions();
    bool IsTopAnchored();
    bool IsBottomAnchored();
    bool IsLoadAnimationRunning();
    void Disconnect();
    void UpdateGeometry();
    void OnWindowResized(const QRectF& rect);
    void OnDelayedResize();
    void OnOpenUrl(const QUrl& url);

protected:
    void showEvent(QShowEvent* e) override;
    /// The content's layout requests (an entry shown or hidden, the loader
    /// area opening or closing) lay the taskbar out again.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Relayout(int msecs);
    /// Brings the content's layouts and the proxy's size hints up to date at
    /// once, bottom up, from what is visible now.
    void UpdateContentLayout();
    /// The geometry of the layout step in the scene rectangle S.
    QRectF LaidOutGeometry(const QRectF& S) const;
    QGraphicsScene* UiScene() const;

    Framework* framework_;
    Ui::TravikTaskbarWidget* ui_;
    QWidget* contentWidget_;
    QToolBar* toolbar_;
    QTimer resizeTimer_;
    QTimer messageTimer_;
    QString logPrefix_;
    QString solidStyleSheet_;
    QString transparentStyleSheet_;
    int anchor_;
    int style_;
    QSizePolicy::Policy sizePolicy_;
    QPointer<QWidget> parentWidget_;
    QMovie* loaderMovie_;
    int minimumWidth_;
    bool loadBarEnabled_;
    bool hideRequest_;
};
