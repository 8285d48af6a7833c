// The viewer speaks Simplified Chinese whatever the locale: Qt's own texts
// (the buttons of message boxes, the file dialogs) are loaded in Chinese
// too, and the application font prefers the Simplified Chinese forms of the
// CJK faces, which fontconfig would otherwise pick after the locale (the
// Japanese forms under en_US, say).
#pragma once

#include <QStringList>

class QApplication;
class QTranslator;

namespace brelwick {

// Installs Qt's Simplified Chinese translations from Qt's translation
// folder; false when they are not installed (Qt's texts then stay English).
bool install_qt_translations(QApplication& application, QTranslator& translator);

// The font families the application font lists after its own, in order.
QStringList chinese_font_families();

// Makes the application font list the Simplified Chinese faces after its
// own family.
void prefer_simplified_chinese_fonts(QApplication& application);

}  // namespace brelwick
