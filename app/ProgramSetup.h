#pragma once

#include <QIcon>
#include <string>

namespace clipwarden::app {

// What every run of the program sets on its QApplication before it makes a
// window: the application's name (the settings folder and the lock file
// follow it), its desktop entry, and the program's icon for every window and
// box. No application display name is set: Qt would append it to every
// caption ("Settings — Clipwarden"), while each window's caption is exactly
// its own. Needs the QApplication to exist.
void SetUpApplication();

// The installed icon "clipwarden" of the desktop's icon theme, or the same
// picture built into the program when none is installed.
QIcon ProgramIcon();

// The user's decimal separator as UTF-8, however many bytes it has. Read
// before the numeric locale is set to "C" for the player.
std::string UserDecimalSeparator();

}  // namespace clipwarden::app
