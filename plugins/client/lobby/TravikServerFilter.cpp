/*
 * Turns the text typed into the lobby's search box into a relevancy filter, runs that filter over
 * the server cards, and shows what it collected as an inline completion and a short list. Text
 * changes arrive in OnTextChanged, which refreshes the suggestions at once but leaves reordering
 * to orderTimer, so that fast typing ends in one OnOrderServers call. Sorting choices take a
 * separate path: the menu changes the members, which are written to the configuration and
 * announced with SortConfigChanged. The completion label and the list live in the graphics scene
 * rather than inside the box, so UpdateGeometry must run again whenever the box, its text or the
 * button changes. UnInitialize cuts the tie to the lobby, after which most methods return early on
 * their null checks.
 */
#include "TravikServerFilter.h"

#include "ConfigAPI.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "OrvaniteRelevancyFilter.h"
#include "OrvaniteTypes.h"
#include "TravikSceneWidget.h"
#include "TravikServerWidget.h"
#include "UiAPI.h"

#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTextCursor>

const QString TravikServerFilter::cConfigFile = QStringLiteral("travik-lobby");
const QString TravikServerFilter::cConfigSection = QStringLiteral("sorting");

namespace
{
    // Marks a menu entry as a sort criterion and holds its number. The constructor sets it,
    // OnShowSortingConfigMenu compares it with the current criterion, and OnSortConfigChanged uses
    // its presence to tell criteria from flags.
    const char* const cCriterionProperty = "scoreCriterialIndex";
    /// The setting keys that menu entries carry as properties, in the order
    /// in which an entry's key is looked for.
    const char* const cFlagKeys[] = {"favorAdministratedWorlds", "favorOEPWorlds", "favorActiveWorlds",
                                     "showPrivateWorlds", "showMaintenanceWorlds"};

    /// The suggestion panel: opaque, with the list as its content.
    class SuggestionListPanel : public TravikSceneWidget
    {
    public:
        // The content widget the base class made is deleted before the list takes its place,
        // because the pointer is overwritten and nothing else here would free it.
        SuggestionListPanel(Framework* framework, QListWidget* list) : TravikSceneWidget(framework, false)
        {
            showOpacity_ = 1.0;
            delete contentWidget_;
            contentWidget_ = list;
        }
    };
}

