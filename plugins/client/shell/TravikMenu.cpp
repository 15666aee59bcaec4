/*
 * Adds the menus Session and Applications to the host's menu bar and puts its own entries into the
 * host's Help menu. Session is divided into groups, each headed by a disabled title action; the
 * properties "menuGroupTitle" and "menuGroup" mark the titles and tie actions to them. An event
 * filter on both menus notices removed actions, hides titles left without actions and disables an
 * empty Applications menu. Without a display or main window neither menu is made, and the methods
 * working on them do nothing or return empty results.
 */
#include "TravikMenu.h"

#include "Application.h"
#include "ConfigAPI.h"
#include "Framework.h"
#include "TravikLicensesDialog.h"
#include "TravikShellResources.h"
#include "UiAPI.h"
#include "UiMainWindow.h"

#include "ui_AboutDarizi.h"
#include "ui_AboutOrvanite.h"

#include <QAction>
#include <QDesktopServices>
#include <QDialog>
#include <QEvent>
#include <QFont>
#include <QMap>
#include <QMenu>
#include <QMenuBar>

namespace
{
    // Colours the disabled items of the Session menu, among them the group titles.
    const char* cSessionStyle = "QMenu::item:disabled { color: rgb(188, 99, 22); }";

    // Menu texts may carry a shortcut mark: "File" matches "File" and "&File", but not "F&ile".
    bool TextIs(const QString& text, const QString& name)
    {
        return text == name || text == "&" + name;
    }
}

TravikMenu::TravikMenu(Framework* fw) : QObject(nullptr), framework_(fw), sessionMenu_(nullptr), applicationMenu_(nullptr)
{
    // Comes ahead of the ":/images" icons used below, and runs even when no menu is built.
    TravikShellResources::Initialize();
    if (!framework_ || framework_->IsHeadless() || !framework_->Ui() || !framework_->Ui()->MainWindow())
        return;
    QMenuBar* bar = framework_->Ui()->MainWindow()->menuBar();
    if (!bar)
        return;

    const QList<QAction*> entries = bar->actions();
    for (QAction* entry : entries)
    {
        if (TextIs(entry->text(), "File"))
            entry->setVisible(false);
        else if (TextIs(entry->text(), "Help") && entry->menu())
        {
            QMenu* help = entry->menu();
            // Runs before the new entries are added, so it hides those the host had put there and
            // not the ones that follow.
            for (QAction* a : help->actions())
                a->setVisible(false);
            connect(help->addAction(QIcon(":/images/logo-orvanite.png"), "Orvanite website"), SIGNAL(triggered()),
                    this, SLOT(OpenOrvaniteWebSite()));
            connect(help->addAction(QIcon(":/images/logo-orvanite.png"), "Orvanite documentation"),
                    SIGNAL(triggered()), this, SLOT(OpenOrvaniteDocWebSite()));
            connect(help->addAction(QIcon(":/images/icon-copy-32x32.png"), tr("Show Licenses")), SIGNAL(triggered()),
                    this, SLOT(ShowLicensesDialog()));
            connect(help->addAction(QIcon(":/images/icon-copy-32x32.png"), tr("Show EULA")), SIGNAL(triggered()),
                    this, SLOT(ShowEulaDialog()));
            help->addSeparator();
            connect(help->addAction(QIcon(":/images/icon-questionmark.png"), tr("About Orvanite")),
                    SIGNAL(triggered()), this, SLOT(ShowAboutOrvaniteDialog()));
            connect(help->addAction(QIcon(":/images/icon-questionmark.png"), tr("About Darizi")), SIGNAL(triggered()),
                    this, SLOT(ShowAboutDariziDialog()));
        }
    }
    // Both menus go before the bar's second entry. With File and Help the order becomes File
    // (hidden), Session, Applications, Help; with fewer than two entries they are appended.
    QAction* anchor = entries.size() >= 2 ? entries.at(1) : nullptr;

    sessionMenu_ = new QMenu(tr("Session"));
    sessionMenu_->setStyleSheet(cSessionStyle);
    sessionMenu_->installEventFilter(this);
    if (anchor)
        bar->insertMenu(anchor, sessionMenu_);
    else
        bar->addMenu(sessionMenu_);
    // The title goes in first, so AddAction below finds the group and puts Exit under it. Both
    // calls must use the same translated text, since that text is the group's key.
    sessionMenu_->addAction(NewTitleAction(tr("Session")));

    QAction* exit = new QAction(QIcon(":/images/icon-exit.png"), tr("Exit"), this);
    connect(exit, SIGNAL(triggered()), framework_, SLOT(Exit()));
    AddAction(exit, tr("Session"));

    applicationMenu_ = new QMenu(tr("Applications"));
    applicationMenu_->installEventFilter(this);
    // Stays disabled until AddApplication brings the first entry.
    applicationMenu_->setEnabled(false);
    if (anchor)
        bar->insertMenu(anchor, applicationMenu_);
    else
        bar->addMenu(applicationMenu_);
}

