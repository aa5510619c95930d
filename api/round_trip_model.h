// The exact model of what a plain text becomes when it is packed and then
// unpacked: the packer's line reader, the text it stores (every line ended by
// a carriage return alone) and the expander's line reader over that text,
// whose lines come back ended by CR LF. Fed the text byte by byte, it says
// whether unpack (or unpack --lf) gives the very bytes back, and how many
// lines the packer takes for chapter headings. Memory stays bounded: the
// output is compared with the input while both are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tome {

// Two byte streams compared as they grow: the input as it was and what comes
// back. Only the bytes not yet matched are held; after the first difference
// nothing more is held. It counts the input's lines up to the difference,
// ended by CR LF, CR or LF, as an editor counts them.
class StreamMatch {
  public:
    explicit StreamMatch(bool dropReturns) : dropCarriageReturns(dropReturns) {}
    void Expect(const uint8_t* data, size_t count);
    void Produce(std::string_view bytes);
    bool Same() const { return !differs && expectedAt == expected.size() && producedAt == produced.size(); }
    // The line of the input at the first difference (after Finish); 0 when the same.
    uint64_t DifferenceLine() const { return Same() ? 0 : matchedLineEnds + 1; }

  private:
    void Settle();
    void Forget();

    bool dropCarriageReturns;  // what comes back loses its carriage returns (unpack --lf)
    bool differs = false;
    std::string expected, produced;  // unmatched bytes from expectedAt / producedAt on
    size_t expectedAt = 0, producedAt = 0;
    uint64_t matchedLineEnds = 0;
    bool matchedCr = false;  // the last matched input byte was a carriage return
};

class RoundTripModel {
  public:
    // With lineFeedEnds the text is packed as pack --lf does: a line feed not
    // after a carriage return gets one put in front of it.
    explicit RoundTripModel(bool feedEnds) : lineFeedEnds(feedEnds) {}
    void Add(const uint8_t* data, size_t count);
    void Finish();

    bool ComesBack() const { return asIs.Same(); }                    // unpack gives the input back
    bool ComesBackWithLineFeeds() const { return lineFeeds.Same(); }  // unpack --lf does
    uint64_t DifferenceLine(bool withLineFeeds) const {
        return withLineFeeds ? lineFeeds.DifferenceLine() : asIs.DifferenceLine();
    }
    uint64_t Headings() const { return headings; }  // stored lines that begin with a form feed
    // Chapters of more lines than the index's 16-bit count holds (it stores
    // 65535 for them), and the number of the first (0: a text without
    // headings, whose count the format record holds).
    uint64_t CappedChapters() const { return cappedChapters + (preambleCapped && headings == 0 ? 1 : 0); }
    uint64_t FirstCappedChapter() const { return cappedChapters > 0 ? firstCappedChapter : 0; }

  private:
    void Read(uint8_t byte);                          // the packer's line reader
    void Deliver(std::string& line, bool atEnd);      // one line it stores
    void Expand(const std::string& line, bool last);  // the expander's reading of a stored line
    void Emit(const std::string& line);

    bool lineFeedEnds;
    uint8_t previousInput = 0;
    // The packer's reader: the line gathered so far, and a carriage return
    // whose follower has not been seen yet.
    std::string gathered;
    bool pendingCr = false;
    // The expander's reader: the last stored line, held until it is known
    // whether another one follows (the last one is read differently).
    std::string held;
    bool holding = false;
    bool firstStored = true;
    uint64_t headings = 0;
    uint64_t chapterLines = 0;  // stored lines of the chapter being read
    uint64_t cappedChapters = 0, firstCappedChapter = 0;
    bool preambleCapped = false;
    StreamMatch asIs{false}, lineFeeds{true};
};

}  // namespace tome
