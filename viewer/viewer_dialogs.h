// The modal dialogs the viewer opens, behind one seam: the real message box
// and save dialog by default, scripted stand-ins in tests (a nested event
// loop that waits for a click cannot run there).
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace brelwick {

struct ViewerDialogs {
  // Shows a modal error box owned by `owner`; returns once it is closed.
  std::function<void(QWidget* owner, const QString& title, const QString& text)> show_error;
  // Asks where to save a CSV file, proposing `default_name`. An empty text
  // means the user cancelled.
  std::function<QString(QWidget* owner, const QString& default_name)> ask_save_path;
  // Asks for a folder, starting at `start`. An empty text means the user
  // cancelled.
  std::function<QString(QWidget* owner, const QString& title, const QString& start)> ask_directory;
};

// Sizes a top-level `dialog` to at most the available area of the screen its
// owner is on and places it over the owner, inside that area, whether or not
// a window manager moves it afterwards.
void fit_on_screen(QWidget* dialog, QWidget* owner);

ViewerDialogs default_dialogs();

}  // namespace brelwick
