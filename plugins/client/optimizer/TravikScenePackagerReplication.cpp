// Replication of the optimized references once their bundles are uploaded:
// the replaced assets are forgotten, then every rewritten attribute is sent
// to the world server, and the run ends.
#include "TravikScenePackager.h"

#include "ui_TravikSceneOptimizerWidget.h"

#include "AssetAPI.h"
#include "Framework.h"
#include "IAsset.h"
#include "IAttribute.h"
#include "IComponent.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace
{
/// The blanks that bring the text to at least width characters.
QString Blanks(const QString& text, int width)
{
    // A text of width characters or more gets no blanks, since qMax stops the count at 0.
    // "OgreMesh" with a width of 15 gets 7.
    return QString(qMax(0, width - text.size()), ' ');
}

void AddUnique(QStringList& list, const QString& entry)
{
    if (!list.contains(entry))
        list << entry;
}
}  // namespace

// Called with the run still marked as running. The successful path ends in Stop(), while a refusal
// at the top or a run ended during the frame below returns without sending anything.
void TravikScenePackager::ReplicateChangesToServer()
{
    if (CheckStopping() || !running)
        return;

    Log(" ");
    LogProgress("Replicating optimizations to server...", -1, true);

    // Without a framework the old assets are still grouped and logged, but none is forgotten.
    AssetAPI* assets = framework ? framework->Asset() : nullptr;
    if (!state.oldAssetRefs.isEmpty())
    {
        Log(QString("Forgetting %1 old assets that are going to be optimized").arg(state.oldAssetRefs.size()), false,
            false, false, "green");
        Log(" ");

        QStringList bundles, meshes, materials, other;
        for (const QString& ref : state.oldAssetRefs)
        {
            AssetPtr asset = FindSceneAsset(ref);
            if (!asset)
                continue;
            QString subAsset, withoutSubAsset;
            AssetAPI::ParseAssetRef(asset->Name(), nullptr, nullptr, nullptr, nullptr, nullptr, &subAsset, nullptr,
                                    &withoutSubAsset);
            // An asset from a bundle is listed twice: its bundle here, and the asset itself under
            // its type below. Ten meshes of one bundle give one bundle entry and ten mesh entries.
            if (!subAsset.isEmpty() && !withoutSubAsset.isEmpty())
                AddUnique(bundles, withoutSubAsset);
            if (asset->Type() == "OgreMesh")
                AddUnique(meshes, asset->Name());
            else if (asset->Type() == "OgreMaterial")
                AddUnique(materials, asset->Name());
            else
                AddUnique(other, asset->Name());
        }

        // The order of this table is the order of forgetting and of the log: whole bundles first,
        // then the single assets.
        const struct
        {
            QStringList* list;
            const char* heading;
            bool bundle;
        } groups[] = {{&bundles, "ASSET BUNDLES", true},
                      {&meshes, "MESHES", false},
                      {&materials, "MATERIALS", false},
                      {&other, "OTHER", false}};
        for (const auto& group : groups)
        {
            std::sort(group.list->begin(), group.list->end(), QStringCaseInsensitiveLessThan);
            if (group.list->isEmpty())
                continue;
            Log(group.heading, false, false, false, "green");
            for (const QString& entry : *group.list)
            {
                if (assets)
                {
                    if (group.bundle)
                        assets->ForgetBundle(entry, false);
                    else
                        assets->ForgetAsset(entry, false);
                }
                // Only this copy is shortened for the log; the forgetting above needs the full
                // reference.
                QString shown = entry;
                TrimBaseStorageUrl(shown);
                Log("  " + shown);
            }
        }
        Log(" ");
    }

    Log(QString("Replicating %1 scene optimization changes to the server, please wait...")
            .arg(state.changedAttributes.size()),
        false, false, false, "green");
    Log(" ");

    // The log shows before the changes go out.
    QPointer<TravikScenePackager> alive(this);
    // Events may destroy this object, so the guard is tested before the member framework is read.
    QCoreApplication::processEvents();
    if (alive && framework)
        framework->ProcessOneFrame();
    // The frame may have ended the run or deleted the packager with its
    // page: nothing is left to replicate then.
    if (!alive || !running)
        return;

    // Change lines are markup of the view alone: every part from the scene
    // is escaped, blanks keep their columns.
    auto logView = [this](const QString& html) {
        if (widget && ui.log)
            ui.log->appendHtml("<pre>" + html + "</pre>");
    };
    // The columns before the value add up to 54: 2 leading blanks, then 15, 21 and 16. Changing a
    // width below means changing this number too.
    const QString continuation(54, ' ');
    for (const QPair<AttributeWeakPtr, QString>& change : state.changedAttributes)
    {
        // The list holds weak pointers, so an attribute removed since its rewrite comes back as
        // null and is skipped with a warning.
        IAttribute* attribute = change.first.Get();
        IComponent* component = attribute ? attribute->Owner() : nullptr;
        if (!attribute || !component)
        {
            Log("  An optimized attribute does not exist anymore, the parent entity/component has probably been removed "
                "while processing!",
                true, false, true);
            continue;
        }
        // A list value has its entries separated by semicolons. "a.mesh;b.mesh;" gives two parts:
        // the first stands on the line with the columns, the second on a continuation line. An
        // empty value gives none, hence the test before first().
        const QStringList parts = attribute->ToString().split(';', Qt::SkipEmptyParts);
        const QString type = component->TypeName();
        const QString attributeType = attribute->TypeName();
        const QString id = attribute->Id();
        // The blanks are counted on the raw text, because escaping lengthens it: "<" becomes four
        // characters of markup but fills one column.
        logView("  <span style='color:blue;'>" + type.toHtmlEscaped() + "</span>" +
                Blanks(type, 15) + attributeType.toHtmlEscaped() +
                Blanks(attributeType, 21) + id.toHtmlEscaped() +
                Blanks(id, 16) + "<span style='color:green;'>" +
                (parts.isEmpty() ? QString() : parts.first().toHtmlEscaped()) + "</span>");
        for (int i = 1; i < parts.size(); ++i)
            logView(continuation + "<span style='color:green;'>" + parts.at(i).toHtmlEscaped() + "</span>");
        // The value itself is not set here; this call only announces it, with Replicate as the
        // kind of change.
        component->EmitAttributeChanged(attribute, AttributeChange::Replicate);
    }

    Log(" ");
    Log(QString("Unloaded %1 old assets that were optimized").arg(state.oldAssetRefs.size()), false, false, false,
        "green");
    Log(QString("Replicated %1 scene optimization changes to the server").arg(state.changedAttributes.size()), false,
        false, false, "green");

    // The timer is started in Run() once the checks have passed, so the backup and the questions
    // to the user are not counted. 125000 ms is shown as 2 minutes 5 seconds.
    const qint64 elapsed = state.runTimer.isValid() ? state.runTimer.elapsed() : 0;
    Log(" ");
    Log("Scene optimization finished successfully in " +
            QString("%1 minutes %2 seconds").arg(elapsed / 60000).arg((elapsed / 1000) % 60),
        false, false, false, "green");
    Stop();
}
