// Placeholder service for scene occlusion: kept by the plug-in, does nothing.
#pragma once

#include <QObject>
#include <QString>

class Framework;
class TravikPlugin;

class TravikOcclusionManager : public QObject
{
    Q_OBJECT

public:
    explicit TravikOcclusionManager(TravikPlugin* plugin);

    void CreateOcclusionComponents();
    void StartTomeGeneration();

private slots:
    void GenerateOcclusion();
    // CheckBoundingBoxIncludes(EC_Mesh*, EntityList) comes with the host's
    // scene types: not yet present.
    void TomeGenerated(QString fileName);

private:
    TravikPlugin* plugin_;
    Framework* framework_;
    QString logPrefix_;
};
