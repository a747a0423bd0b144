#pragma once

#include "engines/engine_abi.h"

#include <QLibrary>
#include <QString>

// The vector map engine, bound by its exported names. Loaded is true only
// when the library loaded and every required function was found; the
// optional CreateMapEx and PrintPointMapBatch stay null in an engine without
// them (see map_projectors.cpp for the point-by-point fallback).
struct TKartovexFunctions {
    KvCreateMapFn CreateMap = nullptr;
    KvCreateMapExFn CreateMapEx = nullptr; // optional: null in an engine without it
    KvCloseMapHandleFn CloseMapHandle = nullptr;
    KvSetParametersFn SetParameters = nullptr;
    KvDrawMapFn DrawMap = nullptr;
    KvPrintPointMapFn PrintPointMap = nullptr;
    KvPrintPointMapBatchFn PrintPointMapBatch = nullptr;
    KvInversePointDllFn InversePointDll = nullptr;
    KvSetGetTypeProjectionsFn SetGetTypeProjections = nullptr;
    KvFunctionSelectingObjectsDllFn FunctionSelectingObjectsDll = nullptr;
    KvChangeProjectionAndPriorityFn ChangeProjectionAndPriority = nullptr;
    KvPrioritySetGetFn PrioritySetGet = nullptr;
    KvSaveToFileFn SaveToFile = nullptr;
};

struct TKartovexEngine : TKartovexFunctions {
    QLibrary Library;
    bool Loaded = false;
};

// The tile engine, bound likewise; CoordsTransformBatch and ParallelDownloads
// are optional.
struct TTilnovaFunctions {
    TnLoadSettingsFn LoadSettings = nullptr;
    TnDrawFromCasheFn DrawFromCashe = nullptr;
    TnDownloadToCasheFn DownloadToCashe = nullptr;
    TnCoordsTransformFn CoordsTransform = nullptr;
    TnCoordsTransformBatchFn CoordsTransformBatch = nullptr;
    TnCoordsTransformInvFn CoordsTransformInv = nullptr;
    TnParallelDownloadsFn ParallelDownloads = nullptr; // optional
};

struct TTilnovaEngine : TTilnovaFunctions {
    QLibrary Library;
    bool Loaded = false;
};

struct TMapEngines {
    TKartovexEngine Kartovex;
    TTilnovaEngine Tilnova;
};

extern TMapEngines MapEngines;

// Loads both engines from programDir (with its trailing separator). A library
// that does not load, or lacks a function, stays unloaded and its map mode
// unavailable; no message. The tile engine reads its settings once here.
void LoadMapEngines(const QString &programDir);

// Unloads whichever engines are loaded. Only after the render has ended.
void UnloadMapEngines();
