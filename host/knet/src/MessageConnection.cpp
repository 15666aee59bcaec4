/*
 * Names the connection states, decides which of them allow reading and writing, and passes error
 * texts to one handler shared by all connections.
 */
#include "kNet/MessageConnection.h"

namespace kNet
{
std::string ConnectionStateToString(ConnectionState state)
{
    switch (state)
    {
    case ConnectionPending: return "ConnectionPending";
    case ConnectionOK: return "ConnectionOK";
    case ConnectionDisconnecting: return "ConnectionDisconnecting";
    case ConnectionPeerClosed: return "ConnectionPeerClosed";
    case ConnectionClosed: return "ConnectionClosed";
    }
    return "(Invalid ConnectionState)";
}

MessageConnection::~MessageConnection() = default;

namespace
{
    void DefaultErrorHandler(const std::string& text)
    {
        std::fprintf(stderr, "Error: %s\n", text.c_str());
    }
    // Stays non-null, as SetErrorHandler puts the default back when given null, so ReportError
    // calls it unchecked.
    MessageConnection::ErrorHandler errorHandler = DefaultErrorHandler;
}

void MessageConnection::ReportError(const std::string& text)
{
    errorHandler(text);
}

void MessageConnection::SetErrorHandler(ErrorHandler handler)
{
    errorHandler = handler ? handler : DefaultErrorHandler;
}

bool MessageConnection::IsReadOpen() const
{
    // Read once, so both comparisons judge the same state even if it changes meanwhile.
    const ConnectionState s = GetConnectionState();
    return s == ConnectionOK || s == ConnectionDisconnecting;
}

bool MessageConnection::IsWriteOpen() const
{
    const ConnectionState s = GetConnectionState();
    return s == ConnectionOK || s == ConnectionPeerClosed;
}
}
