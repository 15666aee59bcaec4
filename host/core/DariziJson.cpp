/*
 * Converts between JSON text and QVariant trees. Parse runs a Reader once over the bytes: a
 * recursive descent in which ParseValue looks at the first character and hands over to the
 * function for that kind of value, and the first failure unwinds the whole descent. Serialize
 * walks a tree with WriteValue, which appends to one byte array and records in a flag whether some
 * value could not be expressed. The two sides agree on number types: the writer marks doubles with
 * a point or an exponent, and the reader takes such numbers as doubles again.
 */
#include "DariziJson.h"

#include <QStringList>
#include <cmath>
#include <limits>

namespace
{
    // Good for one document. It holds a reference and raw pointers into the caller's bytes, which
    // must stay alive and unchanged while it runs. The position p only moves forward, and each
    // Parse function leaves it just behind what it has consumed.
    class Reader
    {
    public:
        Reader(const QByteArray& d) : data(d), p(d.constData()), end(d.constData() + d.size()) {}

        // Accepts exactly one value of any kind, a bare number or string included, with white
        // space around it. Anything left after it is an error.
        bool ParseDocument(QVariant& out)
        {
            SkipWs();
            if (p >= end)
                return Fail("empty input");
            if (!ParseValue(out, 0))
                return false;
            SkipWs();
            if (p != end)
                return Fail("trailing characters");
            return true;
        }

        QString error;

    private:
        const QByteArray& data;
        const char* p;
        const char* end;

        bool Fail(const char* what)
        {
            // Only the first error is kept, as it is the nearest to the cause. Returning false
            // lets callers write "return Fail(...)" in one step.
            if (error.isEmpty())
                error = QString("%1 at offset %2").arg(what).arg(p - data.constData());
            return false;
        }

        void SkipWs()
        {
            while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
                ++p;
        }

        bool Literal(const char* word, QVariant& out, const QVariant& value)
        {
            const size_t n = strlen(word);
            // The remaining length is checked first so that memcmp does not read past the end.
            // "truex" passes here, and its "x" is refused by whoever looks at the next character.
            if (size_t(end - p) < n || memcmp(p, word, n) != 0)
                return Fail("invalid literal");
            p += n;
            out = value;
            return true;
        }

        bool ParseValue(QVariant& out, int depth)
        {
            // Bounds the recursion, so deeply nested input ends in an error rather than a stack
            // overflow. The outermost value has depth 0, so 513 nested arrays still parse and one
            // more fails.
            if (depth > 512)
                return Fail("nesting too deep");
            SkipWs();
            if (p >= end)
                return Fail("unexpected end");
            switch (*p)
            {
            case '{': return ParseObject(out, depth);
            case '[': return ParseArray(out, depth);
            case '"': { QString s; if (!ParseString(s)) return false; out = s; return true; }
            case 't': return Literal("true", out, QVariant(true));
            case 'f': return Literal("false", out, QVariant(false));
            // JSON null becomes an invalid QVariant, which is also what Parse returns on failure;
            // only the ok flag tells them apart.
            case 'n': return Literal("null", out, QVariant());
            default: return ParseNumber(out);
            }
        }

        bool ParseObject(QVariant& out, int depth)
        {
            ++p; // {
            QVariantMap map;
            SkipWs();
            // The empty object is handled before the loop because inside it a member name must
            // follow. This is also why a trailing comma, as in {"a":1,}, is refused.
            if (p < end && *p == '}') { ++p; out = map; return true; }
            for (;;)
            {
                SkipWs();
                if (p >= end || *p != '"')
                    return Fail("expected member name");
                QString key;
                if (!ParseString(key))
                    return false;
                SkipWs();
                if (p >= end || *p != ':')
                    return Fail("expected ':'");
                ++p;
                QVariant v;
                if (!ParseValue(v, depth + 1))
                    return false;
                // A repeated name overwrites the earlier value, and the map sorts by name:
                // {"b":1,"a":2,"b":3} gives a=2, b=3. The order of the source is lost.
                map.insert(key, v);
                SkipWs();
                if (p < end && *p == ',') { ++p; continue; }
                if (p < end && *p == '}') { ++p; break; }
                return Fail("expected ',' or '}'");
            }
            out = map;
            return true;
        }

