// Attribute values of every attribute type, from text and from binary. The
// first byte picks the type (SceneAPI::AttributeTypes()), the second whether
// the rest is read as text (UTF-8) or as a binary body. Properties:
// - a text or body that does not read leaves the value as it was;
// - a value read from text gives a text that reads back to the same value,
//   and its binary form reads back to the same text and bytes;
// - a value read from binary gives a binary form that reads back the same,
//   and a text that reads back as the same value (text and binary agree:
//   both forms keep and drop the same things).
// NaN payloads, which no text carries, do not count.
#include "FuzzSupport.h"

#include "IAttribute.h"
#include "SceneAPI.h"

#include "kNet/DataDeserializer.h"
#include "kNet/DataSerializer.h"
#include "kNet/NetException.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
QByteArray Binary(const IAttribute& a)
{
    kNet::DataSerializer s(16);
    a.ToBinary(s);
    return QByteArray(s.GetData(), int(s.BytesFilled()));
}

bool HasFloats(u32 typeId)
{
    switch (typeId)
    {
    case AttributeTypeId::Real:
    case AttributeTypeId::Color:
    case AttributeTypeId::Float2:
    case AttributeTypeId::Float3:
    case AttributeTypeId::Float4:
    case AttributeTypeId::Quat:
    case AttributeTypeId::Transform:
        return true;
    }
    return false;
}

std::unique_ptr<IAttribute> Make(const QString& type)
{
    std::unique_ptr<IAttribute> a(SceneAPI::CreateAttribute(type, "fuzz"));
    FUZZ_CHECK(a, "no attribute of type " + type.toStdString());
    return a;
}

/// The binary form with every NaN of a float type made the same NaN.
QByteArray Canonical(const IAttribute& a)
{
    QByteArray b = Binary(a);
    if (!HasFloats(a.TypeId()))
        return b;
    for (int i = 0; i + 4 <= b.size(); i += 4)
    {
        float f;
        std::memcpy(&f, b.constData() + i, 4);
        if (std::isnan(f))
        {
            const float nan = std::numeric_limits<float>::quiet_NaN();
            std::memcpy(b.data() + i, &nan, 4);
        }
    }
    return b;
}

/// Same value: same text and the same bytes (NaNs counted as one).
void CheckSame(const IAttribute& a, const IAttribute& b, const std::string& what)
{
    FUZZ_CHECK(a.ToString() == b.ToString(), a.TypeName().toStdString() + ": " + what + ": text \"" +
                                                  a.ToString().toStdString() + "\" became \"" +
                                                  b.ToString().toStdString() + "\"");
    FUZZ_CHECK(Canonical(a) == Canonical(b), a.TypeName().toStdString() + ": " + what + ": binary " +
                                                 Fuzz::Hex(Binary(a)).toStdString() + " became " +
                                                 Fuzz::Hex(Binary(b)).toStdString());
}

void CheckBinaryRoundTrip(const IAttribute& value, const std::string& what)
{
    const QByteArray bytes = Binary(value);
    std::unique_ptr<IAttribute> back = Make(value.TypeName());
    kNet::DataDeserializer src(bytes.constData(), size_t(bytes.size()));
    try
    {
        back->FromBinary(src, AttributeChange::Disconnected);
    }
    catch (const kNet::NetException& e)
    {
        FUZZ_CHECK(false, value.TypeName().toStdString() + ": " + what + ": its binary form does not read: " + e.what());
    }
    FUZZ_CHECK(src.BytesLeft() == 0, value.TypeName().toStdString() + ": " + what + ": binary form read short");
    CheckSame(value, *back, what + ", binary round trip");
}

void CheckTextRoundTrip(const IAttribute& value, const std::string& what)
{
    std::unique_ptr<IAttribute> back = Make(value.TypeName());
    FUZZ_CHECK(back->FromString(value.ToString(), AttributeChange::Disconnected),
               value.TypeName().toStdString() + ": " + what + ": its text \"" + value.ToString().toStdString() +
                   "\" does not read");
    CheckSame(value, *back, what + ", text round trip");
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QStringList types = SceneAPI::AttributeTypes();
    Fuzz::Bytes in(data, size);
    const QString type = types.at(in.U8() % types.size());
    const bool fromText = (in.U8() & 1) == 0;
    const QByteArray rest = in.Rest();

    std::unique_ptr<IAttribute> value = Make(type);
    const QString before = value->ToString();
    const QByteArray beforeBytes = Binary(*value);
    if (fromText)
    {
        const QString text = QString::fromUtf8(rest);
        const bool valid = value->IsValidText(text);
        const bool read = value->FromString(text, AttributeChange::Disconnected);
        FUZZ_CHECK(valid == read, type.toStdString() + ": IsValidText and FromString disagree");
        if (!read)
        {
            FUZZ_CHECK(value->ToString() == before && Binary(*value) == beforeBytes,
                       type.toStdString() + ": a refused text changed the value");
            return 0;
        }
        CheckTextRoundTrip(*value, "from text");
        CheckBinaryRoundTrip(*value, "from text");
    }
    else
    {
        kNet::DataDeserializer src(rest.constData(), size_t(rest.size()));
        try
        {
            value->FromBinary(src, AttributeChange::Disconnected);
        }
        catch (const kNet::NetException&)
        {
            FUZZ_CHECK(value->ToString() == before && Binary(*value) == beforeBytes,
                       type.toStdString() + ": a refused body changed the value");
            return 0;
        }
        CheckBinaryRoundTrip(*value, "from binary");
        CheckTextRoundTrip(*value, "from binary");
    }
    return 0;
}
