// The scene file of the replication benchmarks: entities of three components
// each (name, placeable on a grid, a dynamic component with a text and a
// number), as bench_replication builds in memory.
#pragma once

#include <QFile>
#include <QString>
#include <QTextStream>

/// Writes the scene of `entities` entities (ids 1 to `entities`) to path;
/// false when the file cannot be written.
inline bool WriteBenchSceneFile(const QString& path, int entities)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QTextStream out(&f);
    out << "<!DOCTYPE Scene>\n<scene>\n";
    for (int i = 1; i <= entities; ++i)
        out << " <entity id=\"" << i << "\">\n"
            << "  <component type=\"EC_Name\" sync=\"1\"><attribute value=\"Entity" << i
            << "\" name=\"Name\" id=\"name\"/></component>\n"
            << "  <component type=\"EC_Placeable\" sync=\"1\"><attribute value=\"" << i % 100 << ",0," << i / 100
            << ",0,0,0,1,1,1\" name=\"Transform\" id=\"transform\"/></component>\n"
            << "  <component type=\"EC_DynamicComponent\" name=\"Data\" sync=\"1\">"
            << "<attribute value=\"item " << i << "\" name=\"label\" id=\"label\" type=\"string\"/>"
            << "<attribute value=\"" << i * 0.5 << "\" name=\"weight\" id=\"weight\" type=\"real\"/>"
            << "</component>\n </entity>\n";
    out << "</scene>\n";
    out.flush();
    return f.error() == QFile::NoError;
}
