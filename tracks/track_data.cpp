/*
 * Defines the shared track and event lists; creating or freeing the data empties both.
 */
#include "tracks/track_data.h"

TTrackList TrackList;
TEventLists EventLists;

void CreateTrackData()
{
    TrackList.clear();
    ClearEventLists();
}

void ClearEventLists()
{
    for (auto &list : EventLists)
        list.clear();
}

void FreeTrackData()
{
    ClearEventLists();
    TrackList.clear();
}
