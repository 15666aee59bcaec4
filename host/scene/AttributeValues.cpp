// Text and variant forms of the attribute value types, and the attribute
// type table.
#include "IAttribute.h"
#include "IComponent.h"

#include "kNet/DataDeserializer.h"
#include "kNet/DataSerializer.h"
#include "kNet/NetException.h"
#include "kNet/Utf8String.h"
#include "kNet/VLEPacker.h"

#include <QRegularExpression>

#include <cstring>
#include <string>
#include <unordered_map>

// Converts attribute values between their C++ types and three outside forms: text, QVariant and
// bytes. The functions are overloads chosen by value type; text and variant readers return false
// and leave the output as it was when the input does not fit, while binary readers throw. Variant
// readers pass strings on to the text readers, so both accept the same spellings. The binary forms
// are Put and Get templates, which macros turn into overloads for serializers and cursors. After
// them come the type ids and names, the construction and change signalling of IAttribute, and the
// operations of the asset reference types.
const QString cAttributeAssetReferenceTypeName = "AssetReference";
const QString cAttributeAssetReferenceListTypeName = "AssetReferenceList";

namespace
{
/// Shortest text that reads back as the same float.
QString FloatText(float f)
{
    // Whole numbers below a million print as themselves at any precision.
    if (f == std::trunc(f) && std::fabs(f) < 1e6f && !(f == 0 && std::signbit(f)))
        return QString::number(int(f));
    // NaN and the infinities fail the whole-number test above, since NaN equals nothing and
    // infinity is not below 1e6. They get words that ReadFloat takes back.
    if (std::isnan(f))
        return "nan";
    if (std::isinf(f))
        return f > 0 ? "inf" : "-inf";
    // Qt prints -0 without its sign.
    if (f == 0)
        return "-0";
    // Tries six, seven and eight digits and keeps the first text that reads back exactly: 0.1f
    // gives "0.1" at once, 16777216 needs all eight.
    for (int prec = 6; prec < 9; ++prec)
    {
        QString s = QString::number(double(f), 'g', prec);
        if (s.toFloat() == f)
            return s;
    }
    // Nine significant digits are enough to tell any two floats apart, so this last form needs no
    // check.
    return QString::number(double(f), 'g', 9);
}

/// Plain decimals ("-12.5"): up to 15 digits, no exponent, no leading zero
/// before another digit. Such a number and its power of ten are exact
/// doubles, so one division rounds it as a full conversion would (zero keeps
/// its sign: "-0" is -0.0 as there).
bool ReadPlainDecimal(QStringView t, double& out)
{
    // Indexed by the number of fraction digits, which the limit of 15 digits keeps within the 16
    // entries.
    static const double powersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const QChar* p = t.data();
    const QChar* const end = p + t.size();
    bool negative = false;
    if (p < end && (*p == QLatin1Char('-') || *p == QLatin1Char('+')))
        negative = *p++ == QLatin1Char('-');
    // Refuses an empty text, a lone sign and a leading zero such as "007"; "0" and "0.5" pass.
    // False here does not mean a bad number, ReadFloat goes on to the full conversion.
    if (p == end || (*p == QLatin1Char('0') && p + 1 < end && p[1] != QLatin1Char('.')))
        return false;
    qint64 mantissa = 0;
    int digits = 0, fractionDigits = 0;
    bool point = false;
    for (; p < end; ++p)
    {
        const ushort c = p->unicode();
        if (c >= '0' && c <= '9')
        {
            // Leading zeros count too, as in "0.001", which has four digits. The limit keeps the
            // mantissa exact as a double and far from overflowing qint64.
            if (++digits > 15)
                return false;
            mantissa = mantissa * 10 + (c - '0');
            if (point)
                ++fractionDigits;
        }
        else if (c == '.' && !point && digits > 0)
            point = true;
        else
            return false;
    }
    // Catches "5." with no digit after the point; ".5" was already refused in the loop, because a
    // point needs a digit before it.
    if (digits == 0 || (point && fractionDigits == 0))
        return false;
    // For "-12.5" the mantissa is 125 with one fraction digit: 125 / 10 = 12.5, negated to -12.5.
    // The sign is put on the double because an integer mantissa could not hold -0.
    const double v = double(mantissa) / powersOfTen[fractionDigits];
    out = negative ? -v : v;
    return true;
}

// Tries the quick decimal form first, then the words for the special values, then Qt's full
// conversion. The output is set only when one of them succeeds.
bool ReadFloat(QStringView s, float& out)
{
    bool ok = false;
    const QStringView t = s.trimmed();
    double plain = 0;
    if (ReadPlainDecimal(t, plain))
    {
        // Rounded to double first and then to float, just as on the last path, so both paths give
        // the same float for the same text.
        out = float(plain);
        return true;
    }
    if (t.compare(QStringView(u"nan"), Qt::CaseInsensitive) == 0)
    {
        out = std::numeric_limits<float>::quiet_NaN();
        return true;
    }
    if (t.compare(QStringView(u"inf"), Qt::CaseInsensitive) == 0 ||
        t.compare(QStringView(u"+inf"), Qt::CaseInsensitive) == 0)
    {
        out = std::numeric_limits<float>::infinity();
        return true;
    }
    if (t.compare(QStringView(u"-inf"), Qt::CaseInsensitive) == 0)
    {
        out = -std::numeric_limits<float>::infinity();
        return true;
    }
    // Takes what the quick form leaves over, such as exponents ("1e-3") and numbers of more than
    // 15 digits.
    double d = t.toDouble(&ok);
    if (!ok)
        return false;
    out = float(d);
    return true;
}

bool ReadFloat(const QString& s, float& out) { return ReadFloat(QStringView(s), out); }

/// The separators of number lists: ASCII white space (as "\\s" of a regular
/// expression: space, tab, line feed, vertical tab, form feed, carriage
/// return) and commas.
inline bool IsNumberSeparator(QChar c)
{
    const ushort u = c.unicode();
    return u == ',' || u == ' ' || (u >= 0x09 && u <= 0x0D);
}

/// Numbers separated by blanks and/or commas; exactly count of them (or,
/// when minCount < count, at least minCount). Read in place, without
/// splitting the text into strings.
bool ReadFloats(const QString& text, float* out, int count, int minCount = -1)
{
    // The default of -1 means that exactly count numbers are required.
    if (minCount < 0)
        minCount = count;
    const QStringView t = QStringView(text).trimmed();
    const QChar* p = t.data();
    const QChar* const end = p + t.size();
    // Numbers are collected here first, so the output keeps its old values if a later number is
    // bad. The count must not exceed 16; the largest asked for is the 9 of a Transform.
    float tmp[16];
    int n = 0;
    while (p < end)
    {
        // A run of separators counts as one, so "1,, 2" holds two numbers.
        while (p < end && IsNumberSeparator(*p))
            ++p;
        // Separators at the end of the text are not followed by another number.
        if (p == end)
            break;
        const QChar* start = p;
        while (p < end && !IsNumberSeparator(*p))
            ++p;
        // One number too many makes the whole text invalid, and must be noticed before tmp is
        // written at index count.
        if (n == count)
            return false;
        if (!ReadFloat(QStringView(start, p - start), tmp[n]))
            return false;
        ++n;
    }
    if (n < minCount)
        return false;
    // Only the numbers read are copied: a caller that allows fewer keeps its preset values in the
    // rest, as Color does with its alpha.
    for (int i = 0; i < n; ++i)
        out[i] = tmp[i];
    return true;
}

QString JoinFloats(const float* f, int count, const QString& sep = " ")
{
    QString s;
    for (int i = 0; i < count; ++i)
    {
        if (i)
            s += sep;
        s += FloatText(f[i]);
    }
    return s;
}

/// Items joined by ';', with '\' and ';' inside items escaped by '\'.
QString JoinEscaped(const QStringList& items)
{
    QStringList esc;
    // Taken by value, because the replacements below change the string and the caller's list must
    // stay as it is.
    for (QString s : items)
    {
        // Backslashes go first; the other way round, the backslash put before a semicolon would
        // itself be doubled. The item a;b becomes a\;b.
        s.replace("\\", "\\\\");
        s.replace(";", "\\;");
        esc << s;
    }
    return esc.join(";");
}

/// The text form cannot tell a list of one empty item from an empty list
/// (both are ""): such a list is empty, in the text and the binary readers.
void DropLoneEmptyItem(QStringList& items)
{
    if (items.size() == 1 && items.first().isEmpty())
        items.clear();
}

/// A reference list as the text and binary readers make it: blanks around
/// each reference are not part of it.
AssetReferenceList ReadReferenceList(const QString& type, const QStringList& items)
{
    QStringList refs;
    for (const QString& s : items)
        refs << s.trimmed();
    // Done after trimming, so a single item of nothing but blanks also gives an empty list.
    DropLoneEmptyItem(refs);
    AssetReferenceList l(type);
    for (const QString& ref : refs)
        l.Append(AssetReference(ref, type));
    return l;
}

// The reverse of JoinEscaped. An empty text gives no items, while "a;" gives two, the second one
// empty.
QStringList SplitEscaped(const QString& text)
{
    QStringList out;
    if (text.isEmpty())
        return out;
    QString cur;
    for (int i = 0; i < text.size(); ++i)
    {
        QChar c = text[i];
        // The character after a backslash is taken literally, whatever it is. A backslash at the
        // very end has nothing to escape and is kept.
        if (c == '\\' && i + 1 < text.size())
            cur += text[++i];
        else if (c == ';')
        {
            out << cur;
            cur.clear();
        }
        else
            cur += c;
    }
    // The last item has no semicolon after it, so it is added here, even when empty.
    out << cur;
    return out;
}

// Accepts a variant that holds exactly this type, or a string, which goes to the text reader of
// the type. Anything else is refused without trying Qt's conversions.
template <typename T> bool FromVariantCommon(const QVariant& v, T& out)
{
    if (v.userType() == qMetaTypeId<T>())
    {
        out = v.value<T>();
        return true;
    }
    if (v.type() == QVariant::String)
        return AttributeValueFromText(v.toString(), out);
    return false;
}
}

