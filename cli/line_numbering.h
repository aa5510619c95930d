// The three ways to number the lines of a packed text. By default every
// command numbers them as the unpacked text has them, the file a user opens
// in an editor beside the packed one:
//   unpacked: the lines that unpack writes (a stored line of exactly 254
//             characters is followed there by an empty line of its own);
//   input:    a line longer than 254 characters, which the format stores in
//             pieces, counted once, as the text that was packed had it;
//   stored:   the lines the format stores (the index's line counts).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tome/tome.h>

namespace tome::cli {

enum class Numbering { Unpacked, Input, Stored };
inline const std::vector<std::string> NumberingChoices = {"unpacked", "input", "stored"};
Numbering ParseNumbering(const std::string& name);  // "" or another name: Unpacked

// The lines of the unpacked text that one stored line becomes: the
// expander reads a stored line of 254 characters and then its line end as
// an empty line, unless it is the text's last line; it takes a line feed
// that begins a line (not the text's first) into the line end before it,
// and drops an empty last line and a ^Z that ends the last one.
uint64_t UnpackedLines(std::string_view storedLine, bool firstOfText, bool lastOfText);

// A chapter's lines in a numbering. Stored counts come from the index
// unless they are not stored or at the 16-bit limit (65535), where the
// chapter's lines are counted; the other numberings read the chapter.
Status CountChapterLines(HelpReader& file, const Chapter& chapter, Numbering numbering, uint64_t& lines);

}  // namespace tome::cli
