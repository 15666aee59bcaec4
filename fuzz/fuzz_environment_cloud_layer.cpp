// Fuzz target: the environment plug-in's reader of cloud-layer data as a
// script or another user hands it to the sky (EC_OrvaniteSky::CreateCloudLayer
// of bytes): the file form or the serialised form, size-bounded, then the
// kit's restore of the file form. Links the plug-in library (its kit with it).
#include "CloudLayerFile.h"

#include "SilverLining.h"

#include <QByteArray>
#include <QDataStream>

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SilverLining::Atmosphere atmosphere;
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    QByteArray file;
    int type = -1;
    QString error;
    if (!OrvaniteCloudLayerFile::Read(input, &file, &type, &error))
    {
        if (error.isEmpty())
            __builtin_trap(); // a refusal always says why
        return 0;
    }
    if (file.isEmpty() || qint64(file.size()) > OrvaniteCloudLayerFile::MaxBytes ||
        type != OrvaniteCloudLayerFile::TypeOf(file))
        __builtin_trap();
    // The file form wrapped as the serialised form reads back as itself.
    QByteArray wrapped;
    {
        QDataStream stream(&wrapped, QIODevice::WriteOnly);
        stream << file.left(file.size() - 1) << qint8(type);
    }
    if (OrvaniteCloudLayerFile::FileBytesOf(wrapped) != file)
        __builtin_trap();
    std::unique_ptr<SilverLining::CloudLayer> layer(SilverLining::CloudLayerFactory::Create(type));
    if (layer)
        layer->RestoreFromMemory(atmosphere, reinterpret_cast<const uint8_t*>(file.constData()), size_t(file.size()));
    return 0;
}