// The flags start as true and the criterion as Popularity, which are also the defaults ReadConfig
// declares, so a filter without a lobby or configuration behaves like one with untouched settings.
TravikServerFilter::TravikServerFilter(TravikServerFilterHost* lobby_) :
    QTextEdit(nullptr),
    sortCriteriaType(Orvanite::ServerScore::Popularity),
    favorAdministratedWorlds(true),
    favorOEPWorlds(true),
    favorActiveWorlds(true),
    showPrivateWorlds(true),
    showMaintenanceWorlds(true),
    lobby(lobby_),
    placeholder("<span style=\"color:grey;\">" + tr("Search") + "...</span>"),
    sortCriteriaButton(nullptr),
    sortMenu(nullptr),
    suggestionLabel(nullptr),
    suggestionLabelItem(nullptr),
    suggestionList(nullptr),
    suggestionListWidget(nullptr),
    emptyTermOrdered(false)
{
    orderTimer.setSingleShot(true);
    focusCheckTimer.setSingleShot(true);
    // Must come before the button and the menu are built, because the button's text and the check
    // marks of the flag entries are taken from the values read here.
    ReadConfig();

    setObjectName("filterLineEdit");
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setAttribute(Qt::WA_LayoutUsesWidgetRect);
    // Tab has to reach keyPressEvent, where it accepts the completion, rather than move the focus
    // to another widget.
    setTabChangesFocus(false);
    setAcceptRichText(true);
    setHtml(placeholder);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::ClickFocus);
    setFixedHeight(35);
    setMinimumWidth(150);
    setMaximumWidth(960);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Connected only after the placeholder was set above, so that putting it in does not start a
    // filter run during construction.
    connect(this, &QTextEdit::textChanged, this, &TravikServerFilter::OnTextChanged);
    connect(&orderTimer, &QTimer::timeout, this, &TravikServerFilter::OnOrderServers);
    connect(&focusCheckTimer, &QTimer::timeout, this, &TravikServerFilter::OnCheckFocus);

    sortCriteriaButton = new QPushButton(Orvanite::ServerScore::SortCriteriaToString(sortCriteriaType), this);
    sortCriteriaButton->setObjectName("sortCriteriaButton");
    sortCriteriaButton->setCursor(Qt::PointingHandCursor);
    sortCriteriaButton->setToolTip(tr("World Sorting Criteria"));
    connect(sortCriteriaButton, &QPushButton::clicked, this, &TravikServerFilter::OnShowSortingConfigMenu);
    // height() is already the fixed 35 pixels set above, so the button fills the box from top to
    // bottom.
    sortCriteriaButton->setMinimumHeight(height());
    sortCriteriaButton->setMaximumHeight(height());
    sortCriteriaButton->hide();

    // The menu has no parent widget, so nothing in Qt's object tree deletes it; the destructor or
    // UnInitialize does.
    sortMenu = new QMenu();
    sortMenu->setStyleSheet("QMenu::item:disabled { color: rgb(188, 99, 22); }");
    CreateSortCriterialTitle(tr("Sorting"));
    // Relies on the criteria being consecutive numbers from TrendingToday to
    // AlphabeticallyByAccount. The entries start unchecked because OnShowSortingConfigMenu sets
    // their marks each time the menu opens.
    for (uint i = Orvanite::ServerScore::TrendingToday; i <= Orvanite::ServerScore::AlphabeticallyByAccount; ++i)
    {
        QAction* act = sortMenu->addAction(Orvanite::ServerScore::SortCriteriaToString(int(i)));
        act->setCheckable(true);
        act->setChecked(false);
        act->setProperty(cCriterionProperty, i);
    }
    CreateSortCriterialTitle(tr("Ordering"));
    CreateSortCriterialAction(tr("My spaces first"), "favorAdministratedWorlds",
                              tr("Shows spaces that you administer first in the space listing"), favorAdministratedWorlds);
    CreateSortCriterialAction(tr("My Orvanite Education Program spaces first"), "favorOEPWorlds",
                              tr("Shows OEP spaces that you are a part of first in the space listing"), favorOEPWorlds);
    CreateSortCriterialAction(tr("Spaces with users first"), "favorActiveWorlds",
                              tr("Shows worlds that currently have users in them first in the world listing"),
                              favorActiveWorlds);
    CreateSortCriterialTitle(tr("Show"));
    CreateSortCriterialAction(tr("Private worlds"), "showPrivateWorlds",
                              tr("Shows private worlds I have access to in the world listing"), showPrivateWorlds);
    CreateSortCriterialAction(tr("Worlds under maintenance"), "showMaintenanceWorlds",
                              tr("Shows worlds that are currently under maintenance in the world listing"),
                              showMaintenanceWorlds);
    connect(sortMenu, &QMenu::triggered, this, &TravikServerFilter::OnSortConfigChanged);

    suggestionLabel = new QLabel();
    suggestionLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    suggestionLabel->setTextFormat(Qt::PlainText);
    suggestionLabel->setStyleSheet(
        "QLabel { background-color: transparent; color: rgb(186, 186, 186); font-family: \"Arial\"; font-size: 22px; }");
    suggestionLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    suggestionLabelItem = new QGraphicsProxyWidget();
    suggestionLabelItem->setWidget(suggestionLabel);

    suggestionListWidget = new QListWidget();
    suggestionList = new SuggestionListPanel(Fw(), suggestionListWidget);
    // While the list has the focus, key presses go to it and not to the box, so eventFilter has to
    // catch the keys that close the list, choose an entry or lead back to the box.
    suggestionListWidget->installEventFilter(this);
    suggestionList->setZValue(suggestionList->zValue() * 2);
    connect(suggestionListWidget, &QListWidget::itemClicked, this, &TravikServerFilter::OnSuggestionListItemSelected);
    suggestionListWidget->setStyleSheet(
        "QListView {             background-color: rgba(255, 255, 255, 220);             font-family: \"Arial\";"
        "             font-size: 22px;             padding: 0px;             margin: 0px;"
        "             show-decoration-selected: 1;             outline: none;             min-height: 5px;         }"
        "QListView::item {             color: rgb(150, 150, 150);             min-height: 25px;"
        "             max-height: 25px;             border: 0px;             padding: 0px;             margin: 0px;"
        "             padding-left: 5px;         }         QListView::item:selected, ::item:selected:hover {"
        "             background-color: rgba(200, 200, 200, 80);             color: rgb(88, 88, 88);         }"
        "         QListView::item:hover {             color: rgb(120, 120, 120);         }");

    Framework* fw = Fw();
    QGraphicsScene* scene = fw && fw->Ui() ? fw->Ui()->GraphicsScene() : nullptr;
    if (scene)
    {
        // The scene takes ownership of both items here. Without a scene they stay with the filter,
        // which is why the destructor asks each item for its scene before deleting it.
        scene->addItem(suggestionList);
        scene->addItem(suggestionLabelItem);
    }
    Hide();
}

TravikServerFilter::~TravikServerFilter()
{
    // Items in a scene go with the scene; items in none and the menu go here.
    if (suggestionLabelItem && !suggestionLabelItem->scene())
        delete suggestionLabelItem;
    if (suggestionList && !suggestionList->scene())
        delete suggestionList;
    delete sortMenu;
}

