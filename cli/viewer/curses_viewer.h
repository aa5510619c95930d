// The terminal front end of the viewer, on ncurses (wide-character build):
// it draws the model's Screen, turns the terminal's keys and mouse wheel
// into Keys, follows resizes, and gives the terminal back as it found it on
// quit, on Ctrl-C, on a signal that ends the program and on a failure.
#pragma once

#include <string>

#include "cli/viewer/viewer_model.h"

namespace tome::viewer {

// Runs viewer on the terminal of standard input and output until it quits.
// Returns 0; or 1 with failure set when the terminal cannot be used. A
// signal that ends the program ends it here, after the terminal is restored,
// by the same signal.
// What RunOnTerminal gives for a terminal that cannot place its cursor.
constexpr int NoFullScreen = 2;
int RunOnTerminal(Viewer& viewer, std::string& failure);

}  // namespace tome::viewer
