#include "engine.h"

#include "blitter.h"
#include "disk_store.h"
#include "stop_flag.h"
#include "tile_decoder.h"
#include "tile_request_list.h"
#include "url_template.h"
#include "view_tiles.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <system_error>
#include <thread>

namespace tilnova {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Caps how far a server's max-age may push a tile's time forward: one year.
constexpr int64_t kLongestExpiry = 365 * kSecondsPerDay;

int64_t now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

bool validSource(int32_t source)
{
    return source >= kFirstSource && source <= kLastSource;
}

} // namespace

Engine::Engine(Settings settings)
    : m_cache(settings.memoryCacheBytes)
{
    applySettings(std::move(settings));
}

void Engine::applySettings(Settings settings)
{
    // A template that does not name the tile would store one server tile
    // under every tile's name: such a source has no server.
    for (SourceSettings &src : settings.sources)
        if (!src.url.empty() && !isValidUrlTemplate(src.url))
            src.url.clear();
    std::lock_guard lock(m_settingsMutex);
    // Generations start at 1 and grow by one per call. A loader still running under the old
    // snapshot inserts under the old generation, which no later lookup uses, so the clear below
    // cannot be undone by it.
    const uint32_t generation = m_snapshot ? m_snapshot->generation + 1 : 1;
    // The projections are kept in atomics so projection() can answer without taking the settings
    // mutex.
    for (int n = kFirstSource; n <= kLastSource; ++n)
        m_projections[size_t(n - kFirstSource)].store(static_cast<int>(settings.source(n)->projection),
                                                      std::memory_order_relaxed);
    m_cache.setCapacity(settings.memoryCacheBytes);
    m_snapshot = std::make_shared<const Snapshot>(Snapshot{std::move(settings), generation});
    m_cache.clear();
}

std::shared_ptr<const Settings> Engine::settings() const
{
    auto snap = snapshot();
    // Aliasing constructor: the pointer shows the settings but keeps the whole snapshot alive.
    return {snap, &snap->settings};
}

std::shared_ptr<const Engine::Snapshot> Engine::snapshot() const
{
    std::lock_guard lock(m_settingsMutex);
    return m_snapshot;
}

Projection Engine::projection(int32_t source) const
{
    if (!validSource(source))
        return Projection::SphericalMercator;
    return static_cast<Projection>(m_projections[size_t(source - kFirstSource)].load(std::memory_order_relaxed));
}

bool Engine::isFresh(const Snapshot &snap, int64_t modified) const
{
    // keepDays 0 means never stale. With keepDays 7, a file 8 days old gives 691200 ≥ 604800, so
    // it is stale. A time that fetchAndStore moved into the future stays fresh longer.
    return snap.settings.keepDays == 0 || now() - modified < int64_t{snap.settings.keepDays} * kSecondsPerDay;
}

bool Engine::isKnownBad(const CacheKey &key, const std::string &path)
{
    std::lock_guard lock(m_badMutex);
    auto it = m_badFiles.find(key);
    if (it == m_badFiles.end())
        return false;
    // The memo holds only while the file keeps the size and time it had when noted. A rewritten or
    // vanished file drops the entry, so it is read again.
    const auto info = statTileFile(path);
    if (info && info->size == it->second.size && info->modified == it->second.modified)
        return true;
    m_badFiles.erase(it); // the file changed since
    return false;
}

void Engine::noteBad(const CacheKey &key, const std::string &path)
{
    const auto info = statTileFile(path);
    if (!info)
        return;
    std::lock_guard lock(m_badMutex);
    // The memo is bounded by emptying it whole when full.
    if (m_badFiles.size() >= FailureMemo::kMaxTiles)
        m_badFiles.clear();
    m_badFiles[key] = *info;
}

TileImagePtr Engine::loadTile(const Snapshot &snap, int32_t source, const TileId &tile)
{
    const SourceSettings &src = *snap.settings.source(source);
    const CacheKey key{snap.generation, source, tile};
    return m_cache.findOrLoad(key, [&]() -> TileImagePtr {
        const std::string path = tilePath(src.folder, tile, src.extension);
        // A known-bad file is not read again; the tile counts as missing.
        if (isKnownBad(key, path))
            return nullptr;
        bool empty = false;
        auto file = readTileFile(path, snap.settings.maxTileBytes, &empty);
        std::shared_ptr<TileImage> image;
        if (file)
            image = decodeTile(file->bytes.data(), file->bytes.size());
        if (image) {
            // The file's time becomes the image's, which isFresh judges later.
            image->modified = file->modified;
            return image;
        }
        // A file that does not decode is moved out of the way once, so the
        // tile counts as missing and is fetched again; in a folder that
        // cannot be changed it is remembered instead.
        if ((file || empty) && !setAsideTileFile(path))
            noteBad(key, path);
        return nullptr;
    });
}

