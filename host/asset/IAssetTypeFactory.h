// Factories that make empty assets of one type.
#pragma once

#include "AssetFwd.h"
#include "IAsset.h"

#include <QString>
#include <QStringList>

/// Makes empty assets of one type. Extensions() lists the file suffixes of the
/// type, lower case with the dot (".png"); they drive ResourceTypeForAssetRef
/// and file pickers.
class IAssetTypeFactory
{
public:
    IAssetTypeFactory(const QString& type, const QStringList& extensions) : type_(type), extensions_(extensions) {}
    virtual ~IAssetTypeFactory() = default;

    const QString& Type() const { return type_; }
    const QStringList& Extensions() const { return extensions_; }
    /// The file-picker filter: "*.png *.jpg".
    QString ExtensionFilter() const
    {
        QStringList parts;
        for (const QString& e : extensions_)
            parts << "*" + e;
        return parts.join(' ');
    }

    /// A new, empty, unregistered asset; null on failure.
    virtual AssetPtr CreateEmptyAsset(AssetAPI* owner, const QString& name) = 0;

private:
    QString type_;
    QStringList extensions_;
};

/// A factory for an asset class T constructible as T(AssetAPI*, type, name).
template <typename T>
class GenericAssetFactory : public IAssetTypeFactory
{
public:
    explicit GenericAssetFactory(const QString& type, const QStringList& extensions = QStringList()) :
        IAssetTypeFactory(type, extensions)
    {
    }
    AssetPtr CreateEmptyAsset(AssetAPI* owner, const QString& name) override
    {
        return AssetPtr(new T(owner, Type(), name));
    }
};
