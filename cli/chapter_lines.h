// The lines of a chapter as the text had them, from its stored bytes as the
// reader streams them: stored lines end at a carriage return, and a stored
// line of exactly StoredLineMax characters goes on in the next one (the
// packer cuts a longer line into pieces of that size). Given a matcher that
// finds candidates, whole runs of lines in which no pattern occurs are
// passed over in one step and only counted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tome::cli {

class LineMatcher;

class LineSink {
  public:
    // A line, its pieces joined; false stops the chapter. candidate: the
    // finder found one of its strings in the line.
    virtual bool OnLine(std::string_view line, bool candidate) = 0;
    // Lines that were passed over: no pattern occurs in them.
    virtual void OnSkipped(uint64_t lines) = 0;

  protected:
    ~LineSink() = default;
};

class ChapterLines {
  public:
    // finder: a matcher whose FindsCandidates() holds, or nullptr to have
    // every line given to the sink.
    ChapterLines(LineSink& lineSink, const LineMatcher* lineFinder) : sink(lineSink), finder(lineFinder) {}

    // The chapter's next stored bytes; false once the sink has stopped.
    bool Feed(std::string_view piece);
    // The end of the chapter: a line without a carriage return, or one
    // whose last piece was cut at StoredLineMax, is given now.
    bool Finish();

  private:
    bool ScanWholeLines(std::string_view piece, size_t& pos, size_t end);
    bool EmitCarry();
    void Skip();

    LineSink& sink;
    const LineMatcher* finder;
    std::string carry;          // the line being gathered, its pieces so far
    bool inLine = false;        // carry is a line not yet ended
    uint64_t storedLength = 0;  // characters of the stored line being read
    uint64_t skipped = 0;       // lines passed over and not yet told
};

}  // namespace tome::cli
