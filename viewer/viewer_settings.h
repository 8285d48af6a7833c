// Where the viewer remembers its layout and the data home the user chose:
// an INI file in the user's configuration directory (on Linux
// $XDG_CONFIG_HOME/brelwick/viewer.ini, else ~/.config/brelwick/viewer.ini),
// the same for an installed viewer and one built from source.
#pragma once

#include <QSettings>

#include <memory>

namespace brelwick {

std::unique_ptr<QSettings> viewer_settings();

}  // namespace brelwick
