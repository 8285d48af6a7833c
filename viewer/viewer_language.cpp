/*
 * Adjusts a QApplication in two independent steps: one loads and installs a Chinese translator,
 * the other rebuilds the application font with Chinese fallback families.
 */
#include "viewer_language.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace brelwick {

bool install_qt_translations(QApplication& application, QTranslator& translator) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // "qt_zh_CN" pulls in qtbase_zh_CN and the other modules' files.
  if (!translator.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qt"), QStringLiteral("_"),
                       folder) &&
      !translator.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                       QStringLiteral("_"), folder))
    return false;
  // Qt keeps only a pointer and takes no ownership, so the caller's translator must outlive its
  // use here.
  return application.installTranslator(&translator);
}

QStringList chinese_font_families() {
  return {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Source Han Sans SC"),
          QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Microsoft YaHei UI"),
          QStringLiteral("PingFang SC")};
}

void prefer_simplified_chinese_fonts(QApplication& application) {
  QFont font = QApplication::font();
  // family() gives just the first entry, so a second call rebuilds the same list instead of
  // growing it.
  QStringList families{font.family()};
  families << chinese_font_families();
  font.setFamilies(families);
  application.setFont(font);
}

}  // namespace brelwick
