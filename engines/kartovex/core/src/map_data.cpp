/*
 * Picks which stored geometry of an object is drawn at a given level.
 */
#include "kartovex/map_data.h"

namespace kartovex {

std::span<const PartRef> MapData::partsAt(const MapObject &o, int level) const
{
    if (!visibleAt(o, level) || o.partCount == 0)
        return {};
    const PartRef *begin = parts.data() + o.firstPart;
    const PartRef *end = begin + o.partCount;
    // Parts are sorted by level: find the last level <= requested one.
    int chosen = -1;
    // Example: with parts at levels 0, 0 and 2, a request for level 1 chooses level 0 and returns
    // the first two parts.
    for (const PartRef *p = begin; p != end && p->level <= level; ++p)
        chosen = p->level;
    if (chosen < 0)
        return {};
    const PartRef *first = begin;
    while (first != end && first->level != chosen)
        ++first;
    const PartRef *last = first;
    while (last != end && last->level == chosen)
        ++last;
    return std::span<const PartRef>(first, last);
}

} // namespace kartovex
