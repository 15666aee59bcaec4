// Custom messages 400 to 404: body layouts.
#include "OrvaniteNetworkMessages.h"
#include "OrvaniteKnet.h"

#include "LoggingFunctions.h"
#include "RepeatedWarningLimiter.h"

#include <exception>

namespace Orvanite
{
namespace Network
{

namespace
{
    // Does not return: it logs the reason and then throws, so code after a call runs only for a
    // valid message.
    void Refuse(const char* message, const QString& error)
    {
        const QString text = QString("%1: %2").arg(message, error);
        LogError("[Orvanite::Network]: Refusing to encode " + text);
        throw kNet::NetException(text.toStdString());
    }

    // Called first in the SerializeTo methods of messages with strings, so that a refusal comes
    // before any byte has been written.
    template <typename T>
    void EnsureEncodable(const T& msg)
    {
        QString error;
        if (!msg.Validate(&error))
            Refuse(T::Name(), error);
    }

    template <typename T>
    bool DecodeImpl(const char* data, size_t numBytes, T& out)
    {
        try
        {
            // Decoding goes into a temporary, because the constructor can throw after filling some
            // fields. The caller's object gets either the complete message or, in the handlers
            // below, a default one.
            T msg(data, numBytes);
            out = msg;
            return true;
        }
        catch (const std::exception& e)
        {
            out = T();
            LogDroppedMessage(T::messageID, QString::fromUtf8(e.what()));
        }
        catch (...)
        {
            out = T();
            LogDroppedMessage(T::messageID, "unreadable body");
        }
        return false;
    }

