// Helpers of the storage tests: the keys of a folder tree, a client whose
// requests all fail (nothing listens on its port), and answers to the modal
// dialogs of a request.
#pragma once

#include "OrvaniteStorageEditors.h"
#include "OrvaniteStorageItemWidget.h"
#include "qs3.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>

namespace StorageTest
{
/// The text editor's and the material editor's suffixes and names, as those
/// editors give them; each construction counts in created and hands out a
/// placeholder pointer (0x1000 text, 0x2000 material).
inline void RegisterTestEditors(int* created)
{
    OrvaniteStorageEditor text;
    text.kind = OrvaniteStorageEditor::TextEditor;
    text.supportedSuffixes = []() {
        return QStringList{"material", "particle", "js", "webtravikjs", "py", "avatar", "orvaniteavatar",
                           "dae", "obj", "mtl", "json", "txt", "xml", "txml"};
    };
    text.editorName = []() { return QString("Text Editor"); };
    text.create = [created](OrvaniteStorageItemWidget*) {
        ++*created;
        return reinterpret_cast<ITravikAssetEditor*>(quintptr(0x1000));
    };
    OrvaniteStorageEditors::Register(text);
    OrvaniteStorageEditor material;
    material.kind = OrvaniteStorageEditor::VisualEditor;
    material.supportedSuffixes = []() { return QStringList{"material"}; };
    material.editorName = []() { return QString("Material Editor"); };
    material.create = [created](OrvaniteStorageItemWidget*) {
        ++*created;
        return reinterpret_cast<ITravikAssetEditor*>(quintptr(0x2000));
    };
    OrvaniteStorageEditors::Register(material);
}

/// Every key below node, depth-first in child order (node's own key left out).
inline QStringList TreeKeys(const OrvaniteStorageItemWidget* node)
{
    QStringList keys;
    if (!node)
        return keys;
    for (const OrvaniteStorageItemWidget* child : node->childItems)
    {
        keys << child->object.key;
        keys << TreeKeys(child);
    }
    return keys;
}

/// A port on 127.0.0.1 that nothing listens on (taken from the OS, then let go).
inline quint16 ClosedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

/// A client whose every request fails with "NetworkError".
inline QS3Config FailingConfig()
{
    QS3Config config("key", "secret", "travik-test", QS3Config::EUWest1);
    config.setEndpointUrl(QUrl(QString("http://127.0.0.1:%1").arg(ClosedPort())));
    config.setPathStyle(true);
    config.setTimeoutMs(5000);
    return config;
}

/// Answers the modal dialogs of a request as they come: each input dialog
/// takes the next entry (an empty one cancels), each message box is read and
/// confirmed (OK, or Yes for a question).
class ModalAnswers : public QObject
{
public:
    explicit ModalAnswers(const QStringList& entries) : entries_(entries)
    {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, &ModalAnswers::Poll);
        timer_.start();
    }

    QStringList presets;   // the preset text of each input dialog
    QStringList messages;  // the text of each message box

private:
    void Poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* input = qobject_cast<QInputDialog*>(modal))
        {
            if (!input->isVisible() || handled_ == input)
                return;
            handled_ = input;
            presets << input->textValue();
            const QString entry = entries_.isEmpty() ? QString() : entries_.takeFirst();
            if (entry.isEmpty())
                input->reject();
            else
            {
                input->setTextValue(entry);
                input->accept();
            }
        }
        else if (auto* box = qobject_cast<QMessageBox*>(modal))
        {
            if (!box->isVisible() || handled_ == box)
                return;
            handled_ = box;
            messages << box->text();
            // A question (Yes and Cancel) is answered yes.
            QAbstractButton* button = box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)
                                                                    : box->button(QMessageBox::Yes);
            if (button)
                button->click();
        }
    }

    QStringList entries_;
    QTimer timer_;
    QPointer<QWidget> handled_;
};

/// The texts of the splash dialogs shown, which are closed.
inline QStringList Splashes()
{
    QStringList texts;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w))
            if (box->isVisible())
            {
                texts << box->text();
                box->close();
            }
    return texts;
}

/// The first visible top-level window of a kind, or null.
template <typename T> T* Visible()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<T*>(w))
            if (found->isVisible())
                return found;
    return nullptr;
}
}
