// The keys that hand the chapter on show to another program: v opens it in
// $VISUAL or $EDITOR as a read-only temporary file, | pipes it to a shell
// command. The text goes out as show writes it to a terminal (lines ended by
// a line feed, in the terminal's character set), streamed block by block.
// The front end ends curses around the run and restores it after.
#pragma once

#include <string>

#include <tome/tome.h>

#include "cli/text/text_encoding.h"

namespace tome::viewer {

// Writes the chapter into a new temporary file (mode 0400), runs the editor
// on it and removes it. false with why on a failure.
bool EditChapter(HelpReader& reader, const Chapter& chapter, Encoding encoding, std::string& why);
// Runs command through the shell with the chapter on its standard input.
bool PipeChapter(HelpReader& reader, const Chapter& chapter, Encoding encoding, const std::string& command,
                 std::string& why);

}  // namespace tome::viewer
