// How `tome show` and `tome search` put text in front of a person: in the
// terminal's encoding when they write to a terminal or are asked for one
// with --encoding, and for show on a terminal through the user's pager
// ($PAGER, else less -R) unless --no-pager. Into a file or a pipe, without
// --encoding, the stored bytes go out unchanged.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace tome::cli {

// Set from the command line of show and search.
struct DisplayOptions {
    std::string encoding;  // "" (not given), "auto", "cp437", "latin1", "utf-8"
    bool noPager = false;
};
DisplayOptions& CommandDisplayOptions();

// The choices that the encoding options offer.
inline const std::vector<std::string> EncodingChoices = {"auto", "cp437", "latin1", "utf-8"};

// Converts text, a chapter's stored text or a part of it, into the
// terminal's encoding when CommandDisplayOptions and standard output ask for
// it; otherwise leaves it as it is.
void ConvertForDisplay(std::string& text);
// True when ConvertForDisplay changes anything at all.
bool DisplayConverts();

// Chapter names are stored bytes in the text's encoding, as the text is;
// they are read with --encoding (the auto rule, name by name, when none was
// given) wherever a person types or reads them:
//   NameInLocale: in the locale's character set, as a name typed on the
//     command line or offered by completion is;
//   NameOnOutput: for standard output, converted and escaped on a terminal
//     or with --encoding, the stored bytes into a pipe or a file otherwise,
//     as the text is;
//   NameInUtf8: for JSON, whose strings hold characters.
std::string NameInLocale(std::string_view stored, const std::string& encoding);
std::string NameInLocale(std::string_view stored);  // with CommandDisplayOptions().encoding
std::string NameOnOutput(std::string_view stored);
std::string NameInUtf8(std::string_view stored);

// The output of show: standard output, or a pager that reads from a pipe.
class ShowOutput {
  public:
    explicit ShowOutput(bool usePager = true);
    ~ShowOutput();
    ShowOutput(const ShowOutput&) = delete;
    ShowOutput& operator=(const ShowOutput&) = delete;

    // Writes one chapter's text (converted as ConvertForDisplay does); false
    // once the output has failed. A pager that has quit takes the rest
    // silently.
    bool Write(std::string text);
    // Ends the output (and waits for the pager); false after a failure,
    // with the message written.
    bool Finish();
    // The pager has quit before the end of the text: the reader has seen
    // enough, which is no failure (as for man and git).
    bool PagerQuit() const { return pagerGone; }
    // After Finish: the pager could not start or ended with a failure, so
    // the text was not shown; a warning says so, and the caller writes the
    // text again, straight (ShowOutput(false)).
    bool PagerFailed() const { return pagerFailed; }

  private:
    pid_t pager = -1;
    int pipeFd = -1;
    bool pagerGone = false;
    bool failed = false;
    bool pagerFailed = false;
    std::string pagerName;  // as the warning names it
};

}  // namespace tome::cli
