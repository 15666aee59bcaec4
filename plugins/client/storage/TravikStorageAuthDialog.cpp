/*
 * Collects an access key pair, probes it by asking for the access rights of one object, and
 * reports the result through Authenticated. Keys typed in or handed in both end up in the line
 * edits, from which the TryAuthenticate without arguments reads them, locks the form and starts
 * the request. OnAclReply then leads to AuthenticationSucceeded, which closes the dialog, or to
 * AuthenticationFailed, which unlocks the form for another try. Success and Cancel share the
 * answered flag, so only one of them sends an answer.
 */
#include "TravikStorageAuthDialog.h"

#include "LoggingFunctions.h"
#include "TravikNotifications.h"
#include "qs3client.h"

#include <QEasingCurve>
#include <QMovie>
#include <QPropertyAnimation>

namespace
{
const QString cPrefix = "[TravikStorageAuthDialog]: ";
}

// The dialog has no parent and starts hidden; Show or a failed probe brings it up.
TravikStorageAuthDialog::TravikStorageAuthDialog(TravikNotifications* notifications_, const QString& txmlKey_,
                                                 const ConfigMaker& makeConfig_)
    : QDialog(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint),
      notifications(notifications_),
      txmlKey(txmlKey_),
      makeConfig(makeConfig_),
      loaderMovie(nullptr),
      probeClient(nullptr),
      foregroundDimmed(false),
      answered(false)
{
    ui.setupUi(this);
    loaderMovie = new QMovie(":/images/loader.gif", "GIF", this);
    // An unreadable animation leaves the label without a movie, but loaderMovie itself still
    // exists, so the later start and stop calls need no null check.
    if (loaderMovie->isValid())
    {
        loaderMovie->setCacheMode(QMovie::CacheAll);
        ui.labelAuthenticatingAnim->setMovie(loaderMovie);
    }
    ui.labelAuthenticatingAnim->hide();
    ui.labelAuthenticating->hide();
    ui.labelError->hide();

    // The lambda picks the overload without arguments, which takes the keys from the line edits.
    connect(ui.buttonAuthenticate, &QPushButton::clicked, this, [this]() { TryAuthenticate(); });
    connect(ui.buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Going through the rejected signal covers Escape and the closing of a visible window as well
    // as the Cancel button.
    connect(this, &QDialog::rejected, this, &TravikStorageAuthDialog::Cancel);

    setAttribute(Qt::WA_DeleteOnClose, true);
    setWindowModality(Qt::ApplicationModal);
    setModal(true);
    hide();
}

TravikStorageAuthDialog::~TravikStorageAuthDialog()
{
    // Covers a dialog destroyed while it still dims the view. The probe client has no Qt parent
    // and must be deleted by hand.
    Undim();
    delete probeClient;
    probeClient = nullptr;
}

void TravikStorageAuthDialog::Undim()
{
    // Clears the dimming only if this dialog caused it, so one that was there before Show stays.
    // Resetting the flag makes repeated calls harmless.
    if (foregroundDimmed && notifications)
        notifications->ClearForeground();
    foregroundDimmed = false;
}

void TravikStorageAuthDialog::Show()
{
    if (isVisible())
        return;
    show();
    setFocus(Qt::ActiveWindowFocusReason);
    activateWindow();
    QPropertyAnimation* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(300);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    if (notifications)
    {
        notifications->CenterToMainWindow(this);
        if (!notifications->IsForegroundDimmed())
        {
            notifications->DimForeground();
            foregroundDimmed = true;
        }
    }
}

void TravikStorageAuthDialog::TryAuthenticate(const QString& accessKey, const QString& secretKey)
{
    // The fields are filled first because the probe reads its keys from them, and so that a
    // refused pair is there to be edited.
    ui.accessKeyLineEdit->setText(accessKey);
    ui.secretKeyLineEdit->setText(secretKey);
    if (!accessKey.isEmpty() && !secretKey.isEmpty())
        TryAuthenticate();
    else
        Show();
}

void TravikStorageAuthDialog::SetInputEnabled(bool enabled)
{
    ui.accessKeyLineEdit->setEnabled(enabled);
    ui.secretKeyLineEdit->setEnabled(enabled);
    ui.buttonAuthenticate->setEnabled(enabled);
    ui.buttonCancel->setEnabled(enabled);
}

void TravikStorageAuthDialog::TryAuthenticate()
{
    // Blanks around a pasted key are dropped, so " abc " is probed as "abc"; a key of blanks alone
    // counts as empty.
    const QString accessKey = ui.accessKeyLineEdit->text().trimmed();
    if (accessKey.isEmpty())
    {
        ui.labelAuthenticating->show();
        ui.labelAuthenticating->setText("<span style='color: red;'>Access Key cannot be empty</span>");
        return;
    }
    const QString secretKey = ui.secretKeyLineEdit->text().trimmed();
    if (secretKey.isEmpty())
    {
        ui.labelAuthenticating->show();
        ui.labelAuthenticating->setText("<span style='color: red;'>Secret Key cannot be empty</span>");
        return;
    }
    SetInputEnabled(false);
    ui.labelAuthenticatingAnim->show();
    ui.labelAuthenticating->show();
    if (ui.labelError->isVisible())
        ui.labelError->setText(QString());
    if (layout())
        layout()->update();
    loaderMovie->start();
    ui.labelAuthenticating->setText("<span style='color: black;'>Authenticating...</span>");

    // One probe client exists at a time: that of the previous attempt goes before the new keys get
    // their own.
    delete probeClient;
    probeClient = new QS3Client(makeConfig(accessKey, secretKey));
    QS3GetAclResponse* response = probeClient->getAcl(txmlKey);
    // Without a response object no finished signal would come, so the failure is reported here and
    // the form unlocked.
    if (!response)
    {
        AuthenticationFailed("Could not determine scene file...");
        return;
    }
    connect(response, &QS3GetAclResponse::finished, this, &TravikStorageAuthDialog::OnAclReply);
}

void TravikStorageAuthDialog::OnAclReply(QS3GetAclResponse* response)
{
    if (!response)
    {
        AuthenticationFailed(QString());
        return;
    }
    if (response->success())
    {
        AuthenticationSucceeded();
        return;
    }
    // What the service said: its error code and message, nothing it echoed
    // of the request.
    const QS3Error error = response->error();
    // Joins what is there: code "AccessDenied" and message "Denied" give "AccessDenied: Denied", a
    // missing code gives the message alone, and with neither the text is empty and the error label
    // stays hidden.
    QString text = error.code();
    if (!error.message().isEmpty())
        text += (text.isEmpty() ? QString() : QString(": ")) + error.message();
    AuthenticationFailed(text);
}

void TravikStorageAuthDialog::AuthenticationFailed(const QString& error)
{
    loaderMovie->stop();
    SetInputEnabled(true);
    ui.labelAuthenticatingAnim->hide();
    ui.labelAuthenticating->show();
    ui.labelAuthenticating->setText("<span style='color: red;'>Authentication failed...</span>");
    ui.labelError->setText(error);
    ui.labelError->setVisible(!error.isEmpty());
    LogError(cPrefix + (error.isEmpty() ? QString("Authentication failed...") : error));
    // This is where a dialog that probed handed-in keys unseen first appears.
    if (!isVisible())
        Show();
    if (layout())
        layout()->update();
}

void TravikStorageAuthDialog::AuthenticationSucceeded()
{
    Undim();
    loaderMovie->stop();
    if (!answered)
    {
        answered = true;
        // Sends the fields trimmed, just as they were probed; they were locked while the probe
        // ran.
        emit Authenticated(ui.accessKeyLineEdit->text().trimmed(), ui.secretKeyLineEdit->text().trimmed());
    }
    accept();
    // Accepting a dialog that was never shown closes nothing: it goes anyway.
    if (!isVisible())
        deleteLater();
}

void TravikStorageAuthDialog::Cancel()
{
    // Runs after the dialog was rejected; two empty strings tell the receiver that no keys were
    // given.
    Undim();
    loaderMovie->stop();
    if (answered)
        return;
    answered = true;
    emit Authenticated(QString(), QString());
}