// bool
QString AttributeValueToText(const bool& v) { return v ? "true" : "false"; }
bool AttributeValueFromText(const QString& text, bool& out)
{
    // Case and surrounding blanks do not matter; a word outside the two lists below leaves the
    // output untouched.
    const QString t = text.trimmed().toLower();
    if (t == "true" || t == "1" || t == "yes" || t == "on")
        out = true;
    else if (t == "false" || t == "0" || t == "no" || t == "off")
        out = false;
    else
        return false;
    return true;
}
QVariant AttributeValueToVariant(const bool& v) { return QVariant(v); }
bool AttributeValueFromVariant(const QVariant& v, bool& out)
{
    // Strings must not reach toBool: Qt takes every string but an empty one, "0" and "false" as
    // true, so "no" and "off" would come out wrong.
    if (v.type() == QVariant::String)
        return AttributeValueFromText(v.toString(), out);
    if (!v.canConvert<bool>())
        return false;
    out = v.toBool();
    return true;
}

// int
QString AttributeValueToText(const int& v) { return QString::number(v); }
bool AttributeValueFromText(const QString& text, int& out)
{
    bool ok = false;
    // Converted into a local first, because toInt returns 0 on failure and that must not reach the
    // output.
    int v = text.trimmed().toInt(&ok);
    if (ok)
        out = v;
    return ok;
}
QVariant AttributeValueToVariant(const int& v) { return QVariant(v); }
bool AttributeValueFromVariant(const QVariant& v, int& out)
{
    bool ok = false;
    int i = v.toInt(&ok);
    if (ok)
        out = i;
    return ok;
}