// Exit is a child of this object and leaves the menu when QObject deletes its children, after this
// body has run. With the filters gone, that removal no longer reaches eventFilter.
TravikMenu::~TravikMenu()
{
    // The menus stay in the host's menu bar, which shows them to the end of
    // the run; they only lose their link back to this object.
    if (sessionMenu_)
        sessionMenu_->removeEventFilter(this);
    if (applicationMenu_)
        applicationMenu_->removeEventFilter(this);
}

// The property tells a title from an ordinary action with the same text. The title belongs to the
// menu and so outlives this object along with it.
QAction* TravikMenu::NewTitleAction(const QString& group)
{
    QAction* title = new QAction(group, sessionMenu_);
    QFont font("Arial");
    font.setPixelSize(13);
    font.setWeight(QFont::Bold);
    title->setFont(font);
    title->setEnabled(false);
    title->setProperty("menuGroupTitle", true);
    return title;
}

// Inserts directly under the group's title, so the newest action comes first: with Exit in
// "Session", adding A and then B gives title, B, A, Exit. An unknown group gets its title and
// action at the end of the menu. The action's ownership does not change.
void TravikMenu::AddAction(QAction* action, QString group)
{
    if (!sessionMenu_ || !action)
        return;
    if (group.isEmpty())
        group = "Miscellaneous";
    // HideEmptyGroups counts an action by this property; without it the title could be hidden
    // while the action is still listed.
    action->setProperty("menuGroup", group);

    QAction* title = TitleAction(group);
    QAction* next = nullptr;
    if (title)
    {
        if (!title->isVisible())
            title->setVisible(true);
        // For an emptied group this may be the next group's title, and inserting before that is
        // still the right place. It is null when the title is the last action; appending then does
        // the same.
        next = GetNextAction(title);
    }
    if (next)
    {
        sessionMenu_->insertAction(next, action);
        return;
    }
    if (!title)
        sessionMenu_->addAction(NewTitleAction(group));
    sessionMenu_->addAction(action);
}

void TravikMenu::AddApplication(QAction* action)
{
    if (!applicationMenu_ || !action)
        return;
    if (!applicationMenu_->isEnabled())
        applicationMenu_->setEnabled(true);
    applicationMenu_->addAction(action);
}

void TravikMenu::OnTaskbarActionAdded(QAction* action)
{
    AddApplication(action);
}

// Also null when the entry exists but opens no menu.
QMenu* TravikMenu::TopLevelMenu(QString name)
{
    if (!framework_ || !framework_->Ui() || !framework_->Ui()->MainWindow())
        return nullptr;
    for (QAction* a : framework_->Ui()->MainWindow()->menuBar()->actions())
        if (TextIs(a->text(), name))
            return a->menu();
    return nullptr;
}

// Searches Session, then Applications, for the exact text, any shortcut mark included. Group
// titles can match too.
QAction* TravikMenu::Action(QString text)
{
    for (QMenu* menu : {sessionMenu_, applicationMenu_})
        if (menu)
            for (QAction* a : menu->actions())
                if (a->text() == text)
                    return a;
    return nullptr;
}

