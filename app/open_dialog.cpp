/*
 * Asks for a map file; a cancelled dialog leaves FileName unchanged and returns false.
 */
#include "app/open_dialog.h"

#include "dialogs/dialogs.h"

bool TOpenDialog::Execute()
{
    const QString chosen = Dialogs::chooseOpenFile(QString(), InitialDir, FileName);
    if (chosen.isEmpty())
        return false;
    FileName = chosen;
    return true;
}
