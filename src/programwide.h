#pragma once

#include <QPointer>

class AudioPlayer;

// The few values the whole program shares. Everything else is handed down by its owner.

// The side of the square window in logical pixels: 15 % of the primary display's full
// height. Written once by Config::initWindow, before the root view starts.
inline double windowSide = 0.0;

// The merit count of this run: one per click, taken by each click before anything reads it.
// Written by the wooden fish only.
inline int meritCount = 0;

// The program's one audio player, created by the wooden fish's first click.
extern QPointer<AudioPlayer> player;
