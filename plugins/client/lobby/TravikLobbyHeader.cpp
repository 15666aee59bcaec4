// The lobby's right column: the signed-in user's name and picture, the
// rotating news line, the service's statistics and online counts, the
// popularity scores and the logo button.
#include "TravikLobby.h"

#include "ClientSettings.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "TravikLobbyPicture.h"
#include "TravikMenu.h"
#include "TravikServerWidget.h"

#include <QDesktopServices>
#include <QUrl>

namespace
{
    const char* const cImportantNewsStyle = "QLabel { color: rgb(210,0,0); }";
    const char* const cNewsStyle = "QLabel { color: rgb(45,45,45); }";
}

// Works from the right end so that earlier insertions don't shift the later positions: 1234567
// gets a blank at index 4, then at 1, and becomes "1 234 567". Exactly 100000 stays ungrouped,
// while 100001 becomes "100 001".
QString TravikLobby::FormatUserCount(quint32 count)
{
    if (count == 0)
        return "-";
    QString digits = QString::number(count);
    if (count <= 100000)
        return digits;
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, ' ');
    return digits;
}

// Longer names get smaller type, and each limit belongs to the larger size: 12 characters give 22
// pixels, 13 give 18, and anything above 26 gives 8.
int TravikLobby::UserNamePixelSize(int length)
{
    if (length <= 12)
        return 22;
    if (length <= 15)
        return 18;
    if (length <= 20)
        return 16;
    if (length <= 23)
        return 14;
    if (length <= 26)
        return 12;
    return 8;
}

void TravikLobby::SetNews(QList<Orvanite::NewsItem> items)
{
    // News that arrives while the lobby is hidden is dropped, and the former list and rotation
    // stay as they are.
    if (!isVisible())
        return;
    news = items;
    // NewsTimeout advances the index before reading it, so -1 makes the new list start at item 0.
    newsIndex = -1;
    newsTimer.stop();
    const bool any = !news.isEmpty();
    for (QLabel* label : {ui.labelNewsTitle, ui.labelNewsMessage})
    {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                       Qt::LinksAccessibleByKeyboard);
        // Links are opened by OnNewsLinkActivated, for web addresses only.
        label->setOpenExternalLinks(false);
        label->setVisible(any);
    }
    ui.frameNews->setVisible(any);
    if (any)
        NewsTimeout();
}

// Shows the next item, both as the rotation step and when called directly by SetNews or
// OnSettingsApplied. With an empty list or news switched off it hides the news parts and leaves
// the index alone, so switching news back on continues with the following item.
void TravikLobby::NewsTimeout()
{
    QWidget* parts[] = {ui.frameNews, ui.labelNewsTitle, ui.labelNewsMessage};
    if (news.isEmpty() || !showNews)
    {
        for (QWidget* w : parts)
            w->hide();
        return;
    }
    for (QWidget* w : parts)
        if (w->isHidden())
            w->show();
    // Wraps at the end: with three items, index 2 goes to 3 and then back to 0. This also covers
    // an index left over from a longer list.
    if (++newsIndex >= news.size())
        newsIndex = 0;
    const Orvanite::NewsItem& item = news.at(newsIndex);
    // The service's news are rich text by design.
    ui.labelNewsTitle->clear();
    ui.labelNewsTitle->setTextFormat(Qt::RichText);
    ui.labelNewsTitle->setText(item.title);
    ui.labelNewsMessage->setTextFormat(Qt::RichText);
    ui.labelNewsMessage->setText(item.message);
    const char* style = item.important ? cImportantNewsStyle : cNewsStyle;
    ui.labelNewsTitle->setStyleSheet(style);
    ui.labelNewsMessage->setStyleSheet(style);
    // A single item has nothing to rotate to, so the timer is left alone.
    if (news.size() >= 2)
        newsTimer.start(newsIntervalMsec);
}

void TravikLobby::ClearNews()
{
    // The list must be empty before NewsTimeout runs, since that is what makes it hide the news
    // parts instead of showing another item.
    news.clear();
    if (newsTimer.isActive())
        newsTimer.stop();
    NewsTimeout();
}

void TravikLobby::OnNewsLinkActivated(const QString& link)
{
    const QUrl url(link);
    const QString scheme = url.scheme().toLower();
    // The link comes out of rich text, and the desktop would pass other schemes, such as file, to
    // whatever program handles them. A link without a scheme is refused too.
    if (!url.isValid() || (scheme != "http" && scheme != "https"))
    {
        LogWarning("TravikLobby: Not opening the news link \"" + link + "\": only http and https addresses open.");
        return;
    }
    QDesktopServices::openUrl(url);
}

