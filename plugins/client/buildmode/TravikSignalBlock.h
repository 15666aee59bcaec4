// Blocks the signals of a group of widgets while it lives: the build panel's
// section redraws use it so that setting a widget never calls its setter.
#pragma once

#include <QObject>

#include <initializer_list>
#include <utility>
#include <vector>

class TravikSignalBlock
{
public:
    explicit TravikSignalBlock(std::initializer_list<QObject*> objects)
    {
        for (QObject* o : objects)
            if (o)
                blocked_.push_back(std::make_pair(o, o->blockSignals(true)));
    }
    ~TravikSignalBlock()
    {
        for (auto& b : blocked_)
            b.first->blockSignals(b.second);
    }
    TravikSignalBlock(const TravikSignalBlock&) = delete;
    TravikSignalBlock& operator=(const TravikSignalBlock&) = delete;

private:
    std::vector<std::pair<QObject*, bool>> blocked_;
};
