// The "Direct Login" dialog's parts that stand without the lobby: reading the
// host field ("host" or "host:port") and building the dialog. The lobby opens
// the dialog, checks its input with these and asks for the connection.
#pragma once

#include <QString>

class QDialog;

namespace TravikDirectLogin
{
    /// The port a host without ":" connects to.
    const unsigned short cDefaultPort = 2345;

    /// Reads the host field. True with host and port set; false with the
    /// message for the dialog's error line. The host's transport speaks IPv4
    /// only, so a host with several ":" (an IPv6 address) is refused; a port
    /// must be a decimal number from 1 to 65535.
    bool ParseHost(const QString& text, QString* host, unsigned short* port, QString* error);

    /// A new dialog (no parent, deletes itself on close, application-modal)
    /// with the line edits "lineServer", "lineUsername" and "linePassword",
    /// the radio buttons "checkUdp" and "checkTcp", the label "errorLabel"
    /// and the buttons "buttonConnect" and "buttonCancel". "Cancel" closes it;
    /// "Connect" and Return in a line edit are for the caller to connect.
    QDialog* CreateDialog(const QString& username);
}
