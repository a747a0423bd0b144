#pragma once

#include <array>
#include <cstdint>

// Line colours that tell vehicles apart, for viewers with and without colour
// vision deficiencies: Paul Tol's "muted" qualitative scheme, whose nine
// colours stay distinct under the common deficiencies and against the black
// edge every track keeps. Premultiplied opaque 0xAARRGGBB.
inline constexpr std::array<uint32_t, 9> VehiclePalette = {
    0xFF332288u, // indigo
    0xFF88CCEEu, // cyan
    0xFF44AA99u, // teal
    0xFF117733u, // green
    0xFF999933u, // olive
    0xFFDDCC77u, // sand
    0xFFCC6677u, // rose
    0xFF882255u, // wine
    0xFFAA4499u, // purple
};

// The colour of a vehicle by its place among the vehicles of the list (not
// counting group headings): the same vehicle gets the same colour in every
// build, whichever others are built with it; beyond nine the colours repeat.
constexpr uint32_t VehicleColour(int vehicleOrdinal)
{
    const int size = int(VehiclePalette.size());
    return VehiclePalette[std::size_t(((vehicleOrdinal % size) + size) % size)];
}
