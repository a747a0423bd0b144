#pragma once

#include <QString>

// The file dialog for choosing a vector map: remembers its folder and file
// name between uses; Execute asks through the dialog seam.
class TOpenDialog {
public:
    QString InitialDir;
    QString FileName;

    bool Execute();
};
