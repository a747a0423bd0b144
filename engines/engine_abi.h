/*
 * The C ABI between Polytrace and its two map engines, Kartovex (vector maps)
 * and Tilnova (web-map tiles). Both are shared libraries that the program
 * loads from its own directory and binds by the exported names below.
 *
 * Conventions
 *  - Plain C, default calling convention, integers are 32-bit, reals double.
 *  - Texts are UTF-8, NUL-terminated.
 *  - Bitmaps are caller-owned pixel buffers in QImage::Format_ARGB32_Premultiplied
 *    layout: one native-endian uint32 per pixel, 0xAARRGGBB, premultiplied.
 *  - A stop flag is the address of an int32 that another thread may set to
 *    non-zero at any time; engines read it with an atomic (relaxed) load and
 *    end their work early once it is set. The program keeps it in a
 *    std::atomic<int32_t>, which has the same size and layout.
 *  - Notifications: the program passes NULL; an engine calls a non-NULL
 *    notifier with a progress value 0..100 and must tolerate NULL.
 */
#ifndef POLYTRACE_ENGINE_ABI_H
#define POLYTRACE_ENGINE_ABI_H

#include <stdint.h>
#include <stdlib.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ENGINE_EXPORT __attribute__((visibility("default")))
#else
#define ENGINE_EXPORT
#endif

/* File names of the two libraries inside the program's directory. */
#define KARTOVEX_LIBRARY_FILE "libKartovex.so"
#define TILNOVA_LIBRARY_FILE "libTilnova.so"

typedef struct EngineBitmap {
    uint8_t *bits; /* first byte of the top scan line */
    int32_t width; /* pixels */
    int32_t height; /* pixels */
    int32_t bytesPerLine; /* stride in bytes, >= 4 * width */
} EngineBitmap;

typedef struct EngineNotifier {
    void (*notify)(void *context, int32_t progress);
    void *context;
} EngineNotifier;

/* ---------------------------------------------------------------- Kartovex */

/* Opens a Polish-format map. Returns a handle > 0, or 0 when the file is
 * missing or is not a map. The extent is (minLon, minLat) south-west to
 * (maxLon, maxLat) north-east in degrees; levels are 0 (most detailed) up to
 * maxLevel. textOut1/textOut2 receive up to 1023 bytes each (map name and
 * statistics); flagOut1/flagOut2 receive informational bytes. Any of the
 * out pointers may be NULL. */
typedef int32_t (*KvCreateMapFn)(const char *path, char *textOut1, char *textOut2, double *minLon, double *minLat,
                                 double *maxLon, double *maxLat, int32_t *minLevel, int32_t *maxLevel,
                                 uint8_t *flagOut1, uint8_t *flagOut2);
/* CreateMap that can be given up: *stopFlag (when not NULL) is read after
 * every megabyte of the file and a nonzero value ends the reading (returns
 * 0, textOut2 "cancelled"); notifier (when not NULL) receives the share of
 * the file read, 0..100. Optional: a program falls back to CreateMap. */
typedef int32_t (*KvCreateMapExFn)(const char *path, char *textOut1, char *textOut2, double *minLon, double *minLat,
                                   double *maxLon, double *maxLat, int32_t *minLevel, int32_t *maxLevel,
                                   uint8_t *flagOut1, uint8_t *flagOut2, const EngineNotifier *notifier,
                                   const int32_t *stopFlag);
typedef void (*KvCloseMapHandleFn)(int32_t handle);
/* level is read at every later call through the address given here, so the
 * program may change the level it points to. viewType: 0 plain, 1 isometric,
 * 2 perspective, anything else plain. */
typedef void (*KvSetParametersFn)(int32_t handle, int32_t offsetX, int32_t offsetY, double pixelsPerMetre,
                                  const int32_t *level, double scaleFactor, uint8_t viewType);
/* Returns 1 when the map was drawn whole, 0 when stopped early or on failure. */
typedef int32_t (*KvDrawMapFn)(int32_t handle, const EngineBitmap *target, int32_t reserved1, int32_t reserved2,
                               const EngineNotifier *notifier, const int32_t *stopFlag);
/* The pixel of (lon, lat) before the program adds its offset. */
typedef void (*KvPrintPointMapFn)(int32_t handle, double pixelsPerMetre, double lon, double lat, double *x, double *y);
/* PrintPointMap for a whole block of points in one call. Point k's longitude
 * is coords[k * stride] and its latitude coords[k * stride + 1] (stride >= 2
 * doubles; a track block of five doubles a point passes its second double
 * and 5). Writes x of point k to xyOut[2k] and y to xyOut[2k + 1]: exactly
 * the values PrintPointMap gives for that point, in the view type of the
 * last SetParameters, read once for the block. An unknown handle gives 0s.
 * Thread-safe like PrintPointMap. */
typedef void (*KvPrintPointMapBatchFn)(int32_t handle, double pixelsPerMetre, const double *coords, int32_t count,
                                       int32_t stride, double *xyOut);
/* Exact inverse of PrintPointMap plus the offset of the last SetParameters. */
typedef void (*KvInversePointDllFn)(int32_t handle, double *lon, double *lat, double x, double y);

/* Looked up by the program but never called; minimal behaviour documented in
 * the engine. */
