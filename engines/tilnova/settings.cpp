/*
 * Turns the settings file's text into a Settings value laid over given defaults, and builds those
 * defaults. parseSettings splits the text into lines and tracks the current section. It hands each
 * key and value to the matching Parser method, which validates the value and either stores it or
 * adds a numbered warning. After the last line, source folders the file did not name move under a
 * changed cache folder. defaultSettings and defaultCacheFolder supply the starting values.
 */
#include "settings.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "url_template.h"

namespace tilnova {

namespace {

constexpr std::string_view kDefaultUserAgent = "Polytrace/0.1 (fleet track viewer; Tilnova tile engine)";

std::string_view trim(std::string_view s)
{
    // CR is trimmed too, so files with CRLF line ends parse like LF ones.
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// A ';' or '#' after a space or tab starts a comment; URLs and user agents
// keep theirs.
std::string_view withoutComment(std::string_view value)
{
    // The scan starts at 1, so a sign at the very start of the value is kept: 'key=;x' keeps ';x'.
    // By contrast, 'key = 5 ; note' yields ' 5 ', which the caller trims to '5'.
    for (size_t i = 1; i < value.size(); ++i)
        if ((value[i] == ';' || value[i] == '#') && (value[i - 1] == ' ' || value[i - 1] == '\t'))
            return value.substr(0, i);
    return value;
}

std::string joinPath(const std::string &base, std::string_view path)
{
    std::filesystem::path p{std::string(path)};
    // Absolute paths keep their place and relative ones are joined to base; both are then
    // normalised lexically. For example, base /opt/app with ../tiles gives /opt/tiles.
    if (p.is_relative() && !base.empty())
        p = std::filesystem::path(base) / p;
    return p.lexically_normal().string();
}

bool parseInt(std::string_view text, int64_t low, int64_t high, int64_t &out)
{
    int64_t value = 0;
    // from_chars accepts no leading spaces or '+', and end must reach the last character, so
    // '12MB' or an empty value fail. Both bounds are inclusive.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    out = value;
    return true;
}

struct Parser {
    Settings &s;
    const std::string &base;
    std::vector<std::string> *warnings;
    // Marks the sources whose folder the file set, so the final pass leaves them alone.
    std::array<bool, kSourceCount> folderSet{};

    void warn(int line, const std::string &what)
    {
        if (warnings)
            warnings->push_back("line " + std::to_string(line) + ": " + what);
    }

    void integer(int line, std::string_view key, std::string_view value, int64_t low, int64_t high, auto &&store)
    {
        int64_t v = 0;
        if (parseInt(value, low, high, v))
            store(v);
        else
            warn(line,
                 std::string(key) + " must be a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high));
    }

    void cacheKey(int line, std::string_view key, std::string_view value)
    {
        if (key == "folder") {
            if (value.empty())
                warn(line, "cache folder is empty");
            else
                s.cacheFolder = joinPath(base, value);
        } else if (key == "memory_mb") {
            integer(line, key, value, 16, 4096, [&](int64_t v) { s.memoryCacheBytes = v << 20; });
        } else if (key == "keep_days") {
            int64_t v = 0;
            // Values 1 to 6 are refused, along with anything out of range.
            if (parseInt(value, 0, 3650, v) && (v == 0 || v >= 7))
                s.keepDays = static_cast<int>(v);
            else
                warn(line, "keep_days must be 0 or a whole number from 7 to 3650");
        } else {
            warn(line, "unknown key " + std::string(key));
        }
    }

    void networkKey(int line, std::string_view key, std::string_view value)
    {
        if (key == "user_agent") {
            // Lines are split at LF and only their ends are trimmed, so a CR can still sit inside
            // the value; it is refused here.
            if (value.empty() || value.find_first_of("\r\n") != std::string_view::npos)
                warn(line, "user_agent must be one non-empty line");
            else
                s.userAgent = std::string(value);
        } else if (key == "connect_timeout_ms") {
            integer(line, key, value, 100, 120000, [&](int64_t v) { s.connectTimeoutMs = static_cast<int>(v); });
        } else if (key == "total_timeout_ms") {
            integer(line, key, value, 100, 600000, [&](int64_t v) { s.totalTimeoutMs = static_cast<int>(v); });
        } else if (key == "max_redirects") {
            integer(line, key, value, 0, 20, [&](int64_t v) { s.maxRedirects = static_cast<int>(v); });
        } else if (key == "max_tile_kb") {
            integer(line, key, value, 16, 65536, [&](int64_t v) { s.maxTileBytes = v << 10; });
        } else {
            warn(line, "unknown key " + std::string(key));
        }
    }

    void sourceKey(int line, int number, std::string_view key, std::string_view value)
    {
        // number was checked against kFirstSource..kLastSource when the section header was read,
        // so the index is in range.
        SourceSettings &src = s.sources[static_cast<size_t>(number - kFirstSource)];
        if (key == "url") {
            if (value.empty() || isValidUrlTemplate(value)) {
                src.url = std::string(value);
            } else {
                // Neither the refused template nor the public default: the
                // site meant a server of its own.
                src.url.clear();
                warn(line,
                     "url is not an http(s) template with the tile's column, row and "
                     "zoom placeholders; the source has no server");
            }
        } else if (key == "folder") {
            if (value.empty()) {
                warn(line, "folder is empty");
            } else {
                src.folder = joinPath(base, value);
                // Recorded so that a changed cache folder does not later replace this folder.
                folderSet[static_cast<size_t>(number - kFirstSource)] = true;
            }
        } else if (key == "projection") {
            if (value == "spherical")
                src.projection = Projection::SphericalMercator;
            else if (value == "ellipsoidal")
                src.projection = Projection::EllipsoidalMercator;
            else
                warn(line, "projection must be spherical or ellipsoidal");
        } else if (key == "extension") {
            // Accepts 1 to 8 characters, each a lowercase letter or digit; 'PNG' or 'tar.gz' are
            // refused.
            if (!value.empty() && value.size() <= 8 &&
                value.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string_view::npos)
                src.extension = std::string(value);
            else
                warn(line, "extension must be 1 to 8 lowercase letters or digits");
        } else {
            warn(line, "unknown key " + std::string(key));
        }
    }
};

} // namespace

const SourceSettings *Settings::source(int number) const
{
    // Source numbers map to array slots counted from kFirstSource. Anything outside the range gets
    // nullptr instead of an index.
    if (number < kFirstSource || number > kLastSource)
        return nullptr;
    return &sources[static_cast<size_t>(number - kFirstSource)];
}

Settings defaultSettings(const std::string &cacheFolder)
{
    Settings s;
    s.cacheFolder = cacheFolder;
    s.userAgent = std::string(kDefaultUserAgent);
    for (int n = kFirstSource; n <= kLastSource; ++n) {
        const SourceInfo *info = findSource(n);
        SourceSettings &src = s.sources[static_cast<size_t>(n - kFirstSource)];
        src.url = std::string(info->url);
        src.folder = (std::filesystem::path(cacheFolder) / std::string(info->folder)).string();
        src.extension = std::string(info->extension);
        src.projection = info->projection;
    }
    return s;
}

std::string defaultCacheFolder(const std::string &libraryFolder)
{
    const char *xdg = std::getenv("XDG_CACHE_HOME");
    // Only absolute values count; an unset, empty or relative variable falls through to the next
    // choice.
    if (xdg && *xdg == '/')
        return (std::filesystem::path(xdg) / "Polytrace" / "tiles").string();
    const char *home = std::getenv("HOME");
    if (home && *home == '/')
        return (std::filesystem::path(home) / ".cache" / "Polytrace" / "tiles").string();
    return (std::filesystem::path(libraryFolder) / "TilnovaCache").string();
}

Settings parseSettings(std::string_view text, const std::string &baseFolder, const Settings &defaults,
                       std::vector<std::string> *warnings)
{
    Settings s = defaults;
    // Editors on other systems often begin UTF-8 files with a byte-order mark.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    Parser p{s, baseFolder, warnings, {}};
    enum class Section { None, Cache, Network, Source, Unknown } section = Section::None;
    int sourceNumber = 0;
    int lineNo = 0;
    size_t pos = 0;
    // After a last line with no newline, pos moves to size + 1, so that line is still read. A
    // trailing newline yields one empty line, which is skipped.
    while (pos <= text.size()) {
        const size_t nl = text.find('\n', pos);
        const std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        // Blank and comment lines are counted too, so warnings give the line number as an editor
        // shows it.
        ++lineNo;
        const std::string_view line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']') {
                p.warn(lineNo, "malformed section header");
                // Keys after a malformed header are ignored without further warnings, instead of
                // landing in the previous section.
                section = Section::Unknown;
                continue;
            }
            const std::string_view name = trim(line.substr(1, line.size() - 2));
            section = Section::Unknown;
            if (name == "cache") {
                section = Section::Cache;
            } else if (name == "network") {
                section = Section::Network;
            } else if (name.starts_with("source")) {
                int64_t n = 0;
                // Both '[source 4]' and '[source4]' pass; a number outside the range leaves the
                // section unknown.
                if (parseInt(trim(name.substr(6)), kFirstSource, kLastSource, n)) {
                    section = Section::Source;
                    sourceNumber = static_cast<int>(n);
                }
            }
            if (section == Section::Unknown)
                p.warn(lineNo, "unknown section " + std::string(name));
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            p.warn(lineNo, "expected key = value");
            continue;
        }
        const std::string_view key = trim(line.substr(0, eq));
        // Only the value loses a trailing comment. The key is everything before the first '=', so
        // a value may itself contain '='.
        const std::string_view value = trim(withoutComment(line.substr(eq + 1)));
        switch (section) {
        case Section::Cache:
            p.cacheKey(lineNo, key, value);
            break;
        case Section::Network:
            p.networkKey(lineNo, key, value);
            break;
        case Section::Source:
            p.sourceKey(lineNo, sourceNumber, key, value);
            break;
        case Section::None:
            p.warn(lineNo, "key outside a section");
            break;
        case Section::Unknown:
            break;
        }
    }
    // Source folders that the file leaves alone follow a changed cache folder.
    if (s.cacheFolder != defaults.cacheFolder) {
        for (int n = kFirstSource; n <= kLastSource; ++n) {
            const auto i = static_cast<size_t>(n - kFirstSource);
            if (!p.folderSet[i])
                s.sources[i].folder =
                    (std::filesystem::path(s.cacheFolder) / std::string(findSource(n)->folder)).string();
        }
    }
    return s;
}

} // namespace tilnova
