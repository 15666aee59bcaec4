// Interface colours and the addresses of the web service and the static file
// store, shared by the client plug-in and the common plug-in.
//
// Header only: both plug-ins include it and see the same values.
//
// The origins are deployment settings. They are read once, on first use,
// from the host configuration (file "halvorsoft", section "services", keys
// "service origin", "static store origin" and, for presentation mode,
// "conversion service origin"); a missing or unusable value
// gives the built-in default. A local world or a test points them at
// 127.0.0.1 by writing those keys before the first use.
#pragma once

#include "ConfigAPI.h"
#include "Framework.h"
#include "LoggingFunctions.h"

#include <QColor>
#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <string>

namespace Orvanite
{
    namespace Theme
    {
        inline const QColor LightGrey(221, 221, 221);
        inline const QColor DarkGrey(31, 31, 31);
        inline const QColor Blue(8, 149, 195);
        inline const QColor Orange(243, 154, 41);

        inline const QString LightGreyStr = QStringLiteral("rgb(221,221,221)");
        inline const QString DarkGreyStr = QStringLiteral("rgb(31,31,31)");
        inline const QString BlueStr = QStringLiteral("rgb(8,149,195)");
        inline const QString OrangeStr = QStringLiteral("rgb(243,154,41)");
    }

    /// The rendering engine's resource group of the client's media; the
    /// plug-in makes it when it prepares rendering.
    inline const std::string cResourceGroup = "Orvanite";

    /// Where the two origins are configured, and their defaults.
    inline const QString cServicesConfigFile = QStringLiteral("halvorsoft");
    inline const QString cServicesConfigSection = QStringLiteral("services");
    inline const QString cServiceOriginKey = QStringLiteral("service origin");
    inline const QString cStaticStoreOriginKey = QStringLiteral("static store origin");
    inline const QString cDefaultServiceOrigin = QStringLiteral("https://services.orvanite.com");
    inline const QString cDefaultStaticStoreOrigin = QStringLiteral("http://static.orvanite.com");
    /// Presentation mode's document-conversion service and the contact
    /// address its start view names.
    inline const QString cConversionServiceOriginKey = QStringLiteral("conversion service origin");
    inline const QString cDefaultConversionServiceOrigin = QStringLiteral("http://conversion.orvanite.com");
    inline const QString cPresentationContactKey = QStringLiteral("presentation contact address");
    inline const QString cDefaultPresentationContact = QStringLiteral("presentations@orvanite.com");

    namespace Detail
    {
        /// An origin is a scheme (http or https) and a host with an optional
        /// port: no user, path, query or fragment. A trailing "/" is dropped.
        /// Returns the empty string for anything else.
        inline QString NormalizedOrigin(const QString& text)
        {
            QString value = text.trimmed();
            while (value.endsWith('/'))
                value.chop(1);
            const QUrl url(value, QUrl::StrictMode);
            if (!url.isValid() || url.host().isEmpty())
                return QString();
            const QString scheme = url.scheme().toLower();
            if (scheme != "http" && scheme != "https")
                return QString();
            if (!url.userInfo().isEmpty() || !url.path().isEmpty() || url.hasQuery() || url.hasFragment())
                return QString();
            return value;
        }

        inline QString ReadOrigin(const QString& key, const QString& defaultValue)
        {
            Framework* fw = Framework::instance;
            if (!fw || !fw->Config())
                return defaultValue;
            const QString configured =
                fw->Config()->Read(cServicesConfigFile, cServicesConfigSection, key, defaultValue).toString();
            const QString origin = NormalizedOrigin(configured);
            if (origin.isEmpty())
            {
                LogWarning("[Travik]: Ignoring the configured " + key + " \"" + configured +
                           "\": not an http or https origin. Using " + defaultValue + ".");
                return defaultValue;
            }
            return origin;
        }
    }

    /// The web service origin, read once.
    inline QString ServicesOrigin()
    {
        static const QString origin = Detail::ReadOrigin(cServiceOriginKey, cDefaultServiceOrigin);
        return origin;
    }

    /// The static file store origin, read once.
    inline QString StaticStoreOrigin()
    {
        static const QString origin = Detail::ReadOrigin(cStaticStoreOriginKey, cDefaultStaticStoreOrigin);
        return origin;
    }

    /// The document-conversion service origin, read once.
    inline QString ConversionServiceOrigin()
    {
        static const QString origin = Detail::ReadOrigin(cConversionServiceOriginKey, cDefaultConversionServiceOrigin);
        return origin;
    }

    namespace Detail
    {
        /// A plain mail address (local part, "@", a dotted host name), so that
        /// it can stand in a "mailto:" link as it is; empty for anything else.
        inline QString PlainMailAddress(const QString& text)
        {
            static const QRegularExpression plain(
                QStringLiteral("^[A-Za-z0-9._%+-]{1,64}@[A-Za-z0-9-]{1,63}(\\.[A-Za-z0-9-]{1,63})+$"));
            const QString value = text.trimmed();
            return plain.match(value).hasMatch() ? value : QString();
        }
    }

