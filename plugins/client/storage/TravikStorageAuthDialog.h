// The storage's credential dialog: takes an access key pair and probes it by
// reading the access rights of the world's scene file. Keys handed in from
// the credential store are probed without showing the dialog; it appears
// only when they are missing or refused. Deletes itself when it closes.
#pragma once

#include "ui_TravikStorageAuthWidget.h"

#include "qs3types.h"

#include <QDialog>
#include <QString>

#include <functional>

class QMovie;
class QS3Client;
class QS3GetAclResponse;
class TravikNotifications;

class TravikStorageAuthDialog : public QDialog
{
    Q_OBJECT
public:
    /// The client configuration of a probe with the given keys.
    typedef std::function<QS3Config(const QString& accessKey, const QString& secretKey)> ConfigMaker;

    /// notifications may be null (no dimming, no centring).
    TravikStorageAuthDialog(TravikNotifications* notifications, const QString& txmlKey, const ConfigMaker& makeConfig);
    ~TravikStorageAuthDialog() override;

    Ui::TravikStorageAuthWidget ui;

signals:
    /// The keys that passed the probe; two empty strings when the user
    /// cancelled.
    void Authenticated(QString accessKey, QString secretKey);

public slots:
    void Show();
    /// Fills the fields; probes at once when both are given, else shows the
    /// dialog.
    void TryAuthenticate(const QString& accessKey, const QString& secretKey);

private slots:
    void TryAuthenticate();
    void Cancel();
    void OnAclReply(QS3GetAclResponse* response);

private:
    void AuthenticationFailed(const QString& error);
    void AuthenticationSucceeded();
    void SetInputEnabled(bool enabled);
    void Undim();

    TravikNotifications* notifications;
    QString txmlKey;
    ConfigMaker makeConfig;
    QMovie* loaderMovie;
    QS3Client* probeClient;
    bool foregroundDimmed;
    /// The answer went out (accepted or cancelled): a later one is not sent.
    bool answered;
};
