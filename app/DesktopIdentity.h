// How the desktop knows the program: the desktop-file name, which ties its
// windows to the installed desktop entry (the task bar shows the entry's
// name and icon), and the window icon, the copy of the entry's icon built
// into the program. The desktop id, which names the entry, is a build-time
// text (see the top-level CMakeLists.txt).
#pragma once

namespace korvane {

// The desktop id: the desktop entry is KORVANE_DESKTOP_ID ".desktop".
inline constexpr char DesktopId[] = KORVANE_DESKTOP_ID;

// Sets the application's desktop-file name and window icon. After the
// application object exists; user-interface thread.
void SetDesktopIdentity();

}  // namespace korvane
