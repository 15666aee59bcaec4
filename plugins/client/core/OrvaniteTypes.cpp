/*
 * Gives the client's record types their behaviour: registration with Qt, display names, user name
 * decoding, comparisons and a screenshot file per world. GetPictureFilePath derives the screenshot
 * path from company and name; StoreScreenShot writes the camera picture there and LoadScreenShot
 * reads it back, so the two meet at the same file while those fields are unchanged. Failures along
 * the way are silent and show up as an empty path or a null image.
 */
#include "OrvaniteTypes.h"

#include "Application.h"
#include "AssetAPI.h"
#include "Client.h"
#include "DariziLogicModule.h"
#include "EC_Camera.h"
#include "Entity.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "Framework.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace Orvanite
{
    // Makes the types known to Qt under these exact names, which string-based queued connections
    // look up. It therefore has to run before such connections are made.
    void RegisterMetaTypes()
    {
        qRegisterMetaType<u32>("u32");
        qRegisterMetaType<Orvanite::PermissionLevel>("Orvanite::PermissionLevel");
        qRegisterMetaType<Orvanite::User>("Orvanite::User");
        qRegisterMetaType<Orvanite::Server>("Orvanite::Server");
        qRegisterMetaType<Orvanite::EncodedQueryItem>("Orvanite::EncodedQueryItem");
        qRegisterMetaType<Orvanite::EncodedQueryItems>("Orvanite::EncodedQueryItems");
    }

    QString PermissionLevelToString(int level)
    {
        switch (level)
        {
        case Basic: return QStringLiteral("Basic");
        case Elevated: return QStringLiteral("Elevated");
        case Admin: return QStringLiteral("Admin");
        case SuperAdmin: return QStringLiteral("SuperAdmin");
        default: return QStringLiteral("Unknown");
        }
    }

    namespace
    {
        int HexValue(char c)
        {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        }

        /// The byte of a complete escape "%XX" at bytes[at], or -1.
        int EscapedByte(const QByteArray& bytes, int at)
        {
            // The bounds test comes first, so callers may pass a position past the end, and a
            // cut-off escape such as "%4" gives -1. A complete "%C3" gives 12 * 16 + 3 = 195.
            if (at + 2 >= bytes.size() || bytes[at] != '%')
                return -1;
            const int high = HexValue(bytes[at + 1]), low = HexValue(bytes[at + 2]);
            return high < 0 || low < 0 ? -1 : high * 16 + low;
        }

        /// The length of the UTF-8 character a lead byte starts, or 0.
        int Utf8Length(int lead)
        {
            if (lead < 0x80)
                return 1;
            if (lead >= 0xC2 && lead <= 0xDF)
                return 2;
            if (lead >= 0xE0 && lead <= 0xEF)
                return 3;
            if (lead >= 0xF0 && lead <= 0xF4)
                return 4;
            // Continuation bytes (0x80 to 0xBF), 0xC0, 0xC1 and anything above 0xF4 cannot start a
            // character, so an escape like "%80" stays as text.
            return 0;
        }
    }

    // Walks the UTF-8 bytes once, replacing each run of escapes that forms a whole character and
    // copying everything else. In "J%C3%A4" the "J" is copied, then lead 0xC3 asks for two bytes,
    // 0xA4 follows, and i moves on by 6. Output is not scanned again, so "%2541" becomes "%41" and
    // not "A".
    QString PercentDecodedUserName(const QString& name)
    {
        if (!name.contains('%'))
            return name;
        const QByteArray in = name.toUtf8();
        QByteArray out;
        out.reserve(in.size());
        int i = 0;
        while (i < in.size())
        {
            const int lead = EscapedByte(in, i);
            const int length = lead < 0 ? 0 : Utf8Length(lead);
            QByteArray character;
            if (length > 0)
            {
                character.append(char(lead));
                for (int k = 1; k < length; ++k)
                {
                    // Each escape takes three bytes, so the k-th follower starts at i + 3 * k; the
                    // mask accepts only bytes of the form 10xxxxxx.
                    const int next = EscapedByte(in, i + 3 * k);
                    if (next < 0 || (next & 0xC0) != 0x80)
                        break;
                    character.append(char(next));
                }
            }
            // Only a whole character that reads back to the same bytes (no
            // overlong form, no surrogate, nothing beyond U+10FFFF) counts.
            if (length > 0 && character.size() == length && QString::fromUtf8(character).toUtf8() == character)
            {
                out.append(character);
                i += 3 * length;
            }
            else
            {
                // Advancing by one byte keeps a broken escape readable: "%C3x" loses nothing,
                // because "C3x" is copied on the next rounds. Unescaped multi-byte characters pass
                // through here too, byte by byte, and are whole again in out.
                out.append(in[i]);
                ++i;
            }
        }
        return QString::fromUtf8(out);
    }

    // The type decides which fields count: two "web" entries with the same duration and address
    // match even if their titles differ. An entry of an unknown type matches nothing, not even
    // itself.
    bool PromotedServer::Matches(const PromotedServer& other) const
    {
        if (type != other.type || duration != other.duration)
            return false;
        if (type == QLatin1String("world"))
            return title == other.title && txmlUrl == other.txmlUrl && smallPicture == other.smallPicture &&
                   largePicture == other.largePicture;
        if (type == QLatin1String("web"))
            return webUrl == other.webUrl;
        if (type == QLatin1String("action"))
            return actionText == other.actionText;
        return false;
    }

    bool User::IsInOep(const OEP& oep) const
    {
        // Membership goes by id alone; a differing name does not matter.
        for (const OEP& own : oeps)
            if (own.id == oep.id)
                return true;
        return false;
    }

    QString ServerScore::SortCriteriaToString(int criteria)
    {
        switch (criteria)
        {
        case TrendingToday: return QStringLiteral("Trending today");
        case TrendingThisWeek: return QStringLiteral("Trending this week");
        case TrendingThisMonth: return QStringLiteral("Trending this month");
        case PopularityThreeMonths: return QStringLiteral("Popularity last three months");
        case PopularitySixMonths: return QStringLiteral("Popularity last six months");
        case Popularity: return QStringLiteral("Popularity");
        case AllTimeVisitors: return QStringLiteral("All time world visitors");
        case AlphabeticallyByName: return QStringLiteral("Alphabetically by name");
        case AlphabeticallyByAccount: return QStringLiteral("Alphabetically by account");
        default: return QString();
        }
    }
}

