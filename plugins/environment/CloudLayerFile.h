// The cloud-layer file (suffix ".orvanitecloudlayer"): the kit's saved cloud
// layer followed by the layer's cloud type as one signed byte. The bytes
// EC_OrvaniteCloudLayer::Serialize gives are a second form of it: the kit's
// saved layer as a Qt byte array (32-bit big-endian length, the bytes), then
// the type byte. Both are read here, before the kit sees anything.
#pragma once

#include <QByteArray>
#include <QString>

/// The suffix of cloud-layer files and assets, without the dot.
extern const char cloudLayerAssetSuffix[];

namespace OrvaniteCloudLayerFile
{
    /// The largest cloud-layer file taken in (the kit's own bound on a saved layer).
    const qint64 MaxBytes = 1 << 20;

    /// The log text for data without a type byte.
    QString NoTypeText();
    /// The log text for data above MaxBytes.
    QString TooLargeText(qint64 bytes);

    /// The serialised form turned into the file form; data that is not of
    /// that form comes back unchanged.
    QByteArray FileBytesOf(const QByteArray& data);
    /// Checks cloud-layer bytes of either form: size within MaxBytes (the
    /// serialised form's four length bytes aside) and a type byte. On success
    /// *fileBytes holds the file form and *type the signed type byte;
    /// otherwise *error says why and false is returned.
    bool Read(const QByteArray& data, QByteArray* fileBytes, int* type, QString* error);
    /// The signed type byte at the end of file bytes (no check of its range).
    int TypeOf(const QByteArray& fileBytes);
    /// The signed type byte at the end of a cloud-layer file, read before
    /// the kit sees the file: false with *error for a file that cannot be
    /// read, is empty or is above MaxBytes.
    bool ReadTypeOfFile(const QString& path, int* type, QString* error);
}

class IAttribute;
class QString;
/// The attribute's changed flag, cleared: an AttributesChanged() takes its
/// flags at once, so a write it makes runs its own call with its own flag.
bool TakeChanged(IAttribute& attribute);
/// Sets the designable flag of an attribute's editor hints (shared by every
/// component of the type) and tells open editors when it changed; false
/// when the attribute has no hints.
bool SetAttributeDesignable(IAttribute& attribute, bool designable);