// Prefers the lobby's framework and falls back to the global instance, so a result can exist even
// with a null lobby. ReadConfig and WriteConfig therefore test the lobby themselves before calling
// it.
Framework* TravikServerFilter::Fw() const
{
    Framework* fw = lobby ? lobby->GetFramework() : nullptr;
    return fw ? fw : Framework::instance;
}

void TravikServerFilter::SetDeferFunction(DeferFunction defer)
{
    defer_ = defer;
}

// The timer is bound to this object, so Qt drops the call if the filter is destroyed first. A
// function set through SetDeferFunction gets no such binding: the callbacks passed here capture
// this, so it must not run them after the filter is gone.
void TravikServerFilter::Defer(int msec, std::function<void()> f)
{
    if (defer_)
        defer_(msec, f);
    else
        QTimer::singleShot(msec, this, f);
}

void TravikServerFilter::UpdateGeometryLater(int msec)
{
    Defer(msec, [this]() { UpdateGeometry(); });
}

// Settings

void TravikServerFilter::ReadConfig()
{
    // Without a lobby no configuration is touched and the members keep their constructor values.
    Framework* fw = lobby ? Fw() : nullptr;
    ConfigAPI* config = fw ? fw->Config() : nullptr;
    if (!config)
        return;
    auto declare = [&](const char* key, const QVariant& defaultValue) {
        return config->DeclareSetting(cConfigFile, cConfigSection, QString::fromLatin1(key), defaultValue);
    };
    const QVariant criterion = declare("sortCriteriaType", int(Orvanite::ServerScore::Popularity));
    sortCriteriaType = criterion.toInt();
    favorAdministratedWorlds = declare("favorAdministratedWorlds", true).toBool();
    favorOEPWorlds = declare("favorOEPWorlds", true).toBool();
    favorActiveWorlds = declare("favorActiveWorlds", true).toBool();
    showMaintenanceWorlds = declare("showMaintenanceWorlds", true).toBool();
    showPrivateWorlds = declare("showPrivateWorlds", true).toBool();

    // The ordering keeps such a value as it is; it is only reported.
    if (sortCriteriaType < Orvanite::ServerScore::TrendingToday ||
        sortCriteriaType > Orvanite::ServerScore::AlphabeticallyByAccount)
        LogWarning(QString("TravikServerFilter: The stored sort criterion is not one of 0 to 8: file \"%1\", key "
                           "\"%2/sortCriteriaType\", value \"%3\".")
                       .arg(config->FilePath(cConfigFile), cConfigSection,
                            config->Get(cConfigFile, cConfigSection, "sortCriteriaType").toString()));
}

// Writes the criterion and the five flags together, whichever of them changed. The keys must stay
// the same as those in ReadConfig, or a choice would be lost at the next start.
void TravikServerFilter::WriteConfig()
{
    Framework* fw = lobby ? Fw() : nullptr;
    ConfigAPI* config = fw ? fw->Config() : nullptr;
    if (!config)
        return;
    config->Write(cConfigFile, cConfigSection, "sortCriteriaType", sortCriteriaType);
    config->Write(cConfigFile, cConfigSection, "favorAdministratedWorlds", favorAdministratedWorlds);
    config->Write(cConfigFile, cConfigSection, "favorOEPWorlds", favorOEPWorlds);
    config->Write(cConfigFile, cConfigSection, "favorActiveWorlds", favorActiveWorlds);
    config->Write(cConfigFile, cConfigSection, "showMaintenanceWorlds", showMaintenanceWorlds);
    config->Write(cConfigFile, cConfigSection, "showPrivateWorlds", showPrivateWorlds);
}

QAction* TravikServerFilter::CreateSortCriterialTitle(QString text)
{
    if (!sortMenu)
        return nullptr;
    QAction* title = sortMenu->addAction(text);
    // A disabled entry serves as a heading: it cannot be triggered, and the menu's style sheet
    // gives disabled items their own colour.
    title->setEnabled(false);
    QFont font("Arial");
    font.setPixelSize(13);
    font.setBold(true);
    title->setFont(font);
    title->setProperty("menuGroupTitle", true);
    return title;
}

QAction* TravikServerFilter::CreateSortCriterialAction(QString text, QString propertyName, QString tooltip, bool checked)
{
    if (!sortMenu)
        return nullptr;
    QAction* act = sortMenu->addAction(text);
    act->setCheckable(true);
    act->setChecked(checked);
    act->setToolTip(tooltip);
    act->setStatusTip(tooltip);
    // The property is only a marker whose name is the setting key; the current value is the
    // entry's check mark. The name must be one of cFlagKeys, otherwise OnSortConfigChanged finds
    // no member for the entry and ignores the click.
    act->setProperty(propertyName.toLatin1().constData(), true);
    return act;
}

