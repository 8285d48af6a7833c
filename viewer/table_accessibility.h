// What assistive technology sees of a WrapTable: its inner frame is a table
// with a row and column count, whose children are the cells row by row, the
// header row first; each cell is named by its whole text, is read-only, and
// is a column header in row 0 and a table cell below. Every row of the
// table is there, also the many that have no cell widget at the moment.
#pragma once

namespace brelwick {

// Installs the interfaces for WrapTableBody and WrapCell with Qt's
// accessibility framework; only the first call does anything. Interfaces are
// made on demand, when assistive technology (or a test) asks for them.
void install_table_accessibility();

}  // namespace brelwick
