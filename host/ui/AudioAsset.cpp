/*
 * Adds to BinaryAsset the list of file suffixes that AudioAPI's asset factory registers.
 */
#include "AudioAsset.h"

AudioAsset::AudioAsset(AssetAPI* owner, const QString& type, const QString& name) : BinaryAsset(owner, type, name)
{
}

AudioAsset::~AudioAsset() = default;

QStringList AudioAsset::Extensions()
{
    return QStringList() << ".ogg" << ".wav" << ".mp3";
}