void TravikServerFilter::OnShowSortingConfigMenu()
{
    if (!sortMenu)
        return;
    // The criteria are not in an exclusive action group, so a click toggles just the clicked entry
    // and leaves the former one checked. Setting the marks again before each opening leaves only
    // the current criterion checked. Flag entries lack the property and keep their own marks.
    for (QAction* act : sortMenu->actions())
    {
        const QVariant index = act->property(cCriterionProperty);
        if (index.isValid())
            act->setChecked(index.toInt() == sortCriteriaType);
    }
    sortMenu->popup(QCursor::pos());
}

void TravikServerFilter::OnSortConfigChanged(QAction* act)
{
    if (!sortCriteriaButton || !act)
        return;
    const QVariant index = act->property(cCriterionProperty);
    // Presence is tested and not the value, because 0 is a valid criterion.
    if (index.isValid())
    {
        sortCriteriaType = index.toInt();
        sortCriteriaButton->setText(Orvanite::ServerScore::SortCriteriaToString(sortCriteriaType));
    }
    else
    {
        // Must list the members in the same order as cFlagKeys, since the index of the key found
        // picks the member. For example, an entry with "favorActiveWorlds" matches at index 2 and
        // so changes favorActiveWorlds.
        bool* members[] = {&favorAdministratedWorlds, &favorOEPWorlds, &favorActiveWorlds, &showPrivateWorlds,
                           &showMaintenanceWorlds};
        bool* member = nullptr;
        for (size_t i = 0; i < sizeof(cFlagKeys) / sizeof(cFlagKeys[0]) && !member; ++i)
            if (act->property(cFlagKeys[i]).isValid())
                member = members[i];
        if (!member)
            return;
        *member = act->isChecked();
    }
    WriteConfig();
    EmitCurrentSortConfigChanged();
    // The button's width depends on its text, which may just have changed, so the layout is
    // computed again once control is back in the event loop.
    UpdateGeometryLater(1);
}

void TravikServerFilter::EmitCurrentSortConfigChanged()
{
    if (sortCriteriaButton)
    {
        // Colours the button for 1.5 seconds to draw the eye to the new sorting;
        // OnRestoreSearchCriteriaButton then removes the style again.
        sortCriteriaButton->setStyleSheet("color: rgb(219, 137, 37);");
        Defer(1500, [this]() { OnRestoreSearchCriteriaButton(); });
    }
    emit SortConfigChanged();
}

void TravikServerFilter::OnRestoreSearchCriteriaButton()
{
    if (sortCriteriaButton)
        sortCriteriaButton->setStyleSheet(QString());
}

void TravikServerFilter::SetSortCriteriaInterfaceVisible(bool visible)
{
    if (!sortCriteriaButton)
        return;
    sortCriteriaButton->setVisible(visible);
    if (visible && sortCriteriaType != Orvanite::ServerScore::AllTimeVisitors)
    {
        sortCriteriaButton->setStyleSheet("color: rgb(219, 137, 37);");
        Defer(1500, [this]() { OnRestoreSearchCriteriaButton(); });
    }
    UpdateGeometryLater(1);
}

bool TravikServerFilter::HasOpenMenus() const
{
    return sortMenu && sortMenu->isVisible();
}

// The term and the suggestions

bool TravikServerFilter::IsPlaceholder(QString term) const
{
    // Must equal the plain text of the placeholder HTML built in the constructor, because the
    // placeholder is real text in the box. A user who types exactly this text is therefore treated
    // as having typed nothing.
    return term == tr("Search") + "...";
}

QString TravikServerFilter::GetTerm() const
{
    // The text is not trimmed, so a single blank already counts as a term for IsTermValid.
    const QString plain = toPlainText();
    return IsPlaceholder(plain) ? QString() : plain;
}

bool TravikServerFilter::IsTermValid() const
{
    return !GetTerm().isEmpty();
}

void TravikServerFilter::OnTextChanged()
{
    if (!lobby)
        return;
    const QString term = GetTerm();
    Orvanite::RelevancyFilter filter(term, Qt::CaseInsensitive);
    // One filter object goes through the cards and gathers their hits, which
    // UpdateSuggestionWidgets reads afterwards. Cards that the show settings exclude are skipped,
    // so their names do not turn up as suggestions.
    for (TravikServerWidget* card : lobby->Servers())
    {
        if (!card)
            continue;
        if (!card->server.isPublic && !showPrivateWorlds)
            continue;
        if (card->server.isUnderMaintenance && !showMaintenanceWorlds)
            continue;
        card->FilterAndSuggest(filter);
    }
    UpdateSuggestionWidgets(filter);
    // Each change restarts the timer, so the servers are reordered 250 ms after the last
    // keystroke. An emptied box has nothing more to wait for and is handled after 1 ms.
    orderTimer.start(term.isEmpty() ? 1 : 250);
}

