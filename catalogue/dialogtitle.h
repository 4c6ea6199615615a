#pragma once

class QWidget;

// Window titles of the catalogue's dialogs hold translations and book names of any length; the window manager
// cuts a title its window is too narrow for.
class DialogTitle
{
public:
    // Widens the window so that its title fits beside the title bar's icon and buttons.
    static void widenToFit(QWidget* window);

    // The title bar's icon, buttons and margins, in pixels.
    static constexpr int titleBarRoom = 120;
};