    template <typename T>
    bool EncodeImpl(const T& msg, QByteArray& out, QString* error)
    {
        out.clear();
        QString reason;
        // Validating first turns an unencodable message into a false result with a reason;
        // otherwise SerializeTo would throw. On success *error is left as it was.
        if (!msg.Validate(&reason))
        {
            if (error)
                *error = reason;
            return false;
        }
        // Size() is passed as the byte count of the body, so it has to agree with what SerializeTo
        // writes. A field added to one must be added to the other.
        out = Knet::Serialize(msg.Size(), [&msg](kNet::DataSerializer& s) { msg.SerializeTo(s); });
        return true;
    }
}

size_t Utf8Size(const QString& text)
{
    // Characters and bytes differ outside ASCII: "ä" is one character but two bytes.
    return size_t(text.toUtf8().size());
}

QString CheckString(const QString& text, const char* field)
{
    const size_t n = Utf8Size(text);
    // The limit is the largest value of the u16 byte count in front of a string. A text of 40000
    // "ä" has fewer characters than that but takes 80000 bytes, so it is refused.
    if (n > size_t(cMaxStringBytes))
        return QString("%1 is %2 bytes of UTF-8, at most %3 fit a message string")
            .arg(field).arg(qulonglong(n)).arg(cMaxStringBytes);
    return QString();
}

void LogDroppedMessage(u32 messageId, const QString& reason)
{
    // The first few per message id and minute: a peer may send thousands.
    static DariziLogic::RepeatedWarningLimiter limiter;
    limiter.Flush();
    // The id is part of the key, so a flood of bad messages of one id does not use up the warnings
    // of another.
    const QString kind = QString("malformed messages %1").arg(messageId);
    limiter.Warn(kind, kind, QString("[Orvanite::Network]: Dropped malformed message %1: %2").arg(messageId).arg(reason));
}

// 400 ------------------------------------------------------------------------

MsgAssetReload::MsgAssetReload()
{
    InitToDefault();
}

MsgAssetReload::MsgAssetReload(const char* data, size_t numBytes)
{
    // The transport fields are not part of the body, so they get their defaults here and only the
    // payload is read from the data.
    InitToDefault();
    kNet::DataDeserializer dd(data, numBytes);
    DeserializeFrom(dd);
}

void MsgAssetReload::InitToDefault()
{
    // Sets only the transport fields. The reference list is empty after construction but is not
    // cleared by a later call.
    reliable = true;
    inOrder = true;
    priority = 100;
}

size_t MsgAssetReload::Size() const
{
    // One byte for the count, then two length bytes plus the text for each reference. "a.png" and
    // "b.mesh" give 1 + (2 + 5) + (2 + 6) = 16.
    size_t size = 1;
    for (const QString& ref : assetReferences)
        size += 2 + Utf8Size(ref);
    return size;
}

bool MsgAssetReload::Validate(QString* error) const
{
    QString e;
    if (assetReferences.size() > size_t(cMaxAssetReferences))
        e = QString("%1 asset references, at most %2 fit one message")
                .arg(qulonglong(assetReferences.size())).arg(cMaxAssetReferences);
    // The loop stops at the first error, and a list that is too long is reported without checking
    // its strings.
    for (size_t i = 0; e.isEmpty() && i < assetReferences.size(); ++i)
        e = CheckString(assetReferences[i], "an asset reference");
    if (error)
        *error = e;
    return e.isEmpty();
}

void MsgAssetReload::SerializeTo(kNet::DataSerializer& dst) const
{
    EnsureEncodable(*this);
    // The cast would turn 256 into 0; the check above keeps the count within 255.
    Knet::WriteU8(dst, u8(assetReferences.size()));
    for (const QString& ref : assetReferences)
        Knet::WriteString(dst, ref);
}

void MsgAssetReload::DeserializeFrom(kNet::DataDeserializer& src)
{
    const u8 count = Knet::ReadU8(src);
    // Resizing to the received count replaces any earlier list. The count is a single byte, so
    // even a malformed body causes at most 255 entries to be allocated before reading fails.
    assetReferences.resize(count);
    for (size_t i = 0; i < assetReferences.size(); ++i)
        assetReferences[i] = Knet::ReadString(src);
}

QList<MsgAssetReload> MsgAssetReload::Split(const QStringList& references)
{
    QList<MsgAssetReload> out;
    // Each round takes the next 255 references: 600 become messages of 255, 255 and 90. String
    // lengths are not checked here, so a part can still fail Validate.
    for (int i = 0; i < references.size(); i += cMaxAssetReferences)
    {
        MsgAssetReload msg;
        for (int j = i; j < references.size() && j < i + cMaxAssetReferences; ++j)
            msg.assetReferences.push_back(references[j]);
        out << msg;
    }
    return out;
}

// 401 ------------------------------------------------------------------------

MsgUserPermissions::MsgUserPermissions()
{
    InitToDefault();
}

MsgUserPermissions::MsgUserPermissions(const char* data, size_t numBytes)
{
    InitToDefault();
    kNet::DataDeserializer dd(data, numBytes);
    DeserializeFrom(dd);
}

void MsgUserPermissions::InitToDefault()
{
    reliable = true;
    inOrder = true;
    priority = 100;
    connectionId = 0;
    permissionLevel = 0;
}

bool MsgUserPermissions::Validate(QString* error) const
{
    // Both fields have a fixed width, so every value can be encoded. Clearing the text keeps a
    // reused string from showing an older reason.
    if (error)
        error->clear();
    return true;
}

void MsgUserPermissions::SerializeTo(kNet::DataSerializer& dst) const
{
    // Two u32 values make up the 8 bytes that Size() reports. The body carries no field names, so
    // DeserializeFrom has to read in this same order.
    Knet::WriteU32(dst, connectionId);
    Knet::WriteU32(dst, permissionLevel);
}

void MsgUserPermissions::DeserializeFrom(kNet::DataDeserializer& src)
{
    connectionId = Knet::ReadU32(src);
    permissionLevel = Knet::ReadU32(src);
}

// 402 ------------------------------------------------------------------------

MsgLayerUpdate::MsgLayerUpdate()
{
    InitToDefault();
}

MsgLayerUpdate::MsgLayerUpdate(const char* data, size_t numBytes)
{
    InitToDefault();
    kNet::DataDeserializer dd(data, numBytes);
    DeserializeFrom(dd);
}

void MsgLayerUpdate::InitToDefault()
{
    reliable = true;
    inOrder = true;
    priority = 100;
    layerExists = 0;
    visible = 0;
    layerId = 0;
}

size_t MsgLayerUpdate::Size() const
{
    // The fixed part is two flag bytes, four bytes of id and two length fields of two bytes: 1 + 1
    // + 4 + 2 + 2 = 10. With the name "Lamp" and no icon the body is 14 bytes.
    return 10 + Utf8Size(name) + Utf8Size(iconUrl);
}

bool MsgLayerUpdate::Validate(QString* error) const
{
    // Reports only the first string that does not fit; iconUrl is checked once name has passed.
    QString e = CheckString(name, "name");
    if (e.isEmpty())
        e = CheckString(iconUrl, "iconUrl");
    if (error)
        *error = e;
    return e.isEmpty();
}

void MsgLayerUpdate::SerializeTo(kNet::DataSerializer& dst) const
{
    EnsureEncodable(*this);
    // Flags travel as 0 or 1, whatever non-zero value the field holds.
    Knet::WriteU8(dst, layerExists ? 1 : 0);
    Knet::WriteU8(dst, visible ? 1 : 0);
    Knet::WriteU32(dst, layerId);
    Knet::WriteString(dst, name);
    Knet::WriteString(dst, iconUrl);
}

void MsgLayerUpdate::DeserializeFrom(kNet::DataDeserializer& src)
{
    // The flag bytes are stored as received, not reduced to 0 or 1, so readers should test them
    // for non-zero rather than compare with 1.
    layerExists = Knet::ReadU8(src);
    visible = Knet::ReadU8(src);
    layerId = Knet::ReadU32(src);
    name = Knet::ReadString(src);
    iconUrl = Knet::ReadString(src);
}

// 403 ------------------------------------------------------------------------

MsgPermissionDenied::MsgPermissionDenied()
{
    InitToDefault();
}

MsgPermissionDenied::MsgPermissionDenied(const char* data, size_t numBytes)
{
    InitToDefault();
    kNet::DataDeserializer dd(data, numBytes);
    DeserializeFrom(dd);
}

void MsgPermissionDenied::InitToDefault()
{
    reliable = true;
    inOrder = true;
    priority = 100;
    entityId = 0;
    reason = 0;
}

bool MsgPermissionDenied::Validate(QString* error) const
{
    // An id and a one-byte reason always fit, so there is nothing to refuse.
    if (error)
        error->clear();
    return true;
}

void MsgPermissionDenied::SerializeTo(kNet::DataSerializer& dst) const
{
    // Four bytes of id and one of reason, the 5 bytes given by Size().
    Knet::WriteU32(dst, entityId);
    Knet::WriteU8(dst, reason);
}

void MsgPermissionDenied::DeserializeFrom(kNet::DataDeserializer& src)
{
    entityId = Knet::ReadU32(src);
    reason = Knet::ReadU8(src);
}

// 404 ------------------------------------------------------------------------

MsgStorageInformation::MsgStorageInformation()
{
    InitToDefault();
}

MsgStorageInformation::MsgStorageInformation(const char* data, size_t numBytes)
{
    InitToDefault();
    kNet::DataDeserializer dd(data, numBytes);
    DeserializeFrom(dd);
}

void MsgStorageInformation::InitToDefault()
{
    // The two addresses are not reset here; they start empty because a new QString is empty.
    reliable = true;
    inOrder = true;
    priority = 100;
}

size_t MsgStorageInformation::Size() const
{
    // The 4 stands for the two u16 length fields, one in front of each string.
    return 4 + Utf8Size(txmlUrl) + Utf8Size(storageUrl);
}

bool MsgStorageInformation::Validate(QString* error) const
{
    QString e = CheckString(txmlUrl, "txmlUrl");
    if (e.isEmpty())
        e = CheckString(storageUrl, "storageUrl");
    if (error)
        *error = e;
    return e.isEmpty();
}

void MsgStorageInformation::SerializeTo(kNet::DataSerializer& dst) const
{
    // Both strings are checked before the first is written, so an oversized storageUrl cannot
    // leave a half-written body behind.
    EnsureEncodable(*this);
    Knet::WriteString(dst, txmlUrl);
    Knet::WriteString(dst, storageUrl);
}

void MsgStorageInformation::DeserializeFrom(kNet::DataDeserializer& src)
{
    // Reads in the order of SerializeTo. Both fields are strings, so swapping the two lines would
    // still decode but exchange the addresses.
    txmlUrl = Knet::ReadString(src);
    storageUrl = Knet::ReadString(src);
}

// Helpers --------------------------------------------------------------------

bool TryDecode(const char* data, size_t numBytes, MsgAssetReload& out) { return DecodeImpl(data, numBytes, out); }
// The type of out alone selects the layout. The body does not contain its message id, so the
// caller has to pick the structure that matches the id it received.
bool TryDecode(const char* data, size_t numBytes, MsgUserPermissions& out) { return DecodeImpl(data, numBytes, out); }
bool TryDecode(const char* data, size_t numBytes, MsgLayerUpdate& out) { return DecodeImpl(data, numBytes, out); }
bool TryDecode(const char* data, size_t numBytes, MsgPermissionDenied& out) { return DecodeImpl(data, numBytes, out); }
bool TryDecode(const char* data, size_t numBytes, MsgStorageInformation& out) { return DecodeImpl(data, numBytes, out); }

// These overloads are the public entry points to EncodeImpl, which is local to this file; a new
// message type needs its own pair here and in the header.
bool Encode(const MsgAssetReload& msg, QByteArray& out, QString* error) { return EncodeImpl(msg, out, error); }
bool Encode(const MsgUserPermissions& msg, QByteArray& out, QString* error) { return EncodeImpl(msg, out, error); }
bool Encode(const MsgLayerUpdate& msg, QByteArray& out, QString* error) { return EncodeImpl(msg, out, error); }
bool Encode(const MsgPermissionDenied& msg, QByteArray& out, QString* error) { return EncodeImpl(msg, out, error); }
bool Encode(const MsgStorageInformation& msg, QByteArray& out, QString* error) { return EncodeImpl(msg, out, error); }

}
}