    /// The contact address of presentation mode's help text, read once; an
    /// address that is not a plain mail address gives the default.
    inline QString PresentationContactAddress()
    {
        static const QString address = []() {
            Framework* fw = Framework::instance;
            if (!fw || !fw->Config())
                return cDefaultPresentationContact;
            const QString configured = fw->Config()
                                           ->Read(cServicesConfigFile, cServicesConfigSection, cPresentationContactKey,
                                                  cDefaultPresentationContact)
                                           .toString();
            const QString plain = Detail::PlainMailAddress(configured);
            if (plain.isEmpty())
            {
                LogWarning("[Travik]: Ignoring the configured " + cPresentationContactKey + " \"" + configured +
                           "\": not a plain mail address. Using " + cDefaultPresentationContact + ".");
                return cDefaultPresentationContact;
            }
            return plain;
        }();
        return address;
    }

    /// The web service origin as text ("https://" + host, no trailing slash).
    /// Usable wherever a QString is.
    class ServicesBaseUrlText
    {
    public:
        operator QString() const { return ServicesOrigin(); }
        QString toString() const { return ServicesOrigin(); }
        friend QString operator+(const ServicesBaseUrlText&, const QString& path) { return ServicesOrigin() + path; }
        friend QString operator+(const ServicesBaseUrlText&, const char* path)
        {
            return ServicesOrigin() + QString::fromUtf8(path);
        }
        friend bool operator==(const ServicesBaseUrlText&, const QString& s) { return ServicesOrigin() == s; }
        friend bool operator==(const QString& s, const ServicesBaseUrlText&) { return ServicesOrigin() == s; }
    };
    inline const ServicesBaseUrlText OrvaniteServicesBaseUrl{};

    /// A fixed path on one of the two origins. Converts to QUrl and compares
    /// with QUrl, so a reply is matched to its request with ==.
    class ServiceUrl
    {
    public:
        enum Origin { ServiceOrigin, StaticStoreOrigin };
        constexpr ServiceUrl(Origin origin, const char* path) : origin_(origin), path_(path) {}

        /// The origin text followed by the path (every path begins with "/").
        QUrl Url() const
        {
            const QString base = origin_ == ServiceOrigin ? Orvanite::ServicesOrigin() : Orvanite::StaticStoreOrigin();
            return QUrl(base + QString::fromUtf8(path_));
        }
        operator QUrl() const { return Url(); }
        QString toString(QUrl::FormattingOptions options = QUrl::FormattingOptions(QUrl::PrettyDecoded)) const
        {
            return Url().toString(options);
        }
        QString path() const { return Url().path(); }
        QString host() const { return Url().host(); }
        bool isValid() const { return Url().isValid(); }

        friend bool operator==(const ServiceUrl& a, const QUrl& b) { return a.Url() == b; }
        friend bool operator==(const QUrl& a, const ServiceUrl& b) { return a == b.Url(); }
        friend bool operator!=(const ServiceUrl& a, const QUrl& b) { return !(a.Url() == b); }
        friend bool operator!=(const QUrl& a, const ServiceUrl& b) { return !(a == b.Url()); }

    private:
        Origin origin_;
        const char* path_;
    };

    // Web service endpoints.
    inline constexpr ServiceUrl UrlAuth(ServiceUrl::ServiceOrigin, "/dariziauth/");
    inline constexpr ServiceUrl UrlLogin(ServiceUrl::ServiceOrigin, "/darizilogin/");
    inline constexpr ServiceUrl UrlLogout(ServiceUrl::ServiceOrigin, "/darizilogout/");
    inline constexpr ServiceUrl UrlEditProfile(ServiceUrl::ServiceOrigin, "/darizilogin/EditProfile.aspx");
    inline constexpr ServiceUrl UrlLaunch(ServiceUrl::ServiceOrigin, "/darizilaunch/");
    inline constexpr ServiceUrl UrlLaunchVerify(ServiceUrl::ServiceOrigin, "/darizilaunch/Verify.aspx");
    inline constexpr ServiceUrl UrlServers(ServiceUrl::ServiceOrigin, "/darizistatus/");
    inline constexpr ServiceUrl UrlUsers(ServiceUrl::ServiceOrigin, "/dariziusers/");
    inline constexpr ServiceUrl UrlScores(ServiceUrl::ServiceOrigin, "/dariziscore/");
    inline constexpr ServiceUrl UrlStart(ServiceUrl::ServiceOrigin, "/darizistart/");
    inline constexpr ServiceUrl UrlStats(ServiceUrl::ServiceOrigin, "/darizistats/");
    inline constexpr ServiceUrl UrlNews(ServiceUrl::ServiceOrigin, "/darizinews/");
    inline constexpr ServiceUrl UrlAvatarListing(ServiceUrl::ServiceOrigin, "/avatar/Avatars.ashx");
    inline constexpr ServiceUrl UrlAvatarSet(ServiceUrl::ServiceOrigin, "/dariziavatar/");
    inline constexpr ServiceUrl UrlSupportRequest(ServiceUrl::ServiceOrigin, "/darizireport/");

    // Public static file store.
    inline constexpr ServiceUrl UrlPromoted(ServiceUrl::StaticStoreOrigin, "/promotions/orvanite-promotions.json");
    inline constexpr ServiceUrl UrlAvatarScene(ServiceUrl::StaticStoreOrigin, "/avatars/avatar-editor/avatar-editor.txml");
}