// uint
QString AttributeValueToText(const uint& v) { return QString::number(v); }
bool AttributeValueFromText(const QString& text, uint& out)
{
    bool ok = false;
    // A negative number or one beyond the range of uint fails here and leaves the output as it
    // was.
    uint v = text.trimmed().toUInt(&ok);
    if (ok)
        out = v;
    return ok;
}
QVariant AttributeValueToVariant(const uint& v) { return QVariant(v); }
bool AttributeValueFromVariant(const QVariant& v, uint& out)
{
    bool ok = false;
    uint i = v.toUInt(&ok);
    if (ok)
        out = i;
    return ok;
}

// float
QString AttributeValueToText(const float& v) { return FloatText(v); }
bool AttributeValueFromText(const QString& text, float& out) { return ReadFloat(text, out); }
QVariant AttributeValueToVariant(const float& v) { return QVariant(v); }
bool AttributeValueFromVariant(const QVariant& v, float& out)
{
    // Strings take the same reader as the text form, so the words FloatText writes for NaN and
    // infinity are understood here too.
    if (v.type() == QVariant::String)
        return ReadFloat(v.toString(), out);
    bool ok = false;
    double d = v.toDouble(&ok);
    if (ok)
        out = float(d);
    return ok;
}

// QString
QString AttributeValueToText(const QString& v) { return v; }
bool AttributeValueFromText(const QString& text, QString& out)
{
    // Taken exactly as it is: blanks at either end belong to the value, unlike in the number
    // readers.
    out = text;
    return true;
}
QVariant AttributeValueToVariant(const QString& v) { return QVariant(v); }
bool AttributeValueFromVariant(const QVariant& v, QString& out)
{
    if (!v.canConvert<QString>())
        return false;
    out = v.toString();
    return true;
}

