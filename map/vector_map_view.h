#pragma once

#include "engines/engine_abi.h"

#include <QString>

#include <cstdint>
#include <functional>

// The vector map's view: opening and closing a map, fitting it into the map
// area, zooming at a point. All on the user-interface thread.

// One SetParameters call with the viewport's vector fields.
void ApplyEngineParameters();

void FitVectorView();
void ZoomVectorAt(int32_t direction, double x, double y);
// A map file as the engine opened it, not yet shown.
struct VectorMapFile {
    int32_t Handle = 0; // 0: not opened, see Reason
    QString Reason; // why not, for the user
    double MinLon = 0, MinLat = 0, MaxLon = 0, MaxLat = 0;
    int32_t MinLevel = 0, MaxLevel = 0;
};

// Largest map file opened: the engine's memory grows with the file.
inline constexpr qint64 MaxVectorMapFileBytes = qint64{1} << 30;

// Why `path` cannot be a map, found without reading it (missing, not a
// regular file, too large); empty when it may be opened.
QString VectorMapFileProblem(const QString &path);
// Opens `path` with the engine. Any thread: the handle is shown later by
// ShowVectorMapFile. `notifier` receives the share read (0..100); a nonzero
// *stop gives up. Both may be null.
VectorMapFile CreateVectorMapFile(const QString &path, const EngineNotifier *notifier = nullptr,
                                  const int32_t *stop = nullptr);
// Shows an opened map in place of the one before, which is closed. UI thread.
void ShowVectorMapFile(const VectorMapFile &file);
// Frees a map opened but never shown.
void DiscardVectorMapFile(const VectorMapFile &file);

// Opens and shows `path` at once. On failure nothing changes (the map, the
// view and the mode stay as they were) and `reason`, when given, says why.
bool OpenVectorMap(const QString &path, QString *reason = nullptr);
void CloseVectorMap();
bool HasVectorMap();

// Called by OpenVectorMap with the opened map's level range.
extern std::function<void(int32_t lowest, int32_t highest)> OnMapLevelRange;

// Offsets are passed to the engine as 32-bit integers: truncated, and held
// within that range at extreme scales.
int32_t EngineOffset(double offset);
