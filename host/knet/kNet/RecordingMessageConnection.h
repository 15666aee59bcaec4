// A message connection that keeps what is sent on it, for tests of code that
// sends messages.
#pragma once

#include "MessageConnection.h"

#include <vector>

namespace kNet
{
struct RecordedMessage
{
    message_id_t id = 0;
    bool reliable = false;
    bool inOrder = false;
    u32 priority = 0;
    u32 contentID = 0;
    // An own copy of the body, since the buffer SendStruct passes is a local that is gone once it
    // returns.
    std::vector<char> data;
    std::string debugLabel;
};

class RecordingMessageConnection : public UDPMessageConnection
{
public:
    // The base class starts in ConnectionPending, so without this code that checks for an open
    // connection would not send.
    RecordingMessageConnection() { SetConnectionState(ConnectionOK); }

    void SendMessage(message_id_t id, bool reliable, bool inOrder, u32 priority, u32 contentID, const char* data,
                     size_t numBytes, const std::string& debugLabel = std::string()) override
    {
        RecordedMessage m;
        m.id = id;
        m.reliable = reliable;
        m.inOrder = inOrder;
        m.priority = priority;
        m.contentID = contentID;
        // With an empty body the pointer is not used, so it may be null.
        if (numBytes)
            m.data.assign(data, data + numBytes);
        m.debugLabel = debugLabel;
        sent.push_back(std::move(m));
    }

    // One entry per SendMessage call, oldest first; a SendStruct that returns false adds none.
    std::vector<RecordedMessage> sent;
};
}