// QPoint
QString AttributeValueToText(const QPoint& v) { return QString("%1 %2").arg(v.x()).arg(v.y()); }
bool AttributeValueFromText(const QString& text, QPoint& out)
{
    // Static, so the pattern is compiled once. It takes blanks and commas in any mix, so "3,4" and
    // "3 4" are the same point.
    static const QRegularExpression sep("[\\s,]+");
    const QStringList parts = text.trimmed().split(sep, Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return false;
    bool ok1 = false, ok2 = false;
    int x = parts[0].toInt(&ok1), y = parts[1].toInt(&ok2);
    // Both coordinates must be whole numbers, so "1.5 2" is refused; the point is assigned only
    // after both were read.
    if (!ok1 || !ok2)
        return false;
    out = QPoint(x, y);
    return true;
}
QVariant AttributeValueToVariant(const QPoint& v) { return QVariant(v); }
bool AttributeValueFromVariant(const QVariant& v, QPoint& out)
{
    // QPoint is one of QVariant's built-in types and is asked for by its type code. A QPointF is
    // not accepted.
    if (v.type() == QVariant::Point)
    {
        out = v.toPoint();
        return true;
    }
    if (v.type() == QVariant::String)
        return AttributeValueFromText(v.toString(), out);
    return false;
}

// float2, float3, float4, Quat, Color
QString AttributeValueToText(const float2& v) { return JoinFloats(v.ptr(), 2); }
// Reading straight into the value leaves no half-written vector, because ReadFloats copies only
// once the whole text has been accepted.
bool AttributeValueFromText(const QString& text, float2& out) { return ReadFloats(text, out.ptr(), 2); }
QVariant AttributeValueToVariant(const float2& v) { return QVariant::fromValue(v); }
bool AttributeValueFromVariant(const QVariant& v, float2& out) { return FromVariantCommon(v, out); }

QString AttributeValueToText(const float3& v) { return JoinFloats(v.ptr(), 3); }
bool AttributeValueFromText(const QString& text, float3& out) { return ReadFloats(text, out.ptr(), 3); }
QVariant AttributeValueToVariant(const float3& v) { return QVariant::fromValue(v); }
bool AttributeValueFromVariant(const QVariant& v, float3& out) { return FromVariantCommon(v, out); }

QString AttributeValueToText(const float4& v) { return JoinFloats(v.ptr(), 4); }
bool AttributeValueFromText(const QString& text, float4& out) { return ReadFloats(text, out.ptr(), 4); }
QVariant AttributeValueToVariant(const float4& v) { return QVariant::fromValue(v); }
bool AttributeValueFromVariant(const QVariant& v, float4& out) { return FromVariantCommon(v, out); }

// Quat: "x y z w".
QString AttributeValueToText(const Quat& v) { return JoinFloats(&v.x, 4); }
// Reads four floats starting at x, so the members of Quat must stay next to each other in the
// order x, y, z, w. The writer and the binary form rely on the same layout.
bool AttributeValueFromText(const QString& text, Quat& out) { return ReadFloats(text, &out.x, 4); }
QVariant AttributeValueToVariant(const Quat& v) { return QVariant::fromValue(v); }
bool AttributeValueFromVariant(const QVariant& v, Quat& out) { return FromVariantCommon(v, out); }

// Color: "r g b a"; three numbers read with alpha 1.
QString AttributeValueToText(const Color& v) { return JoinFloats(&v.r, 4); }
bool AttributeValueFromText(const QString& text, Color& out)
{
    // Alpha is preset to 1 and stays so when the text has three numbers: "0.5 0 0" gives 0.5, 0,
    // 0, 1.
    float f[4] = {0.f, 0.f, 0.f, 1.f};
    if (!ReadFloats(text, f, 4, 3))
        return false;
    out = Color(f[0], f[1], f[2], f[3]);
    return true;
}
QVariant AttributeValueToVariant(const Color& v) { return QVariant::fromValue(v); }
bool AttributeValueFromVariant(const QVariant& v, Color& out)
{
    // A QColor is a different type from Color, so it is converted here before the common path,
    // which would refuse it.
    if (v.type() == QVariant::Color)
    {
        out = Color(v.value<QColor>());
        return true;
    }
    return FromVariantCommon(v, out);
}

// Transform: "px,py,pz,rx,ry,rz,sx,sy,sz".
QString AttributeValueToText(const Transform& v)
{
    // The order is position, rotation, scale, as in the binary form. The text is joined by commas,
    // but the reader takes blanks as well.
    float f[9] = {v.pos.x, v.pos.y, v.pos.z, v.rot.x, v.rot.y, v.rot.z, v.scale.x, v.scale.y, v.scale.z};
    return JoinFloats(f, 9, ",");
}
bool AttributeValueFromText(const QString& text, Transform& out)
{
    float f[9];
    if (!ReadFloats(text, f, 9))
        return false;
    out = Transform(float3(f[0], f[1], f[2]), float3(f[3], f[4], f[5]), float3(f[6], f[7], f[8]));
    return true;
}
QVariant AttributeValueToVariant(const Transform& v) { return QVariant::fromValue(v); }
bool AttributeValueFromVariant(const QVariant& v, Transform& out) { return FromVariantCommon(v, out); }

// EntityReference
QString AttributeValueToText(const EntityReference& v) { return v.ref; }
bool AttributeValueFromText(const QString& text, EntityReference& out)
{
    out = EntityReference(text);
    return true;
}
QVariant AttributeValueToVariant(const EntityReference& v) { return QVariant::fromValue(v); }
bool AttributeValueFromVariant(const QVariant& v, EntityReference& out) { return FromVariantCommon(v, out); }

// AssetReference: the text is the reference; the type stays.
QString AttributeValueToText(const AssetReference& v) { return v.ref; }
bool AttributeValueFromText(const QString& text, AssetReference& out)
{
    // Assigns the member rather than the whole reference: assigning a string to an AssetReference
    // would also fill in an empty type.
    out.ref = text.trimmed();
    return true;
}
QVariant AttributeValueToVariant(const AssetReference& v) { return QVariant::fromValue(v); }
bool AttributeValueFromVariant(const QVariant& v, AssetReference& out) { return FromVariantCommon(v, out); }

// AssetReferenceList: references joined by ';' (escaped); the type stays.
QString AttributeValueToText(const AssetReferenceList& v) { return JoinEscaped(v.Refs()); }
bool AttributeValueFromText(const QString& text, AssetReferenceList& out)
{
    // The text carries no type, so the type that the output has now is passed in and comes back
    // with the new list.
    out = ReadReferenceList(out.type, SplitEscaped(text));
    return true;
}
QVariant AttributeValueToVariant(const AssetReferenceList& v) { return QVariant::fromValue(v); }
bool AttributeValueFromVariant(const QVariant& v, AssetReferenceList& out)
{
    if (v.type() == QVariant::StringList || v.type() == QVariant::List)
    {
        AssetReferenceList l(out.type);
        // Each item is converted to a string and gets the list's present type. Items are taken as
        // they are, without the trimming that the text reader does.
        for (const QVariant& item : v.toList())
            l.Append(AssetReference(item.toString(), out.type));
        out = l;
        return true;
    }
    return FromVariantCommon(v, out);
}

// QVariant: its text; reads back as a string variant.
QString AttributeValueToText(const QVariant& v) { return v.toString(); }
bool AttributeValueFromText(const QString& text, QVariant& out)
{
    // The original type is not in the text, so the number 5 written as text reads back as the
    // string "5".
    out = QVariant(text);
    return true;
}
QVariant AttributeValueToVariant(const QVariant& v) { return v; }
bool AttributeValueFromVariant(const QVariant& v, QVariant& out)
{
    out = v;
    return true;
}

// QVariantList: the items' texts joined by ';' (escaped); reads back as strings.
QString AttributeValueToText(const QVariantList& v)
{
    QStringList items;
    for (const QVariant& i : v)
        items << i.toString();
    return JoinEscaped(items);
}
bool AttributeValueFromText(const QString& text, QVariantList& out)
{
    QVariantList l;
    // Needs no DropLoneEmptyItem: an empty text already splits into no items, and any other text
    // gives a non-empty item or several.
    for (const QString& s : SplitEscaped(text))
        l << QVariant(s);
    out = l;
    return true;
}
QVariant AttributeValueToVariant(const QVariantList& v) { return QVariant(v); }
bool AttributeValueFromVariant(const QVariant& v, QVariantList& out)
{
    if (v.type() == QVariant::List || v.type() == QVariant::StringList)
    {
        // For a string list, toList wraps each string in a QVariant of its own.
        out = v.toList();
        return true;
    }
    if (v.type() == QVariant::String)
        return AttributeValueFromText(v.toString(), out);
    return false;
}

// Binary forms. Numbers little-endian; floats IEEE 754; strings as a u16
// byte count and UTF-8; lists as a VLE 8/16/32 count and the items.
//
// Each form is written once for both kinds of writer (a serializer, one
// call per field, or a cursor, the position kept in a local value) and read
// once for both kinds of reader; the bytes are the same. A list given a
// serializer or deserializer on a byte boundary takes a cursor for its items.

namespace
{
// Serializer and cursor each have an overload of the count functions, so that the list templates
// below can be written once for both.
void WriteCount(kNet::DataSerializer& dst, u32 n) { dst.AddVLE<kNet::VLE8_16_32>(n); }
void WriteCount(kNet::WriteCursor& dst, u32 n)
{
    // On a byte boundary the VLE's 8, 16 or 32 bits are its little-endian bytes.
    int numBits = 0;
    // Encode gives the coded bits and sets numBits to their number, which picks the width of the
    // write below.
    const u64 bits = kNet::VLE8_16_32::Encode(n, numBits);
    if (numBits == 8)
        dst.AddU8(u8(bits));
    else if (numBits == 16)
        dst.AddU16(u16(bits));
    else
        dst.AddU32(u32(bits));
}

u32 ReadCount(kNet::DataDeserializer& src) { return src.ReadVLE<kNet::VLE8_16_32>(); }
u32 ReadCount(kNet::ReadCursor& src)
{
    // As the deserializer's reader: a short body throws and takes nothing.
    const u8* p = reinterpret_cast<const u8*>(src.CurrentData());
    // The high bit of the first byte says that a second follows, the high bit of the second that
    // there are four in all. One byte holds counts up to 127, two up to 16383, four up to 30 bits.
    const size_t left = src.BytesLeft();
    size_t size = 1;
    if (left >= 1 && (p[0] & 0x80))
        size = left >= 2 && (p[1] & 0x80) ? 4 : 2;
    // Comes before the bytes are combined, so a truncated count is never read past its end. An
    // empty body fails here as well, since size is at least 1.
    if (left < size)
        throw kNet::NetException("attribute value: the list's count does not fit in the body");
    // Seven bits come from each of the first two bytes: C8 01 gives 72 from the first and 1 << 7 =
    // 128 from the second, together 200.
    u32 v = p[0] & 0x7Fu;
    if (size > 1)
        v |= u32(p[1] & 0x7F) << 7;
    // In the four-byte form the last two bytes have no flag and give 16 bits, placed above the 14
    // already read.
    if (size > 2)
        v |= (u32(p[2]) | u32(p[3]) << 8) << 14;
    // The position moves only now, which is why a count that throws takes nothing from the body.
    src.SkipBytes(size);
    return v;
}

// A run of floats is their bytes in memory where those are the wire's
// (little-endian IEEE 754): one check and one copy for the whole run.
template <typename Writer> void WriteFloats(Writer& dst, const float* f, int n)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Reads n floats straight from memory, so f must point to n floats that lie next to each
    // other.
    dst.AddAlignedByteArray(f, size_t(n) * 4);
#else
    for (int i = 0; i < n; ++i)
        dst.AddFloat(f[i]);
#endif
}

template <typename Reader> void ReadFloats(Reader& src, float* f, int n)
{
    // Checked for the whole run at once, so a short body throws before the first float is taken
    // and the target is left as it was.
    if (src.BytesLeft() < size_t(n) * 4)
        throw kNet::NetException("attribute value: body too short");
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    src.ReadAlignedByteArray(f, size_t(n) * 4);
#else
    for (int i = 0; i < n; ++i)
        f[i] = src.ReadFloat();
#endif
}

// The limit allows for the two bytes of the length in front of the text, whose own size must fit a
// u16 and so be at most 65535.
template <typename Writer> void WriteStrings(Writer& dst, const QStringList& items)
{
    // Checked first so that nothing is written when an item is too long.
    for (const QString& s : items)
        if (Utf8StringSize(s) > 65535 + 2)
            throw kNet::NetException("attribute value: string too long");
    WriteCount(dst, u32(items.size()));
    for (const QString& s : items)
        WriteUtf8String(dst, s);
}

template <typename Reader> QStringList ReadStrings(Reader& src)
{
    const u32 n = ReadCount(src);
    // Every item takes at least its two count bytes.
    if (size_t(n) * 2 > src.BytesLeft())
        throw kNet::NetException("attribute value: list longer than the body");
    QStringList out;
    // The check above has bounded n by half the bytes left, so a false count in a short body
    // cannot make this reserve a huge list: 1000 items with 10 bytes left have already thrown.
    out.reserve(int(n));
    for (u32 i = 0; i < n; ++i)
    {
        // The item is added empty and then filled in place, which saves a temporary string for
        // each one.
        out.append(QString());
        ReadUtf8String(src, out.last());
    }
    return out;
}

// Gives both kinds of reader a function that returns the string, for the forms that build their
// value from it.
QString ReadText(kNet::DataDeserializer& src) { return ReadUtf8String(src); }
QString ReadText(kNet::ReadCursor& src)
{
    QString s;
    ReadUtf8String(src, s);
    return s;
}

/// Runs write with a cursor on dst when dst is on a byte boundary, else
/// with dst itself.
template <typename F> void OnWriter(kNet::DataSerializer& dst, F&& write)
{
    // Bits left over in the last byte mean that the position is inside a byte, where a cursor
    // cannot start. The callback therefore has to accept either kind of writer.
    if (dst.BitsFilled() & 7)
        write(dst);
    else
    {
        kNet::WriteCursor w(dst);
        write(w);
    }
}

// The counterpart of OnWriter: a cursor is used only when the read position is at the start of a
// byte.
template <typename F> void OnReader(kNet::DataDeserializer& src, F&& read)
{
    if (src.BitPos() & 7)
        read(src);
    else
    {
        kNet::ReadCursor r(src);
        read(r);
    }
}

// The forms, for any writer and reader.
template <typename W> void Put(W& dst, const bool& v) { dst.AddU8(v ? 1 : 0); }
// Written as 1 or 0, but any byte other than 0 reads as true.
template <typename R> void Get(R& src, bool& out) { out = src.ReadU8() != 0; }
template <typename W> void Put(W& dst, const int& v) { dst.AddS32(v); }
template <typename R> void Get(R& src, int& out) { out = src.ReadS32(); }
template <typename W> void Put(W& dst, const uint& v) { dst.AddU32(v); }
template <typename R> void Get(R& src, uint& out) { out = src.ReadU32(); }
template <typename W> void Put(W& dst, const float& v) { dst.AddFloat(v); }
template <typename R> void Get(R& src, float& out) { out = src.ReadFloat(); }
template <typename W> void Put(W& dst, const QString& v) { WriteUtf8String(dst, v); }
template <typename R> void Get(R& src, QString& out) { ReadUtf8String(src, out); }
template <typename W> void Put(W& dst, const QPoint& v)
{
    dst.AddS32(v.x());
    dst.AddS32(v.y());
}
template <typename R> void Get(R& src, QPoint& out)
{
    // Both numbers are checked for at once, so a body that ends after x throws before x is taken.
    if (src.BytesLeft() < 8)
        throw kNet::NetException("attribute value: body too short");
    // x is read into a local first, because C++ does not fix the order in which two reads inside
    // one argument list would run.
    const int x = src.ReadS32();
    out = QPoint(x, src.ReadS32());
}
template <typename W> void Put(W& dst, const float2& v) { WriteFloats(dst, v.ptr(), 2); }
template <typename R> void Get(R& src, float2& out) { ReadFloats(src, out.ptr(), 2); }
template <typename W> void Put(W& dst, const float3& v) { WriteFloats(dst, v.ptr(), 3); }
template <typename R> void Get(R& src, float3& out) { ReadFloats(src, out.ptr(), 3); }
template <typename W> void Put(W& dst, const float4& v) { WriteFloats(dst, v.ptr(), 4); }
template <typename R> void Get(R& src, float4& out) { ReadFloats(src, out.ptr(), 4); }
template <typename W> void Put(W& dst, const Quat& v) { WriteFloats(dst, &v.x, 4); }
template <typename R> void Get(R& src, Quat& out) { ReadFloats(src, &out.x, 4); }
template <typename W> void Put(W& dst, const Color& v) { WriteFloats(dst, &v.r, 4); }
template <typename R> void Get(R& src, Color& out) { ReadFloats(src, &out.r, 4); }
template <typename W> void Put(W& dst, const Transform& v)
{
    // Copied into one array so that the nine floats go out as a single run of 36 bytes; the reader
    // takes them apart in the same order.
    const float f[9] = {v.pos.x, v.pos.y, v.pos.z, v.rot.x, v.rot.y, v.rot.z, v.scale.x, v.scale.y, v.scale.z};
    WriteFloats(dst, f, 9);
}
template <typename R> void Get(R& src, Transform& out)
{
    float f[9];
    ReadFloats(src, f, 9);
    out = Transform(float3(f[0], f[1], f[2]), float3(f[3], f[4], f[5]), float3(f[6], f[7], f[8]));
}
template <typename W> void Put(W& dst, const EntityReference& v) { WriteUtf8String(dst, v.ref); }
template <typename R> void Get(R& src, EntityReference& out) { out = EntityReference(ReadText(src)); }
// Only the reference is sent. The type is not in the message, and the reader keeps the one its own
// value already has.
template <typename W> void Put(W& dst, const AssetReference& v) { WriteUtf8String(dst, v.ref); }
// References read from a message follow the text form's rule: blanks
// around a reference are not part of it.
template <typename R> void Get(R& src, AssetReference& out) { out.ref = ReadText(src).trimmed(); }
template <typename W> void Put(W& dst, const AssetReferenceList& v) { WriteStrings(dst, v.Refs()); }
// out.type is passed on before out is assigned, so the receiving side's type survives and is given
// to each item.
template <typename R> void Get(R& src, AssetReferenceList& out) { out = ReadReferenceList(out.type, ReadStrings(src)); }
// Sent as its text, so the receiver gets a string variant whatever type was held here.
template <typename W> void Put(W& dst, const QVariant& v) { WriteUtf8String(dst, v.toString()); }
template <typename R> void Get(R& src, QVariant& out) { out = QVariant(ReadText(src)); }
template <typename W> void Put(W& dst, const QVariantList& v)
{
    QStringList items;
    for (const QVariant& i : v)
        items << i.toString();
    // Goes through a string list so that the length check in WriteStrings covers the items before
    // the first byte is written.
    WriteStrings(dst, items);
}
template <typename R> void Get(R& src, QVariantList& out)
{
    QStringList items = ReadStrings(src);
    // The same rule as for the text form: a list of one empty string arrives as an empty list.
    DropLoneEmptyItem(items);
    QVariantList l;
    for (const QString& s : items)
        l << QVariant(s);
    out = l;
}
}

