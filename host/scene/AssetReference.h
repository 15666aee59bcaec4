// References from attributes to assets: one reference, or a list of them.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>

/// An asset reference with an optional asset type ("OgreMesh", "Script"...).
struct AssetReference
{
    QString ref;
    QString type;

    AssetReference() = default;
    explicit AssetReference(const QString& reference) : ref(reference) {}
    AssetReference(const QString& reference, const QString& type_) : ref(reference), type(type_) {}

    /// Sets ref; the type is filled (from the reference, see TypeForRef) only
    /// while the stored type is empty.
    AssetReference& operator=(const QString& reference);
    bool operator==(const AssetReference& o) const { return ref == o.ref && type == o.type; }
    bool operator!=(const AssetReference& o) const { return !(*this == o); }
    bool operator<(const AssetReference& o) const { return ref < o.ref; }
    bool IsEmpty() const { return ref.trimmed().isEmpty(); }

    /// The asset type named by a reference's suffix ("" when unknown). The
    /// asset service installs its own resolver with SetTypeResolver; without
    /// one a small built-in suffix table is used.
    static QString TypeForRef(const QString& reference);
    static void SetTypeResolver(const std::function<QString(const QString&)>& resolver);
};

/// A list of references sharing one asset type (a typed empty list is allowed).
struct AssetReferenceList
{
    QList<AssetReference> refs;
    QString type;

    AssetReferenceList() = default;
    explicit AssetReferenceList(const QString& type_) : type(type_) {}
    AssetReferenceList(const QString& type_, const QStringList& references);

    void Append(const AssetReference& r);
    void Append(const QString& reference) { Append(AssetReference(reference, type)); }
    void Set(int index, const AssetReference& r);
    void RemoveLast();
    void RemoveEmpty();
    void Clear() { refs.clear(); }
    int Size() const { return refs.size(); }
    int Length() const { return refs.size(); }
    bool IsEmpty() const { return refs.isEmpty(); }
    QStringList Refs() const;
    AssetReference& operator[](int i) { return refs[i]; }
    const AssetReference& operator[](int i) const { return refs[i]; }
    bool operator==(const AssetReferenceList& o) const;
    bool operator!=(const AssetReferenceList& o) const { return !(*this == o); }
};

Q_DECLARE_METATYPE(AssetReference)
Q_DECLARE_METATYPE(AssetReferenceList)