// The first direct hit becomes the inline completion and the remaining values fill the list.
// Without direct hits the label is cleared and the list alone is used; without hits both are
// hidden and emptied.
void TravikServerFilter::UpdateSuggestionWidgets(Orvanite::RelevancyFilter& filter)
{
    const QString term = filter.Term();
    if (term.isEmpty() || IsPlaceholder(term) || !filter.HasHits())
    {
        HideAndClearSuggestions();
        return;
    }
    QStringList all = filter.AllValues();

    if (filter.HasDirectHits())
    {
        const QStringList direct = filter.DirectValues();
        const QString first = direct.first();
        // The value offered inline is taken out so that the list does not repeat it.
        all.removeAll(first);
        int position = first.indexOf(term, 0, Qt::CaseInsensitive);
        if (position < 0)
            position = 0;
        // Keeps what follows the term inside the suggestion. With the term "gar" and the
        // suggestion "Rose Garden", position is 5 and 11 - 5 - 3 leaves the last 3 characters,
        // "den".
        QString completion = first.right(qMax(0, first.size() - position - term.size()));
        bool cut = false;
        // The completion stays whole only if the other direct values all begin with the first one.
        // Otherwise the user may mean a different value, and only the current word is completed.
        for (int i = 1; i < direct.size() && !cut; ++i)
            cut = !direct[i].startsWith(first, Qt::CaseInsensitive);
        if (cut)
        {
            // The search starts at index 1 so that a leading blank does not end the completion.
            // For "ro" and "Rose Garden", "se Garden" is cut to "se"; for "Rose", " Garden" has no
            // later blank and stays whole.
            const int blank = completion.indexOf(' ', 1);
            if (blank >= 0)
                completion = completion.left(blank);
        }
        if (suggestionLabel)
            suggestionLabel->setText(completion);
        // UpdateGeometry places the label at the text cursor, so the cursor has to stand behind
        // the last character for the completion to continue the term.
        moveCursor(QTextCursor::End);
        if (suggestionLabelItem)
            suggestionLabelItem->setVisible(true);
    }
    else
        HideSuggestionLabel(true);

    if (suggestionListWidget && suggestionList)
    {
        if (!all.isEmpty())
        {
            suggestionListWidget->clear();
            // At most four entries are shown, which also limits the panel's height, as
            // UpdateGeometry derives it from the number of rows.
            for (int i = 0; i < all.size() && i < 4; ++i)
                suggestionListWidget->addItem(filter.GuaranteeStartsWithCase(all[i]));
            if (suggestionList->IsHiddenOrHiding())
                suggestionList->Show();
        }
        else
        {
            suggestionList->Hide(TravikAnimations::NoAnimation);
            suggestionListWidget->clear();
        }
    }
    // Comes last because the geometry depends on which widgets are visible, on the cursor and on
    // the number of list rows, all of which were settled above.
    UpdateGeometry();
}

void TravikServerFilter::OnOrderServers()
{
    if (!lobby)
        return;
    const bool hasTerm = !GetTerm().isEmpty();
    // An empty term is ordered once and then skipped until a term has been ordered or the flag is
    // reset. Putting in or removing the placeholder on a focus change also counts as a text change
    // and would otherwise reorder the servers each time.
    if (hasTerm || !emptyTermOrdered)
    {
        lobby->OrderServers(hasTerm, hasTerm);
        emptyTermOrdered = !hasTerm;
    }
    if (lobby->VisibleServers() == 1)
    {
        if (suggestionList && suggestionList->isVisible())
            suggestionList->Hide(TravikAnimations::NoAnimation);
        // A sole remaining server is selected without a key press, but only while the user is in
        // the search and no completion is on offer that he might still want to accept.
        if (HasFocus() && suggestionLabelItem && !suggestionLabelItem->isVisible())
            lobby->SelectFirstServer();
    }
}

void TravikServerFilter::SetTermAndOrder(const QString& text)
{
    // Does no ordering itself: the text change runs OnTextChanged, which refreshes the suggestions
    // and starts orderTimer. Callers that want the order at once stop the timer and call
    // OnOrderServers.
    setPlainText(text);
    moveCursor(QTextCursor::End);
}

void TravikServerFilter::ApplySuggestion(bool selectFirstServerOnEmpty)
{
    if (!suggestionLabel)
        return;
    if (suggestionLabelItem && suggestionLabelItem->isVisible())
    {
        // Copied before HideAndClearSuggestions, which empties the label.
        const QString completion = suggestionLabel->text();
        if (completion.isEmpty())
            return;
        const QString text = toPlainText() + completion;
        HideAndClearSuggestions();
        SetTermAndOrder(text);
        UpdateGeometry();
        // The new text has just started the 250 ms delay; an accepted completion is ordered
        // immediately, and stopping the timer avoids a second run.
        orderTimer.stop();
        OnOrderServers();
        return;
    }
    // Reached only when no completion is visible: the key then means "take the best match",
    // provided that there is a term.
    if (selectFirstServerOnEmpty && lobby && IsTermValid())
        lobby->SelectFirstServer();
}

