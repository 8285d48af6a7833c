#include "viewer_settings.h"

namespace brelwick {

std::unique_ptr<QSettings> viewer_settings() {
  // Named here rather than through the application's organisation and
  // name, so that it does not depend on what main() set.
  return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("brelwick"),
                                     QStringLiteral("viewer"));
}

}  // namespace brelwick
