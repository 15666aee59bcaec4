/*
 * Recognises the two forms of cloud-layer data, brings them to the file form and reads the cloud
 * type from the last byte. Read does this for bytes in memory: size check, conversion through
 * FileBytesOf, second size check, then TypeOf. ReadTypeOfFile does it for a file on disk without
 * loading the rest. The type is handed on as read, so the caller checks its range.
 */
#include "CloudLayerFile.h"

#include "IAttribute.h"

#include <QFile>
#include <QtEndian>

const char cloudLayerAssetSuffix[] = "orvanitecloudlayer";

namespace OrvaniteCloudLayerFile
{
    QString NoTypeText()
    {
        return QStringLiteral("Cannot detect cloud type from cloud source file, aborting load!");
    }

    QString TooLargeText(qint64 bytes)
    {
        return QString("Cloud layer data of %1 bytes is above the limit of %2 bytes, refused.").arg(bytes).arg(MaxBytes);
    }

    QByteArray FileBytesOf(const QByteArray& data)
    {
        // A file begins with the kit's magic, never with a length that
        // matches the rest of the data within the size bound.
        if (data.size() < 5)
            return data;
        // For a layer of 100 bytes the serialised form has 105: length 100, the layer, the type.
        // 105 - 5 matches, and the result is the 100 bytes plus the type byte, 101 in all.
        const quint32 length = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(data.constData()));
        if (qint64(length) != qint64(data.size()) - 5)
            return data;
        QByteArray file = data.mid(4, int(length));
        file.append(data.at(data.size() - 1));
        return file;
    }

    bool Read(const QByteArray& data, QByteArray* fileBytes, int* type, QString* error)
    {
        if (data.isEmpty())
        {
            *error = NoTypeText();
            return false;
        }
        // The four extra bytes allow for the length prefix: 1048580 serialised bytes become a file
        // of 1048576, just within the limit. Plain file bytes of 1048577 to 1048580 pass here and
        // are refused by the second check.
        if (qint64(data.size()) > MaxBytes + 4)
        {
            *error = TooLargeText(data.size());
            return false;
        }
        QByteArray file = FileBytesOf(data);
        if (qint64(file.size()) > MaxBytes)
        {
            *error = TooLargeText(file.size());
            return false;
        }
        *type = TypeOf(file);
        *fileBytes = file;
        return true;
    }

    int TypeOf(const QByteArray& fileBytes)
    {
        // Empty data gives -1, the same value as a last byte of 0xFF.
        return fileBytes.isEmpty() ? -1 : int(qint8(fileBytes.at(fileBytes.size() - 1)));
    }

    bool ReadTypeOfFile(const QString& path, int* type, QString* error)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        {
            *error = NoTypeText();
            return false;
        }
        if (file.size() > MaxBytes)
        {
            *error = TooLargeText(file.size());
            return false;
        }
        char typeByte = 0;
        if (!file.seek(file.size() - 1) || !file.getChar(&typeByte))
        {
            *error = NoTypeText();
            return false;
        }
        *type = int(qint8(typeByte));
        return true;
    }
}

bool TakeChanged(IAttribute& attribute)
{
    const bool changed = attribute.ValueChanged();
    attribute.SetValueChanged(false);
    return changed;
}

bool SetAttributeDesignable(IAttribute& attribute, bool designable)
{
    AttributeMetadata* meta = attribute.Metadata();
    if (!meta)
        return false;
    if (meta->designable != designable)
    {
        meta->designable = designable;
        attribute.EmitAttributeMetadataChanged();
    }
    return true;
}
