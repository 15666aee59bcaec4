// The storage panel's search field: one line edit whose edits filter the
// panel's list; Escape (without modifiers) clears it.
#pragma once

#include <QString>
#include <QWidget>

class QLineEdit;
class TravikStorageWidget;

class TravikStorageSearchWidget : public QWidget
{
    Q_OBJECT
public:
    TravikStorageSearchWidget(QWidget* parent, TravikStorageWidget* storageWidget);

    QLineEdit* LineEdit() const { return lineEdit; }
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    /// Empties the field, emits SearchLineEdited("") and takes the focus
    /// away from it.
    void Clear();
    QString SearchTerm() const;
    /// Sets the text and emits SearchLineEdited(term).
    void ApplySearchTerm(const QString& term);

signals:
    /// The user's edits, Clear and ApplySearchTerm; not other text changes.
    void SearchLineEdited(const QString& text);

private:
    TravikStorageWidget* storageWidget;
    QLineEdit* lineEdit;
};
