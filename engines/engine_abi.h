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
 *  - Errors: no function lets a C++ exception out and none aborts on bad
 *    input; failures show as the result values stated per function. No
 *    function keeps a pointer it was given beyond the call, except the level
 *    address of KvSetParameters.
 *  - Ownership: pointers in are borrowed for the call; every out buffer is
 *    the caller's. Only Tilnova's request lists carry engine allocations
 *    (malloc) that the caller frees (tileRequestListClear).
 *  - Threads: unless a function says otherwise it may be called from any
 *    thread, also while another call runs. The program draws on its render
 *    thread and converts points on the UI thread at the same time.
 *  - Required and optional exports: the program binds every function of its
 *    section by name and refuses a library that lacks one, except those
 *    marked optional: without a *Batch function it converts a block point by
 *    point through the one-point function, with the same result; without
 *    ParallelDownloads it downloads from one thread.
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

/* Handles: small positive integers, never reused while the library is loaded;
 * 0 is never a handle. Every Kartovex function accepts an unknown or closed
 * handle and then does nothing (results as stated). A handle's map data never
 * changes after CreateMap; its view (offset, scale, level address, view type)
 * is the last SetParameters', kept under a lock, so any function below may run
 * on any thread, also during a DrawMap of the same handle. */

/* Opens a Polish-format map. Returns a handle > 0, or 0 when the path is NULL,
 * the file cannot be read or holds no map object (textOut2 then says why), or
 * the handles are used up. The extent is (minLon, minLat) south-west to
 * (maxLon, maxLat) north-east in degrees; levels are 0 (most detailed) up to
 * maxLevel, the highest level that shows anything. textOut1/textOut2 receive
 * the map name and statistics, UTF-8, at most 1023 bytes plus NUL each, never
 * a cut character: each must hold 1024 bytes. flagOut1 is 1 when the reader
 * dropped broken objects or bad lines, else 0; flagOut2 the number of view
 * types (3). Any out pointer may be NULL. Thread-safe; reads the whole file on
 * the calling thread (seconds for a large map). The handle owns the map until
 * CloseMapHandle. */
typedef int32_t (*KvCreateMapFn)(const char *path, char *textOut1, char *textOut2, double *minLon, double *minLat,
                                 double *maxLon, double *maxLat, int32_t *minLevel, int32_t *maxLevel,
                                 uint8_t *flagOut1, uint8_t *flagOut2);
/* CreateMap that can be given up: *stopFlag (when not NULL) is read after
 * every megabyte of the file and a nonzero value ends the reading (returns
 * 0, textOut2 "cancelled"); notifier (when not NULL) receives the share of
 * the file read, 0..100. Optional: a program falls back to CreateMap. Thread-safe like CreateMap. */
typedef int32_t (*KvCreateMapExFn)(const char *path, char *textOut1, char *textOut2, double *minLon, double *minLat,
                                   double *maxLon, double *maxLat, int32_t *minLevel, int32_t *maxLevel,
                                   uint8_t *flagOut1, uint8_t *flagOut2, const EngineNotifier *notifier,
                                   const int32_t *stopFlag);
/* Closes a handle; the handle is unknown from then on. A DrawMap or another
 * call already running on it finishes first on its own copy: the map is freed
 * when the last running call ends. Closing twice or an unknown handle is
 * harmless. Thread-safe. */
typedef void (*KvCloseMapHandleFn)(int32_t handle);
/* Sets the view of later calls. offset: pixels added to PrintPointMap's
 * result; pixelsPerMetre > 0 (DrawMap draws nothing until it is). level is
 * kept, not copied: it is read (a relaxed atomic load) at every later DrawMap
 * and FunctionSelectingObjectsDll through this address, so the caller keeps
 * the int32 alive, unmoved, until the next SetParameters or CloseMapHandle,
 * and may change it at any time; NULL means level 0. scaleFactor scales line
 * widths and symbols (not finite or <= 0: 1). viewType: 0 plain, 1 isometric,
 * 2 perspective, anything else plain. Thread-safe; a DrawMap already running
 * keeps the view it started with. */
typedef void (*KvSetParametersFn)(int32_t handle, int32_t offsetX, int32_t offsetY, double pixelsPerMetre,
                                  const int32_t *level, double scaleFactor, uint8_t viewType);
/* Draws the map into the caller's bitmap in the last SetParameters' view.
 * Returns 1 when the map was drawn whole; 0 when the stop flag ended it (the
 * bitmap then holds a partial picture), or for an unknown handle, a NULL or
 * malformed bitmap (bytesPerLine < 4 * width) or no positive scale yet
 * (nothing drawn). The stop flag (may be NULL) is read before every row, so a
 * draw ends within milliseconds of it. The engine uses one thread of its own
 * during a draw and joins it before returning. Called on one thread at a time
 * per handle (the program's render thread) while the other functions run on
 * others; the bitmap is the caller's and must not be touched meanwhile.
 * Labels need a QGuiApplication in the process; without one they are left
 * out. reserved1/reserved2 are ignored. */