// Values of one field or one run of bytes take the serializer's own calls;
// lists a cursor.
#define DARIZI_BINARY_FORMS(T)                                                                               \
    void AttributeValueToBinary(kNet::WriteCursor& dst, const T& v) { Put(dst, v); }                       \
    void AttributeValueFromBinary(kNet::ReadCursor& src, T& out) { Get(src, out); }
// Adds overloads that call Put and Get on the serializer itself, whatever its bit position. The
// cursor overloads come from the base macro.
#define DARIZI_BINARY_FORMS_DIRECT(T)                                                                        \
    DARIZI_BINARY_FORMS(T)                                                                                   \
    void AttributeValueToBinary(kNet::DataSerializer& dst, const T& v) { Put(dst, v); }                    \
    void AttributeValueFromBinary(kNet::DataDeserializer& src, T& out) { Get(src, out); }
// The generic lambdas are compiled for both the serializer and the cursor, so Put and Get of the
// type must work with either.
#define DARIZI_BINARY_FORMS_CURSOR(T)                                                                        \
    DARIZI_BINARY_FORMS(T)                                                                                   \
    void AttributeValueToBinary(kNet::DataSerializer& dst, const T& v)                                     \
    {                                                                                                        \
        OnWriter(dst, [&](auto& w) { Put(w, v); });                                                          \
    }                                                                                                        \
    void AttributeValueFromBinary(kNet::DataDeserializer& src, T& out)                                     \
    {                                                                                                        \
        OnReader(src, [&](auto& r) { Get(r, out); });                                                        \
    }