QAction* TravikMenu::TitleAction(QString group)
{
    if (!sessionMenu_)
        return nullptr;
    for (QAction* a : sessionMenu_->actions())
        if (a->text() == group && a->property("menuGroupTitle").toBool())
            return a;
    return nullptr;
}

void TravikMenu::SetActionEnabled(QString menuName, QString itemName, bool enabled)
{
    QMenu* menu = TopLevelMenu(menuName);
    if (!menu)
        return;
    // The loop does not stop at a match, so several entries with the same text are switched
    // together.
    for (QAction* a : menu->actions())
        if (TextIs(a->text(), itemName))
            a->setEnabled(enabled);
}

bool TravikMenu::HasOpenMenus()
{
    if (!framework_ || !framework_->Ui() || !framework_->Ui()->MainWindow() || !framework_->Ui()->MainWindow()->menuBar())
        return false;
    for (QAction* a : framework_->Ui()->MainWindow()->menuBar()->actions())
        if (a->menu() && a->menu()->isVisible())
            return true;
    return false;
}

bool TravikMenu::IsSessionMenuVisible()
{
    return sessionMenu_ && sessionMenu_->isVisible();
}

bool TravikMenu::IsApplicationMenuVisible()
{
    return applicationMenu_ && applicationMenu_->isVisible();
}

// Titles and hidden actions count as well, so a menu showing no entries need not be empty here.
bool TravikMenu::IsSessionMenuEmpty()
{
    return !sessionMenu_ || sessionMenu_->actions().isEmpty();
}

bool TravikMenu::IsApplicationMenuEmpty()
{
    return !applicationMenu_ || applicationMenu_->actions().isEmpty();
}

// Titles are included: right after construction the count is 2, the Session title and Exit.
int TravikMenu::SessionMenuActionCount()
{
    return sessionMenu_ ? sessionMenu_->actions().size() : 0;
}

int TravikMenu::ApplicationMenuActionCount()
{
    return applicationMenu_ ? applicationMenu_->actions().size() : 0;
}

QString TravikMenu::Setting(const QString& key, const QString& defaultValue) const
{
    // Without the host's configuration the default applies, so the links work in either case.
    if (!framework_ || !framework_->Config())
        return defaultValue;
    return framework_->Config()->Read("halvorsoft", "clientplugin", key, defaultValue).toString();
}

QUrl TravikMenu::WebSiteUrl() const
{
    return QUrl(Setting("website url", "https://www.orvanite.com/"));
}

QString TravikMenu::WebSiteTooltip() const
{
    return Setting("website tooltip", tr("Visit the Orvanite web site"));
}

QUrl TravikMenu::DocumentationUrl() const
{
    return QUrl(Setting("documentation url", "https://doc.orvanite.com/"));
}

void TravikMenu::OpenOrvaniteWebSite()
{
    QDesktopServices::openUrl(WebSiteUrl());
}

void TravikMenu::OpenOrvaniteDocWebSite()
{
    QDesktopServices::openUrl(DocumentationUrl());
}

// Each setting is escaped once and used both as link target and as shown text, so characters such
// as & or < in it do not break the label's markup.
QString TravikMenu::LinkLine(const QString& firstKey, const QString& firstDefault, const QString& secondKey,
                             const QString& secondDefault) const
{
    auto link = [](const QString& url)
    {
        const QString e = url.toHtmlEscaped();
        return "<a href=\"" + e + "\">" + e + "</a>";
    };
    return link(Setting(firstKey, firstDefault)) + "<br>" + link(Setting(secondKey, secondDefault));
}

void TravikMenu::ShowAboutOrvaniteDialog()
{
    QDialog* dialog = new QDialog();
    // The form merely holds pointers to widgets that belong to the dialog, so it may end with this
    // method.
    Ui::AboutOrvanite form;
    form.setupUi(dialog);
    form.labelLink->setText(LinkLine("website url", "https://www.orvanite.com/", "source url",
                                     "https://github.com/orvanite/darizi"));
    form.labelLink->setOpenExternalLinks(true);
    if (framework_ && framework_->Ui() && framework_->Ui()->MainWindow())
        dialog->setWindowIcon(framework_->Ui()->MainWindow()->windowIcon());
    // exec returns once the dialog is closed; the deletion itself is left to the event loop.
    dialog->exec();
    dialog->deleteLater();
}

