#pragma once

#include <QString>

// Where the program's own files lie: beside the program (a build tree, Windows), or where an
// installed Unix layout puts them relative to it (bin/ beside share/ and libexec/).
namespace InstallLayout {

QString assetsDirectory();
QString decoderProgram();

} // namespace InstallLayout
