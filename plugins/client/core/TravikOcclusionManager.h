// Placeholder service for scene occlusion: kept by the plug-in, does nothing.
#pragma once

#include "SceneFwd.h"

#include <QObject>
#include <QString>

class EC_Mesh;
class Framework;

class TravikOcclusionManager : public QObject
{
    Q_OBJECT

public:
    explicit TravikOcclusionManager(Framework* framework);

    void CreateOcclusionComponents();
    void StartTomeGeneration();

private slots:
    void GenerateOcclusion();
    bool CheckBoundingBoxIncludes(EC_Mesh* targetMesh, EntityList entities);
    void TomeGenerated(QString fileName);

private:
    Framework* framework_;
    QString logPrefix_;
};
