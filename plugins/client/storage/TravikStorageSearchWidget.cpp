/*
 * Wraps one line edit and reports the text to filter by through a single signal. Typing reaches
 * that signal by way of textEdited, which Qt does not emit for setText() or clear(), so the slots
 * that change the text from code emit it themselves, once each.
 */
#include "TravikStorageSearchWidget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>

TravikStorageSearchWidget::TravikStorageSearchWidget(QWidget* parent, TravikStorageWidget* storageWidget_)
    : QWidget(parent), storageWidget(storageWidget_), lineEdit(nullptr)
{
    setObjectName("storageSearchWidget");
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    lineEdit = new QLineEdit(this);
    lineEdit->setObjectName("storageSearchLine");
    lineEdit->setPlaceholderText("Filter...");
    lineEdit->setFocusPolicy(Qt::ClickFocus);
    lineEdit->clearFocus();
    // Key presses go to the focused line edit and not to this widget, so Escape has to be caught
    // by a filter on it.
    lineEdit->installEventFilter(this);
    layout->addWidget(lineEdit);
    setStyleSheet("QWidget#storageSearchWidget { background-color: transparent; } "
                  "QLineEdit#storageSearchLine { background-color: transparent; border: 0px; "
                  "font: bold 13px \"Arial\"; padding: 3px; padding-left: 0px; } "
                  "QLineEdit#storageSearchLine:focus { background-color: rgba(255, 255, 255, 200); }");
    connect(lineEdit, &QLineEdit::textEdited, this, &TravikStorageSearchWidget::SearchLineEdited);
}

bool TravikStorageSearchWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lineEdit && event && event->type() == QEvent::KeyPress)
    {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier)
        {
            Clear();
            // Consumes the key, so Escape does not travel on to the line edit or its parents. With
            // a modifier held it passes through as usual.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TravikStorageSearchWidget::Clear()
{
    if (!lineEdit)
        return;
    lineEdit->clear();
    emit SearchLineEdited(QString());
    // With ClickFocus set above, the field takes the keyboard again on a click but not by Tab.
    lineEdit->clearFocus();
}

QString TravikStorageSearchWidget::SearchTerm() const
{
    return lineEdit ? lineEdit->text() : QString("");
}

void TravikStorageSearchWidget::ApplySearchTerm(const QString& term)
{
    if (!lineEdit)
        return;
    lineEdit->setText(term);
    emit SearchLineEdited(term);
}
