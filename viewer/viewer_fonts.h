// The viewer's one type face. The family is the Windows CJK UI face; where
// it is not installed the platform's CJK face of the same size and weight
// stands in, so Chinese never falls back to boxes.
#pragma once

#include <QFont>

namespace brelwick {

QFont viewer_font(int points, bool bold);

}  // namespace brelwick
