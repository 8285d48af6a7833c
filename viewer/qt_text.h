// Conversions between the core's UTF-8 strings and paths and Qt's texts.
// Paths go through their UTF-8 form so that non-ASCII names survive on
// every platform, whatever the locale's narrow encoding.
#pragma once

#include <QString>

#include <filesystem>
#include <string_view>

namespace brelwick {

inline QString qtext(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::filesystem::path path_from_qstring(const QString& text);
QString qstring_from_path(const std::filesystem::path& path);

// One field of a copied table: a text holding a tab, a line break or a
// double quote goes in double quotes, inner quotes doubled.
QString clipboard_field(const QString& text);

}  // namespace brelwick