// Shows the online users' labels as well, but their number is filled in by SetOnlineStats.
void TravikLobby::SetStats(const Orvanite::Stats& stats)
{
    for (QWidget* w : QList<QWidget*>{ui.totalLoginsLabel, ui.hostedScenesLabel, ui.onlineUsersLabel,
                                      ui.totalLoginsLabelValue, ui.hostedScenesLabelValue, ui.onlineUsersLabelValue})
        w->show();
    ui.totalLoginsLabelValue->setText(FormatUserCount(stats.totalUserCount));
    ui.hostedScenesLabelValue->setText(stats.txmlCount == 0 ? QString("-") : QString::number(stats.txmlCount));
}

void TravikLobby::SetOnlineStats(const Orvanite::OnlineStats& stats)
{
    ui.onlineUsersLabelValue->setText(QString::number(stats.onlineUserCount));
    // Every card is reset first, so a world absent from the new figures doesn't keep its old
    // count. Entries without a matching card are skipped.
    for (TravikServerWidget* card : servers)
        card->ResetOnlineStats();
    for (const Orvanite::ServerOnlineStats& entry : stats.spaceUsers)
        if (TravikServerWidget* card = ServerById(entry.txmlId))
            card->SetOnlineStats(entry);
    // Lays the grid out again with the new counts; without a valid search term this returns to the
    // first page. Nothing happens while the lobby is hidden or outside the main view.
    ApplyCurrentFilterAndSorting();
}

void TravikLobby::SetScores(const QHash<QString, Orvanite::ServerScore>& newScores)
{
    scores = newScores;
    filter->SetSortCriteriaInterfaceVisible(true);
    // Reads the scores member, so it must follow the assignment above. An empty set changes no
    // card, and a card missing from the set keeps its earlier score.
    ApplyServerScores();
    // Each call restarts the delay, so updates in quick succession lead to one layout.
    ApplyCurrentFilterAndSortingDelayed(200);
}

void TravikLobby::SetUserInformation(const Orvanite::User& user)
{
    // The next OrderServers passes this user to the comparer; the grid isn't reordered here.
    currentUser = user;
    QFont font = ui.labelUsername->font();
    font.setPixelSize(UserNamePixelSize(user.name.size()));
    font.setWeight(75);
    ui.labelUsername->setFont(font);
    ui.labelUsername->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The name comes from outside: shown as it is, never as markup.
    ui.labelUsername->setTextFormat(Qt::PlainText);
    ui.labelUsername->setText(user.name);

    if (user.profilePictureUrl.isEmpty() || !user.profilePictureUrl.isValid())
    {
        SetProfileImage();
        return;
    }
    TravikLobbyPicture::Load(framework, user.profilePictureUrl.toString(), this,
                             [this](const QString& path) { SetProfileImage(path); });
}

// The label's pixmap changes only when the callback runs, and a null image gives the anonymous
// picture.
void TravikLobby::SetProfileImage(QString path)
{
    ui.labelProfile->show();
    TravikLobbyPicture::ReadImageLater(path, TravikLobbyPicture::cLabelSize, TravikLobbyPicture::FillBox, this,
                                       [this](const QImage& image) {
                                           ui.labelProfile->setPixmap(image.isNull()
                                                                          ? QPixmap(":/images/profile-anon.png")
                                                                          : QPixmap::fromImage(image));
                                       });
}

void TravikLobby::OnProfilePictureLoaded(AssetPtr asset)
{
    SetProfileImage(TravikLobbyPicture::TakeDownloaded(framework, asset));
}

void TravikLobby::OnSettingsApplied(const ClientSettings* settings)
{
    if (!settings || !proxy)
        return;
    // Hidden equal to wanted means the two disagree: a hidden frame that should show, or a shown
    // one that should hide. Only then is the visibility changed.
    if (ui.frameStats->isHidden() == settings->showHostingStats)
        ui.frameStats->setVisible(settings->showHostingStats);
    // Acts only on a real change, because each NewsTimeout call moves on to another item.
    if (settings->showHostingNews != showNews)
    {
        showNews = settings->showHostingNews;
        NewsTimeout();
    }
}

void TravikLobby::OnOrvaniteLogoPressed()
{
    // The lobby may be created without a menu, and then the logo does nothing.
    if (menu)
        QDesktopServices::openUrl(menu->WebSiteUrl());
}
