#pragma once

#include <QString>

#include <cstdint>
#include <functional>

// The vector map's view: opening and closing a map, fitting it into the map
// area, zooming at a point. All on the user-interface thread.

// One SetParameters call with the viewport's vector fields.
void ApplyEngineParameters();

void FitVectorView();
void ZoomVectorAt(int32_t direction, double x, double y);
bool OpenVectorMap(const QString &path);
void CloseVectorMap();
bool HasVectorMap();

// Called by OpenVectorMap with the opened map's level range.
extern std::function<void(int32_t lowest, int32_t highest)> OnMapLevelRange;

// Offsets are passed to the engine as 32-bit integers: truncated, and held
// within that range at extreme scales.
int32_t EngineOffset(double offset);
