// Spaces and layers of a space description (JSON), and the readers of the
// vector and colour values such documents carry.
#pragma once

#include "OrvaniteCommon.h"
#include "OrvaniteCommonApi.h"
#include "CoreTypes.h"
#include "float2.h"
#include "float3.h"
#include "float4.h"
#include "Color.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

namespace Orvanite
{
    class Layer;
    class Space;
    typedef QList<Layer*> LayerList;
    typedef QList<Space*> SpaceList;

    /// One layer of a space: its own scene file, offset and default visibility.
    class ORVANITE_COMMON_API Layer : public QObject
    {
        Q_OBJECT
        Q_PROPERTY(uint id READ Id)
        Q_PROPERTY(QString name READ Name)
        Q_PROPERTY(QString iconUrl READ IconUrl)
        Q_PROPERTY(QString url READ Url)
        Q_PROPERTY(QString storageBaseUrl READ StorageBaseUrl)
        Q_PROPERTY(bool visible READ IsVisible)
        Q_PROPERTY(bool defaultVisible READ IsDefaultVisible)
        Q_PROPERTY(float3 position READ Position)

    public:
        Layer();
        ~Layer() override;

        /// Sets every field but visible and the scene data; the address
        /// fields are derived from url.
        void Set(u32 id, const QString& name, const QString& iconUrl, const QString& url, bool defaultVisible,
                 float3 position);
        void SetId(u32 id);
        void SetPosition(float3 position);
        void SetSceneData(const QByteArray& data);
        QByteArray SceneData() const { return sceneData_; }

        /// The registry's value of this layer under the given id.
        SceneLayer ToSceneLayer(u32 id) const;

        QString PresignedUrl() const { return presignedUrl_; }

        // Script-visible slots take and give uint (the same type as u32),
        // which scripts convert from and to numbers.
    public slots:
        uint Id() const { return id_; }
        QString Name() const { return name_; }
        QString IconUrl() const { return iconUrl_; }
        QString Url() const { return url_; }
        QString StorageBaseUrl() const { return storageBaseUrl_; }
        /// storageBaseUrl + path, without a leading "/" of path.
        QString StorageRef(QString path) const;
        bool IsVisible() const { return visible_; }
        bool IsDefaultVisible() const { return defaultVisible_; }
        float3 Position() const { return position_; }
        bool IsValid() const;
        QString toString() const;

    private:
        u32 id_;
        QString name_;
        QString iconUrl_;
        QString url_;
        QString presignedUrl_;
        QString storageBaseUrl_;
        bool visible_;
        bool defaultVisible_;
        float3 position_;
        QByteArray sceneData_;
    };

    /// One space: its own scene file and its layers, which it owns.
    class ORVANITE_COMMON_API Space : public QObject
    {
        Q_OBJECT
        Q_PROPERTY(QString id READ Id)
        Q_PROPERTY(QString name READ Name)
        Q_PROPERTY(QString iconUrl READ IconUrl)
        Q_PROPERTY(QString url READ Url)
        Q_PROPERTY(QString storageBaseUrl READ StorageBaseUrl)
        Q_PROPERTY(Orvanite::LayerList layers READ Layers)

    public:
        Space();
        ~Space() override;

        /// Sets the fields and takes the layers over.
        void Set(const QString& id, const QString& name, const QString& iconUrl, const QString& url,
                 LayerList layers);
        void SetSceneData(const QByteArray& data);
        QByteArray SceneData() const { return sceneData_; }

        /// As a layer's, but visible and default visible, at the origin.
        SceneLayer ToSceneLayer(u32 id) const;

        QString PresignedUrl() const { return presignedUrl_; }

    public slots:
        QString Id() const { return id_; }
        QString Name() const { return name_; }
        QString IconUrl() const { return iconUrl_; }
        QString Url() const { return url_; }
        QString StorageBaseUrl() const { return storageBaseUrl_; }
        QString StorageRef(QString path) const;
        /// A copy of the list; the layers stay owned by the space.
        Orvanite::LayerList Layers() const { return layers_; }
        Orvanite::Layer* LayerById(uint id) const;
        Orvanite::Layer* LayerByName(const QString& name) const;
        Orvanite::Layer* LayerByIndex(int index) const;
        int NumLayers() const { return layers_.size(); }
        bool IsValid() const;
        QString toString() const;

    private:
        QString id_;
        QString name_;
        QString iconUrl_;
        QString url_;
        QString presignedUrl_;
        QString storageBaseUrl_;
        LayerList layers_;
        QByteArray sceneData_;
    };

    namespace JSON
    {
        /// The valid spaces of a space description, each with its valid
        /// layers. The caller owns the spaces.
        ORVANITE_COMMON_API SpaceList DeserializeSpaces(const QVariant& document);
        /// The valid layers of one "Layers" array. The caller owns them.
        ORVANITE_COMMON_API LayerList DeserializeLayers(const QVariant& list);

        ORVANITE_COMMON_API bool DeserializeFloat4(const QVariant& value, float4& out);
        ORVANITE_COMMON_API bool DeserializeFloat3(const QVariant& value, float3& out);
        ORVANITE_COMMON_API bool DeserializeFloat2(const QVariant& value, float2& out);
        /// The value under key (or its upper-case form); invalid when none.
        ORVANITE_COMMON_API QVariant DeserializeFloatFromMap(const QMap<QString, QVariant>& map, QString key,
                                                             float& out);

        ORVANITE_COMMON_API bool DeserializeColorChannel(const QMap<QString, QVariant>& map, QString key,
                                                         float& out);
        ORVANITE_COMMON_API bool DeserializeColor(const QVariant& value, Color& out);

        /// Debug output of a value or of JSON bytes.
        ORVANITE_COMMON_API void PrettyPrint(const QVariant& value);
        ORVANITE_COMMON_API void PrettyPrint(const QByteArray& data);
    }

    /// Address fields derived from a scene file address: the full address,
    /// the address without query, and its folder with a trailing "/".
    struct ORVANITE_COMMON_API StorageAddress
    {
        explicit StorageAddress(const QString& url);
        QString presignedUrl;
        QString url;
        QString storageBaseUrl;
    };
}

Q_DECLARE_METATYPE(Orvanite::Layer*)
Q_DECLARE_METATYPE(Orvanite::Space*)
Q_DECLARE_METATYPE(Orvanite::LayerList)
