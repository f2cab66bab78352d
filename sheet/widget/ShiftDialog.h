#pragma once

#include "sheet/model/Sheet.h"

#include <QDialog>

#include <optional>

class QRadioButton;

namespace sheet {

// Asks how the neighbours of inserted or deleted cells move: cells right or
// down (left or up when deleting), entire rows or entire columns.
class ShiftDialog : public QDialog
{
    Q_OBJECT
public:
    enum class Mode { Insert, Delete };
    ShiftDialog(Mode mode, QWidget *parent = nullptr);

    Shift shift() const;
    void setShift(Shift shift);
    // The choice, or nothing when the user cancels. `preselect` is the choice
    // offered first; without it, cells down (insert) or up (delete).
    static std::optional<Shift> ask(Mode mode, QWidget *parent, std::optional<Shift> preselect = std::nullopt);

private:
    Mode m_mode;
    QRadioButton *m_cellsAcross; // objectName "cellsRight" / "cellsLeft"
    QRadioButton *m_cellsAlong;  // "cellsDown" / "cellsUp"
    QRadioButton *m_rows;        // "entireRow"
    QRadioButton *m_columns;     // "entireColumn"
};

} // namespace sheet
