// DariziJson: a text that parses, serialised compact and indented, parses
// again to an equal value, and serialising that again gives the same text
// (the writer is stable). Parsing never accepts a text and then reports an
// error, and an error always comes with its text.
#include "FuzzSupport.h"

#include "DariziJson.h"

#include <QVariant>

#include <cmath>

namespace
{
/// Equal as JSON values: same kinds, same members, doubles equal by value
/// (NaN never comes out of the reader).
bool SameJson(const QVariant& a, const QVariant& b)
{
    if (a.userType() != b.userType())
        return false;
    switch (a.userType())
    {
    case QMetaType::QVariantMap:
    {
        const QVariantMap ma = a.toMap(), mb = b.toMap();
        if (ma.keys() != mb.keys())
            return false;
        for (auto it = ma.begin(); it != ma.end(); ++it)
            if (!SameJson(it.value(), mb.value(it.key())))
                return false;
        return true;
    }
    case QMetaType::QVariantList:
    {
        const QVariantList la = a.toList(), lb = b.toList();
        if (la.size() != lb.size())
            return false;
        for (int i = 0; i < la.size(); ++i)
            if (!SameJson(la[i], lb[i]))
                return false;
        return true;
    }
    case QMetaType::Double:
        return a.toDouble() == b.toDouble() && std::signbit(a.toDouble()) == std::signbit(b.toDouble());
    case QMetaType::UnknownType:
        return true;
    default:
        return a == b;
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), int(size));
    bool ok = false;
    QString error;
    const QVariant value = DariziJson::Parse(text, &ok, &error);
    if (!ok)
    {
        FUZZ_CHECK(!value.isValid(), "a failed parse gave a value");
        FUZZ_CHECK(!error.isEmpty(), "a failed parse gave no error text");
        return 0;
    }
    FUZZ_CHECK(error.isEmpty(), "a successful parse reported an error");
    for (int indent : {0, 4})
    {
        bool written = false;
        const QByteArray out = DariziJson::Serialize(value, indent, &written);
        FUZZ_CHECK(written, "a parsed value has no JSON form (indent " + std::to_string(indent) + ")");
        bool again = false;
        QString againError;
        const QVariant reread = DariziJson::Parse(out, &again, &againError);
        FUZZ_CHECK(again, "serialised text does not parse: " + againError.toStdString() + " in " + out.toStdString());
        FUZZ_CHECK(SameJson(value, reread), "parse, serialise, parse changed the value: " + out.toStdString());
        FUZZ_CHECK(DariziJson::Serialize(reread, indent) == out, "serialising the re-read value gives other text");
    }
    return 0;
}