        bool ParseArray(QVariant& out, int depth)
        {
            ++p; // [
            QVariantList list;
            SkipWs();
            // As with objects, only an empty array may close here. In "[1,]" the loop asks for a
            // value after the comma and fails on the bracket.
            if (p < end && *p == ']') { ++p; out = list; return true; }
            for (;;)
            {
                QVariant v;
                if (!ParseValue(v, depth + 1))
                    return false;
                list.append(v);
                SkipWs();
                if (p < end && *p == ',') { ++p; continue; }
                if (p < end && *p == ']') { ++p; break; }
                return Fail("expected ',' or ']'");
            }
            out = list;
            return true;
        }

        static int Hex(char c)
        {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        }

        bool ReadHex4(uint& v)
        {
            // The check comes before the four reads, and p advances only when all four digits are
            // valid, so an error offset points at the start of the digits.
            if (end - p < 4)
                return Fail("short unicode escape");
            v = 0;
            for (int i = 0; i < 4; ++i)
            {
                const int h = Hex(p[i]);
                if (h < 0)
                    return Fail("invalid unicode escape");
                // Each digit shifts the earlier ones up by four bits: "00e9" gives 0xe9.
                v = (v << 4) | uint(h);
            }
            p += 4;
            return true;
        }

        // Collects UTF-8 bytes and decodes them once at the end, since a character of several
        // bytes arrives one byte at a time and cannot be decoded alone.
        bool ParseString(QString& out)
        {
            ++p; // "
            QByteArray bytes;
            for (;;)
            {
                if (p >= end)
                    return Fail("unterminated string");
                const char c = *p++;
                if (c == '"')
                    break;
                // The cast matters where char is signed: bytes of 0x80 and above would be negative
                // there, and all non-ASCII text would be refused as control characters.
                if (uchar(c) < 0x20)
                    return Fail("control character in string");
                if (c != '\\')
                {
                    bytes.append(c);
                    continue;
                }
                if (p >= end)
                    return Fail("unterminated escape");
                const char e = *p++;
                switch (e)
                {
                case '"': bytes.append('"'); break;
                case '\\': bytes.append('\\'); break;
                case '/': bytes.append('/'); break;
                case 'b': bytes.append('\b'); break;
                case 'f': bytes.append('\f'); break;
                case 'n': bytes.append('\n'); break;
                case 'r': bytes.append('\r'); break;
                case 't': bytes.append('\t'); break;
                case 'u':
                {
                    uint cp = 0;
                    if (!ReadHex4(cp))
                        return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u')
                    {
                        p += 2;
                        uint lo = 0;
                        if (!ReadHex4(lo))
                            return false;
                        if (lo >= 0xDC00 && lo <= 0xDFFF)
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        else
                            cp = 0xFFFD;
                    }
                    else if (cp >= 0xD800 && cp <= 0xDFFF)
                        cp = 0xFFFD;
                    const char32_t c32 = char32_t(cp);
                    // The code point is written as UTF-8 so that it fits the raw bytes around it.
                    bytes.append(QString::fromUcs4(&c32, 1).toUtf8());
                    break;
                }
                default:
                    return Fail("invalid escape");
                }
            }
            out = QString::fromUtf8(bytes);
            return true;
        }

