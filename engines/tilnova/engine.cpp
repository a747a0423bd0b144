#include "engine.h"

#include "blitter.h"
#include "disk_store.h"
#include "stop_flag.h"
#include "tile_decoder.h"
#include "tile_request_list.h"
#include "url_template.h"
#include "view_tiles.h"

#include <algorithm>
#include <ctime>
#include <sys/stat.h>

namespace tilnova {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kLongestExpiry = 365 * kSecondsPerDay;

int64_t now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

bool validSource(int32_t source)
{
    return source >= kFirstSource && source <= kLastSource;
}

bool fileExists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

Engine::Engine(Settings settings) : cache_(settings.memoryCacheBytes)
{
    applySettings(std::move(settings));
}

void Engine::applySettings(Settings settings)
{
    std::lock_guard lock(settingsMutex_);
    const uint32_t generation = snapshot_ ? snapshot_->generation + 1 : 1;
    for (int n = kFirstSource; n <= kLastSource; ++n)
        projections_[size_t(n - kFirstSource)].store(
            static_cast<int>(settings.source(n)->projection), std::memory_order_relaxed);
    cache_.setCapacity(settings.memoryCacheBytes);
    snapshot_ = std::make_shared<const Snapshot>(Snapshot{std::move(settings), generation});
    cache_.clear();
}

std::shared_ptr<const Settings> Engine::settings() const
{
    auto snap = snapshot();
    return {snap, &snap->settings};
}

std::shared_ptr<const Engine::Snapshot> Engine::snapshot() const
{
    std::lock_guard lock(settingsMutex_);
    return snapshot_;
}

Projection Engine::projection(int32_t source) const
{
    if (!validSource(source))
        return Projection::SphericalMercator;
    return static_cast<Projection>(
        projections_[size_t(source - kFirstSource)].load(std::memory_order_relaxed));
}

bool Engine::isFresh(const Snapshot &snap, const TileImage &tile) const
{
    return snap.settings.keepDays == 0
        || now() - tile.modified < int64_t{snap.settings.keepDays} * kSecondsPerDay;
}

TileImagePtr Engine::loadTile(const Snapshot &snap, int32_t source, const TileId &tile)
{
    const SourceSettings &src = *snap.settings.source(source);
    return cache_.findOrLoad(CacheKey{snap.generation, source, tile}, [&]() -> TileImagePtr {
        auto file = readTileFile(tilePath(src.folder, tile, src.extension), snap.settings.maxTileBytes);
        if (!file)
            return nullptr;
        auto image = decodeTile(file->bytes.data(), file->bytes.size());
        if (!image)
            return nullptr;
        image->modified = file->modified;
        return image;
    });
}

int32_t Engine::draw(const DrawArgs &a)
{
    const bool canDraw = a.target && a.target->bits && a.target->width > 0 && a.target->height > 0
        && int64_t{a.target->bytesPerLine} >= int64_t{a.target->width} * 4;
    const Canvas canvas{canDraw ? a.target->bits : nullptr, canDraw ? a.target->width : 0,
                        canDraw ? a.target->height : 0, canDraw ? a.target->bytesPerLine : 0};
    fillRect(canvas, 0, 0, canvas.width, canvas.height, kBackgroundColour);
    if (!validSource(a.source) || a.zoom < kMinZoom || a.zoom > kMaxZoom)
        return 0;
    zoom_.store(a.zoom, std::memory_order_relaxed);

    const auto snap = snapshot();
    const SourceSettings &src = *snap->settings.source(a.source);
    const View view = viewAround(a.centreX, a.centreY, a.viewWidth, a.viewHeight, a.zoom);
    const std::vector<TileId> tiles = tilesInView(view);
    std::vector<TileId> absent; // lower-zoom tiles known not to be cached, this call
    int32_t appended = 0;
    bool stopped = false;

    for (const TileId &t : tiles) {
        stopped = stopped || stopRequested(a.stopFlag);
        const int left = static_cast<int>(int64_t{t.x} * kTileSize - view.left);
        const int top = static_cast<int>(int64_t{t.y} * kTileSize - view.top);
        bool done = false;
        if (stopped) {
            // Only the list is still wanted: no decoding.
            done = fileExists(tilePath(src.folder, t, src.extension));
        } else if (TileImagePtr image = loadTile(*snap, a.source, t)) {
            drawTile(canvas, left, top, *image, 0, 0, 1);
            done = isFresh(*snap, *image);
        } else {
            const int levels = std::min(t.zoom - kMinZoom, kMaxFallbackLevels);
            for (int k = 1; k <= levels; ++k) {
                const TileId up = t.parent(k);
                if (std::find(absent.begin(), absent.end(), up) != absent.end())
                    continue;
                TileImagePtr stand = loadTile(*snap, a.source, up);
                if (!stand) {
                    absent.push_back(up);
                    continue;
                }
                const int part = kTileSize >> k;
                const int mask = (1 << k) - 1;
                drawTile(canvas, left, top, *stand, (t.x & mask) * part, (t.y & mask) * part, 1 << k);
                break;
            }
        }
        if (a.newList) {
            const TileBlock block{kTileBlockMagic, a.source, a.zoom, t.x, t.y};
            if (!appendTileRequest(a.newList, block, done))
                break;
            ++appended;
        }
    }
    return appended;
}

int32_t Engine::download(const void *block, int32_t source, int32_t zoom, int32_t x, int32_t y,
                         const int32_t *stopFlag)
{
    const TileId tile{zoom, x, y};
    if (!validSource(source) || !tile.valid())
        return TILNOVA_ERROR_ARGUMENT;
    if (block) {
        const auto *b = static_cast<const TileBlock *>(block);
        if (b->magic != kTileBlockMagic || b->source != source || b->zoom != zoom || b->x != x
            || b->y != y)
            return TILNOVA_ERROR_ARGUMENT;
    }
    const auto snap = snapshot();
    const Settings &s = snap->settings;
    const SourceSettings &src = *s.source(source);
    if (src.url.empty())
        return TILNOVA_ERROR_NO_SERVER;
    const auto url = expandUrlTemplate(src.url, tile);
    if (!url)
        return TILNOVA_ERROR_ARGUMENT;

    const CacheKey key{snap->generation, source, tile};
    if (const auto remembered = failures_.recall(key, FailureMemo::Clock::now()))
        return *remembered;

    const FetchOptions options{s.userAgent, s.connectTimeoutMs, s.totalTimeoutMs, s.maxRedirects,
                               s.maxTileBytes};
    FetchResult fetched = downloader_.fetch(*url, options, stopFlag);
    switch (fetched.outcome) {
    case FetchResult::Outcome::Stopped: return TILNOVA_ERROR_STOPPED;
    case FetchResult::Outcome::NetworkError:
        failures_.note(key, TILNOVA_ERROR_NETWORK, FailureMemo::Clock::now());
        return TILNOVA_ERROR_NETWORK;
    case FetchResult::Outcome::TooLarge: return TILNOVA_ERROR_BAD_IMAGE;
    case FetchResult::Outcome::Http: break;
    }
    if (fetched.httpStatus != 200) {
        failures_.note(key, fetched.httpStatus, FailureMemo::Clock::now());
        return fetched.httpStatus;
    }
    auto image = decodeTile(fetched.body.data(), fetched.body.size());
    if (!image)
        return TILNOVA_ERROR_BAD_IMAGE;

    // The file's time says when the tile falls due again: keep_days after it.
    // A server that allows keeping it longer moves that time forward.
    int64_t modified = now();
    const int64_t keep = int64_t{s.keepDays} * kSecondsPerDay;
    if (keep > 0 && fetched.maxAgeSeconds > keep)
        modified += std::min(fetched.maxAgeSeconds, kLongestExpiry) - keep;
    if (!writeTileFile(tilePath(src.folder, tile, src.extension), fetched.body.data(),
                       fetched.body.size(), modified))
        return TILNOVA_ERROR_CACHE;
    image->modified = modified;
    cache_.insert(key, std::move(image));
    return 200;
}

} // namespace tilnova
