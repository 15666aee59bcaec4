// The test editor of the editor framework's tests: a text field that it fills
// with the fetched bytes and serialises back, a refusal switch, and a record
// of what reached it.
#pragma once

#include "ITravikAssetEditor.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

class TextTestEditor : public ITravikAssetEditor
{
    Q_OBJECT
public:
    using ITravikAssetEditor::ITravikAssetEditor;
    using ITravikAssetEditor::Storage;

    QLineEdit* field = nullptr;
    /// ResourceData refuses (ok false) while set.
    bool refuse = false;
    int downloads = 0;
    QByteArray received;
    int aboutToClose = 0;

    /// The field in the content area; with a geometry key the geometry is kept.
    void Build(const QString& geometryKey = QString())
    {
        field = new QLineEdit(this);
        ui_.contentLayout->addWidget(field);
        connect(field, &QLineEdit::textEdited, this, [this]() { Touched(); });
        if (!geometryKey.isEmpty() && !RestoreGeometryFromConfig(geometryKey, true))
            resize(400, 300);
    }
    void Edit(const QString& text)
    {
        field->setText(text);
        Touched();
    }
    bool RestoreGeometry(const QString& key, bool store) { return RestoreGeometryFromConfig(key, store); }
    void EnableSaving(bool on) { SetSaveEnabled(on); }

    void ResourceDownloaded(QByteArray data) override
    {
        ++downloads;
        received = data;
        if (field)
            field->setText(QString::fromUtf8(data));
    }
    SerializationResult ResourceData() override
    {
        SerializationResult r;
        r.ok = !refuse;
        if (r.ok && field)
            r.data = field->text().toUtf8();
        return r;
    }
    void AboutToClose() override { ++aboutToClose; }
};

namespace EditorsTest
{
/// The visible message boxes (top-level), newest last.
inline QList<QMessageBox*> Boxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w))
            if (box->isVisible())
                boxes << box;
    return boxes;
}

/// Answers every modal box that opens with Ok until stop() (the texts kept).
class ModalOk : public QObject
{
public:
    ModalOk()
    {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this]() {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                if (box->isVisible() && handled_ != box)
                {
                    handled_ = box;
                    texts << box->windowTitle() + "|" + box->text();
                    box->accept();
                }
        });
        timer_.start();
    }
    QStringList texts;

private:
    QTimer timer_;
    QPointer<QMessageBox> handled_;
};
}