        // Also the place where any unknown first character ends up, hence the message "invalid
        // value". The grammar is checked by hand, as Qt's number conversions accept forms that
        // JSON does not allow.
        bool ParseNumber(QVariant& out)
        {
            const char* start = p;
            bool integral = true;
            if (p < end && *p == '-')
                ++p;
            if (p >= end || !(*p >= '0' && *p <= '9'))
                return Fail("invalid value");
            // A leading zero ends the integer part. In "012" the number is 0, and the "1" behind
            // it is then refused by the caller.
            if (*p == '0')
                ++p;
            else
                while (p < end && *p >= '0' && *p <= '9') ++p;
            if (p < end && *p == '.')
            {
                integral = false;
                ++p;
                if (p >= end || !(*p >= '0' && *p <= '9'))
                    return Fail("invalid number");
                while (p < end && *p >= '0' && *p <= '9') ++p;
            }
            if (p < end && (*p == 'e' || *p == 'E'))
            {
                integral = false;
                ++p;
                if (p < end && (*p == '+' || *p == '-')) ++p;
                if (p >= end || !(*p >= '0' && *p <= '9'))
                    return Fail("invalid number");
                while (p < end && *p >= '0' && *p <= '9') ++p;
            }
            const QByteArray text(start, int(p - start));
            if (integral)
            {
                bool okNum = false;
                const qlonglong ll = text.toLongLong(&okNum);
                if (okNum)
                {
                    if (ll >= std::numeric_limits<int>::min() && ll <= std::numeric_limits<int>::max())
                        out = QVariant(int(ll));
                    else
                        out = QVariant(ll);
                    return true;
                }
                const qulonglong ull = text.toULongLong(&okNum);
                if (okNum)
                {
                    out = QVariant(ull);
                    return true;
                }
            }
            bool okD = false;
            const double d = text.toDouble(&okD);
            // A number too large for a double, such as 1e999, is an error and does not become
            // infinity.
            if (!okD)
                return Fail("invalid number");
            out = QVariant(d);
            return true;
        }
    };

    // Escapes only quotes, backslashes and control characters. Other bytes are copied, so the
    // output is UTF-8 and not plain ASCII.
    void WriteString(QByteArray& out, const QString& s)
    {
        out.append('"');
        const QByteArray utf8 = s.toUtf8();
        for (char c : utf8)
        {
            switch (c)
            {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            default:
                if (uchar(c) < 0x20)
                    out.append(QString::asprintf("\\u%04x", uint(uchar(c))).toLatin1());
                else
                    out.append(c);
            }
        }
        out.append('"');
    }

    void Newline(QByteArray& out, int indent, int level)
    {
        // Without an indent no line breaks are written and the text stays on one line. With indent
        // 2 and level 3 a new line starts with six blanks.
        if (indent <= 0)
            return;
        out.append('\n');
        out.append(QByteArray(indent * level, ' '));
    }

