// Streaming reader of Polish-format (.mp) maps as cGPSmapper and mkgmap
// accept them. Sections it has no use for are skipped; a broken object
// section is dropped and counted in ParseStats; memory stays bounded by the
// limits below whatever the input.
#pragma once

#include "kartovex/map_data.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kartovex {

struct ParseLimits {
    std::size_t maxLineBytes = 16u << 20; // longer lines are skipped and counted
    std::size_t maxPoints = 64u << 20; // all points of the map
    std::size_t maxPointsPerObject = 4u << 20;
    std::size_t maxLabelBytes = 1024; // longer labels are cut
    std::size_t maxObjects = 16u << 20;
    // Files only: called every megabyte with the bytes read and the file's
    // size; false gives up (ParseStatus::Cancelled).
    std::function<bool(std::size_t read, std::size_t size)> onProgress;
};

enum class ParseStatus {
    Ok, // map has at least one object with geometry
    FileMissing, // cannot open or read the file
    NotAFile, // a folder, a FIFO, a device: never read
    Cancelled, // onProgress asked to give up
    NotAMap, // no map section and no object with geometry
};

struct ParseResult {
    ParseStatus status = ParseStatus::NotAMap;
    std::unique_ptr<MapData> map; // set only when status is Ok
};

ParseResult parseMpFile(const std::string &path, const ParseLimits &limits = {});
ParseResult parseMpBuffer(std::string_view bytes, const ParseLimits &limits = {});

} // namespace kartovex
