// Stand-in of the storage panel until the panel's own work is merged: the
// interface the storage's sign-in and life cycle use.
#pragma once

#include "TravikSceneWidget.h"

#include <QString>

class OrvaniteStorage;
class OrvaniteStorageItemWidget;
class QListWidget;

class TravikStorageWidget : public TravikSceneWidget
{
    Q_OBJECT
public:
    TravikStorageWidget(Framework* framework, OrvaniteStorage* storage, const QString& hostUrl)
        : TravikSceneWidget(framework, true), storage_(storage), hostUrl_(hostUrl)
    {
    }
    QListWidget* ListView() const { return nullptr; }
    QString SearchTerm() const { return QString(); }

signals:
    void FileClicked(OrvaniteStorageItemWidget* item);
    void FolderClicked(OrvaniteStorageItemWidget* item);
    void RefreshRequest();
    void CloseRequest();
    void LogoutAndCloseRequest();

public slots:
    bool IsPinned() const { return pinned_; }
    void SetPinned(bool pinned) { pinned_ = pinned; }

private:
    OrvaniteStorage* storage_;
    QString hostUrl_;
    bool pinned_ = false;
};