void TravikMenu::ShowAboutDariziDialog()
{
    QDialog* dialog = new QDialog();
    Ui::AboutDarizi form;
    form.setupUi(dialog);
    form.labelIcon->setPixmap(QPixmap(Application::InstallationDirectory() + "/data/ui/images/darizi_logo.png"));
    form.labelText->setOpenExternalLinks(true);
    form.labelLink->setText(LinkLine("host website url", "https://darizi.org/", "host source url",
                                     "https://github.com/darizi/darizi"));
    form.labelLink->setOpenExternalLinks(true);
    if (framework_ && framework_->Ui() && framework_->Ui()->MainWindow())
        dialog->setWindowIcon(framework_->Ui()->MainWindow()->windowIcon());
    dialog->exec();
    dialog->deleteLater();
}

void TravikMenu::ShowLicensesDialog()
{
    QDialog* dialog = new TravikLicensesDialog(framework_);
    // show returns at once and the dialog has no parent or stored pointer, so it has to delete
    // itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
}

void TravikMenu::ShowEulaDialog()
{
    QDialog* dialog = new TravikEulaDialog(framework_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
}

// Null when the action is not in the menu or is its last: of 5 actions, index 3 gives the one at
// 4, and index 4 gives null.
QAction* TravikMenu::GetNextAction(QAction* action) const
{
    if (!sessionMenu_ || !action)
        return nullptr;
    const QList<QAction*> actions = sessionMenu_->actions();
    const int i = actions.indexOf(action);
    if (i < 0 || i + 1 >= actions.size())
        return nullptr;
    return actions.at(i + 1);
}

// Gives the action after the group's title, which for an empty group is the following title or
// null.
QAction* TravikMenu::GetNextAction(const QString& group) const
{
    if (!sessionMenu_)
        return nullptr;
    for (QAction* a : sessionMenu_->actions())
        if (a->text() == group && a->property("menuGroupTitle").toBool())
            return GetNextAction(a);
    return nullptr;
}

// A title without actions is hidden, not removed, so the group keeps its place and AddAction can
// show it again.
void TravikMenu::HideEmptyGroups()
{
    if (!sessionMenu_)
        return;
    QMap<QString, QAction*> titles;
    const QList<QAction*> actions = sessionMenu_->actions();
    for (QAction* a : actions)
        if (a->property("menuGroupTitle").toBool())
            titles[a->text()] = a;
    for (auto it = titles.begin(); it != titles.end(); ++it)
    {
        if (!it.value()->isVisible())
            continue;
        bool used = false;
        // What counts is the property matching the title's text. The action's own visibility is
        // not looked at, so a group of hidden actions keeps its title.
        for (QAction* a : actions)
            if (!a->property("menuGroupTitle").toBool() && a->property("menuGroup").toString() == it.key())
            {
                used = true;
                break;
            }
        if (!used)
            it.value()->setVisible(false);
    }
}

// Works in both directions, bringing the enabled state in line with whether the menu holds
// actions.
void TravikMenu::HideEmptyApplications()
{
    if (!applicationMenu_)
        return;
    if (applicationMenu_->actions().isEmpty() && applicationMenu_->isEnabled())
        applicationMenu_->setEnabled(false);
    else if (!applicationMenu_->actions().isEmpty() && !applicationMenu_->isEnabled())
        applicationMenu_->setEnabled(true);
}

bool TravikMenu::eventFilter(QObject* object, QEvent* event)
{
    // Qt sends this event after the action has left the menu's list, so the two helpers see what
    // remains. Hiding a title sends a different event and does not lead back here.
    if (event->type() == QEvent::ActionRemoved)
    {
        if (object == sessionMenu_)
            HideEmptyGroups();
        else if (object == applicationMenu_)
            HideEmptyApplications();
    }
    // False passes the event on, so the menu still does its own handling of the removal.
    return false;
}