void TravikServerFilter::OnSuggestionListItemSelected(QListWidgetItem* item)
{
    // The text must be copied first, because HideAndClearSuggestions clears the list and thereby
    // deletes the item. Callers must not use the item after this call either.
    const QString text = item ? item->text() : QString();
    if (text.isEmpty())
        return;
    HideAndClearSuggestions();
    SetTermAndOrder(text);
    // Comes before the ordering for two reasons: OnOrderServers selects a sole server only while
    // HasFocus() is true, and focusInEvent unselects the current server, which would undo a
    // selection made earlier.
    setFocus();
    UpdateGeometry();
    orderTimer.stop();
    OnOrderServers();
}

// Runs the filter over the cards again for the unchanged term. Resetting emptyTermOrdered lets
// even an empty term be ordered anew; the ordering itself still follows through orderTimer.
void TravikServerFilter::ApplyCurrentTerm()
{
    emptyTermOrdered = false;
    HideAndClearSuggestions();
    OnTextChanged();
    // OnTextChanged may just have brought up suggestions nobody asked for by typing, so they are
    // hidden again. Their contents stay, which lets focusInEvent show the completion later.
    if (suggestionLabelItem)
        suggestionLabelItem->hide();
    if (suggestionList)
        suggestionList->Hide(TravikAnimations::NoAnimation);
}

// Showing and hiding

// "Shown" and "hidden" are the box's own state: while the lobby itself is
// hidden (when it shows or hides) its children count as not visible, and a
// box hidden then would reappear with the lobby.
void TravikServerFilter::Show()
{
    if (!isHidden())
        return;
    // The first empty term after the box appears must be ordered again, whatever was ordered
    // before.
    emptyTermOrdered = false;
    show();
    HideAndClearSuggestions();
    UpdateGeometryLater(100);
}

void TravikServerFilter::Hide()
{
    if (!isHidden())
        hide();
    emptyTermOrdered = false;
    clearFocus();
    if (suggestionList)
        suggestionList->clearFocus();
    HideSuggestionLabel(true);
    if (suggestionList && !suggestionList->IsHiddenOrHiding())
        suggestionList->Hide(TravikAnimations::NoAnimation);
    if (suggestionListWidget)
        suggestionListWidget->clear();
}

void TravikServerFilter::HideAndClearSuggestions()
{
    if (!suggestionLabel || !suggestionLabelItem || !suggestionList)
        return;
    HideSuggestionList(true);
    HideSuggestionLabel(true);
}

void TravikServerFilter::ShowSuggestionLabel(bool update)
{
    if (!suggestionLabelItem)
        return;
    suggestionLabelItem->setVisible(true);
    if (update)
        UpdateGeometryLater(1);
}

void TravikServerFilter::ShowSuggestionList(bool update)
{
    if (!suggestionList)
        return;
    if (suggestionList->IsHiddenOrHiding())
        suggestionList->Show();
    if (update)
        UpdateGeometryLater(1);
}

// With clear false the text survives the hiding, and focusInEvent takes a text that is not empty
// as the sign to show the completion again.
void TravikServerFilter::HideSuggestionLabel(bool clear)
{
    if (suggestionLabelItem)
        suggestionLabelItem->setVisible(false);
    if (clear && suggestionLabel && !suggestionLabel->text().isEmpty())
        suggestionLabel->clear();
}

void TravikServerFilter::HideSuggestionList(bool clear)
{
    if (!suggestionList)
        return;
    if (!suggestionList->IsHiddenOrHiding())
        suggestionList->Hide(TravikAnimations::NoAnimation);
    if (clear && suggestionListWidget)
        suggestionListWidget->clear();
}

void TravikServerFilter::UpdateGeometry()
{
    QWidget* contentFrame = lobby ? lobby->ContentFrame() : nullptr;
    if (!lobby || !suggestionLabelItem || !suggestionLabel || !contentFrame)
        return;
    // The label and the list are scene items and not children of the box, so the box's position
    // within the content frame is added to the frame's own. The button is a child of the box and
    // is moved in the box's coordinates.
    const QPointF P = QPointF(pos()) + QPointF(contentFrame->pos());
    const qreal W = width();
    const qreal H = height();

    qreal b = 0;
    if (sortCriteriaButton && sortCriteriaButton->isVisible())
    {
        // The button takes its text width plus 20 pixels, and 37 pixels stay free at the right
        // edge. In a box 600 wide with a text of 80, b is 100 and the button starts at 463. A
        // hidden button leaves b at 0, so the completion gets that room.
        b = sortCriteriaButton->fontMetrics().horizontalAdvance(sortCriteriaButton->text()) + 20;
        sortCriteriaButton->setFixedWidth(int(b));
        sortCriteriaButton->move(int(W - b - 37), 0);
    }
    if (suggestionLabelItem->isVisible())
    {
        const QRect R = cursorRect();
        suggestionLabelItem->setGeometry(
            QRectF(P.x() + R.right() + 6, P.y() + R.top(), W - b - R.left() - 37, H - 1.5 * R.top()));
    }
    if (suggestionList && suggestionList->isVisible())
    {
        const int n = suggestionListWidget ? suggestionListWidget->count() : 0;
        // The 25 pixels per row match the item height in the list's style sheet, so the two must
        // change together. Four rows give a height of 105. The panel overlaps the lower edge of
        // the box by 3 pixels; one without rows is hidden.
        if (n > 0)
            suggestionList->setGeometry(QRectF(P.x(), P.y() + H - 3, W, 25.0 * n + 5));
        else
            suggestionList->Hide(TravikAnimations::NoAnimation);
    }
}

