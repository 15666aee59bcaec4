// How a change of the scene is signalled and replicated.
#pragma once

#include <QMetaType>

struct AttributeChange
{
    /// The numeric values are fixed; callers use them literally.
    enum Type
    {
        /// Signalled, and replicated when the changed object is replicated.
        Default = 0,
        /// Not signalled, not replicated (e.g. while reading a scene); the
        /// attribute's changed flag is still set.
        Disconnected = 1,
        /// Signalled locally, never sent.
        LocalOnly = 2,
        /// Signalled locally and sent to the other side.
        Replicate = 3
    };

    /// True for the change types that the network layer sends on (for a
    /// replicated object): Default and Replicate.
    static bool IsReplicated(Type t) { return t == Default || t == Replicate; }
    /// True for the change types that emit signals: all but Disconnected.
    static bool IsSignalled(Type t) { return t != Disconnected; }
};

Q_DECLARE_METATYPE(AttributeChange::Type)
