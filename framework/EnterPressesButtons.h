#pragma once
// Enter and Return press the focused push button the way Space does (down on press,
// clicked on release), as buttons of classic desktop windows do. Other widgets, such as
// a multi-line edit, keep their own Enter.

class QWidget;

namespace commtest {

// Applies to every push button inside window at the time of the call.
void pressButtonsWithEnter(QWidget& window);

}  // namespace commtest