// Keys and focus

void TravikServerFilter::ReturnFocusToBox()
{
    // The others give up the focus first and the box takes it last, so that none of the clearing
    // calls can take it away again.
    if (lobby)
        lobby->CleanInputFocus();
    if (suggestionListWidget)
        suggestionListWidget->clearFocus();
    if (suggestionList)
        suggestionList->clearFocus();
    setFocus(Qt::OtherFocusReason);
}

// Down, Tab and Return are handled before the text edit sees them, so they insert nothing and do
// not move the cursor. End, Right and Escape go to the text edit first and are acted on
// afterwards.
void TravikServerFilter::keyPressEvent(QKeyEvent* event)
{
    if (!suggestionList)
        return;
    switch (event->key())
    {
    case Qt::Key_Down:
        if (suggestionListWidget)
        {
            // The first row is selected on entering a visible list. A list that was closed but
            // still has entries, as after Escape, is only opened again, and a second press then
            // enters it.
            if (suggestionList->isVisible())
            {
                if (lobby)
                    lobby->CleanInputFocus();
                clearFocus();
                suggestionListWidget->setFocus(Qt::OtherFocusReason);
                suggestionList->setFocus(Qt::OtherFocusReason);
                suggestionListWidget->setCurrentRow(0);
            }
            else if (suggestionListWidget->count() > 0)
            {
                suggestionListWidget->clearSelection();
                suggestionList->Show();
            }
        }
        event->accept();
        return;
    case Qt::Key_Tab:
        event->accept();
        ApplySuggestion(true);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    {
        event->accept();
        // Read before Unfocus, because that can put the placeholder back into an empty box, which
        // starts the timer by itself and would look like a pending order.
        const bool orderPending = orderTimer.isActive();
        HideAndClearSuggestions();
        Unfocus();
        // The selection has to wait for a pending reorder, or it would take the first server of
        // the old order. 250 ms is the longest the timer can still have to run.
        Defer(orderPending ? 250 : 1, [this]() {
            if (lobby)
                lobby->SelectFirstServer();
        });
        return;
    }
    default:
        break;
    }

    QTextEdit::keyPressEvent(event);
    switch (event->key())
    {
    case Qt::Key_End:
        ApplySuggestion(true);
        break;
    case Qt::Key_Right:
        // The text edit has already moved the cursor, so a press that brings it from the last
        // character to the end applies the completion at once.
        if (textCursor().atEnd())
            ApplySuggestion(true);
        break;
    case Qt::Key_Escape:
        // Escape works in two stages: the first press closes the list and keeps the term, the next
        // one clears the term.
        if (suggestionList->isVisible())
        {
            suggestionList->Hide(TravikAnimations::NoAnimation);
            ReturnFocusToBox();
        }
        else
        {
            clear();
            // A box with the focus stays empty, ready for typing; focusOutEvent puts the
            // placeholder in when the focus leaves.
            if (!hasFocus() && toPlainText().isEmpty())
                setHtml(placeholder);
            if (lobby)
                lobby->CleanInputFocus();
        }
        event->accept();
        break;
    default:
        break;
    }
}

bool TravikServerFilter::eventFilter(QObject* object, QEvent* event)
{
    if (object != suggestionListWidget || !suggestionList || !suggestionList->isVisible())
        return QTextEdit::eventFilter(object, event);

    switch (event->type())
    {
    case QEvent::ShortcutOverride:
    {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab)
        {
            suggestionList->Hide(TravikAnimations::NoAnimation);
            key->accept();
            return true;
        }
        return false;
    }
    case QEvent::KeyPress:
    {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key())
        {
        case Qt::Key_Tab:
        case Qt::Key_Escape:
            suggestionList->Hide(TravikAnimations::NoAnimation);
            ReturnFocusToBox();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        {
            // Without a current row item() returns null, and the key is passed on to the list.
            QListWidgetItem* item = suggestionListWidget->item(suggestionListWidget->currentRow());
            if (!item)
                return false;
            suggestionListWidget->setCurrentItem(item);
            OnSuggestionListItemSelected(item);
            return true;
        }
        case Qt::Key_Up:
        case Qt::Key_Down:
        {
            // Up from the first row leads back to the box, while Down on the last row stays there:
            // with four entries, row 3 plus 1 is limited to 3.
            int row = suggestionListWidget->currentRow() + (key->key() == Qt::Key_Up ? -1 : 1);
            if (row < 0)
            {
                ReturnFocusToBox();
                return true;
            }
            row = qMin(row, suggestionListWidget->count() - 1);
            suggestionListWidget->setCurrentRow(row);
            return true;
        }
        default:
            return false;
        }
    }
    case QEvent::FocusOut:
        // The focus may only be on its way to the box, so nothing is hidden yet; OnCheckFocus
        // decides 10 ms later.
        focusCheckTimer.start(10);
        suggestionListWidget->clearSelection();
        return false;
    default:
        return false;
    }
}