    // Calls itself for members and elements with the level raised by one. The flag is only ever
    // set to false, so one unwritable value deep in the tree marks the whole result.
    void WriteValue(QByteArray& out, const QVariant& v, int indent, int level, bool& ok)
    {
        const int type = v.userType();
        // Null values are written by type: a null string becomes "" and not null, so a reader
        // still gets a string. This does not clear the flag.
        if (!v.isValid() || v.isNull())
        {
            if (type == QMetaType::QString || type == QMetaType::QByteArray)
                WriteString(out, QString());
            else if (type == QMetaType::QVariantMap || type == QMetaType::QVariantHash)
                out.append("{}");
            else if (type == QMetaType::QVariantList || type == QMetaType::QStringList)
                out.append("[]");
            else
                out.append("null");
            return;
        }
        switch (type)
        {
        case QMetaType::Bool: out.append(v.toBool() ? "true" : "false"); return;
        case QMetaType::Int: case QMetaType::LongLong: case QMetaType::Short: case QMetaType::Long:
        case QMetaType::Char: case QMetaType::SChar:
            out.append(QByteArray::number(v.toLongLong())); return;
        case QMetaType::UInt: case QMetaType::ULongLong: case QMetaType::UShort: case QMetaType::ULong:
        case QMetaType::UChar:
            out.append(QByteArray::number(v.toULongLong())); return;
        case QMetaType::Double: case QMetaType::Float:
        {
            const double d = v.toDouble();
            // JSON has no notation for infinity or NaN, so null takes the place and the caller
            // learns of the loss through the flag.
            if (!std::isfinite(d)) { out.append("null"); ok = false; return; }
            // Qt prints -0.0 without its sign.
            if (d == 0 && std::signbit(d))
            {
                out.append("-0.0");
                return;
            }
            // Seventeen digits are enough for any double, so this text is the fallback should the
            // loop below find nothing shorter.
            QByteArray t = QByteArray::number(d, 'g', 17);
            // Keep a written double recognisable as one.
            if (!t.contains('.') && !t.contains('e') && !t.contains('n') && !t.contains('i'))
                t.append(".0");
            // Shortest text that reads back to the same double.
            for (int prec = 1; prec <= 17; ++prec)
            {
                QByteArray s = QByteArray::number(d, 'g', prec);
                // 0.1 stops at one digit, where 17 digits would give 0.10000000000000001. 5.0
                // gives "5" and gets ".0", without which it would be read back as an int. 100.0
                // gives "1e+02", which the reader takes as a double already.
                if (s.toDouble() == d)
                {
                    if (!s.contains('.') && !s.contains('e'))
                        s.append(".0");
                    t = s;
                    break;
                }
            }
            out.append(t);
            return;
        }
        case QMetaType::QVariantMap: case QMetaType::QVariantHash:
        {
            // Hashes are copied into a map too, so members are written in sorted order and equal
            // content gives equal text.
            const QVariantMap map = v.toMap();
            out.append('{');
            bool first = true;
            for (auto it = map.begin(); it != map.end(); ++it)
            {
                if (!first) out.append(',');
                first = false;
                Newline(out, indent, level + 1);
                WriteString(out, it.key());
                out.append(indent > 0 ? ": " : ":");
                WriteValue(out, it.value(), indent, level + 1, ok);
            }
            // The closing bracket gets its own line only after members; an empty map stays "{}".
            if (!map.isEmpty()) Newline(out, indent, level);
            out.append('}');
            return;
        }
        case QMetaType::QVariantList: case QMetaType::QStringList:
        {
            // A string list is widened to a list of variants here, so both kinds share one loop.
            const QVariantList list = v.toList();
            out.append('[');
            bool first = true;
            for (const QVariant& item : list)
            {
                if (!first) out.append(',');
                first = false;
                Newline(out, indent, level + 1);
                WriteValue(out, item, indent, level + 1, ok);
            }
            if (!list.isEmpty()) Newline(out, indent, level);
            out.append(']');
            return;
        }
        // Other types are stored as their text form, and reading the result back gives a string,
        // not the original type. Types without a text form become null and clear the flag.
        default:
            if (v.canConvert<QString>())
            {
                WriteString(out, v.toString());
                return;
            }
            out.append("null");
            ok = false;
        }
    }
}

namespace DariziJson
{
    QVariant Parse(const QByteArray& data, bool* ok)
    {
        return Parse(data, ok, nullptr);
    }

    // Both pointers may be null. On success errorText is emptied, so text from an earlier call
    // does not linger. On failure the partly built value is dropped.
    QVariant Parse(const QByteArray& data, bool* ok, QString* errorText)
    {
        Reader r(data);
        QVariant out;
        const bool good = r.ParseDocument(out);
        if (ok)
            *ok = good;
        if (errorText)
            *errorText = good ? QString() : r.error;
        return good ? out : QVariant();
    }

    QByteArray Serialize(const QVariant& value, int indent, bool* ok)
    {
        QByteArray out;
        bool good = true;
        // A negative indent counts as 0. The text is returned in full even when ok is false, with
        // null in place of each value that could not be written.
        WriteValue(out, value, indent < 0 ? 0 : indent, 0, good);
        if (ok)
            *ok = good;
        return out;
    }
}
