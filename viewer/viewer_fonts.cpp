#include "viewer_fonts.h"

#include <QStringList>

namespace brelwick {

QFont viewer_font(int points, bool bold) {
  QFont font;
  // Listing the CJK faces after the wanted family makes the substitute
  // explicit instead of leaving it to whatever fontconfig ranks first.
  font.setFamilies({QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Noto Sans CJK SC"),
                    QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Source Han Sans SC")});
  font.setPointSize(points);
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  return font;
}

}  // namespace brelwick
