/*
 * Parses a line-based map text format into a MapData. run() pulls lines from an MpLineReader and
 * hands each one to a Parser, which tracks the current bracketed section and sends key=value lines
 * to the header or to the object being built. An object's geometry is appended straight into the
 * shared points array while it is read. The object's first point index lets a dropped object roll
 * those points back, and finishObject() copies parts, box and decoded label into the map only at
 * [END]. finish() settles the level count, decodes the map name with the header's code page and
 * reports NotAMap when no object survived.
 */
#include "kartovex/mp_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kartovex/label_text.h"
#include "mp_line_reader.h"
#include "number_parse.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace kartovex {
namespace {

// Keys are acted on only in Header and Object; None (between sections) and Skipped (an unknown
// section) ignore them until the next bracket line.
enum class Section { None, Header, Object, Skipped };

// Strips only spaces and tabs; any other control byte stays part of the text.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Bytes are cast to unsigned char before toupper, because passing a negative char value to toupper
// is undefined.
bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool istartsWith(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// Whole decimal or 0x-hex number; false on anything else or overflow.
bool parseInteger(std::string_view s, long long &value)
{
    // Hex needs at least one character after "0x"; a bare "0x" stays base 10 and fails at the 'x'.
    // Example: "0x1F" gives base 16 and the text "1F", which parses to 31.
    s = trim(s);
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    // The 12-character cap rejects long texts even when they are only leading zeros.
    if (s.empty() || s.size() > 12)
        return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value, base);
    // The whole text must be consumed, so "12abc" fails rather than giving 12.
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// "Data3" / "Origin0" / "Data" → level; -1 when the key is no geometry key.
int geometryLevel(std::string_view key)
{
    // The match is case-insensitive. Examples: "Data3" gives 3, "origin" gives 0, "Data10" or
    // "DataX" gives -2, and "Label" gives -1.
    std::string_view digits;
    if (istartsWith(key, "Data"))
        digits = key.substr(4);
    else if (istartsWith(key, "Origin"))
        digits = key.substr(6);
    else
        return -1;
    if (digits.empty())
        return 0;
    if (digits.size() == 1 && digits[0] >= '0' && digits[0] <= '9')
        return digits[0] - '0';
    return -2; // a geometry key with a level out of range
}

// Holds the map being built plus per-object state; that state is reset by startObject and is
// meaningful only while m_section is Object.
class Parser {
public:
    explicit Parser(const ParseLimits &limits)
        : m_limits(limits)
        , m_map(std::make_unique<MapData>())
    {
    }

    void line(std::string_view raw)
    {
        std::string_view s = raw;
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        // Lines starting with ';', after leading blanks, are comments; lines that are blank after
        // those blanks are ignored.
        if (s.empty() || s.front() == ';')
            return;
        // A bracket line opens or closes a section whatever section is current.
        if (s.front() == '[') {
            sectionLine(s);
            return;
        }
        const std::size_t eq = s.find('=');
        if (eq == std::string_view::npos)
            return;
        // Only the key is trimmed here: headerKey trims its values, geometry skips blanks itself,
        // and labels are trimmed when decoded in finishObject.
        const std::string_view key = trim(s.substr(0, eq));
        const std::string_view value = s.substr(eq + 1);
        switch (m_section) {
        case Section::Header:
            headerKey(key, value);
            break;
        case Section::Object:
            objectKey(key, value);
            break;
        default:
            break;
        }
    }

    // Lines the reader flagged as overlong are only counted; their text is never parsed.
    void badLine() { ++m_map->stats.badLines; }

    ParseResult finish(std::uint64_t bytes)
    {
        // This must run before the shrink below so the unfinished object's points are truncated
        // away first.
        if (m_section == Section::Object)
            dropObject(); // the last object never got its [END]
        MapData &map = *m_map;
        map.stats.bytesRead = bytes;
        finishLevels();
        // The name is decoded only here because a CodePage key may come after Name in the header.
        appendAsUtf8(map.header.name, m_rawName, map.header.codePage);
        ParseResult result;
        // On failure the map stays owned by the parser and is discarded with it.
        if (map.objects.empty() || !map.extent.valid()) {
            result.status = ParseStatus::NotAMap;
            return result;
        }
        map.points.shrink_to_fit();
        map.parts.shrink_to_fit();
        map.objects.shrink_to_fit();
        map.labelText.shrink_to_fit();
        result.status = ParseStatus::Ok;
        result.map = std::move(m_map);
        return result;
    }

private:
    void sectionLine(std::string_view s)
    {
        const std::size_t close = s.find(']');
        // The name runs from after '[' to the first ']', or to the line's end when there is none.
        // Example: "[ POLYGON ]" gives "POLYGON".
        const std::string_view name = trim(s.substr(1, close == std::string_view::npos ? s.size() - 1 : close - 1));
        // Any name starting with END closes the section, so "[END]" and "[END-IMG ID]" both end
        // it.
        if (istartsWith(name, "END")) {
            if (m_section == Section::Object)
                finishObject();
            m_section = Section::None;
            return;
        }
        // Opening a new section while an object is open counts that object as broken and removes
        // its points.
        if (m_section == Section::Object)
            dropObject(); // a new section began before [END]
        if (iequals(name, "IMG ID")) {
            m_section = Section::Header;
        } else if (iequals(name, "POI") || iequals(name, "RGN10") || iequals(name, "RGN20")) {
            startObject(ObjectKind::Point);
        } else if (iequals(name, "POLYLINE") || iequals(name, "RGN40")) {
            startObject(ObjectKind::Line);
        } else if (iequals(name, "POLYGON") || iequals(name, "RGN80")) {
            startObject(ObjectKind::Area);
        } else {
            m_section = Section::Skipped;
            ++m_map->stats.skippedSections;
        }
    }

    void headerKey(std::string_view key, std::string_view value)
    {
        MapHeader &h = m_map->header;
        long long v = 0;
        if (iequals(key, "ID")) {
            // ID is kept at no more than 64 bytes and Name at no more than maxLabelBytes, both
            // before decoding.
            h.id = std::string(trim(value).substr(0, 64));
        } else if (iequals(key, "Name")) {
            m_rawName = std::string(trim(value).substr(0, m_limits.maxLabelBytes));
        } else if (iequals(key, "CodePage")) {
            if (parseInteger(value, v) && v >= 0 && v <= 65535)
                h.codePage = static_cast<int>(v);
        } else if (iequals(key, "Levels")) {
            if (parseInteger(value, v) && v >= 0 && v <= 1000)
                h.declaredLevels = static_cast<int>(v);
        } else if (key.size() == 6 && istartsWith(key, "Level") && key[5] >= '0' && key[5] <= '9') {
            if (parseInteger(value, v) && v > 0 && v <= 32) {
                h.levelBits[static_cast<std::size_t>(key[5] - '0')] = static_cast<int>(v);
                m_levelDefined[static_cast<std::size_t>(key[5] - '0')] = true;
            }
        }
    }

    void startObject(ObjectKind kind)
    {
        m_section = Section::Object;
        m_kind = kind;
        m_type = -1;
        m_subType = -1;
        m_endLevel = -1;
        m_rawLabel.clear();
        m_objectParts.clear();
        m_broken = false;
        // Marks where this object's points begin in the shared points array, so dropObject can
        // truncate back to it.
        m_objectFirstPoint = m_map->points.size();
        m_objectBox = GeoBox{};
    }

    void objectKey(std::string_view key, std::string_view value)
    {
        // After a bad Type or bad geometry, every further key of the object is ignored until it is
        // dropped at [END] or at the next section.
        if (m_broken)
            return;
        const int level = geometryLevel(key);
        if (level >= 0) {
            geometry(level, value);
            return;
        }
        if (level == -2)
            return; // Data10 and the like: no such level
        long long v = 0;
        if (iequals(key, "Type")) {
            // An invalid Type breaks the object; an invalid SubType or EndLevel is just ignored.
            if (parseInteger(value, v) && v >= 0 && v <= 0x1ffff)
                m_type = static_cast<int>(v);
            else
                m_broken = true;
        } else if (iequals(key, "SubType")) {
            if (parseInteger(value, v) && v >= 0 && v <= 0xff)
                m_subType = static_cast<int>(v);
        } else if (iequals(key, "Label")) {
            // The label is stored raw and cut to maxLabelBytes bytes; decoding waits for [END].
            m_rawLabel.assign(value.substr(0, m_limits.maxLabelBytes));
        } else if (iequals(key, "EndLevel") || iequals(key, "Levels")) {
            // Values above the last level are clamped to kMaxLevels - 1 instead of being rejected.
            if (parseInteger(value, v) && v >= 0)
                m_endLevel = static_cast<int>(std::min<long long>(v, kMaxLevels - 1));
        }
    }

    // "(lat,lon),(lat,lon),..." appended as one part.
    void geometry(int level, std::string_view value)
    {
        // Points are pushed directly into map.points. fail() only marks the object broken; points
        // already pushed, including this part's, are removed when the broken object reaches
        // dropObject.
        auto &points = m_map->points;
        const std::size_t first = points.size();
        const char *p = value.data();
        const char *end = p + value.size();
        std::size_t count = 0;
        for (;;) {
            // Spaces, tabs and commas all separate pairs, so "(1,2) (3,4)" and "(1,2),,(3,4)"
            // parse the same.
            while (p < end && (*p == ' ' || *p == '\t' || *p == ','))
                ++p;
            if (p == end)
                break;
            if (*p != '(')
                return fail(first);
            ++p;
            double lat = 0, lon = 0;
            while (p < end && *p == ' ')
                ++p;
            p = parseDouble(p, end, lat);
            if (!p)
                return fail(first);
            while (p < end && *p == ' ')
                ++p;
            if (p == end || *p != ',')
                return fail(first);
            ++p;
            while (p < end && *p == ' ')
                ++p;
            p = parseDouble(p, end, lon);
            if (!p)
                return fail(first);
            while (p < end && *p == ' ')
                ++p;
            if (p == end || *p != ')')
                return fail(first);
            ++p;
            // The condition is written as a negated range so that a NaN would also fail.
            if (!(lat >= -90.0 && lat <= 90.0 && lon >= -180.0 && lon <= 180.0))
                return fail(first);
            // The per-object limit counts points from the object's first point across all of its
            // parts, not just this part.
            if (points.size() >= m_limits.maxPoints ||
                points.size() - m_objectFirstPoint >= m_limits.maxPointsPerObject)
                return fail(first);
            // Extra pairs are still checked for syntax, range and limits, so a malformed extra
            // pair breaks the POI.
            if (m_kind == ObjectKind::Point && count == 1)
                continue; // a POI has one position; extra pairs are ignored
            points.push_back(GeoPoint{lon, lat});
            ++count;
        }
        // Example: a polygon part with two pairs is truncated away without breaking the object; if
        // it had no other part, finishObject drops the object because m_objectParts is empty.
        const std::size_t needed = m_kind == ObjectKind::Point ? 1 : m_kind == ObjectKind::Line ? 2 : 3;
        if (count < needed) {
            points.resize(first); // too short to draw; not an error of the object
            return;
        }
        for (std::size_t i = first; i < points.size(); ++i)
            m_objectBox.extend(points[i]);
        // A part is a run in map.points: its first index, its point count and its level.
        m_objectParts.push_back(PartRef{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(count),
                                        static_cast<std::uint8_t>(level)});
    }

    void fail(std::size_t) { m_broken = true; }

    // Objects with no Type, no usable part or no room under maxObjects are also counted here as
    // broken. Setting the section to None makes keys ignored until the next bracket line.
    void dropObject()
    {
        ++m_map->stats.brokenObjects;
        m_map->points.resize(m_objectFirstPoint);
        m_section = Section::None;
    }

    void finishObject()
    {
        MapData &map = *m_map;
        if (m_broken || m_type < 0 || m_objectParts.empty() || map.objects.size() >= m_limits.maxObjects) {
            dropObject();
            return;
        }
        // After sorting, the front part has the lowest level and the back the highest; parts on
        // the same level keep their file order.
        std::stable_sort(m_objectParts.begin(), m_objectParts.end(),
                         [](const PartRef &a, const PartRef &b) { return a.level < b.level; });
        MapObject o;
        o.kind = m_kind;
        o.type = static_cast<std::uint32_t>(m_type);
        // Example: Type 0x2f with SubType 0x06 gives 0x2f06. A Type of 0x100 or above ignores
        // SubType.
        if (m_subType >= 0 && m_type < 0x100)
            o.type = static_cast<std::uint32_t>((m_type << 8) | m_subType);
        o.lowestLevel = m_objectParts.front().level;
        const int highestData = m_objectParts.back().level;
        // Example: only Data0 parts with EndLevel=3 give lowestLevel 0 and highestLevel 3.
        o.highestLevel = static_cast<std::uint8_t>(std::max(highestData, m_endLevel));
        o.firstPart = static_cast<std::uint32_t>(map.parts.size());
        o.partCount = static_cast<std::uint32_t>(m_objectParts.size());
        map.parts.insert(map.parts.end(), m_objectParts.begin(), m_objectParts.end());
        o.box = m_objectBox;
        map.extent.extend(m_objectBox);
        // Labels are decoded with the code page known at [END], cleaned, and appended to the
        // shared labelText buffer. The object keeps only an offset and length into it. Unlabelled
        // objects leave the label fields as MapObject initialises them.
        if (!m_rawLabel.empty()) {
            m_decoded.clear();
            appendAsUtf8(m_decoded, trim(m_rawLabel), map.header.codePage);
            CleanLabel clean = cleanLabel(m_decoded);
            o.labelOffset = static_cast<std::uint32_t>(map.labelText.size());
            o.labelLength = static_cast<std::uint32_t>(clean.text.size());
            o.labelFlags = clean.flags;
            map.labelText += clean.text;
        }
        map.objects.push_back(o);
        switch (m_kind) {
        case ObjectKind::Point:
            ++map.stats.points;
            break;
        case ObjectKind::Line:
            ++map.stats.lines;
            break;
        case ObjectKind::Area:
            ++map.stats.areas;
            break;
        }
        m_section = Section::None;
    }

    void finishLevels()
    {
        MapHeader &h = m_map->header;
        int defined = 0;
        // Only consecutive definitions from Level0 count, so Level0, Level1 and Level3 give 2.
        while (defined < kMaxLevels && m_levelDefined[static_cast<std::size_t>(defined)])
            ++defined;
        int count;
        // Example: Levels=4 with Level0 to Level2 defined gives 3. With neither kind of key, the
        // count is the highest level used by any part plus one.
        if (h.declaredLevels > 0)
            count = defined > 0 ? std::min(h.declaredLevels, defined) : h.declaredLevels;
        else if (defined > 0)
            count = defined;
        else {
            int highest = 0;
            for (const PartRef &p : m_map->parts)
                highest = std::max<int>(highest, p.level);
            count = highest + 1;
        }
        h.levelCount = std::clamp(count, 1, kMaxLevels);
        // Bit counts past the final level count are zeroed, so the header shows only the levels in
        // use.
        for (int i = h.levelCount; i < kMaxLevels; ++i)
            h.levelBits[static_cast<std::size_t>(i)] = 0;
    }

    // This is a reference, so the ParseLimits must outlive the Parser.
    const ParseLimits &m_limits;
    std::unique_ptr<MapData> m_map;
    Section m_section = Section::None;
    std::array<bool, kMaxLevels> m_levelDefined{};
    std::string m_rawName;

    ObjectKind m_kind = ObjectKind::Point;
    int m_type = -1;
    int m_subType = -1;
    int m_endLevel = -1;
    bool m_broken = false;
    std::string m_rawLabel;
    // Reused across labels so its capacity carries from one object to the next.
    std::string m_decoded;
    std::vector<PartRef> m_objectParts;
    std::size_t m_objectFirstPoint = 0;
    GeoBox m_objectBox;
};

ParseResult run(MpLineReader &reader, const ParseLimits &limits)
{
    Parser parser(limits);
    std::string_view line;
    bool overlong = false;
    while (reader.next(line, overlong)) {
        if (overlong)
            parser.badLine();
        else
            parser.line(line);
    }
    // The bytes counted by the reader become stats.bytesRead.
    return parser.finish(reader.bytesConsumed());
}

} // namespace

ParseResult parseMpFile(const std::string &path, const ParseLimits &limits)
{
    // Only a regular file: a FIFO would block the open and a device such as
    // /dev/zero never ends. O_NONBLOCK keeps the open itself from waiting.
    ParseResult refused;
    // Open and fdopen failures both report FileMissing; only a non-regular file reports NotAFile.
    refused.status = ParseStatus::FileMissing;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return refused;
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        refused.status = ParseStatus::NotAFile;
        return refused;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Once fdopen succeeds, fclose closes the descriptor; before that it must be closed by hand.
    std::FILE *file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        return refused;
    }
    MpLineReader reader(file, limits.maxLineBytes);
    if (limits.onProgress) {
        // The total comes from fstat at open time; the progress callback gets the bytes read so
        // far and this size.
        const auto size = static_cast<std::size_t>(info.st_size);
        reader.setOnChunk([&limits, size](std::size_t read) { return limits.onProgress(read, size); });
    }
    ParseResult result = run(reader, limits);
    const bool readError = reader.readError();
    std::fclose(file);
    // A cancelled parse returns no map, even a partial one.
    if (reader.cancelled()) {
        ParseResult cancelled;
        cancelled.status = ParseStatus::Cancelled;
        return cancelled;
    }
    // A read error only replaces a failed status; a map that parsed Ok is kept.
    if (readError && result.status != ParseStatus::Ok)
        result.status = ParseStatus::FileMissing; // a directory, a device that fails, ...
    return result;
}

// Memory parsing has no progress callback, so it cannot be cancelled; the bytes must stay valid
// during the call.
ParseResult parseMpBuffer(std::string_view bytes, const ParseLimits &limits)
{
    MpLineReader reader(bytes, limits.maxLineBytes);
    return run(reader, limits);
}

} // namespace kartovex