// One line per value type. A new type needs its Put and Get above and a line here, and the lists
// belong with the cursor macro.
DARIZI_BINARY_FORMS_DIRECT(bool)
DARIZI_BINARY_FORMS_DIRECT(int)
DARIZI_BINARY_FORMS_DIRECT(uint)
DARIZI_BINARY_FORMS_DIRECT(float)
DARIZI_BINARY_FORMS_DIRECT(QString)
DARIZI_BINARY_FORMS_DIRECT(EntityReference)
DARIZI_BINARY_FORMS_DIRECT(AssetReference)
DARIZI_BINARY_FORMS_DIRECT(QVariant)
DARIZI_BINARY_FORMS_DIRECT(QPoint)
DARIZI_BINARY_FORMS_DIRECT(float2)
DARIZI_BINARY_FORMS_DIRECT(float3)
DARIZI_BINARY_FORMS_DIRECT(float4)
DARIZI_BINARY_FORMS_DIRECT(Quat)
DARIZI_BINARY_FORMS_DIRECT(Color)
DARIZI_BINARY_FORMS_DIRECT(Transform)
DARIZI_BINARY_FORMS_CURSOR(AssetReferenceList)
DARIZI_BINARY_FORMS_CURSOR(QVariantList)
#undef DARIZI_BINARY_FORMS_CURSOR
#undef DARIZI_BINARY_FORMS_DIRECT
#undef DARIZI_BINARY_FORMS

