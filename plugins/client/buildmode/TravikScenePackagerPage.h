// What the build panel's last page needs of the scene optimizer, which lives
// in a higher area: the optimizer implements this interface and the plug-in
// hands build mode a factory of it (TravikBuildEditor::SetScenePackagerFactory).
#pragma once

#include <QObject>

#include <functional>

class QWidget;

class TravikScenePackagerPage : public QObject
{
    Q_OBJECT
public:
    /// Makes a new optimizer for the page; the caller owns it.
    typedef std::function<TravikScenePackagerPage*()> Factory;

    explicit TravikScenePackagerPage(QObject* parent = nullptr) : QObject(parent) {}

public slots:
    /// Shows the page widget, signing in to the storage first when needed.
    virtual void Show() = 0;
    /// Hides the page widget; a running optimization goes on.
    virtual void Hide() = 0;
    virtual bool IsRunning() const = 0;
    /// Asks the user to stop a running optimization; true when the stop was
    /// accepted (Stopped() follows once it has been carried out).
    virtual bool RequestStop() = 0;
    /// The page widget, without parent until the page adopts it.
    virtual QWidget* Widget() const = 0;

signals:
    /// A run has ended: completed, failed or stopped.
    void Stopped();
};
