// The host's protocol module: every message that arrives on a native
// connection (client or server side) is announced here, on the main thread.
#pragma once

#include "IModule.h"
#include "KnetTypes.h"

class KnetProtocolModule : public IModule
{
    Q_OBJECT
public:
    KnetProtocolModule();
    ~KnetProtocolModule() override;

    void Update(double frametime) override;

    /// The module of the current framework, or null.
    static KnetProtocolModule* Instance(Framework* fw);

    /// Called by the client and the server for each received message.
    void EmitMessage(kNet::MessageConnection* source, kNet::packet_id_t packetId, kNet::message_id_t messageId,
                     const char* data, size_t numBytes);

signals:
    /// The body excludes the id; data is valid during the emission only.
    void NetworkMessageReceived(kNet::MessageConnection* source, kNet::packet_id_t packetId,
                                kNet::message_id_t messageId, const char* data, size_t numBytes);
};
