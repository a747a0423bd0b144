/*
 * Holds the compile-time table of the fifteen tile sources, in menu order, together with
 * findSource, which maps a menu number to its entry. Each row gives the source's number, menu
 * caption, cache folder, default URL template, a note on its tile numbering, its projection and
 * its cache file type. Rows whose template is empty have no default server. Those sources need a
 * template configured elsewhere before they can download anything.
 */
#include "tile_sources.h"

#include <array>

namespace tilnova {

namespace {

// The short aliases keep each table row on as few lines as possible.
constexpr auto S = Projection::SphericalMercator;
constexpr auto E = Projection::EllipsoidalMercator;

// Placeholders are documented in url_template.h. Sources 6 and 12 have no
// public server that works without a key: their template is empty until a
// site configures one (Tilnova.ini).
constexpr std::array<SourceInfo, kSourceCount> kSources{{
    {1, "Google Sat", "GoogleSat", "https://mt{s:0,1,2,3}.google.com/vt/lyrs=s&x={x}&y={y}&z={z}", "XYZ", S, "jpg"},
    {2, "Google Maps", "GoogleMaps", "https://mt{s:0,1,2,3}.google.com/vt/lyrs=m&x={x}&y={y}&z={z}", "XYZ", S, "png"},
    {3, "Google Lnd", "GoogleLnd", "https://mt{s:0,1,2,3}.google.com/vt/lyrs=p&x={x}&y={y}&z={z}", "XYZ", S, "jpg"},
    {4, "OpenStreet", "OpenStreet", "https://tile.openstreetmap.org/{z}/{x}/{y}.png", "XYZ", S, "png"},
    {5, "WikiMapia", "WikiMapia", "http://i{q4}.wikimapia.org/?x={x}&y={y}&zoom={z}&type=map&lng=1", "XYZ, 16 hosts", S,
     "png"},
    {6, "CosmoSnimki(sat)", "CosmoSnimkiSat", "", "centred: x-n/2, n/2-1-y", E, "jpg"},
    {7, "CosmoSnimki(map)", "CosmoSnimkiMap", "http://{s:a,b,c,d}.tile.osmosnimki.ru/kosmo/{z}/{x}/{y}.png", "XYZ", S,
     "png"},
    {8, "Yandex Sat", "YandexSat", "http://sat0{s:1,2,3,4}.maps.yandex.net/tiles?l=sat&x={x}&y={y}&z={z}", "XYZ", E,
     "jpg"},
    {9, "Yandex Map", "YandexMap", "http://vec0{s:1,2,3,4}.maps.yandex.net/tiles?l=map&x={x}&y={y}&z={z}&lang=ru_RU",
     "XYZ", E, "png"},
    {10, "Yahoo Sat", "YahooSat", "http://maps{s:1,2,3}.yimg.com/ae/ximg?v=1.9&t=a&s=256&x={x}&y={cy}&z={zoom}&r=1",
     "y from the equator, zoom+1", S, "jpg"},
    {11, "Yahoo Map", "YahooMap", "http://maps{s:1,2}.yimg.com/hx/tl?v=4.3&x={x}&y={cy}&z={zoom}&r=1",
     "y from the equator, zoom+1", S, "png"},
    {12, "Mail Sat", "MailSat", "", "centred: x-n/2, n/2-1-y (ScanEx imagery)", E, "jpg"},
    {13, "Mail Map", "MailMap", "http://t{s:0,1,2,3,4,5,6,7,8,9}maps.mail.ru/tiles/scheme/{z}/{y}/{x}.png",
     "XYZ, y before x", S, "png"},
    {14, "Navitel", "Navitel", "http://maps.navitel.su/navitms.fcgi?t={x:08},{ty:08},{z:02}", "TMS (y flipped)", S,
     "png"},
    {15, "Visicom", "Visicom", "http://tms{s:0,1,2,3}.visicom.ua/2.0.0/planet3/base_ru/{z}/{x}/{ty}.png",
     "TMS (y flipped)", S, "png"},
}};

} // namespace

// The returned pointer refers to static storage and stays valid for the life of the program.
const SourceInfo *findSource(int number)
{
    if (number < kFirstSource || number > kLastSource)
        return nullptr;
    // The table is indexed by number - kFirstSource, so 4 gives index 3 (OpenStreet). This only
    // holds while each row's number equals its position plus one.
    return &kSources[static_cast<size_t>(number - kFirstSource)];
}

} // namespace tilnova
