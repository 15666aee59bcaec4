// The client's readers of outside records. The first byte picks one:
//  0  the session check reply (user): the session hash and connection id are
//     never touched, a reply that is not an object changes nothing, and a
//     user read, written back as a reply, reads the same;
//  1  the world start reply: what it gives, written back, reads the same;
//  2  the launch-link verify reply: true exactly for a known type, and what
//     it read, written back, reads the same;
//  3  launch links ("<login URL>\n<link>"): the extra items added to a
//     login URL are the login URL's items followed by the link's items with
//     new keys, byte for byte; a link host accepted for a domain ends with it;
//  4  the host's client joined (102) and left (103) bodies: a user exists
//     exactly when the body reads strictly, with the id and name it carries,
//     and is gone after its 103.
#include "FuzzSupport.h"

#include "DariziJson.h"
#include "OrvaniteBackend.h"
#include "OrvaniteJson.h"
#include "OrvaniteWorld.h"

#include "kNet/DataDeserializer.h"
#include "kNet/NetException.h"
#include "kNet/Utf8String.h"
#include "kNet/VLEPacker.h"

#include <QUrl>

using namespace Orvanite;

namespace
{
// Flattens every compared field into one string, so that two users can be tested with == and both
// shown in a failure message. The session hash and connection id are part of it, so users being
// compared need the same ones.
QString Describe(const User& u)
{
    QString oeps;
    for (const OEP& o : u.oeps)
        oeps += "[" + o.id + "|" + o.name + "]";
    // The texts go in through a single arg() call, which fills all their places in one pass. A
    // name such as "%4" therefore stays as it is and is not taken for a place to fill.
    return QString("%1|%2|%3|%4|%5|%6|%7")
        .arg(u.connectionId)
        .arg(QString::fromUtf8(u.hash), u.name, u.gender, u.profilePictureUrl.toString(),
             u.avatarAppearanceUrl.toString(), oeps);
}

void UserReply(const QByteArray& data)
{
    User user;
    // Every field set here is a marker: a reader that clears or overwrites one on a refused reply
    // shows up in the comparison with the description taken before the read.
    user.connectionId = 7;
    user.hash = "session";
    user.name = "before";
    user.oeps << OEP{"1", "kept"};
    const QString before = Describe(user);
    Json::DeserializeUser(data, user);
    FUZZ_CHECK(user.hash == "session" && user.connectionId == 7, "the user reply touched the session");
    // Whatever follows the last closing brace is cut before the outcome is judged, so
    // {"Gender":true}xyz counts as an object here. Input without a closing brace is parsed whole.
    QByteArray text = data;
    if (text.lastIndexOf('}') >= 0)
        text.truncate(text.lastIndexOf('}') + 1);
    bool ok = false;
    const QVariant parsed = DariziJson::Parse(text, &ok);
    // Text that parses to a list, a number or a string is no object either and falls under the
    // same rule as text that does not parse.
    if (!ok || parsed.userType() != QMetaType::QVariantMap)
    {
        FUZZ_CHECK(Describe(user) == before, "a reply that is not an object changed the user");
        return;
    }
    QVariantMap m;
    // A name holding a percent sign is written encoded, "50%" as "50%25", and has to come back
    // from the reader as "50%". Other names are written plain.
    m["Username"] = user.name.contains('%') ? QString::fromLatin1(QUrl::toPercentEncoding(user.name)) : user.name;
    // Gender travels as a boolean, true for "male" and false for any other text. An empty one is
    // left out, so the second read has to leave it empty too.
    if (!user.gender.isEmpty())
        m["Gender"] = user.gender == "male";
    if (!user.profilePictureUrl.isEmpty())
        m["ProfileImageUrl"] = user.profilePictureUrl.toString();
    if (!user.avatarAppearanceUrl.isEmpty())
        m["AvatarUrl"] = user.avatarAppearanceUrl.toString();
    QVariantList oeps;
    for (const OEP& o : user.oeps)
    {
        QVariantMap e;
        e["Id"] = o.id;
        e["Name"] = o.name;
        oeps << e;
    }
    m["OEP"] = oeps;
    User again;
    // The reader does not set these two, yet the description includes them, so they must match the
    // first user's or the comparison would fail for every input.
    again.connectionId = 7;
    again.hash = "session";
    Json::DeserializeUser(DariziJson::Serialize(m), again);
    FUZZ_CHECK(Describe(again) == Describe(user),
               "a user written back reads differently:\n" + Describe(user).toStdString() + "\n" + Describe(again).toStdString());
}

void StartReply(const QByteArray& data)
{
    const QPair<QUrl, bool> first = Json::DeserializeServerStart(data);
    QVariantMap m;
    // An empty URL is written as a missing key, while the flag below is written in both cases.
    if (!first.first.isEmpty())
        m["LoginUrl"] = first.first.toString(QUrl::FullyEncoded);
    m["NewServer"] = first.second;
    const QPair<QUrl, bool> second = Json::DeserializeServerStart(DariziJson::Serialize(m));
    // Validity is compared beside the text, so two URLs that print alike but differ in validity
    // count as different.
    const auto text = [](const QPair<QUrl, bool>& r) {
        return r.first.toString(QUrl::FullyEncoded) + (r.first.isValid() ? " valid " : " invalid ") +
               (r.second ? "new" : "old");
    };
    FUZZ_CHECK(text(second) == text(first), "a world start reply written back reads differently: " +
                                    first.first.toString().toStdString() + " / " + second.first.toString().toStdString());
}

QString Describe(const TravikLauncher& l)
{
    // The scene ids are joined with a control character, so the lists "a", "b" and "ab" give
    // different texts.
    return QString("%1|%2|%3|%4|%5").arg(int(l.type)).arg(l.id, l.userHash, l.sceneIds.join("\x1f")).arg(l.openUrl);
}

void VerifyReply(const QByteArray& data)
{
    TravikLauncher launcher;
    launcher.Reset("hash", "id");
    const bool read = launcher.DeserializeFrom(data);
    FUZZ_CHECK(read == (launcher.type != TravikLauncher::None), "the verify reply's result and type disagree");
    if (!read)
        return;
    // Indexed by the launcher's type, so the order must follow the enum's values, and a new type
    // needs its entry here. None has already returned above.
    static const char* types[] = {"", "direct", "directanon", "filter", "filteranon"};
    QVariantMap m;
    m["id"] = launcher.id;
    m["OpenUrl"] = launcher.openUrl;
    m["Type"] = types[launcher.type];
    m["SceneIds"] = launcher.sceneIds;
    m["Userhash"] = launcher.userHash;
    TravikLauncher again;
    // Starts from other values than the first launcher, so an id or hash that the second read
    // fails to take from the reply shows as a difference.
    again.Reset("other", "other");
    FUZZ_CHECK(again.DeserializeFrom(DariziJson::Serialize(m)), "a verify reply written back does not read");
    FUZZ_CHECK(Describe(again) == Describe(launcher), "a verify reply written back reads differently:\n" +
                                                          Describe(launcher).toStdString() + "\n" +
                                                          Describe(again).toStdString());
}

void LaunchLink(const QByteArray& data)
{
    const int nl = data.indexOf('\n');
    if (nl < 0)
        return;
    // Strict mode makes a malformed URL invalid instead of repairing it, and such input is skipped
    // below.
    const QUrl login(QString::fromUtf8(data.left(nl)), QUrl::StrictMode);
    const QUrl link(QString::fromUtf8(data.mid(nl + 1)), QUrl::StrictMode);
    if (!login.isValid() || !link.isValid())
        return;
    if (IsHostInDomain(link.host(), cDefaultLaunchLinkDomain))
    {
        const QString host = link.host().toLower();
        // The dot before the domain matters: for a domain "example.org", "a.example.org" passes
        // but "badexample.org" does not.
        FUZZ_CHECK(host == cDefaultLaunchLinkDomain || host.endsWith(QString(".") + cDefaultLaunchLinkDomain),
                   "a host outside the domain was accepted: " + host.toStdString());
    }
    const EncodedQueryItems items = EncodedQueryItemsOf(link);
    EncodedQueryItems expected = EncodedQueryItemsOf(login);
    QList<QByteArray> keys;
    for (const EncodedQueryItem& i : expected)
        keys << i.first;
    // Builds the expected result independently of AddExtraQueryItems. Keys are recorded as they
    // are added, so the link's own repeats are dropped as well: login a=1 with link a=2&b=3&b=4
    // gives a=1&b=3. Repeats within the login URL stay, and link items with an empty key are
    // skipped.
    for (const EncodedQueryItem& i : items)
        if (!i.first.isEmpty() && !keys.contains(i.first))
        {
            keys << i.first;
            expected << i;
        }
    const QUrl joined = AddExtraQueryItems(login, items);
    const EncodedQueryItems got = EncodedQueryItemsOf(joined);
    QString gotText, expectedText;
    // Latin-1 maps each byte to one character, so comparing the texts compares the encoded bytes.
    for (const EncodedQueryItem& i : got)
        gotText += "&" + QString::fromLatin1(i.first + "=" + i.second);
    for (const EncodedQueryItem& i : expected)
        expectedText += "&" + QString::fromLatin1(i.first + "=" + i.second);
    FUZZ_CHECK(gotText == expectedText, "the login URL's query became " + gotText.toStdString() + " instead of " +
                                            expectedText.toStdString());
}

void JoinedAndLeft(const QByteArray& data)
{
    // A new world for each input, so the user counts below start from zero.
    OrvaniteWorld world(nullptr);
    kNet::DataDeserializer body(data.constData(), size_t(data.size()));
    // Reads the id the way the world is expected to. A failure here is a returned value, whereas
    // the name's reader throws, hence the two ways of clearing the strict flag.
    const u32 id = body.TryReadVLE<kNet::VLE8_16_32>();
    bool strict = id != kNet::VLEReadError;
    QString name;
    // A body that ends right after the id is still strict and stands for a user with an empty
    // name. Bytes left over after the name are not held against it.
    if (strict && body.BytesLeft() > 0)
    {
        try
        {
            name = ReadUtf8String(body);
        }
        catch (const kNet::NetException&)
        {
            strict = false;
        }
    }
    world.ClientJoined(data.constData(), size_t(data.size()));
    if (!strict)
    {
        FUZZ_CHECK(world.Users().isEmpty(), "a cut short client joined body made a user");
        return;
    }
    FUZZ_CHECK(world.Users().size() == 1, "a client joined body made " + std::to_string(world.Users().size()) + " users");
    OrvaniteUser* user = world.User(id);
    FUZZ_CHECK(user && user->Name() == name, "the user does not carry the body's id and name");
    world.ClientJoined(data.constData(), size_t(data.size()));
    FUZZ_CHECK(world.Users().size() == 1, "the same user joining twice is listed twice");
    // The left body is the whole joined body again, so the name after the id must not keep the
    // user from being removed.
    world.ClientLeft(data.constData(), size_t(data.size()));
    FUZZ_CHECK(!world.User(id) && world.Users().isEmpty(), "a user is left after its client left body");
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::SharedFramework();
    Fuzz::Bytes in(data, size);
    // The divisor has to equal the number of cases below, or a new reader would not be reached. A
    // first byte of 12 picks 2, the verify reply.
    const int pick = in.U8() % 5;
    const QByteArray rest = in.Rest();
    switch (pick)
    {
    case 0: UserReply(rest); break;
    case 1: StartReply(rest); break;
    case 2: VerifyReply(rest); break;
    case 3: LaunchLink(rest); break;
    case 4: JoinedAndLeft(rest); break;
    }
    return 0;
}
