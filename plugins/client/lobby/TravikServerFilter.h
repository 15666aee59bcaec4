// The lobby's search box: a one-line rich-text edit that narrows the world
// cards to those matching the typed term, completes the term in place (a grey
// label right of the text cursor), offers up to four further suggestions in a
// drop-down list, and carries the button and menu of the world-sorting
// settings (file "travik-lobby", section "sorting").
#pragma once

#include <QList>
#include <QString>
#include <QTextEdit>
#include <QTimer>

#include <functional>

class Framework;
class QAction;
class QGraphicsProxyWidget;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class TravikSceneWidget;
class TravikServerWidget;

namespace Orvanite
{
    class RelevancyFilter;
}

/// What the search box needs of the lobby that holds it. The lobby
/// implements it; the box never includes the lobby.
class TravikServerFilterHost
{
public:
    virtual ~TravikServerFilterHost() {}

    /// The host framework (its configuration and UI graphics scene).
    virtual Framework* GetFramework() = 0;
    /// The world cards in the lobby's order.
    virtual QList<TravikServerWidget*> Servers() = 0;
    /// Orders and lays out the world cards again.
    virtual void OrderServers(bool resetPage, bool animateHide) = 0;
    /// The number of world cards neither hidden nor hiding.
    virtual int VisibleServers() = 0;
    virtual void SelectFirstServer() = 0;
    virtual void UnselectCurrentServer() = 0;
    /// Clears the lobby's focus and gives the keyboard focus to its content frame.
    virtual void CleanInputFocus() = 0;
    /// The lobby's content frame, in which the box sits.
    virtual QWidget* ContentFrame() = 0;
};

class TravikServerFilter : public QTextEdit
{
    Q_OBJECT
public:
    /// The configuration file and section of the sorting settings.
    static const QString cConfigFile;     ///< "travik-lobby"
    static const QString cConfigSection;  ///< "sorting"

    explicit TravikServerFilter(TravikServerFilterHost* lobby);
    ~TravikServerFilter() override;

    /// Runs f after msec milliseconds (a single-shot timer on the box by
    /// default). Tests replace it to see and drive the short delays.
    typedef std::function<void(int msec, std::function<void()> f)> DeferFunction;
    void SetDeferFunction(DeferFunction defer);

    // The sorting and visibility settings, read by the lobby's ordering.
    int sortCriteriaType;
    bool favorAdministratedWorlds;
    bool favorOEPWorlds;
    bool favorActiveWorlds;
    bool showPrivateWorlds;
    bool showMaintenanceWorlds;

    // Used by the lobby.
    void Show();
    void Hide();
    void HideAndClearSuggestions();
    void ShowSuggestionLabel(bool update);
    void ShowSuggestionList(bool update);
    void HideSuggestionLabel(bool clear);
    void HideSuggestionList(bool clear);
    /// The box's plain text; the placeholder counts as empty.
    QString GetTerm() const;
    bool IsTermValid() const;
    void ApplyCurrentTerm();
    /// The sorting menu is open.
    bool HasOpenMenus() const;
    /// The box or the suggestion list has the focus.
    bool HasFocus() const;
    void EmitCurrentSortConfigChanged();
    void FocusSearchBox();
    void FocusSuggestionBox();
    void Unfocus();
    void SetSortCriteriaInterfaceVisible(bool visible);
    void UnInitialize(Framework* framework);

    // The parts, for the lobby's layout and for tests.
    QPushButton* SortCriteriaButton() const { return sortCriteriaButton; }
    QMenu* SortMenu() const { return sortMenu; }
    QLabel* SuggestionLabel() const { return suggestionLabel; }
    QGraphicsProxyWidget* SuggestionLabelItem() const { return suggestionLabelItem; }
    TravikSceneWidget* SuggestionPanel() const { return suggestionList; }
    QListWidget* SuggestionListWidget() const { return suggestionListWidget; }
    const QTimer& OrderTimer() const { return orderTimer; }
    QString Placeholder() const { return placeholder; }

signals:
    /// After any change of the sorting settings.
    void SortConfigChanged();

public slots:
    void UpdateGeometry();
    void ReadConfig();
    void WriteConfig();
    QAction* CreateSortCriterialTitle(QString text);
    QAction* CreateSortCriterialAction(QString text, QString propertyName, QString tooltip, bool checked);
    void UpdateSuggestionWidgets(Orvanite::RelevancyFilter& filter);
    void ApplySuggestion(bool selectFirstServerOnEmpty = false);
    bool IsPlaceholder(QString term) const;
    void OnTextChanged();
    void OnOrderServers();
    void OnCheckFocus();
    void OnSuggestionListItemSelected(QListWidgetItem* item);
    void OnShowSortingConfigMenu();
    void OnSortConfigChanged(QAction* act);
    void OnRestoreSearchCriteriaButton();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    Framework* Fw() const;
    void Defer(int msec, std::function<void()> f);
    void UpdateGeometryLater(int msec);
    /// The lobby lets go of the focus, the list and its panel give it up, the box takes it.
    void ReturnFocusToBox();
    void SetTermAndOrder(const QString& text);

    TravikServerFilterHost* lobby;
    QString placeholder;
    QPushButton* sortCriteriaButton;
    QMenu* sortMenu;
    QLabel* suggestionLabel;
    QGraphicsProxyWidget* suggestionLabelItem;
    TravikSceneWidget* suggestionList;
    QListWidget* suggestionListWidget;
    QTimer orderTimer;
    QTimer focusCheckTimer;
    bool emptyTermOrdered;
    DeferFunction defer_;
};
