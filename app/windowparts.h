#pragma once

// The pages, dialogs and client thread of the main window come from the libraries above the shell, which knows
// them only through the small bases of shell/mainwindowparts.h. The program and the test programs that run as a
// second instance of it register the same parts.
namespace WindowParts {
void registerAll();
} // namespace WindowParts
