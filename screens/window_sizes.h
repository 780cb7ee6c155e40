#pragma once

#include <QSize>

namespace trelvane {

// The size and minimum size of the one window for each view, all in one place.
struct WindowSize {
    QSize size;
    QSize minimum;
};

inline const QSize menu_window_size(500, 450);  // fixed
inline const WindowSize single_project_window{QSize(850, 750), QSize(700, 600)};
inline const WindowSize batch_renamer_window{QSize(900, 700), QSize(800, 600)};
inline const WindowSize project_merger_window{QSize(1000, 800), QSize(900, 700)};

}  // namespace trelvane
