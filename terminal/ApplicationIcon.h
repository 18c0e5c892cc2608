#pragma once
// The application's icon (the one the desktop entry names), drawn from the SVG the package
// installs, which is built into the program.

#include <QIcon>

namespace commtest {

// The icon at the sizes window managers and docks ask for.
QIcon applicationIcon();

}  // namespace commtest
