// The message boxes on screen (splash notices among them), for tests that
// check what a user was told.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>
#include <QtTest>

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

/// A box's text as the user reads it: rich text rendered, line breaks as
/// "\n".
inline QString ShownText(const QMessageBox* box)
{
    if (!box)
        return QString();
    if (box->textFormat() == Qt::PlainText)
        return box->text();
    QTextDocument document;
    document.setHtml(box->text());
    return document.toPlainText();
}

/// The visible message boxes' texts as the user reads them.
inline QStringList ShownTexts()
{
    QStringList texts;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (QMessageBox* box = qobject_cast<QMessageBox*>(w))
            if (box->isVisible())
                texts << ShownText(box);
    return texts;
}

/// What a question box showed before it was answered.
struct Answered
{
    bool asked = false;
    QString text;  ///< as read (ShownText)
    Qt::TextFormat format = Qt::AutoText;
};

/// Answers the question box that the next call opens (modal, in its own
/// event loop) with a click on `button`, keeping what it showed: the event
/// loop is looked at until a modal box is on screen (every 10 ms, `tries`
/// times).
inline void AnswerNextQuestion(QMessageBox::StandardButton button, Answered* answered, int tries = 1000,
                               int delayMs = 0)
{
    QTimer::singleShot(delayMs, [button, answered, tries]() {
        QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QAbstractButton* answer = box ? box->button(button) : nullptr;
        // Clicked once it is on screen, laid out.
        if (!answer || !box->windowHandle() || !box->windowHandle()->isExposed() || !answer->isVisible())
        {
            if (tries > 1)
                AnswerNextQuestion(button, answered, tries - 1, 10);
            return;
        }
        answered->asked = true;
        answered->text = ShownText(box);
        answered->format = box->textFormat();
        QTest::mouseClick(answer, Qt::LeftButton);
    });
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
