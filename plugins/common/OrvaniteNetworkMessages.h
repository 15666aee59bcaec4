// The custom messages 400 to 404 that client and world server exchange on
// the host's kNet connection. Each structure holds the three transport
// fields, its payload, and encodes and decodes its body; kNet carries the
// message id and frames the body.
//
// Body encoding: u8 one byte; u32 four bytes, least significant first;
// strings as a u16 byte count followed by that many bytes of UTF-8; the
// reference vector of 400 as a u8 count followed by the strings.
//
// Encoders refuse (throw kNet::NetException before writing anything) when a
// message cannot be represented: more than 255 references in one 400, or a
// string whose UTF-8 form is longer than 65535 bytes. Check with Validate()
// first, or split long reference lists with MsgAssetReload::Split().
//
// The decoding constructors throw kNet::NetException on a body shorter than
// its fields. Receivers that decode inside a signal handler use
// Orvanite::Network::TryDecode, which catches it and logs one warning.
#pragma once

#include "OrvaniteCommonApi.h"
#include "CoreTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <vector>

namespace kNet
{
    class DataSerializer;
    class DataDeserializer;
}

namespace Orvanite
{
namespace Network
{
    /// Largest number of references one message 400 carries.
    const int cMaxAssetReferences = 255;
    /// Largest UTF-8 byte count of one string.
    const int cMaxStringBytes = 65535;

    /// UTF-8 byte count of a string as it travels (not its character count).
    ORVANITE_COMMON_API size_t Utf8Size(const QString& text);
    /// Empty when the text fits a message string; else a one-line error
    /// naming the field.
    ORVANITE_COMMON_API QString CheckString(const QString& text, const char* field);

    /// 400: asset references whose content has changed.
    struct ORVANITE_COMMON_API MsgAssetReload
    {
        enum { messageID = 400 };
        static const char* Name() { return "HalvoAssetReload"; }

        MsgAssetReload();
        MsgAssetReload(const char* data, size_t numBytes);

        void InitToDefault();
        size_t Size() const;
        void SerializeTo(kNet::DataSerializer& dst) const;
        void DeserializeFrom(kNet::DataDeserializer& src);
        /// True when the message can be encoded; else false with the reason.
        bool Validate(QString* error = nullptr) const;
        /// The references in order, at most 255 per message; no message for
        /// an empty list.
        static QList<MsgAssetReload> Split(const QStringList& references);

        bool reliable;
        bool inOrder;
        u32 priority;

        std::vector<QString> assetReferences;
    };

    /// 401: the permission level of a client connection.
    struct ORVANITE_COMMON_API MsgUserPermissions
    {
        enum { messageID = 401 };
        static const char* Name() { return "HalvoUserPermissions"; }

        MsgUserPermissions();
        MsgUserPermissions(const char* data, size_t numBytes);

        void InitToDefault();
        size_t Size() const { return 8; }
        void SerializeTo(kNet::DataSerializer& dst) const;
        void DeserializeFrom(kNet::DataDeserializer& src);
        bool Validate(QString* error = nullptr) const;

        bool reliable;
        bool inOrder;
        u32 priority;

        u32 connectionId;
        u32 permissionLevel;
    };

    /// 402: a layer announced, changed or gone (server), or a request to show
    /// or hide a layer (client).
    struct ORVANITE_COMMON_API MsgLayerUpdate
    {
        enum { messageID = 402 };
        static const char* Name() { return "HalvoLayerCreated"; }

        MsgLayerUpdate();
        MsgLayerUpdate(const char* data, size_t numBytes);

        void InitToDefault();
        size_t Size() const;
        void SerializeTo(kNet::DataSerializer& dst) const;
        void DeserializeFrom(kNet::DataDeserializer& src);
        bool Validate(QString* error = nullptr) const;

        bool reliable;
        bool inOrder;
        u32 priority;

        u8 layerExists;
        u8 visible;
        u32 layerId;
        QString name;
        QString iconUrl;
    };

    /// 403: the world server refused a change of an entity.
    struct ORVANITE_COMMON_API MsgPermissionDenied
    {
        enum { messageID = 403 };
        static const char* Name() { return "HalvoPermissionDenied"; }

        MsgPermissionDenied();
        MsgPermissionDenied(const char* data, size_t numBytes);

        void InitToDefault();
        size_t Size() const { return 5; }
        void SerializeTo(kNet::DataSerializer& dst) const;
        void DeserializeFrom(kNet::DataDeserializer& src);
        bool Validate(QString* error = nullptr) const;

        bool reliable;
        bool inOrder;
        u32 priority;

        u32 entityId;
        u8 reason;
    };

    /// 404: where the world's files lie.
    struct ORVANITE_COMMON_API MsgStorageInformation
    {
        enum { messageID = 404 };
        static const char* Name() { return "HalvoStorageInformation"; }

        MsgStorageInformation();
        MsgStorageInformation(const char* data, size_t numBytes);

        void InitToDefault();
        size_t Size() const;
        void SerializeTo(kNet::DataSerializer& dst) const;
        void DeserializeFrom(kNet::DataDeserializer& src);
        bool Validate(QString* error = nullptr) const;

        bool reliable;
        bool inOrder;
        u32 priority;

        QString txmlUrl;
        QString storageUrl;
    };

    /// Logs the warning for a message body that could not be decoded:
    /// "[Orvanite::Network]: Dropped malformed message <id>: <reason>".
    ORVANITE_COMMON_API void LogDroppedMessage(u32 messageId, const QString& reason);

    /// Decode a received body into out without letting an exception leave:
    /// on a truncated or malformed body out is reset to its default, one
    /// warning naming the message id is logged and false returned.
    ORVANITE_COMMON_API bool TryDecode(const char* data, size_t numBytes, MsgAssetReload& out);
    ORVANITE_COMMON_API bool TryDecode(const char* data, size_t numBytes, MsgUserPermissions& out);
    ORVANITE_COMMON_API bool TryDecode(const char* data, size_t numBytes, MsgLayerUpdate& out);
    ORVANITE_COMMON_API bool TryDecode(const char* data, size_t numBytes, MsgPermissionDenied& out);
    ORVANITE_COMMON_API bool TryDecode(const char* data, size_t numBytes, MsgStorageInformation& out);

    /// Encode a message body into bytes; false with the reason (out left
    /// empty) when the message cannot be encoded.
    ORVANITE_COMMON_API bool Encode(const MsgAssetReload& msg, QByteArray& out, QString* error = nullptr);
    ORVANITE_COMMON_API bool Encode(const MsgUserPermissions& msg, QByteArray& out, QString* error = nullptr);
    ORVANITE_COMMON_API bool Encode(const MsgLayerUpdate& msg, QByteArray& out, QString* error = nullptr);
    ORVANITE_COMMON_API bool Encode(const MsgPermissionDenied& msg, QByteArray& out, QString* error = nullptr);
    ORVANITE_COMMON_API bool Encode(const MsgStorageInformation& msg, QByteArray& out, QString* error = nullptr);
}
}
