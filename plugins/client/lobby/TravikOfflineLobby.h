// The full-view screen shown when the web service cannot be reached: it
// counts down to an automatic new session check (one second longer after
// every attempt), offers "Retry now" and "Exit Travik", and the features
// that still work offline (the presentation tool, the settings) as large
// buttons. It lies above every panel, fades in and out, and stays away for
// good once a session check has succeeded.
#pragma once

#include "ui_OfflineLobbyButton.h"
#include "ui_OfflineLobbyWidget.h"

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

class Framework;
class OrvaniteBackend;
class QGraphicsProxyWidget;
class QMouseEvent;
class QTimer;
class TravikAnimationEngine;

/// One feature that works offline, as a large button.
class TravikOfflineLobbyButton : public QWidget
{
    Q_OBJECT
public:
    TravikOfflineLobbyButton(const QString& name, const QString& description, const QPixmap& icon,
                             QWidget* parent);

    const Ui_OfflineLobbyButton& Form() const { return ui; }

signals:
    /// A press of any mouse button anywhere on the button.
    void Clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    Ui_OfflineLobbyButton ui;
};

class TravikOfflineLobby : public QWidget
{
    Q_OBJECT
public:
    /// A null framework is Framework::instance. The backend is the web
    /// service client whose session checks the screen starts; without one
    /// the screen never shows.
    TravikOfflineLobby(Framework* framework, OrvaniteBackend* backend, QWidget* parent);
    ~TravikOfflineLobby() override;

    /// The tick of the countdown (1000 ms) and the length of the fades
    /// (500 ms); tests shorten them.
    void SetTickInterval(int msecs);
    void SetFadeDuration(int msecs);

    int RetryInterval() const { return retryInterval; }
    int SecondsLeft() const { return secondsLeft; }
    bool IsAuthenticated() const { return authenticated; }
    bool IsCounting() const;
    QGraphicsProxyWidget* Proxy() const { return proxy_; }
    const Ui_OfflineLobbyWidget& Form() const { return ui; }
    TravikOfflineLobbyButton* MarluneButton() const { return marluneButton_; }
    TravikOfflineLobbyButton* SettingsButton() const { return settingsButton_; }

signals:
    /// The feature buttons; the plug-in passes them on as the lobby's
    /// requests of the same names.
    void EditSettingsRequest();
    void OpenMarluneRequest();

public slots:
    void Show(bool animate = true);
    void Hide(bool animate = true);
    void AddButton(TravikOfflineLobbyButton* button);

private slots:
    void Countdown();
    void OnRetry();
    void OnResize(int newWidth, int newHeight);
    void OnAuthenticated();
    void OnAnimationFinished();

private:
    Ui_OfflineLobbyWidget ui;
    Framework* framework;
    QPointer<OrvaniteBackend> backend;
    QTimer* retryTimer;
    int retryInterval;
    int secondsLeft;
    bool authenticated;
    TravikAnimationEngine* animations;
    double showOpacity;

    QGraphicsProxyWidget* proxy_;
    TravikOfflineLobbyButton* marluneButton_;
    TravikOfflineLobbyButton* settingsButton_;
};
