// Whether the controls a window shows are whole and reachable: for tests of
// forms that grow (rows added, controls shown on a choice).
#pragma once

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QWidget>

namespace WidgetLayout
{
    inline QString Describe(const QWidget* w, const QString& text)
    {
        QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
        return text.isEmpty() ? name : name + " \"" + text + "\"";
    }

    /// The width the text of a control needs and the width it has; (0, 0)
    /// for a widget that is no control with a text of its own.
    inline QPair<int, int> TextWidths(QWidget* w, QString& text)
    {
        const QFontMetrics fm = w->fontMetrics();
        if (auto* label = qobject_cast<QLabel*>(w))
        {
            text = label->text();
            if (text.isEmpty() || label->wordWrap())
                return {0, 0};
            if (Qt::mightBeRichText(text))
            {
                QTextDocument doc;
                doc.setHtml(text);
                text = doc.toPlainText();
            }
            return {fm.horizontalAdvance(text), label->contentsRect().width()};
        }
        if (auto* button = qobject_cast<QAbstractButton*>(w))
        {
            text = button->text();
            if (text.isEmpty())
                return {0, 0};
            text.remove('&');
            int need = fm.horizontalAdvance(text);
            if (!button->icon().isNull())
                need += button->iconSize().width() + 4;
            if (auto* push = qobject_cast<QPushButton*>(w))
            {
                QStyleOptionButton option;
                option.initFrom(push);
                option.features = push->isFlat() ? QStyleOptionButton::Flat : QStyleOptionButton::None;
                const QRect contents = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
                return {need, contents.width()};
            }
            // Check and radio boxes: their indicator before the text.
            QStyleOptionButton option;
            option.initFrom(button);
            const QStyle::SubElement element = qobject_cast<const QRadioButton*>(button) ? QStyle::SE_RadioButtonContents
                                                                                       : QStyle::SE_CheckBoxContents;
            return {need, button->style()->subElementRect(element, &option, button).width()};
        }
        if (auto* combo = qobject_cast<QComboBox*>(w))
        {
            text = combo->currentText();
            if (text.isEmpty())
                return {0, 0};
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.editable = combo->isEditable();
            const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                               QStyle::SC_ComboBoxEditField, combo);
            return {fm.horizontalAdvance(text), field.width()};
        }
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(w))
        {
            text = spin->text();
            QLineEdit* edit = spin->findChild<QLineEdit*>();
            if (text.isEmpty() || !edit)
                return {0, 0};
            // The line edit's own margins: its frame is off inside a spin box.
            return {fm.horizontalAdvance(text) + 2, edit->width()};
        }
        return {0, 0};
    }

    /// The controls shown in window that are not whole: narrower than
    /// their text, or outside a parent that clips them where no scroll bar
    /// reaches them. Empty when every control is whole and reachable.
    inline QStringList ClippedControls(QWidget* window)
    {
        QStringList out;
        for (QWidget* w : window->findChildren<QWidget*>())
        {
            if (!w->isVisibleTo(window) || w->width() <= 0)
                continue;
            // A spin box's or combo box's own line edit is part of its box.
            if (qobject_cast<QLineEdit*>(w) &&
                (qobject_cast<QAbstractSpinBox*>(w->parentWidget()) || qobject_cast<QComboBox*>(w->parentWidget())))
                continue;
            const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                                 qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QLineEdit*>(w) ||
                                 (qobject_cast<QLabel*>(w) && !qobject_cast<QLabel*>(w)->text().isEmpty());
            if (!control || qobject_cast<QScrollBar*>(w->parentWidget()))
                continue;
            QString text;
            const QPair<int, int> widths = TextWidths(w, text);
            if (widths.first > widths.second)
                out << Describe(w, text) + QString(" needs %1 pixels for its text, has %2")
                                              .arg(widths.first)
                                              .arg(widths.second);
            // Inside every parent up to the window; a scroll area's
            // viewport clips only where its scroll bar cannot reach.
            QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
            for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
            {
                const QRect inside(p->mapTo(window, QPoint(0, 0)), p->size());
                // A scroll area brings what its content holds into its
                // viewport along the directions it scrolls: from there on
                // the control counts as scrolled into view.
                auto* area = qobject_cast<QScrollArea*>(p->parentWidget());
                if (area && p == area->viewport())
                {
                    if (area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && r.height() <= inside.height())
                        r.moveTop(qBound(inside.top(), r.top(), inside.bottom() + 1 - r.height()));
                    if (area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && r.width() <= inside.width())
                        r.moveLeft(qBound(inside.left(), r.left(), inside.right() + 1 - r.width()));
                }
                if (!inside.contains(r))
                {
                    out << Describe(w, text) + " lies outside " + Describe(p, QString());
                    break;
                }
                if (p == window)
                    break;
            }
        }
        return out;
    }
}
