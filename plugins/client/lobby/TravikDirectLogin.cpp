/*
 * Parses the host field of a direct login and builds the dialog that asks for it. The two
 * functions do not call each other: the dialog does no checking, and ParseHost knows nothing of
 * widgets. CreateDialog connects only Cancel; its fields, buttons and error label carry object
 * names by which a caller can find them, read the input and show an error text.
 */
#include "TravikDirectLogin.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace
{
    // All texts are looked up in the "TravikLobby" translation context, so translations filed
    // under another context are not found.
    QString Tr(const char* text) { return QCoreApplication::translate("TravikLobby", text); }
}

namespace TravikDirectLogin
{
    // Writes host and port only on success and error only on failure, through pointers that must
    // not be null. Blanks round the whole text and before the colon are dropped: " world :2345 "
    // gives "world" and 2345. A blank after the colon is not, so "world: 2345" fails.
    bool ParseHost(const QString& text, QString* host, unsigned short* port, QString* error)
    {
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty() || trimmed == ":")
        {
            *error = Tr("Host cannot be empty");
            return false;
        }
        // Two or more colons are refused outright, which also rules out bare IPv6 addresses such
        // as "::1".
        const int colons = trimmed.count(':');
        if (colons >= 2)
        {
            *error = Tr("Syntax error: Multiple \":\" characters in host");
            return false;
        }
        if (colons == 0)
        {
            *host = trimmed;
            *port = cDefaultPort;
            return true;
        }
        const QString name = trimmed.section(':', 0, 0).trimmed();
        const QString portText = trimmed.section(':', 1, 1);
        if (name.isEmpty())
        {
            *error = Tr("Host cannot be empty");
            return false;
        }
        // At most five digits keep toUInt within range, and 0 stands for text that is no number.
        // So "world:70000", "world:0" and "world:" all fail; a colon with nothing after it does
        // not select the default port.
        static const QRegularExpression digits("^[0-9]{1,5}$");
        const uint value = digits.match(portText).hasMatch() ? portText.toUInt() : 0;
        if (value < 1 || value > 65535)
        {
            *error = Tr("Syntax error: Failed to parse port from host");
            return false;
        }
        *host = name;
        *port = static_cast<unsigned short>(value);
        return true;
    }

    // Returns the dialog without showing it. It has no parent and deletes itself once closed, so a
    // caller must not use the pointer after that.
    QDialog* CreateDialog(const QString& username)
    {
        QDialog* dialog = new QDialog(nullptr, Qt::SplashScreen);
        dialog->setObjectName("directLoginWidget");
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->setWindowTitle(" ");
        dialog->setWindowIcon(QIcon(":/images/icon-connect.png"));
        dialog->setMinimumWidth(400);
        dialog->setStyleSheet(
            "QWidget { font-family: \"Arial\"; font-size: 12px; } QWidget#directLoginWidget { border: 1px solid grey; "
            "background-color:         qlineargradient(spread:pad, x1:0, y1:0, x2:1, y2:1, stop:0 rgba(232, 234, 233, "
            "255), stop:1 rgba(245, 246, 247, 255)); }         QLabel#errorLabel { color: red; } QLabel { color: "
            "rgb(43,43,43); }");

        QVBoxLayout* layout = new QVBoxLayout(dialog);
        QLabel* title = new QLabel(Tr("Direct Login"), dialog);
        title->setObjectName("directLoginTitle");
        title->setAlignment(Qt::AlignCenter);
        title->setStyleSheet("QLabel#directLoginTitle { font-size: 19px; font-weight: bold; }");
        layout->addWidget(title);

        // Created without a parent; addLayout below hands it to the main layout. The widgets in it
        // belong to the dialog.
        QGridLayout* grid = new QGridLayout();
        // Returns the field so that a row can be adjusted further, as the password row is.
        auto addRow = [&](int row, const QString& label, const QString& name, const QString& text) {
            QLineEdit* edit = new QLineEdit(text, dialog);
            edit->setObjectName(name);
            grid->addWidget(new QLabel(label, dialog), row, 0);
            grid->addWidget(edit, row, 1);
            return edit;
        };
        addRow(0, Tr("Host"), "lineServer", "localhost");
        addRow(1, Tr("Username"), "lineUsername", username);
        // NoEcho shows nothing at all while typing, so not even the password's length can be seen.
        addRow(2, Tr("Password"), "linePassword", QString())->setEchoMode(QLineEdit::NoEcho);
        QHBoxLayout* protocols = new QHBoxLayout();
        QRadioButton* udp = new QRadioButton(Tr("UDP"), dialog);
        udp->setObjectName("checkUdp");
        udp->setChecked(true);
        // Exclusive among buttons with the same parent: both belong to the dialog, so checking one
        // unchecks the other. Another radio button added to the dialog would join this choice
        // unless grouped separately.
        udp->setAutoExclusive(true);
        QRadioButton* tcp = new QRadioButton(Tr("TCP"), dialog);
        tcp->setObjectName("checkTcp");
        tcp->setAutoExclusive(true);
        protocols->addWidget(udp);
        protocols->addWidget(tcp);
        protocols->addStretch();
        grid->addLayout(protocols, 3, 1);
        layout->addLayout(grid);

        QLabel* errorLabel = new QLabel(dialog);
        errorLabel->setObjectName("errorLabel");
        errorLabel->setAlignment(Qt::AlignRight | Qt::AlignBottom);
        // Plain text keeps markup characters in a message from being interpreted.
        errorLabel->setTextFormat(Qt::PlainText);
        layout->addWidget(errorLabel);

        QDialogButtonBox* buttons = new QDialogButtonBox(Qt::Horizontal, dialog);
        QPushButton* connectButton = buttons->addButton(Tr("Connect"), QDialogButtonBox::AcceptRole);
        connectButton->setObjectName("buttonConnect");
        // Enter in a field presses Connect. Cancel has autoDefault off below, so it does not take
        // over as the default button when it gets the focus.
        connectButton->setDefault(true);
        QPushButton* cancelButton = buttons->addButton(Tr("Cancel"), QDialogButtonBox::RejectRole);
        cancelButton->setObjectName("buttonCancel");
        cancelButton->setAutoDefault(false);
        layout->addWidget(buttons);
        // Closing also destroys the dialog, because WA_DeleteOnClose is set above.
        QObject::connect(cancelButton, SIGNAL(clicked()), dialog, SLOT(close()));
        return dialog;
    }
}
