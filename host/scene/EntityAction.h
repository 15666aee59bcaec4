// A named action of an entity (Entity::Action, Entity::Exec).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class EntityAction : public QObject
{
    Q_OBJECT
public:
    /// Where Exec runs an action; the values combine as bits.
    enum ExecType
    {
        Invalid = 0,
        Local = 1,
        Server = 2,
        Peers = 4
    };
    typedef unsigned int ExecTypeField;

    explicit EntityAction(const QString& name, QObject* parent = nullptr) : QObject(parent), name_(name) {}
    const QString& Name() const { return name_; }
    /// Emits Triggered: the first three parameters singly, all of them as rest.
    void Trigger(const QString& p1 = "", const QString& p2 = "", const QString& p3 = "",
                 const QStringList& rest = QStringList());

signals:
    void Triggered(QString param1, QString param2, QString param3, QStringList params);

private:
    QString name_;
};