// Type ids and names
#define DARIZI_TYPE_INFO_IMPL(T, id, name)            \
    u32 AttributeTypeInfo<T>::Id() { return id; }     \
    const QString& AttributeTypeInfo<T>::Name()       \
    {                                                 \
        static const QString n = name;                \
        return n;                                     \
    }
DARIZI_TYPE_INFO_IMPL(QString, AttributeTypeId::String, "string")
DARIZI_TYPE_INFO_IMPL(int, AttributeTypeId::Int, "int")
DARIZI_TYPE_INFO_IMPL(float, AttributeTypeId::Real, "real")
DARIZI_TYPE_INFO_IMPL(Color, AttributeTypeId::Color, "Color")
DARIZI_TYPE_INFO_IMPL(float2, AttributeTypeId::Float2, "float2")
DARIZI_TYPE_INFO_IMPL(float3, AttributeTypeId::Float3, "float3")
DARIZI_TYPE_INFO_IMPL(float4, AttributeTypeId::Float4, "float4")
DARIZI_TYPE_INFO_IMPL(bool, AttributeTypeId::Bool, "bool")
DARIZI_TYPE_INFO_IMPL(uint, AttributeTypeId::UInt, "uint")
DARIZI_TYPE_INFO_IMPL(Quat, AttributeTypeId::Quat, "Quat")
DARIZI_TYPE_INFO_IMPL(AssetReference, AttributeTypeId::AssetReference, "AssetReference")
DARIZI_TYPE_INFO_IMPL(AssetReferenceList, AttributeTypeId::AssetReferenceList, "AssetReferenceList")
DARIZI_TYPE_INFO_IMPL(EntityReference, AttributeTypeId::EntityReference, "EntityReference")
DARIZI_TYPE_INFO_IMPL(QVariant, AttributeTypeId::QVariant, "QVariant")
DARIZI_TYPE_INFO_IMPL(QVariantList, AttributeTypeId::QVariantList, "QVariantList")
DARIZI_TYPE_INFO_IMPL(Transform, AttributeTypeId::Transform, "Transform")
DARIZI_TYPE_INFO_IMPL(QPoint, AttributeTypeId::QPoint, "QPoint")
#undef DARIZI_TYPE_INFO_IMPL

// IAttribute

namespace
{
/// The string (and the UTF-8 bytes) of a C string, converted once per text:
/// components name their attributes with the same literals every time one
/// is built.
struct CachedText
{
    // The bytes serve two purposes: they become the attribute's UTF-8 id, and they show whether
    // the entry still matches the text at its address.
    QByteArray bytes;
    QString text;
};

// The reference returned is good only until the next call on the same thread, which may empty the
// cache or overwrite the entry. Null gives an empty text.
const CachedText& CachedUtf8(const char* text)
{
    static const CachedText none;
    if (!text)
        return none;
    // One cache per thread, so no lock is needed. The key is the address, not the contents: the
    // same text at two addresses is stored twice.
    thread_local std::unordered_map<const char*, CachedText> cache;
    auto it = cache.find(text);
    // The pointer may name another text by now: the bytes decide.
    if (it != cache.end() && std::strcmp(it->second.bytes.constData(), text) == 0)
        return it->second;
    // Limits what texts at ever new addresses can use up: at 4096 entries the cache starts afresh.
    if (cache.size() >= 4096)
        cache.clear();
    // Makes a new entry or reuses the outdated one of the same address; both members are
    // overwritten, so nothing of the old text remains.
    CachedText& e = cache[text];
    e.bytes = QByteArray(text);
    e.text = QString::fromUtf8(text);
    return e;
}
}

