#pragma once

#include <QString>
#include <cstdint>

namespace panel {

// The text naming the selected port: the option's prefix, the ampersand form ("&&H " for a
// caption, "&H " for the status panel), then the base in upper-case hexadecimal digits without
// leading zeros ("378", "3BC", "278").
QString PortText(const QString& prefix, const QString& ampersandH, std::int16_t base);

}  // namespace panel
