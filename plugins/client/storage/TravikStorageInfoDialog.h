// Stand-in of the storage's message dialog until the panel's own work is
// merged.
#pragma once

#include <QDialog>

class TravikStorageInfoDialog : public QDialog
{
    Q_OBJECT
};
