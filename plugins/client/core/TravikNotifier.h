// How a core tool asks the user something without knowing the shell: the
// plug-in hands the tool a notifier that shows the question through the
// shell's notifications.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

/// A question to the user: the text with a picture (a resource path) and one
/// button per answer. A click on a button closes the notice and calls
/// answered with the button's index in answers.
struct TravikQuestion
{
    QString text;
    QString image;
    QStringList answers;
    std::function<void(int answer)> answered;
};

/// Shows a question as a warning in the notification bar; false when it
/// could not be shown.
typedef std::function<bool(const TravikQuestion& question)> TravikNotifier;
