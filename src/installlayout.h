#pragma once

#include <QString>

// Where the program's own files lie: beside the program (a build tree, Windows), or where an
// installed Unix layout puts them relative to it (bin/ beside share/ and lib/).
namespace InstallLayout {

QString assetsDirectory();
// The network plugin's file name without its suffix, which the plugin loader adds.
QString networkPlugin();

} // namespace InstallLayout
