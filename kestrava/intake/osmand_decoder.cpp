/*
 * Turns one OsmAnd HTTP request into a device id and a position, or into the name of the field
 * that is wrong and why. decodeOsmAnd sends a POST whose content type mentions JSON, or whose body
 * starts with '{', to decodeJson. Every other request has its query parameters and, for a POST,
 * its form body gathered into one ordered list, which decodeParams reads field by field. Both
 * paths end in finish, which applies the checks they share. Every error leaves through bad(), so a
 * result with ok false always names a field.
 */
#include "intake/osmand_decoder.h"

#include "core/text_numbers.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <utility>
#include <vector>

namespace kestrava {

namespace {

// 10 knots from a query or form becomes 18.52 km/h.
constexpr double kKnotsToKmh = 1.852;
// 5 m/s from a JSON body becomes 18 km/h.
constexpr double kMpsToKmh = 3.6;

// The value of one hex digit in either case, or -1 for any other character; percentDecoded uses
// the -1 to copy a malformed escape as plain text.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Form-style decoding: '+' becomes a space and "%hh" becomes the byte hh, so "a%2Cb+c" becomes
// "a,b c". A '%' without two hex digits after it is copied unchanged.
std::string percentDecoded(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
            // Skips the two hex digits just used; the loop's ++i then steps past the second one.
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

using Params = std::vector<std::pair<std::string, std::string>>;

// Splits on '&' and then on the first '=', and decodes only after splitting, so an encoded "%26"
// or "%3D" inside a value does not split it. Pairs are appended in order, which lets decodeParams
// give the last duplicate the final word. A name without '=' gets an empty value, and the empty
// pieces from "&&" are skipped.
void addParams(std::string_view s, Params *out)
{
    while (!s.empty()) {
        const std::size_t amp = s.find('&');
        const std::string_view pair = s.substr(0, amp);
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            out->emplace_back(percentDecoded(pair.substr(0, eq)),
                              eq == std::string_view::npos ? std::string() : percentDecoded(pair.substr(eq + 1)));
        }
        if (amp == std::string_view::npos)
            break;
        // Drops the pair and its '&'; a trailing '&' leaves s empty and ends the loop.
        s.remove_prefix(amp + 1);
    }
}

// Builds a failed result; ok keeps its default of false.
OsmAndDecode bad(std::string field, std::string why)
{
    OsmAndDecode d;
    d.badField = std::move(field);
    d.why = std::move(why);
    return d;
}

// Unix seconds or milliseconds (a value past 2^31 is milliseconds), or ISO 8601.
bool timestampMs(std::string_view s, std::int64_t *ms)
{
    s = trimmed(s);
    // A text that contains a '-' and is longer than ten characters goes to the ISO parser. A short
    // negative number such as "-5" falls through to the numeric path and is refused there.
    if (s.find('-') != std::string_view::npos && s.size() > 10)
        return parseIsoTime(s, ms);
    double v = 0;
    if (!parseDouble(s, &v) || v < 0 || v > 1e15)
        return false;
    *ms = v < 2147483647.0 ? static_cast<std::int64_t>(std::llround(v * 1000.0)) : static_cast<std::int64_t>(v);
    return true;
}

// Accepts four spellings for each value; anything else, including an empty text, fails and leaves
// *out unchanged.
bool truth(std::string_view s, bool *out)
{
    s = trimmed(s);
    if (s == "true" || s == "1" || s == "True" || s == "TRUE") {
        *out = true;
        return true;
    }
    if (s == "false" || s == "0" || s == "False" || s == "FALSE") {
        *out = false;
        return true;
    }
    return false;
}

// The checks every form shares once the fields are read.
OsmAndDecode finish(OsmAndDecode d, bool haveLat, bool haveLon, const PositionRanges &ranges, const char *latName,
                    const char *lonName, const char *idName, const char *timeName)
{
    // The order of the checks decides which single field gets reported: the id first, then
    // presence, then coordinate ranges, then the PositionRanges rules.
    if (d.deviceId.empty())
        return bad(idName, "missing");
    if (d.deviceId.size() > kMaxDeviceIdBytes)
        return bad(idName, "longer than 128 bytes");
    if (!haveLat)
        return bad(latName, "missing");
    if (!haveLon)
        return bad(lonName, "missing");
    // Written in negated form, so a NaN, which fails every comparison, is also refused.
    if (!(d.position.lat >= -90 && d.position.lat <= 90))
        return bad(latName, "outside -90..90");
    if (!(d.position.lon >= -180 && d.position.lon <= 180))
        return bad(lonName, "outside -180..180");
    // An empty text means the position passes. A non-empty text is mapped to a field by its
    // prefix: "time" goes to the form's time name, "speed" to speed, and anything else to bearing.
    if (const QString why = ranges.problem(d.position); !why.isEmpty()) {
        const char *field = why.startsWith(QLatin1String("time")) ? timeName
            : why.startsWith(QLatin1String("speed"))              ? "speed"
                                                                  : "bearing";
        return bad(field, why.toStdString());
    }
    d.ok = true;
    return d;
}

OsmAndDecode decodeParams(const Params &params, const PositionRanges &ranges, std::int64_t nowMs)
{
    OsmAndDecode d;
    // The receive time is the default; a timestamp parameter replaces it.
    d.position.timeMs = nowMs;
    bool haveLat = false, haveLon = false;
    // Parameters are applied in order, so a later one overrides an earlier one. For example,
    // "lat=1&location=2,3" ends with lat 2. The first bad value returns at once, and unknown names
    // are ignored.
    for (const auto &[name, value] : params) {
        double v = 0;
        if (name == "id" || name == "deviceid") {
            // "id" and "deviceid" write the same field, and the last one wins. An empty value
            // leaves the id empty, and finish then reports it as missing.
            d.deviceId = std::string(trimmed(value));
        } else if (name == "lat") {
            if (!parseDouble(value, &d.position.lat))
                return bad(name, "not a number");
            haveLat = true;
        } else if (name == "lon") {
            if (!parseDouble(value, &d.position.lon))
                return bad(name, "not a number");
            haveLon = true;
        } else if (name == "location") {
            // Splits at the first comma, so "52.1,4.3" gives lat 52.1 and lon 4.3. A value without
            // a comma is refused.
            const std::size_t comma = value.find(',');
            if (comma == std::string::npos || !parseDouble(std::string_view(value).substr(0, comma), &d.position.lat) ||
                !parseDouble(std::string_view(value).substr(comma + 1), &d.position.lon))
                return bad(name, "not 'lat,lon'");
            haveLat = haveLon = true;
        } else if (name == "timestamp") {
            if (!timestampMs(value, &d.position.timeMs))
                return bad(name, "not Unix seconds, milliseconds or ISO 8601");
        } else if (name == "speed") {
            // An empty speed leaves the Position default in place instead of failing.
            if (!trimmed(value).empty()) {
                if (!parseDouble(value, &v) || v < 0)
                    return bad(name, "not a speed in knots");
                d.position.speed = v * kKnotsToKmh;
            }
        } else if (name == "bearing" || name == "heading") {
            if (!trimmed(value).empty()) {
                if (!parseDouble(value, &v))
                    return bad(name, "not a number");
                d.position.course = v;
            }
        } else if (name == "altitude") {
            if (!trimmed(value).empty()) {
                if (!parseDouble(value, &v))
                    return bad(name, "not a number");
                d.position.altitude = v;
            }
        } else if (name == "accuracy" || name == "hdop" || name == "batt" || name == "batterylevel") {
            // Read for their checks; the stored record has no place for them.
            if (!trimmed(value).empty() && (!parseDouble(value, &v) || v < 0))
                return bad(name, "not a non-negative number");
        } else if (name == "valid") {
            bool valid = true;
            if (!truth(value, &valid))
                return bad(name, "not true or false");
            // Stored as 1 or 0.
            d.position.valid = valid ? 1 : 0;
        }
    }
    // The form's own field names, so that range failures point at the parameter the device sent.
    return finish(std::move(d), haveLat, haveLon, ranges, "lat", "lon", "id", "timestamp");
}

// A JSON number, or absent (false with *present false); a string or other
// type is an error.
bool jsonNumber(const QJsonObject &o, const char *key, double *out, bool *present)
{
    // An absent key and a null count the same: present is false and the call succeeds with *out
    // unchanged.
    const QJsonValue v = o.value(QLatin1String(key));
    *present = !v.isUndefined() && !v.isNull();
    if (!*present)
        return true;
    // A number sent as a string, such as "12", fails. So does a non-finite value.
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        return false;
    *out = v.toDouble();
    return true;
}

OsmAndDecode decodeJson(std::string_view body, const PositionRanges &ranges, std::int64_t nowMs)
{
    QJsonParseError error;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(body.data(), static_cast<qsizetype>(body.size())), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return bad("body", "not a JSON object");
    const QJsonObject root = doc.object();
    // A missing or non-object "location" yields an empty object, so every coordinate reads as
    // absent and finish reports the latitude as missing.
    const QJsonObject location = root.value(QLatin1String("location")).toObject();
    const QJsonObject coords = location.value(QLatin1String("coords")).toObject();

    OsmAndDecode d;
    // A string id is trimmed. A numeric id is truncated to integer text, so 123.0 becomes "123".
    // Any other type leaves the id empty.
    const QJsonValue id = root.value(QLatin1String("device_id"));
    if (id.isString())
        d.deviceId = trimmed(id.toString().toStdString());
    else if (id.isDouble() && std::isfinite(id.toDouble()))
        d.deviceId = std::to_string(static_cast<long long>(id.toDouble()));

    const QJsonValue ts = location.value(QLatin1String("timestamp"));
    if (ts.isString()) {
        const std::string s = ts.toString().toStdString();
        if (!timestampMs(s, &d.position.timeMs))
            return bad("location.timestamp", "not Unix seconds, milliseconds or ISO 8601");
    } else if (ts.isDouble()) {
        // A numeric timestamp is truncated and passed through timestampMs as text, so it follows
        // the same seconds-or-milliseconds rule: 1500.7 becomes "1500", which becomes 1500000 ms.
        if (!timestampMs(std::to_string(static_cast<long long>(ts.toDouble())), &d.position.timeMs))
            return bad("location.timestamp", "not a time");
    } else if (ts.isUndefined() || ts.isNull()) {
        d.position.timeMs = nowMs;
    } else {
        return bad("location.timestamp", "not a time");
    }

    bool haveLat = false, haveLon = false, present = false;
    if (!jsonNumber(coords, "latitude", &d.position.lat, &haveLat))
        return bad("location.coords.latitude", "not a number");
    if (!jsonNumber(coords, "longitude", &d.position.lon, &haveLon))
        return bad("location.coords.longitude", "not a number");
    double v = 0;
    // Apps send -1 for a speed or heading they do not know.
    if (!jsonNumber(coords, "speed", &v, &present))
        return bad("location.coords.speed", "not a number");
    // A negative speed, such as the -1 apps send, leaves the default in place.
    if (present && v >= 0)
        d.position.speed = v * kMpsToKmh;
    if (!jsonNumber(coords, "heading", &v, &present))
        return bad("location.coords.heading", "not a number");
    if (present && v >= 0)
        d.position.course = v;
    if (!jsonNumber(coords, "altitude", &v, &present))
        return bad("location.coords.altitude", "not a number");
    if (present)
        d.position.altitude = v;
    if (!jsonNumber(coords, "accuracy", &v, &present))
        return bad("location.coords.accuracy", "not a number");
    return finish(std::move(d), haveLat, haveLon, ranges, "location.coords.latitude", "location.coords.longitude",
                  "device_id", "location.timestamp");
}

// True when "json" appears anywhere in the content type, or when the body's first non-space
// character is '{'.
bool looksLikeJson(const HttpRequest &r)
{
    if (r.contentType.find("json") != std::string_view::npos)
        return true;
    const std::string_view b = trimmed(r.body);
    return !b.empty() && b.front() == '{';
}

} // namespace

OsmAndDecode decodeOsmAnd(const HttpRequest &request, const PositionRanges &ranges, std::int64_t nowMs)
{
    // Only a POST body can be JSON; a GET always goes through the parameter path.
    if (request.method == "POST" && looksLikeJson(request))
        return decodeJson(request.body, ranges, nowMs);
    Params params;
    const std::size_t q = request.target.find('?');
    if (q != std::string_view::npos)
        addParams(request.target.substr(q + 1), &params);
    // The form body comes after the query, so a body field overrides a query field of the same
    // name.
    if (request.method == "POST")
        addParams(trimmed(request.body), &params);
    return decodeParams(params, ranges, nowMs);
}

} // namespace kestrava
