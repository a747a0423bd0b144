// The engine's settings: built-in defaults, optionally replaced key by key
// from the settings file "Tilnova.ini" beside the library.
//
// File format (INI; '#' or ';' starts a comment at the start of a line or
// after a space; keys are case-sensitive):
//
//   [cache]
//   folder = /var/cache/polytrace-tiles   ; relative paths are taken from the
//                                         ; folder of the settings file
//   memory_mb = 128                       ; decoded tiles kept in memory, 16..4096
//   keep_days = 30                        ; a cached tile older than this is shown
//                                         ; and fetched again; 0 = never; else >= 7
//   [network]
//   user_agent = Polytrace/0.1 (fleet track viewer; Tilnova tile engine)
//   connect_timeout_ms = 10000            ; 100..120000
//   total_timeout_ms = 30000              ; 100..600000
//   max_redirects = 5                     ; 0..20
//   max_tile_kb = 4096                    ; larger bodies are refused, 16..65536
//
//   [source 4]                            ; one section per source, 1..15
//   url = https://tile.openstreetmap.org/{z}/{x}/{y}.png   ; empty: no server
//   folder = /srv/tiles/osm               ; this source's own z/x/y tree
//   projection = spherical                ; or ellipsoidal
//   extension = png
//
// A value that does not parse or lies out of range keeps the default and is
// reported in the warnings; a url that is not a template naming the tile
// (url_template.h) is reported and leaves the source without a server. A
// UTF-8 byte-order mark before the first line is skipped.
#pragma once

#include "tile_sources.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tilnova {

struct SourceSettings {
    std::string url; // URL template (url_template.h); empty: no server
    std::string folder; // absolute folder of this source's tiles
    std::string extension; // cache file type
    Projection projection = Projection::SphericalMercator;
};

struct Settings {
    std::string cacheFolder;
    int64_t memoryCacheBytes = int64_t{128} << 20;
    int keepDays = 30;
    std::string userAgent;
    int connectTimeoutMs = 10000;
    int totalTimeoutMs = 30000;
    int maxRedirects = 5;
    int64_t maxTileBytes = int64_t{4096} << 10;
    std::array<SourceSettings, kSourceCount> sources;

    // nullptr for numbers outside 1..15.
    const SourceSettings *source(int number) const;
};

inline constexpr std::string_view kSettingsFileName = "Tilnova.ini";

// Defaults with every source's folder under cacheFolder.
Settings defaultSettings(const std::string &cacheFolder);

// The default cache folder: $XDG_CACHE_HOME/Polytrace/tiles, else
// ~/.cache/Polytrace/tiles, else TilnovaCache beside the library.
std::string defaultCacheFolder(const std::string &libraryFolder);

// Applies the file's text over the defaults. baseFolder resolves relative
// paths. Source folders not set explicitly follow the cache folder.
Settings parseSettings(std::string_view text, const std::string &baseFolder, const Settings &defaults,
                       std::vector<std::string> *warnings);

} // namespace tilnova
