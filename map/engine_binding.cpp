#include "map/engine_binding.h"

TMapEngines MapEngines;

namespace {

// Looks up one exported function; a missing one clears ok.
template<typename Fn>
void bind(QLibrary &library, const char *name, Fn &target, bool &ok)
{
    target = reinterpret_cast<Fn>(library.resolve(name));
    if (!target)
        ok = false;
}

// Looks up an optional exported function; a missing one stays null.
template<typename Fn>
void bindOptional(QLibrary &library, const char *name, Fn &target)
{
    target = reinterpret_cast<Fn>(library.resolve(name));
}

bool open(QLibrary &library, const QString &path)
{
    library.setFileName(path);
    // Released at close, but left mapped until the program exits: both
    // engines hold process-wide state of Qt, libcurl and fontconfig whose
    // teardown inside a running process is not safe.
    library.setLoadHints(QLibrary::PreventUnloadHint);
    return library.load();
}

void bindKartovex(TKartovexEngine &e, const QString &programDir)
{
    static_cast<TKartovexFunctions &>(e) = {};
    e.Loaded = false;
    if (!open(e.Library, programDir + QStringLiteral(KARTOVEX_LIBRARY_FILE)))
        return;
    bool ok = true;
    bind(e.Library, "CreateMap", e.CreateMap, ok);
    bind(e.Library, "CloseMapHandle", e.CloseMapHandle, ok);
    e.CreateMapEx = reinterpret_cast<KvCreateMapExFn>(e.Library.resolve("CreateMapEx"));
    bind(e.Library, "SetParameters", e.SetParameters, ok);
    bind(e.Library, "DrawMap", e.DrawMap, ok);
    bind(e.Library, "PrintPointMap", e.PrintPointMap, ok);
    bindOptional(e.Library, "PrintPointMapBatch", e.PrintPointMapBatch);
    bind(e.Library, "InversePointDll", e.InversePointDll, ok);
    bind(e.Library, "SetGetTypeProjections", e.SetGetTypeProjections, ok);
    bind(e.Library, "FunctionSelectingObjectsDll", e.FunctionSelectingObjectsDll, ok);
    bind(e.Library, "ChangeProjectionAndPriority", e.ChangeProjectionAndPriority, ok);
    bind(e.Library, "PrioritySetGet", e.PrioritySetGet, ok);
    bind(e.Library, "SaveToFile", e.SaveToFile, ok);
    if (!ok) {
        e.Library.unload();
        static_cast<TKartovexFunctions &>(e) = {};
        return;
    }
    e.Loaded = true;
}

void bindTilnova(TTilnovaEngine &e, const QString &programDir)
{
    static_cast<TTilnovaFunctions &>(e) = {};
    e.Loaded = false;
    if (!open(e.Library, programDir + QStringLiteral(TILNOVA_LIBRARY_FILE)))
        return;
    bool ok = true;
    bind(e.Library, "LoadSettings", e.LoadSettings, ok);
    bind(e.Library, "DrawFromCashe", e.DrawFromCashe, ok);
    bind(e.Library, "DownloadToCashe", e.DownloadToCashe, ok);
    bind(e.Library, "CoordsTransform", e.CoordsTransform, ok);
    bindOptional(e.Library, "CoordsTransformBatch", e.CoordsTransformBatch);
    bind(e.Library, "CoordsTransformInv", e.CoordsTransformInv, ok);
    // Without it the engine is called from one download thread.
    bindOptional(e.Library, "ParallelDownloads", e.ParallelDownloads);
    if (!ok) {
        e.Library.unload();
        static_cast<TTilnovaFunctions &>(e) = {};
        return;
    }
    e.Loaded = true;
    e.LoadSettings();
}

} // namespace

void LoadMapEngines(const QString &programDir)
{
    UnloadMapEngines();
    bindKartovex(MapEngines.Kartovex, programDir);
    bindTilnova(MapEngines.Tilnova, programDir);
}

void UnloadMapEngines()
{
    // Cleared first: nothing may call into a library being unloaded.
    if (MapEngines.Kartovex.Loaded) {
        MapEngines.Kartovex.Loaded = false;
        static_cast<TKartovexFunctions &>(MapEngines.Kartovex) = {};
        MapEngines.Kartovex.Library.unload();
    }
    if (MapEngines.Tilnova.Loaded) {
        MapEngines.Tilnova.Loaded = false;
        static_cast<TTilnovaFunctions &>(MapEngines.Tilnova) = {};
        MapEngines.Tilnova.Library.unload();
    }
}
