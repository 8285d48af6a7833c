/*
 * Carries paths and clipboard fields across the border between Qt texts and standard strings, each
 * function working alone and keeping no state.
 */
#include "qt_text.h"

#include <QByteArray>

#include <string>

namespace brelwick {

std::filesystem::path path_from_qstring(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.constData()),
                    static_cast<std::size_t>(utf8.size())));
}

QString qstring_from_path(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return QString::fromUtf8(reinterpret_cast<const char*>(utf8.data()),
                           static_cast<qsizetype>(utf8.size()));
}

QString clipboard_field(const QString& text) {
  if (!text.contains(QLatin1Char('\t')) && !text.contains(QLatin1Char('\n')) &&
      !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('"')))
    return text;
  QString quoted = text;
  // Inner quotes are doubled before the outer pair is put on, which has to stay single: a"b
  // becomes "a""b".
  quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace brelwick