void TravikServerFilter::focusInEvent(QFocusEvent* event)
{
    QTextEdit::focusInEvent(event);
    // The placeholder is ordinary text and must go before the user types, or his input would be
    // added to it. Otherwise a completion that was hidden when the focus left is shown again.
    if (IsPlaceholder(toPlainText()))
        clear();
    else if (suggestionLabel && !suggestionLabel->text().isEmpty())
        ShowSuggestionLabel(true);
    if (lobby)
        lobby->UnselectCurrentServer();
    // The box has the focus again, so a check started by the list's loss of focus no longer needs
    // to run.
    focusCheckTimer.stop();
}

void TravikServerFilter::focusOutEvent(QFocusEvent* event)
{
    QTextEdit::focusOutEvent(event);
    if (toPlainText().isEmpty())
        setHtml(placeholder);
    focusCheckTimer.start(10);
}

// Runs 10 ms after the box or the list lost the focus, because in a move between the two neither
// may have it for a moment. If one has it by now, the suggestions stay; otherwise they are hidden
// but not cleared, so focusInEvent can restore the completion.
void TravikServerFilter::OnCheckFocus()
{
    if (HasFocus())
        return;
    if (suggestionLabelItem)
        suggestionLabelItem->hide();
    if (suggestionList)
        suggestionList->Hide(TravikAnimations::NoAnimation);
}

// Unlike hasFocus() of the box alone, this also counts the suggestion panel and its list, so
// moving into the suggestions does not count as leaving the search.
bool TravikServerFilter::HasFocus() const
{
    if (hasFocus())
        return true;
    return (suggestionList && suggestionList->hasFocus()) || (suggestionListWidget && suggestionListWidget->hasFocus());
}

void TravikServerFilter::FocusSearchBox()
{
    ReturnFocusToBox();
}

void TravikServerFilter::FocusSuggestionBox()
{
    if (lobby)
        lobby->CleanInputFocus();
    clearFocus();
    if (suggestionListWidget)
        suggestionListWidget->setFocus(Qt::OtherFocusReason);
    if (suggestionList)
        suggestionList->setFocus(Qt::OtherFocusReason);
}

void TravikServerFilter::Unfocus()
{
    if (suggestionListWidget)
    {
        suggestionListWidget->clearFocus();
        suggestionListWidget->releaseKeyboard();
    }
    // Nothing here grabs the panel's keyboard as a scene item, so only the
    // widgets' grabs are given up (the item's ungrab warns when it holds none).
    if (suggestionList)
        suggestionList->clearFocus();
    clearFocus();
    releaseKeyboard();
    // clearFocus() causes a focus event only if the box had the focus. Calling the handler
    // directly makes sure that the placeholder is restored and the focus check started in either
    // case.
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    focusOutEvent(&out);
    if (lobby)
        lobby->CleanInputFocus();
}

void TravikServerFilter::UnInitialize(Framework* framework)
{
    // Looked up while the lobby is still set, since Fw() asks it for the framework when none is
    // passed in.
    Framework* fw = framework ? framework : Fw();
    QGraphicsScene* scene = fw && fw->Ui() ? fw->Ui()->GraphicsScene() : nullptr;
    if (suggestionLabelItem)
    {
        // removeItem hands the ownership back, so the item can be deleted here without the scene
        // still holding it.
        if (scene && suggestionLabelItem->scene() == scene)
            scene->removeItem(suggestionLabelItem);
        delete suggestionLabelItem;  // the label goes with it
    }
    if (suggestionList)
    {
        if (scene && suggestionList->scene() == scene)
            scene->removeItem(suggestionList);
        delete suggestionList;  // the list goes with it
    }
    delete sortMenu;
    // The pointers are cleared so that the destructor does not delete the same objects again and
    // timers still running find nothing to work on. The sort button is left out, as it is a child
    // of the box and goes with it.
    lobby = nullptr;
    suggestionLabel = nullptr;
    suggestionLabelItem = nullptr;
    suggestionList = nullptr;
    suggestionListWidget = nullptr;
    sortMenu = nullptr;
}