typedef int32_t (*KvDrawMapFn)(int32_t handle, const EngineBitmap *target, int32_t reserved1, int32_t reserved2,
                               const EngineNotifier *notifier, const int32_t *stopFlag);
/* The pixel of (lon, lat) in degrees at pixelsPerMetre, in the view type of
 * the last SetParameters, before the offset is added: the pixel a point is
 * drawn in after rounding half away from zero. An unknown handle gives (0, 0);
 * x or y may be NULL. Thread-safe: it reads the handle's immutable projections
 * and, under the handle's lock, the view type, so it may run on the UI thread
 * while DrawMap runs on the render thread. */
typedef void (*KvPrintPointMapFn)(int32_t handle, double pixelsPerMetre, double lon, double lat, double *x, double *y);
/* Optional export. PrintPointMap for a whole block of points in one call. Point k's longitude
 * is coords[k * stride] and its latitude coords[k * stride + 1] (stride >= 2
 * doubles; a track block of five doubles a point passes its second double
 * and 5). Writes x of point k to xyOut[2k] and y to xyOut[2k + 1]: exactly
 * the values PrintPointMap gives for that point, in the view type of the
 * last SetParameters, read once for the block. An unknown handle gives 0s;
 * NULL coords or xyOut, count <= 0 or stride < 2 write nothing. xyOut holds
 * 2 * count doubles and is the caller's. Thread rules as for PrintPointMap:
 * any thread, also during a DrawMap. */
typedef void (*KvPrintPointMapBatchFn)(int32_t handle, double pixelsPerMetre, const double *coords, int32_t count,
                                       int32_t stride, double *xyOut);
/* Exact inverse of PrintPointMap plus the offset of the last SetParameters:
 * the degrees of pixel (x, y), offset included, at the last SetParameters'
 * scale and view type. Before a positive scale is set it gives the map's
 * centre; an unknown handle leaves lon and lat unwritten; either may be NULL.
 * Thread-safe like PrintPointMap. */
typedef void (*KvInversePointDllFn)(int32_t handle, double *lon, double *lat, double x, double y);

/* Looked up by the program but never called; all thread-safe, 0 for an unknown
 * handle:
 *  - SetGetTypeProjections: set = 0 writes the only projection, 0; set != 0
 *    accepts 0 only. Returns 1, or 0 when refused or projection is NULL.
 *  - FunctionSelectingObjectsDll: the label (UTF-8, cut to textSize - 1 bytes
 *    on a character boundary) of the nearest point object within 8 pixels of
 *    (x, y), offset included; returns 1, else writes "" and returns 0.
 *  - ChangeProjectionAndPriority: 1 for projection 0, else 0.
 *  - PrioritySetGet: no priorities; get writes 0; returns 1.
 *  - SaveToFile: not supported; returns 0 and writes nothing. */
typedef int32_t (*KvSetGetTypeProjectionsFn)(int32_t handle, int32_t set, int32_t *projection);
typedef int32_t (*KvFunctionSelectingObjectsDllFn)(int32_t handle, double x, double y, char *textOut, int32_t textSize);
typedef int32_t (*KvChangeProjectionAndPriorityFn)(int32_t handle, int32_t projection, int32_t priority);
typedef int32_t (*KvPrioritySetGetFn)(int32_t handle, int32_t set, int32_t *priority);
typedef int32_t (*KvSaveToFileFn)(int32_t handle, const char *path);

/* ----------------------------------------------------------------- Tilnova */

/* Tilnova keeps one engine per process: its settings, memory cache, disk
 * cache, failure memory and the zoom of the last draw are shared by all
 * threads; every function below may be called from any thread at once (the
 * program draws on the render thread, also on the UI thread for a quick
 * redraw, downloads on worker threads and converts on the UI thread). */

/* One tile of a view. The engine allocates the record and its block with
 * malloc(); the program frees the block, then the record, with free()
 * (tileRequestFree below). The block is opaque: pass it back unchanged. */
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

/* Reads the engine's settings file (Tilnova.ini beside the library). Returns 1
 * when a file was read, 0 when the defaults stay in force. Invalid values keep
 * their defaults and are reported on stderr. Replaces the settings at once for
 * every thread (a draw or download already running finishes on the old ones),
 * empties the memory cache and forgets remembered failures. */
