// A real world server's message intake: two external users log in to a
// server (on a free UDP port) whose scene holds two replicated entities,
// and the input becomes a sequence of messages of theirs fed through
// Server::EmitNetworkMessageReceived, each followed by a replication pass.
// Input: per message one byte (bit 7: sent by the second user; the rest
// picks the id, 100-119 or 400-404), a u16 body length, the body.
// Properties: the server survives every sequence, and every message it
// sends to either user decodes with the strict decoders and encodes again
// to the same bytes.
#include "NetMessageChecks.h"

#include "Entity.h"
#include "Scene.h"
#include "Server.h"
#include "UserConnection.h"

#include <QCoreApplication>

namespace
{
using namespace DariziLogic;

class RecordingUser : public UserConnection
{
public:
    struct Sent
    {
        u32 id;
        QByteArray body;
    };
    QList<Sent> sent;
    QString ConnectionType() const override { return "fuzz"; }
    void Send(kNet::message_id_t id, const char* data, size_t numBytes, bool, bool, unsigned long = 100,
              unsigned long = 0) override
    {
        sent.append(Sent{u32(id), QByteArray(data, int(numBytes))});
    }
    void Disconnect() override {}
    void Close() override {}
};

Server* TheServer()
{
    static Server* server = nullptr;
    if (!server)
    {
        server = new Server(Fuzz::SharedFramework());
        server->SetAutomaticReplication(false);
        FUZZ_CHECK(server->Start(0), "the server does not start");
    }
    return server;
}

void CheckSent(const RecordingUser& user, const char* who)
{
    for (const RecordingUser::Sent& s : user.sent)
    {
        QByteArray again;
        try
        {
            again = Fuzz::DecodeAndEncode(s.id, s.body.constData(), size_t(s.body.size()));
        }
        catch (const kNet::NetException& e)
        {
            FUZZ_CHECK(false, std::string("the server sent ") + who + " message " + std::to_string(s.id) +
                                  " that does not decode: " + e.what() + " body " + Fuzz::Hex(s.body).toStdString());
        }
        // The server writes the shortest forms, so its bodies come back byte for byte.
        FUZZ_CHECK(again == s.body, std::string("message ") + std::to_string(s.id) + " to " + who +
                                        " does not encode again to its bytes: " + Fuzz::Hex(s.body).toStdString());
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Server* server = TheServer();
    boost::shared_ptr<Scene> scene = server->GetScene();
    FUZZ_CHECK(scene, "the server has no scene");
    scene->RemoveAllEntities(true, AttributeChange::LocalOnly);
    scene->CreateEntity(1, QStringList() << "EC_Name" << "EC_Placeable" << "EC_DynamicComponent");
    scene->CreateEntity(2, QStringList() << "EC_Name");

    boost::shared_ptr<RecordingUser> a(new RecordingUser), b(new RecordingUser);
    a->properties["username"] = "a";
    b->properties["username"] = "b";
    FUZZ_CHECK(server->AddExternalUser(a) && server->AddExternalUser(b), "the users are not taken in");
    server->SendReplication();

    Fuzz::Bytes in(data, size);
    while (!in.AtEnd())
    {
        const u8 head = in.U8();
        const u8 pick = head & 0x7F;
        const u32 id = pick < 100 ? 100 + pick % 20 : 400 + pick % 5;
        const QByteArray body = in.Take(in.U16());
        RecordingUser* sender = (head & 0x80) ? b.get() : a.get();
        server->EmitNetworkMessageReceived(sender, 0, id, body.constData(), size_t(body.size()));
        server->SendReplication();
    }
    server->SendReplication();
    CheckSent(*a, "the sender");
    CheckSent(*b, "the other user");

    server->RemoveExternalUser(a);
    server->RemoveExternalUser(b);
    scene->RemoveAllEntities(true, AttributeChange::LocalOnly);
    QCoreApplication::processEvents();
    return 0;
}