IAttribute::WriteGuard IAttribute::writeGuard_ = nullptr;

IAttribute::IAttribute(IComponent* owner, const char* id, const char* name) : owner_(owner)
{
    // One look-up per text; each taken before the next look-up, which may
    // empty the cache.
    const CachedText& i = CachedUtf8(id);
    id_ = i.text;
    idUtf8_ = i.bytes;
    name_ = CachedUtf8(name).text;
    // Comes last, so that the owner sees the id and name already set. The derived attribute is not
    // constructed yet at this point, so registration must not depend on its overrides.
    if (owner_)
        owner_->RegisterAttribute(this);
}

// For ids that come as a QString. The UTF-8 form is left null here and made by IdUtf8 when it is
// first asked for.
IAttribute::IAttribute(IComponent* owner, const QString& id, const QString& name) : id_(id), name_(name), owner_(owner)
{
    if (owner_)
        owner_->RegisterAttribute(this);
}

const QByteArray& IAttribute::IdUtf8() const
{
    // Null means not converted yet. An empty id is left alone, as there is nothing to convert.
    if (idUtf8_.isNull() && !id_.isEmpty())
        idUtf8_ = id_.toUtf8();
    return idUtf8_;
}

IAttribute::~IAttribute() = default;

void IAttribute::Changed(AttributeChange::Type change)
{
    // Set for each change type, including Disconnected, and before the owner is told, so whoever
    // reacts already finds the flag set.
    changed_ = true;
    NotifyAttributeOwner(this, change);
}

void IAttribute::EmitAttributeMetadataChanged()
{
    // An attribute without an owner has nobody to tell, so the call does nothing.
    if (owner_)
        owner_->EmitAttributeMetadataChanged(this);
}

// AssetReference

namespace
{
std::function<QString(const QString&)>& TypeResolver()
{
    // A local static is made on first use, so a resolver can be installed even while other static
    // objects are still being built.
    static std::function<QString(const QString&)> r;
    return r;
}
}

// Replaces the resolver for the whole process. Passing an empty function brings back the built-in
// suffix table.
void AssetReference::SetTypeResolver(const std::function<QString(const QString&)>& resolver) { TypeResolver() = resolver; }

QString AssetReference::TypeForRef(const QString& reference)
{
    if (TypeResolver())
        return TypeResolver()(reference);
    // Keeps what follows the last '#', then cuts at '?': "pack.zip#a.mesh?v=1" becomes
    // "a.mesh?v=1", then "a.mesh", whose suffix gives OgreMesh.
    QString r = reference.trimmed();
    int hash = r.lastIndexOf('#');
    if (hash >= 0)
        r = r.mid(hash + 1);
    int q = r.indexOf('?');
    if (q >= 0)
        r = r.left(q);
    const QString suffix = r.section('.', -1).toLower();
    // Without a dot, section returns the whole text, so a reference that is just "mesh" would
    // otherwise be found in the table.
    if (!r.contains('.'))
        return QString();
    static const QMap<QString, QString> table = {
        {"mesh", "OgreMesh"},       {"skeleton", "OgreSkeleton"}, {"material", "OgreMaterial"},
        {"particle", "OgreParticle"}, {"png", "Texture"},         {"jpg", "Texture"},
        {"jpeg", "Texture"},        {"dds", "Texture"},           {"tga", "Texture"},
        {"crn", "Texture"},         {"ogg", "Audio"},             {"wav", "Audio"},
        {"js", "Script"},           {"txml", "Scene"},            {"avatar", "Avatar"},
    };
    // A suffix that is not in the table gives an empty string, the same as a reference without
    // one.
    return table.value(suffix);
}

AssetReference& AssetReference::operator=(const QString& reference)
{
    ref = reference;
    // A type that is already set wins over the suffix: a reference typed Texture stays a Texture
    // when it is given "a.mesh".
    if (type.isEmpty())
        type = TypeForRef(reference);
    return *this;
}

AssetReferenceList::AssetReferenceList(const QString& type_, const QStringList& references) : type(type_)
{
    // Each reference gets the type of the list, not one worked out from its suffix.
    for (const QString& r : references)
        Append(AssetReference(r, type_));
}

void AssetReferenceList::Append(const AssetReference& r) { refs.append(r); }

void AssetReferenceList::Set(int index, const AssetReference& r)
{
    // An index outside the list is ignored; Set does not make the list longer.
    if (index >= 0 && index < refs.size())
        refs[index] = r;
}

void AssetReferenceList::RemoveLast()
{
    // Qt requires a non-empty list for removeLast, so an empty one is left as it is.
    if (!refs.isEmpty())
        refs.removeLast();
}

void AssetReferenceList::RemoveEmpty()
{
    // Runs from the end so that a removal does not shift the items still to be looked at.
    // References of nothing but blanks count as empty too.
    for (int i = refs.size() - 1; i >= 0; --i)
        if (refs[i].IsEmpty())
            refs.removeAt(i);
}

// Gives the plain references in list order; the types of the items are left out.
QStringList AssetReferenceList::Refs() const
{
    QStringList l;
    for (const AssetReference& r : refs)
        l << r.ref;
    return l;
}

bool AssetReferenceList::operator==(const AssetReferenceList& o) const
{
    if (type != o.type || refs.size() != o.refs.size())
        return false;
    // Only the references are compared, in order. The list's type was compared above, and a
    // differing type on a single item does not make the lists unequal.
    for (int i = 0; i < refs.size(); ++i)
        if (refs[i].ref != o.refs[i].ref)
            return false;
    return true;
}
