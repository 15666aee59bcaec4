// The message boxes on screen (splash notices among them), for tests that
// check what a user was told.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QStringList>

namespace TestMessageBoxes
{
/// The texts of the visible message boxes (splash notices among them).
inline QStringList SplashTexts()
{
    QStringList texts;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (QMessageBox* box = qobject_cast<QMessageBox*>(w))
            if (box->isVisible())
                texts << box->text();
    return texts;
}

/// Closes every message box; the boxes delete themselves.
inline void CloseSplashes()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (QMessageBox* box = qobject_cast<QMessageBox*>(w))
            box->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
}  // namespace TestMessageBoxes
