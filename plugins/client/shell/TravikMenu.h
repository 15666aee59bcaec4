// The client's part of the host's menu bar: the "Session" menu, in which
// services place their commands under named groups with bold title entries,
// the "Applications" menu mirroring the taskbar, the client's "Help" entries
// and the two about dialogs.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QAction;
class Framework;
class QMenu;

class TravikMenu : public QObject
{
    Q_OBJECT
public:
    explicit TravikMenu(Framework* framework);
    ~TravikMenu() override;

    /// Addresses behind the help entries and the about dialogs: file
    /// "halvorsoft", section "clientplugin", keys "website url",
    /// "documentation url", "source url", "host website url", "host source url".
    QUrl WebSiteUrl() const;
    /// The tooltip of the lobby's logo button, which opens WebSiteUrl: key
    /// "website tooltip" beside it.
    QString WebSiteTooltip() const;
    QUrl DocumentationUrl() const;

public slots:
    void AddAction(QAction* action, QString group);
    void AddApplication(QAction* action);
    QMenu* SessionMenu() { return sessionMenu_; }
    QMenu* ApplicationMenu() { return applicationMenu_; }
    QMenu* TopLevelMenu(QString name);
    QAction* Action(QString text);
    QAction* TitleAction(QString group);
    void SetActionEnabled(QString menuName, QString itemName, bool enabled);
    bool HasOpenMenus();
    bool IsSessionMenuVisible();
    bool IsApplicationMenuVisible();
    bool IsSessionMenuEmpty();
    bool IsApplicationMenuEmpty();
    int SessionMenuActionCount();
    int ApplicationMenuActionCount();
    void OpenOrvaniteWebSite();
    void OpenOrvaniteDocWebSite();
    void ShowAboutOrvaniteDialog();
    void ShowAboutDariziDialog();
    void ShowLicensesDialog();
    void ShowEulaDialog();

private slots:
    void OnTaskbarActionAdded(QAction* action);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    QAction* GetNextAction(QAction* action) const;
    QAction* GetNextAction(const QString& group) const;
    QAction* NewTitleAction(const QString& group);
    void HideEmptyGroups();
    void HideEmptyApplications();
    QString Setting(const QString& key, const QString& defaultValue) const;
    /// The rich text of an about dialog's link line, addresses escaped.
    QString LinkLine(const QString& firstKey, const QString& firstDefault, const QString& secondKey,
                     const QString& secondDefault) const;

    Framework* framework_;
    QMenu* sessionMenu_;
    QMenu* applicationMenu_;
};
