// The two line readers of the round trip, as the format's programs run them
// (maximum 254 characters, delimiters CR and LF):
//   - a carriage return ends a line; a line feed right after it is taken with
//     it; any other line feed is a character of the line;
//   - a line reaches 254 characters: the reader stops there and leaves what
//     follows, a line end included, to the next call;
//   - at the end of the file: an empty line, the carriage return of which is
//     the file's last byte, is not delivered, and one character 26 (^Z) that
//     ends the gathered line is dropped (a line left empty is not delivered).
// The packer reads the input so and stores each line followed by a carriage
// return alone. The expander reads that stored text with the same reader and
// writes each line followed by CR LF. So a stored line that begins with a line
// feed loses it to the line end before it, a stored line of 254 characters
// gets an empty line after it (unless it is the last), and the last stored
// line loses a final ^Z.
#include "api/round_trip_model.h"

#include <tome/tome.h>

#include "format/help_format.h"

namespace tome {

namespace {

constexpr uint8_t CarriageReturn = 13;
constexpr uint8_t LineFeed = 10;
constexpr uint8_t EndOfTextChar = 26;
constexpr size_t CompactAfter = 1 << 12;      // matched bytes kept before they are erased
constexpr uint64_t StoredCountLimit = 65535;  // an index record's 16-bit line count

}  // namespace

void StreamMatch::Expect(const uint8_t* data, size_t count) {
    if (differs) return;
    expected.append(reinterpret_cast<const char*>(data), count);
    Settle();
}

void StreamMatch::Produce(std::string_view bytes) {
    if (differs) return;
    if (!dropCarriageReturns) {
        produced.append(bytes);
    } else {
        for (char c : bytes)
            if (static_cast<uint8_t>(c) != CarriageReturn) produced.push_back(c);
    }
    Settle();
}

void StreamMatch::Settle() {
    while (expectedAt < expected.size() && producedAt < produced.size()) {
        const auto byte = static_cast<uint8_t>(expected[expectedAt]);
        if (byte != static_cast<uint8_t>(produced[producedAt])) {
            differs = true;
            Forget();
            return;
        }
        if (byte == CarriageReturn || (byte == LineFeed && !matchedCr)) ++matchedLineEnds;
        matchedCr = byte == CarriageReturn;
        ++expectedAt;
        ++producedAt;
    }
    // The input runs ahead by what was read and not yet given back (a piece
    // of input and a line or two); the matched front is dropped once it is
    // the larger half, so that each byte is moved a bounded number of times.
    if (expectedAt == expected.size() || (expectedAt > CompactAfter && 2 * expectedAt > expected.size())) {
        expected.erase(0, expectedAt);
        expectedAt = 0;
    }
    if (producedAt == produced.size() || (producedAt > CompactAfter && 2 * producedAt > produced.size())) {
        produced.erase(0, producedAt);
        producedAt = 0;
    }
}

void StreamMatch::Forget() {
    expected.clear();
    expected.shrink_to_fit();
    produced.clear();
    produced.shrink_to_fit();
    expectedAt = producedAt = 0;
}

void RoundTripModel::Add(const uint8_t* data, size_t count) {
    asIs.Expect(data, count);
    lineFeeds.Expect(data, count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = data[i];
        if (lineFeedEnds && byte == LineFeed && previousInput != CarriageReturn) Read(CarriageReturn);
        Read(byte);
        previousInput = byte;
    }
}

void RoundTripModel::Read(uint8_t byte) {
    if (pendingCr) {
        pendingCr = false;
        Deliver(gathered, false);
        if (byte == LineFeed) return;  // the second half of the line end
    }
    if (byte == CarriageReturn) {
        pendingCr = true;
        return;
    }
    gathered.push_back(static_cast<char>(byte));
    if (gathered.size() == StoredLineMax) Deliver(gathered, false);
}

void RoundTripModel::Finish() {
    pendingCr = false;  // a carriage return that is the last byte ends the text as the end of the file does
    Deliver(gathered, true);
    if (holding) Expand(held, true);
    holding = false;
}

void RoundTripModel::Deliver(std::string& line, bool atEnd) {
    if (atEnd) {
        if (!line.empty() && static_cast<uint8_t>(line.back()) == EndOfTextChar) line.pop_back();
        if (line.empty()) return;
    }
    if (!line.empty() && static_cast<uint8_t>(line[0]) == FormFeed) {
        ++headings;
        chapterLines = 0;
    }
    // The preamble's count is stored only in a text without headings.
    if (++chapterLines == StoredCountLimit + 1) {
        if (headings == 0) {
            preambleCapped = true;
        } else if (cappedChapters++ == 0) {
            firstCappedChapter = headings;
        }
    }
    if (holding) Expand(held, false);
    held.swap(line);
    line.clear();
    holding = true;
}

void RoundTripModel::Expand(const std::string& line, bool last) {
    size_t from = 0, to = line.size();
    if (!firstStored && to > 0 && static_cast<uint8_t>(line[0]) == LineFeed) from = 1;
    firstStored = false;
    const std::string piece = line.substr(from, to - from);
    if (piece.size() == StoredLineMax) {
        Emit(piece);
        if (!last) Emit({});
        return;
    }
    if (!last) {
        Emit(piece);
        return;
    }
    std::string end = piece;
    if (!end.empty() && static_cast<uint8_t>(end.back()) == EndOfTextChar) end.pop_back();
    if (!end.empty()) Emit(end);
}

void RoundTripModel::Emit(const std::string& line) {
    constexpr std::string_view LineEnd = "\r\n";
    for (StreamMatch* match : {&asIs, &lineFeeds}) {
        match->Produce(line);
        match->Produce(LineEnd);
    }
}

}  // namespace tome
