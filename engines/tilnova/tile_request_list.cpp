/*
 * Adds one TileRequest to a caller's growable array of pointers, with the request owning its own
 * copy of the TileBlock. Every allocation uses malloc or realloc, so the program can release them.
 */
#include "tile_request_list.h"

#include "engine.h"

#include <cstdlib>
#include <cstring>

namespace tilnova {

bool appendTileRequest(TileRequestList *list, const TileBlock &block, bool done)
{
    // Refuses a list whose count is negative or larger than its capacity.
    if (!list || list->count < 0 || list->capacity < list->count)
        return false;
    if (list->count == list->capacity) {
        // Capacity grows from below 16 to 16, then doubles: 16, 32, 64.
        const int32_t capacity = list->capacity < 16 ? 16 : list->capacity * 2;
        void *items = std::realloc(list->items, sizeof(TileRequest *) * size_t(capacity));
        // When realloc fails, the old block stays valid and is still held by the list.
        if (!items)
            return false;
        list->items = static_cast<TileRequest **>(items);
        list->capacity = capacity;
    }
    auto *request = static_cast<TileRequest *>(std::malloc(sizeof(TileRequest)));
    auto *copy = static_cast<TileBlock *>(std::malloc(sizeof(TileBlock)));
    // Both blocks are allocated before either is used. On failure both are freed (freeing nullptr
    // does nothing), and the list is left untouched.
    if (!request || !copy) {
        std::free(request);
        std::free(copy);
        return false;
    }
    std::memcpy(copy, &block, sizeof block);
    request->block = copy;
    request->done = done ? 1 : 0;
    request->value1 = block.x;
    request->value2 = block.y;
    list->items[list->count++] = request;
    return true;
}

} // namespace tilnova
