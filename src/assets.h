#pragma once

#include <QString>

// Locates the files shipped in the "assets" folder: beside the program, or in share/tockwell/
// when installed.
namespace Assets {

// Absolute path of `name` (e.g. "images/muyu.png") under the assets folder.
QString path(const QString &name);

// Tests point the lookup at the source tree.
void setDirectory(const QString &directory);

} // namespace Assets