void Engine::loadViewTiles(const Snapshot &snap, int32_t source, const std::vector<TileId> &tiles,
                           const int32_t *stopFlag, std::vector<TileImagePtr> &images, std::vector<char> &checked)
{
    images.assign(tiles.size(), nullptr);
    checked.assign(tiles.size(), 0);
    size_t toLoad = 0;
    for (size_t i = 0; i < tiles.size(); ++i) {
        // The first pass looks only in memory; every tile found there is already checked, and only
        // the rest go to disk.
        images[i] = m_cache.find(CacheKey{snap.generation, source, tiles[i]});
        checked[i] = static_cast<char>(images[i] != nullptr);
        toLoad += images[i] == nullptr;
    }
    std::atomic<size_t> next{0};
    // Both threads draw indices from the shared counter, so each tile is loaded by exactly one
    // thread. Each thread also writes only its own slots of images and checked. Once the stop flag
    // is seen, the remaining tiles stay unchecked.
    auto work = [&] {
        for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < tiles.size();
             i = next.fetch_add(1, std::memory_order_relaxed)) {
            if (checked[i])
                continue;
            if (stopRequested(stopFlag))
                return;
            images[i] = loadTile(snap, source, tiles[i]);
            checked[i] = 1;
        }
    };
    // Decoding is most of a cold draw: a second thread of the draw's own
    // takes half of it. It is joined before the tiles are drawn.
    std::jthread helper;
    // A single tile to load gains nothing from a second thread.
    if (toLoad >= 2) {
        try {
            helper = std::jthread(work);
        } catch (const std::system_error &) {
            // No thread to be had: the calling thread does it all.
        }
    }
    // The helper jthread joins when it goes out of scope, before images and checked are read by
    // the caller.
    work();
}

bool Engine::drawFallback(const Snapshot &snap, int32_t source, const TileId &tile, const Canvas &canvas, int left,
                          int top, std::vector<TileId> &absent)
{
    // The search never goes above kMinZoom. For example, a tile at kMinZoom + 3 tries 3 levels.
    const int levels = std::min(tile.zoom - kMinZoom, kMaxFallbackLevels);
    for (int k = 1; k <= levels; ++k) {
        const TileId up = tile.parent(k);
        // absent is shared by all tiles of this draw, so a parent found missing once is not read
        // again for its neighbours.
        if (std::find(absent.begin(), absent.end(), up) != absent.end())
            continue;
        TileImagePtr stand = loadTile(snap, source, up);
        if (!stand) {
            absent.push_back(up);
            continue;
        }
        if (!stand->opaque)
            fillRect(canvas, left, top, kTileSize, kTileSize, kBackgroundColour);
        const int part = kTileSize >> k;
        const int mask = (1 << k) - 1;
        // A parent k levels up covers 2^k by 2^k tiles, and this tile's share is kTileSize >> k
        // wide. With k = 2 and x = 13, 13 & 3 = 1, so the second quarter across is taken, drawn
        // with factor 4.
        drawTile(canvas, left, top, *stand, (tile.x & mask) * part, (tile.y & mask) * part, 1 << k);
        return true;
    }
    return false;
}

bool Engine::looksCachedAndFresh(const Snapshot &snap, int32_t source, const TileId &tile)
{
    const CacheKey key{snap.generation, source, tile};
    if (TileImagePtr image = m_cache.find(key))
        return isFresh(snap, *image);
    const SourceSettings &src = *snap.settings.source(source);
    const std::string path = tilePath(src.folder, tile, src.extension);
    const auto info = statTileFile(path);
    // Only a stat is made, with the same size limit loadTile reads with, so a file that would not
    // decode still passes.
    return info && info->size > 0 && info->size <= snap.settings.maxTileBytes && isFresh(snap, info->modified) &&
        !isKnownBad(key, path);
}

