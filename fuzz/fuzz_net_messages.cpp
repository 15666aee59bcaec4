// The host's message bodies: login (100), scene replication (110-114, 116)
// and the entity action (115). The first byte picks the message, the rest
// is its body. Properties: a decoder either gives a value or throws
// kNet::NetException (nothing else escapes); a decoded value, encoded and
// decoded again, is equal; and encoding is stable (the second encoding
// gives the bytes of the first).
#include "NetMessageChecks.h"

namespace
{
using namespace DariziLogic;

// T appears in no parameter, so callers must name it, and it must be default-constructible and
// assignable. The label in what only goes into the failure texts.
template <typename T, typename Decode, typename EncodeFn>
void RoundTrip(const char* data, size_t n, Decode decode, EncodeFn encode, const char* what)
{
    T first;
    try
    {
        first = decode(data, n);
    }
    catch (const kNet::NetException&)
    {
        return;
    }
    const QByteArray once = encode(first);
    T second;
    try
    {
        // From here on a NetException is a failure rather than a refusal: these bytes come from
        // the encoder, so the decoder must accept them.
        second = decode(once.constData(), size_t(once.size()));
    }
    catch (const kNet::NetException& e)
    {
        FUZZ_CHECK(false, std::string(what) + ": the encoding of a decoded body does not decode: " + e.what() +
                              " body " + Fuzz::Hex(once).toStdString());
    }
    FUZZ_CHECK(Fuzz::Same(first, second), std::string(what) + ": decode, encode, decode changed the value");
    // The comparison is with the first encoding, not with the input, so a body that decodes but
    // encodes to other bytes still passes.
    FUZZ_CHECK(encode(second) == once, std::string(what) + ": encoding again gives other bytes");
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without this, data[0] would be read out of bounds and size - 1 would wrap round to a huge
    // length.
    if (size < 1)
        return 0;
    // The order decides which first byte means which message, so reordering the entries changes
    // what stored inputs exercise.
    static const u32 ids[] = {Msg::Login,          Msg::CreateEntities, Msg::RemoveEntity, Msg::CreateComponents,
                              Msg::RemoveComponent, Msg::EditAttributes, Msg::EntityAction, Msg::EntityIdAssigned};
    // The modulus must equal the number of entries: byte 13 gives index 5, EditAttributes.
    const u32 id = ids[data[0] % 8];
    const char* body = reinterpret_cast<const char*>(data + 1);
    // May be zero: a one-byte input tests the decoder with an empty body, where body points one
    // past the end.
    const size_t n = size - 1;
    using namespace DariziLogic::SceneMessages;
    // There is no default, so an id added to the table without a case here would be skipped
    // silently.
    switch (id)
    {
    case Msg::Login:
        // The lambda lets the argument type select the Fuzz::Encode to call; the bare name could
        // not be deduced as EncodeFn.
        RoundTrip<Fuzz::LoginBody>(body, n, Fuzz::DecodeLogin,
                                   [](const Fuzz::LoginBody& l) { return Fuzz::Encode(l); }, "100");
        break;
    case Msg::CreateEntities:
        RoundTrip<EntityRecords>(body, n, DecodeCreateEntities,
                                     [](const EntityRecords& e) { return Fuzz::Encode(e); }, "110");
        break;
    case Msg::RemoveEntity:
        RoundTrip<entity_id_t>(body, n, DecodeRemoveEntity, EncodeRemoveEntity, "111");
        break;
    case Msg::CreateComponents:
        RoundTrip<EntityData>(body, n, DecodeCreateComponents,
                              [](const EntityData& e) { return EncodeCreateComponents(e.id, e.components); }, "112");
        break;
    case Msg::RemoveComponent:
        RoundTrip<RemoveComponentData>(body, n, DecodeRemoveComponent, EncodeRemoveComponent, "113");
        break;
    case Msg::EditAttributes:
        RoundTrip<EditAttributesData>(body, n, DecodeEditAttributes, EncodeEditAttributes, "114");
        break;
    case Msg::EntityAction:
        // A constructor has no address to pass, so a lambda wraps the decoding one.
        RoundTrip<MsgEntityAction>(
            body, n, [](const char* d, size_t k) { return MsgEntityAction(d, k); },
            [](const MsgEntityAction& m) { return Fuzz::Encode(m); }, "115");
        break;
    case Msg::EntityIdAssigned:
        RoundTrip<QPair<entity_id_t, entity_id_t>>(
            body, n,
            [](const char* d, size_t k) {
                // This decoder fills two output arguments; the pair makes them one value that can
                // be compared.
                entity_id_t a = 0, b = 0;
                DecodeEntityIdAssigned(d, k, a, b);
                return qMakePair(a, b);
            },
            [](const QPair<entity_id_t, entity_id_t>& p) { return EncodeEntityIdAssigned(p.first, p.second); }, "116");
        break;
    }
    return 0;
}
