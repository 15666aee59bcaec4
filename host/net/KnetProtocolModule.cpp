#include "KnetProtocolModule.h"
#include "Framework.h"

KnetProtocolModule::KnetProtocolModule() : IModule("KnetProtocolModule")
{
}

KnetProtocolModule::~KnetProtocolModule()
{
}

void KnetProtocolModule::Update(double /*frametime*/)
{
    // The client and the server service their ENet hosts on every frame
    // through FrameAPI::Updated, and between frames from socket notifiers.
}

KnetProtocolModule* KnetProtocolModule::Instance(Framework* fw)
{
    return fw ? fw->GetModule<KnetProtocolModule>() : nullptr;
}

void KnetProtocolModule::EmitMessage(kNet::MessageConnection* source, kNet::packet_id_t packetId,
                                     kNet::message_id_t messageId, const char* data, size_t numBytes)
{
    emit NetworkMessageReceived(source, packetId, messageId, data, numBytes);
}
