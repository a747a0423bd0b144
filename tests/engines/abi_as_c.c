/* The engines' C headers compiled as C: the ABI must stay usable from C. */
#include "engines/cpu_state.h"
#include "engines/engine_abi.h"

int main(void)
{
    TileRequestList list = {NULL, 0, 0};
    TileRequest *request;
    ClearAvxUpperState();
    list.items = (TileRequest **)malloc(sizeof(TileRequest *));
    request = (TileRequest *)malloc(sizeof(TileRequest));
    if (!list.items || !request)
        return 1;
    request->block = malloc(16);
    list.items[0] = request;
    list.count = 1;
    list.capacity = 1;
    tileRequestListClear(&list);
    return list.items == NULL && list.count == 0 && list.capacity == 0 ? 0 : 1;
}
