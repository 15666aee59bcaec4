// The handle of one storage sign-in: callers that need the storage (the
// picker, build mode, the optimizer, the panel itself) ask for a sign-in and
// continue on the one signal this handle emits.
#pragma once

#include <QObject>
#include <QString>

/// Emits exactly one of its signals and is deleted right after it; receivers
/// neither delete it nor keep it past their slot.
class OrvaniteStorageAuthenticationMonitor : public QObject
{
    Q_OBJECT
public:
    OrvaniteStorageAuthenticationMonitor() : QObject(nullptr) {}

signals:
    void Completed();
    void Canceled();
    void Failed(QString error);

public slots:
    void EmitCompleted() { emit Completed(); }
    void EmitCanceled() { emit Canceled(); }
    void EmitFailed(QString error) { emit Failed(error); }
};