int32_t Engine::draw(const DrawArgs &a)
{
    // A target needs 4 bytes a pixel per line. Any other becomes an empty canvas, so the rest of
    // the draw still loads tiles and builds the list.
    const bool canDraw = a.target && a.target->bits && a.target->width > 0 && a.target->height > 0 &&
        int64_t{a.target->bytesPerLine} >= int64_t{a.target->width} * 4;
    const Canvas canvas{canDraw ? a.target->bits : nullptr, canDraw ? a.target->width : 0,
                        canDraw ? a.target->height : 0, canDraw ? a.target->bytesPerLine : 0};
    // An invalid source or zoom draws only the background, lists nothing and leaves the current
    // zoom unchanged.
    if (!validSource(a.source) || a.zoom < kMinZoom || a.zoom > kMaxZoom) {
        fillRect(canvas, 0, 0, canvas.width, canvas.height, kBackgroundColour);
        return 0;
    }
    m_zoom.store(a.zoom, std::memory_order_relaxed);

    // One snapshot serves the whole draw, so every tile uses the same settings and generation even
    // if applySettings runs meanwhile.
    const auto snap = snapshot();
    const View view = viewAround(a.centreX, a.centreY, a.viewWidth, a.viewHeight, a.zoom);
    const std::vector<TileId> tiles = tilesInView(view);
    std::vector<TileImagePtr> images;
    std::vector<char> checked;
    loadViewTiles(*snap, a.source, tiles, a.stopFlag, images, checked);

    // The background goes only where no opaque tile covers: around the
    // tiles (beyond the world's edge) and under tiles that are missing or
    // partly transparent.
    if (tiles.empty()) {
        fillRect(canvas, 0, 0, canvas.width, canvas.height, kBackgroundColour);
    } else {
        // The tiles of a view form one block of whole tiles.
        const auto [left, right] =
            std::minmax_element(tiles.begin(), tiles.end(), [](const TileId &p, const TileId &q) { return p.x < q.x; });
        const auto [top, bottom] =
            std::minmax_element(tiles.begin(), tiles.end(), [](const TileId &p, const TileId &q) { return p.y < q.y; });
        // The block's pixel edges relative to the view are computed in 64 bits.
        fillAround(canvas, int64_t{left->x} * kTileSize - view.left, int64_t{top->y} * kTileSize - view.top,
                   int64_t{right->x + 1} * kTileSize - view.left, int64_t{bottom->y + 1} * kTileSize - view.top,
                   kBackgroundColour);
    }

    std::vector<TileId> absent; // lower-zoom tiles known not to be cached, this call
    int32_t appended = 0;
    bool listing = a.newList != nullptr;
    for (size_t i = 0; i < tiles.size(); ++i) {
        const TileId &t = tiles[i];
        const int left = static_cast<int>(int64_t{t.x} * kTileSize - view.left);
        const int top = static_cast<int>(int64_t{t.y} * kTileSize - view.top);
        bool done = false;
        if (const TileImagePtr &image = images[i]) {
            if (!image->opaque)
                fillRect(canvas, left, top, kTileSize, kTileSize, kBackgroundColour);
            drawTile(canvas, left, top, *image, 0, 0, 1);
            // A stale tile is drawn but not done, so it is still listed for a fetch.
            done = isFresh(*snap, *image);
        } else {
            // Only tiles that were looked for are known to be missing; the
            // stop flag left the others unchecked, and a quick look at the
            // file decides, never its mere presence.
            const bool stopped = !checked[i] || stopRequested(a.stopFlag);
            // A tile cut short by the stop flag is judged from its file alone, so a fresh tile on
            // disk is not requested. A tile looked for and not found stays not done.
            if (!checked[i])
                done = looksCachedAndFresh(*snap, a.source, t);
            if (stopped || !drawFallback(*snap, a.source, t, canvas, left, top, absent))
                fillRect(canvas, left, top, kTileSize, kTileSize, kBackgroundColour);
        }
        if (listing) {
            const TileBlock block{kTileBlockMagic, a.source, a.zoom, t.x, t.y};
            // The first refused append ends listing for the rest of this draw; appended counts
            // only accepted requests.
            listing = appendTileRequest(a.newList, block, done);
            appended += listing ? 1 : 0;
        }
    }
    return appended;
}