typedef int32_t (*TnLoadSettingsFn)(void);
/* Draws the cached tiles of the view centred on world pixel (centreX, centreY)
 * at zoom (1..20) and appends to newList one request per tile in view, in a
 * stable order for an unchanged view (nearest the centre first). A missing tile
 * is stood in for by the nearest cached lower zoom, enlarged. drawFlag: 1
 * quick redraw (UI thread), 0 render thread; both draw alike. Returns the
 * number of requests appended: 0 for an unknown source or a zoom outside
 * 1..20 (the bitmap is then filled with the background colour); a NULL or
 * malformed bitmap draws nothing but still lists the tiles. The stop flag ends
 * decoding early; the list is still complete, done = 1 only for tiles checked.
 * newList is the caller's (start it zeroed) and its records are the caller's
 * to free (tileRequestListClear); previousList, reserved1/2 and unused are
 * ignored. Sets the zoom CoordsTransform uses. Thread-safe; the engine uses
 * one thread of its own for decoding, joined before it returns. */
typedef int32_t (*TnDrawFromCasheFn)(const EngineBitmap *target, int32_t centreX, int32_t centreY, int32_t viewWidth,
                                     int32_t viewHeight, int32_t zoom, int32_t drawFlag, int32_t source,
                                     int32_t reserved1, int32_t reserved2, const TileRequestList *previousList,
                                     TileRequestList *newList, int32_t *unused, const EngineNotifier *notifier,
                                     const int32_t *stopFlag);
/* Fetches one tile into the disk cache. block, value1 and value2 come from one
 * TileRequest of DrawFromCashe (borrowed for the call: the caller still frees
 * them); a block that names another tile is refused, a NULL block lets the
 * arguments alone name the tile. Returns the HTTP status (200 on success, also when the server
 * confirmed the cached tile with 304; 403, 404, ... with nothing stored), or a
 * negative TILNOVA_ERROR_* code. Each tile's own recent failure is answered
 * from memory for a while without asking the server again. Blocks for up to
 * the connect and total timeouts of the settings; the stop flag is polled
 * every 50 ms. Thread-safe; at most two transfers run at once per host, the
 * others wait their turn. */
typedef int32_t (*TnDownloadToCasheFn)(void *block, int32_t source, int32_t zoom, int32_t value1, int32_t value2,
                                       const int32_t *stopFlag);
/* World pixels at the zoom of the most recent DrawFromCashe call (the engine
 * keeps the zoom of the last call with a valid zoom, from either thread; 3
 * before the first draw). The projection is the source's own: spherical Web
 * Mercator, or WGS84 ellipsoidal Mercator for Yandex and ScanEx imagery; an
 * unknown source uses the spherical one. x or y may be NULL. Thread-safe: it
 * reads the zoom and projection atomically. */
typedef void (*TnCoordsTransformFn)(double lat, double lon, int32_t source, double *x, double *y);
/* Optional export. CoordsTransform for a whole block of points in one call. Point k's
 * longitude is coords[k * stride] and its latitude coords[k * stride + 1]
 * (stride >= 2 doubles; note the order: longitude first, unlike the
 * arguments of CoordsTransform). Writes x of point k to xyOut[2k] and y to
 * xyOut[2k + 1]: exactly CoordsTransform(lat, lon, source) of that point, at
 * the zoom of the most recent DrawFromCashe, read once for the block. NULL
 * coords or xyOut, count <= 0 or stride < 2 write nothing; xyOut holds
 * 2 * count doubles and is the caller's. Thread-safe like CoordsTransform. */
typedef void (*TnCoordsTransformBatchFn)(const double *coords, int32_t count, int32_t stride, int32_t source,
                                         double *xyOut);
/* The exact inverse of CoordsTransform at the same zoom and projection; lat or
 * lon may be NULL. Thread-safe like CoordsTransform. */
typedef void (*TnCoordsTransformInvFn)(double x, double y, int32_t source, double *lat, double *lon);

/* Optional export. How many DownloadToCashe calls for one source the engine
 * runs at once (its connection limit per tile server); more calls at the same
 * time wait for a turn. A program that fetches the tiles of a view from this
 * many threads keeps one stalled tile from holding back the others. An engine
 * without it is called from one thread. Thread-safe. */
typedef int32_t (*TnParallelDownloadsFn)(int32_t source);

/* DownloadToCashe's negative results. */
#define TILNOVA_ERROR_NETWORK (-1) /* connection, DNS, TLS or timeout failure */
#define TILNOVA_ERROR_STOPPED (-2) /* the stop flag ended the download */
#define TILNOVA_ERROR_BAD_IMAGE (-3) /* the body did not decode as an image */
#define TILNOVA_ERROR_ARGUMENT (-4) /* unknown source or zoom, tile off the world, block of another tile */
#define TILNOVA_ERROR_CACHE (-5) /* the cache file could not be written (the tile still shows from memory) */
#define TILNOVA_ERROR_NO_SERVER (-6) /* the source has no URL template configured */
/* Nothing asked: the source rests after failures of several different tiles
 * in a row, or its host had no free connection within the total timeout;
 * try again later. */
#define TILNOVA_ERROR_RESTING (-7)

#ifdef __cplusplus
}
#endif

#endif