namespace Orvanite
{
    namespace
    {
        /// One name of a screenshot file: sanitised, without control
        /// characters, blanks simplified and written as "_".
        QString ScreenShotNamePart(const QString& name)
        {
            QString part = AssetAPI::SanitateAssetRef(name);
            // Control characters go before blanks are simplified, so a tab still present here is
            // deleted and does not become "_". Runs of spaces collapse to one "_", and a name of
            // blanks alone ends up empty, which the caller rejects.
            part.remove(QRegularExpression("[\\x{0}-\\x{1f}\\x{7f}-\\x{9f}]"));
            return part.simplified().replace(' ', '_');
        }

        bool IsConnectedToWorld(Framework* framework)
        {
            DariziLogic::DariziLogicModule* logic = nullptr;
            // The assignment inside the condition leaves logic null when no module casts, which
            // the return below relies on.
            for (IModule* module : framework->Modules())
                if ((logic = qobject_cast<DariziLogic::DariziLogicModule*>(module)) != nullptr)
                    break;
            return logic && logic->GetClient() && logic->GetClient()->IsConnected();
        }
    }

    QString Server::GetPictureFilePath() const
    {
        if (name.isEmpty() || company.isEmpty())
            return QString();
        QDir dir(QDir::fromNativeSeparators(Application::UserDataDirectory()));
        // QDir::mkdir makes one level at a time, hence the loop. A folder that could not be made
        // is noticed when cd fails. Loading a screenshot also comes through here, so it can create
        // the folders as well.
        for (const char* sub : {"halvorsoft", "screenshots"})
        {
            if (!dir.exists(sub))
                dir.mkdir(sub);
            if (!dir.cd(sub))
                return QString();
        }
        const QString accountPart = ScreenShotNamePart(company);
        const QString worldPart = ScreenShotNamePart(name);
        if (accountPart.isEmpty() || worldPart.isEmpty())
            return QString();
        const QString fileName = accountPart + "_" + worldPart + ".png";
        // The names are the web service's: the file must lie directly in the folder.
        const QFileInfo file(dir.absoluteFilePath(fileName));
        // A separator or ".." in either name would move the file elsewhere, so such names get no
        // path at all. This also refuses a harmless "a..b".
        if (file.fileName() != fileName || QDir::cleanPath(file.absolutePath()) != QDir::cleanPath(dir.absolutePath()) ||
            fileName.contains('/') || fileName.contains('\\') || fileName.contains(".."))
            return QString();
        return file.absoluteFilePath();
    }

    void Server::StoreScreenShot(Framework* framework) const
    {
        if (name.isEmpty() || company.isEmpty() || !framework)
            return;
        // Without a connection nothing is written, and an earlier picture stays in place.
        if (!IsConnectedToWorld(framework))
            return;
        const QString path = GetPictureFilePath();
        if (path.isEmpty() || !framework->Renderer() || !framework->Scene())
            return;
        // The renderer's main camera: the active camera of the main camera scene.
        Scene* scene = framework->Scene()->MainCameraScene();
        // The first active camera in the scene's order wins. The ifs are not loops, so the break
        // leaves the entity loop; camera stays null if there is no scene or no active camera.
        EC_Camera* camera = nullptr;
        if (scene)
            for (const EntityPtr& entity : scene->Entities())
                if (auto candidate = entity->Component<EC_Camera>())
                    if (candidate->IsActive())
                    {
                        camera = candidate.get();
                        break;
                    }
        if (!camera)
            return;
        const QImage image = camera->ToQImage(false);
        if (image.isNull())
            return;
        // The old file is removed only once a new image is in hand, so a failed capture keeps the
        // previous picture.
        if (QFileInfo::exists(path))
            QFile::remove(path);
        image.save(path, "PNG");
    }

    // Needs no connection, so the picture can be shown before joining the world. A missing file
    // and one that cannot be decoded both give a null image, which callers have to test for.
    QImage Server::LoadScreenShot(Framework* framework) const
    {
        if (name.isEmpty() || company.isEmpty() || !framework)
            return QImage();
        const QString path = GetPictureFilePath();
        if (path.isEmpty() || !QFileInfo(path).isFile())
            return QImage();
        return QImage(path);
    }
}