int32_t Engine::download(const void *block, int32_t source, int32_t zoom, int32_t x, int32_t y, const int32_t *stopFlag)
{
    const TileId tile{zoom, x, y};
    if (!validSource(source) || !tile.valid())
        return TILNOVA_ERROR_ARGUMENT;
    if (block) {
        const auto *b = static_cast<const TileBlock *>(block);
        // A block, when given, must carry the magic and name the same tile as the arguments.
        if (b->magic != kTileBlockMagic || b->source != source || b->zoom != zoom || b->x != x || b->y != y)
            return TILNOVA_ERROR_ARGUMENT;
    }
    const auto snap = snapshot();
    const SourceSettings &src = *snap->settings.source(source);
    if (src.url.empty())
        return TILNOVA_ERROR_NO_SERVER;
    const auto url = expandUrlTemplate(src.url, tile);
    if (!url)
        return TILNOVA_ERROR_ARGUMENT;

    const CacheKey key{snap->generation, source, tile};
    // The memo is keyed by generation, so new settings start with no remembered failures or
    // resting sources.
    if (const auto remembered = m_failures.recall(key, FailureMemo::Clock::now()))
        return *remembered;
    const int32_t result = fetchAndStore(*snap, source, tile, *url, stopFlag);
    m_failures.note(key, result, FailureMemo::Clock::now());
    return result;
}

int32_t Engine::fetchAndStore(const Snapshot &snap, int32_t source, const TileId &tile, const std::string &url,
                              const int32_t *stopFlag)
{
    const Settings &s = snap.settings;
    const SourceSettings &src = *s.source(source);
    const CacheKey key{snap.generation, source, tile};
    const std::string path = tilePath(src.folder, tile, src.extension);

    FetchOptions options{s.userAgent, s.connectTimeoutMs, s.totalTimeoutMs, s.maxRedirects, s.maxTileBytes, {}, {}};
    // A cached copy is asked for conditionally: the server answers 304
    // without the body when it has not changed.
    const auto cached = statTileFile(path);
    // A file already known bad is not revalidated: a 304 would keep it. It is fetched in full
    // instead.
    if (cached && cached->size > 0 && !isKnownBad(key, path)) {
        const TileValidators v = readTileValidators(path);
        options.ifNoneMatch = v.etag;
        options.ifModifiedSince = v.lastModified;
    }
    FetchResult fetched = m_downloader.fetch(url, options, stopFlag);
    switch (fetched.outcome) {
    case FetchResult::Outcome::Stopped:
        return TILNOVA_ERROR_STOPPED;
    case FetchResult::Outcome::Busy:
        // Busy maps to RESTING, which the memo ignores, so a full host queue is not counted as a
        // server failure.
        return TILNOVA_ERROR_RESTING;
    case FetchResult::Outcome::NetworkError:
        return TILNOVA_ERROR_NETWORK;
    case FetchResult::Outcome::TooLarge:
        return TILNOVA_ERROR_BAD_IMAGE;
    case FetchResult::Outcome::Http:
        break;
    }

    // The file's time says when the tile falls due again: keep_days after it.
    // A server that allows keeping it longer moves that time forward.
    int64_t modified = now();
    const int64_t keep = int64_t{s.keepDays} * kSecondsPerDay;
    if (keep > 0 && fetched.maxAgeSeconds > keep)
        modified += std::min(fetched.maxAgeSeconds, kLongestExpiry) - keep;

    const bool conditional = !options.ifNoneMatch.empty() || !options.ifModifiedSince.empty();
    // A 304 to an unconditional request falls through and is returned as 304.
    if (fetched.httpStatus == 304 && conditional) {
        if (!touchTileFile(path, modified))
            return TILNOVA_ERROR_CACHE;
        if (TileImagePtr image = m_cache.find(key)) {
            // A fresh copy with the new time replaces the cached image, leaving the one other
            // holders have unchanged.
            auto refreshed = std::make_shared<TileImage>(*image);
            refreshed->modified = modified;
            m_cache.insert(key, std::move(refreshed));
        }
        return 200;
    }
    if (fetched.httpStatus != 200)
        return fetched.httpStatus;
    // The body is decoded before writing, so a body that is not an image never reaches the disk.
    auto image = decodeTile(fetched.body.data(), fetched.body.size());
    if (!image)
        return TILNOVA_ERROR_BAD_IMAGE;
    image->modified = modified;
    const bool stored = writeTileFile(path, fetched.body.data(), fetched.body.size(), modified);
    // The tile is shown from memory even when the disk refuses it.
    m_cache.insert(key, std::move(image));
    if (!stored)
        return TILNOVA_ERROR_CACHE;
    {
        std::lock_guard lock(m_badMutex);
        // A good file now stands at this path, so any bad-file note for the key is stale.
        m_badFiles.erase(key);
    }
    // The validators are written only after the tile itself is stored; their failure is not
    // reported.
    writeTileValidators(path, TileValidators{fetched.etag, fetched.lastModified});
    return 200;
}

} // namespace tilnova
