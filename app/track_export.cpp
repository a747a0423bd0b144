/*
 * Names each track after its vehicle row and writes them all through a QSaveFile, so the target
 * changes only on commit. An empty list or a failure to open, write or commit shows a message and
 * returns false.
 */
#include "app/track_export.h"

#include "app/event_texts.h"
#include "dialogs/dialogs.h"
#include "tracks/gpx_writer.h"

#include <QSaveFile>

bool ExportTracksGpx(const QString &path, const TTrackList &tracks, const QListWidget *cars)
{
    if (tracks.isEmpty()) {
        Dialogs::showMessage(QStringLiteral("Экспорт"), QStringLiteral("Нет построенных треков."));
        return false;
    }
    QList<TGpxTrack> named;
    for (const auto &track : tracks) {
        const QString name = VehicleName(cars, track->ItemIndex);
        // The fallback number is the track's 1-based place in the list: an unnamed third track
        // gets 3.
        named.append({name.isEmpty() ? QStringLiteral("Трек %1").arg(named.size() + 1) : name, track});
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !WriteGpx(file, named) || !file.commit()) {
        Dialogs::showMessage(QStringLiteral("Ошибка"),
                             QStringLiteral("Не удалось сохранить %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}