typedef int32_t (*KvSetGetTypeProjectionsFn)(int32_t handle, int32_t set, int32_t *projection);
typedef int32_t (*KvFunctionSelectingObjectsDllFn)(int32_t handle, double x, double y, char *textOut, int32_t textSize);
typedef int32_t (*KvChangeProjectionAndPriorityFn)(int32_t handle, int32_t projection, int32_t priority);
typedef int32_t (*KvPrioritySetGetFn)(int32_t handle, int32_t set, int32_t *priority);
typedef int32_t (*KvSaveToFileFn)(int32_t handle, const char *path);

/* ----------------------------------------------------------------- Tilnova */

/* One tile of a view. The engine allocates the record and its block with
 * malloc(); the program frees the block, then the record, with free()
 * (tileRequestFree below). */
typedef struct TileRequest {
    void *block; /* engine data for DownloadToCashe's first argument */
    int32_t done; /* 0: the tile is not in the cache yet */
    int32_t value1; /* DownloadToCashe's fourth argument (tile x) */
    int32_t value2; /* DownloadToCashe's fifth argument (tile y) */
} TileRequest;

/* A growable array of records, owned by the program. The engine appends with
 * realloc()/malloc(); tileRequestListClear frees records and array. */
typedef struct TileRequestList {
    TileRequest **items;
    int32_t count;
    int32_t capacity;
} TileRequestList;

static inline void tileRequestFree(TileRequest *request)
{
    if (request) {
        free(request->block);
        free(request);
    }
}

static inline void tileRequestListClear(TileRequestList *list)
{
    if (!list)
        return;
    for (int32_t i = 0; i < list->count; ++i)
        tileRequestFree(list->items[i]);
    free(list->items);
    list->items = NULL;
    list->count = 0;
    list->capacity = 0;
}

/* Reads the engine's settings file beside the library. Returns 1 when a file
 * was read, 0 when the defaults stay in force. */
typedef int32_t (*TnLoadSettingsFn)(void);
/* Draws the cached tiles of the view centred on world pixel (centreX, centreY)
 * at zoom (1..20) and fills newList with one request per tile in view, in a
 * stable order for an unchanged view. drawFlag: 1 quick redraw (UI thread),
 * 0 render thread. Thread-safe. Returns the number of requests. */
typedef int32_t (*TnDrawFromCasheFn)(const EngineBitmap *target, int32_t centreX, int32_t centreY, int32_t viewWidth,
                                     int32_t viewHeight, int32_t zoom, int32_t drawFlag, int32_t source,
                                     int32_t reserved1, int32_t reserved2, const TileRequestList *previousList,
                                     TileRequestList *newList, int32_t *unused, const EngineNotifier *notifier,
                                     const int32_t *stopFlag);
/* Fetches one tile into the disk cache. Returns the HTTP status (200 on
 * success, also when the server confirmed the cached tile with 304; 403, 404,
 * ...), or a negative TILNOVA_ERROR_* code. Each tile's own recent failure is
 * answered from memory for a while without asking the server again. */
typedef int32_t (*TnDownloadToCasheFn)(void *block, int32_t source, int32_t zoom, int32_t value1, int32_t value2,
                                       const int32_t *stopFlag);
/* World pixels at the zoom of the most recent DrawFromCashe call (the engine
 * keeps the zoom of the last call with a valid zoom, from either thread; 3
 * before the first draw). The projection is the source's own: spherical Web
 * Mercator, or WGS84 ellipsoidal Mercator for Yandex and ScanEx imagery. */
typedef void (*TnCoordsTransformFn)(double lat, double lon, int32_t source, double *x, double *y);
/* CoordsTransform for a whole block of points in one call. Point k's
 * longitude is coords[k * stride] and its latitude coords[k * stride + 1]
 * (stride >= 2 doubles; note the order: longitude first, unlike the
 * arguments of CoordsTransform). Writes x of point k to xyOut[2k] and y to
 * xyOut[2k + 1]: exactly CoordsTransform(lat, lon, source) of that point, at
 * the zoom of the most recent DrawFromCashe, read once for the block. */
typedef void (*TnCoordsTransformBatchFn)(const double *coords, int32_t count, int32_t stride, int32_t source,
                                         double *xyOut);
typedef void (*TnCoordsTransformInvFn)(double x, double y, int32_t source, double *lat, double *lon);

/* How many DownloadToCashe calls for one source the engine runs at once
 * (its connection limit per tile server); more calls at the same time wait
 * for a turn. A program that fetches the tiles of a view from this many
 * threads keeps one stalled tile from holding back the others. Optional:
 * an engine without it is called from one thread. */
typedef int32_t (*TnParallelDownloadsFn)(int32_t source);

#define TILNOVA_ERROR_NETWORK (-1) /* connection, DNS, TLS or timeout failure */
#define TILNOVA_ERROR_STOPPED (-2) /* the stop flag ended the download */
#define TILNOVA_ERROR_BAD_IMAGE (-3) /* the body did not decode as an image */
#define TILNOVA_ERROR_ARGUMENT (-4) /* unknown source, zoom or tile */
#define TILNOVA_ERROR_CACHE (-5) /* the cache file could not be written */
#define TILNOVA_ERROR_NO_SERVER (-6) /* the source has no URL template configured */
#define TILNOVA_ERROR_RESTING                                                                                          \
    (-7) /* nothing asked: the source rests after failures of
                                        several different tiles in a row, or its host had
                                        no free connection within the total timeout; try
                                        again later */

#ifdef __cplusplus
}
#endif

#endif
