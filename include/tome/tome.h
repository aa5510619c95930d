// The tome library: read, check, pack and unpack compressed help files
// (".HLZ"). A compressed help file holds a plain help text cut into
// chapters at form-feed lines, with a chapter index in front, compressed in
// independent blocks with a table of block offsets, so that one chapter
// expands without the rest of the file.
//
// Contract:
// - Every operation that can fail returns a Status (tome/status.h); nothing
//   here ends the process or writes to the screen. Running out of memory is
//   StatusCode::OutOfMemory; no exception leaves a call but from a callback
//   of the caller's own.
// - Threads: one HelpReader is used by one thread at a time; separate
//   readers (of one file or not), and separate pack and unpack calls, may run
//   on separate threads at once. Calls may use threads of the library's
//   pool (<tome/thread_pool.h>: kept for the life of the process, blocking
//   every signal); their work ends before the call returns, and callbacks
//   (TextSink, LineSink, the progress functions) run one at a time, on the
//   calling thread except where a comment below says otherwise.
// - Ownership: a HelpReader owns its file (a descriptor given to it is
//   duplicated; bytes given to it are moved in). The Chapter records and the
//   vector Chapters() returns belong to the reader and stay valid until it
//   is opened again, moved from or destroyed; string_views given to a sink
//   are valid only during that call. Descriptors passed to PackText and
//   UnpackText stay the caller's and are never closed; the output is
//   written from its position on.
// - The version: <tome/version.h> at build time, LibraryVersion() of the
//   library loaded at run time. libtome.so.1 keeps the ABI of these headers
//   (doc/c_api.md says what may change within it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tome/chapter.h>
#include <tome/export.h>
#include <tome/format_limits.h>
#include <tome/status.h>
#include <tome/version.h>

namespace tome {

// The library's version, "MAJOR.MINOR.PATCH".
TOME_API const char* LibraryVersion();

// What the container says of itself.
struct HelpFileInfo {
    uint16_t blockSize = 0;  // bytes per block before compression
    uint32_t blockCount = 0;
    uint16_t lastBlockSize = 0;
    uint64_t fileSize = 0;        // bytes of the compressed help file
    uint64_t expandedSize = 0;    // bytes of the index and the text
    uint64_t indexSize = 0;       // bytes of the index (27 per record)
    size_t chapterRecords = 0;    // index records after the format record
    uint32_t indexLastBlock = 0;  // the index lies in blocks 0..indexLastBlock
    uint64_t trailingBytes = 0;   // bytes after the last block: no part of the file, ignored
    uint64_t containerSize = 0;   // bytes up to the end of the last block (all of a file cut short)

    // The checksum trailer after the last block: sums of the header and
    // table, of every block as stored and of the whole expanded file. With
    // checksums, every read checks each block against its sum before it is
    // expanded, opening checked the header and table, and Check compares the
    // whole. Readers of the format that know nothing of it ignore it.
    bool checksums = false;
    uint64_t trailerSize = 0;  // bytes taken as a trailer, sound or damaged (0: none)
    std::string trailerFault;  // why a trailer was ignored ("its own checksum does not match"); empty when
                               // sound or none

    // A file cut short: blocks from soundBlocks on are missing, and what the
    // blocks before them hold still reads. damage names the cut; empty for a
    // whole file.
    uint32_t soundBlocks = 0;
    std::string damage;
};

// A block that cannot be read, and what it held.
struct DamagedBlock {
    uint32_t block = 0;
    Status fault;        // why, in the words a read would give
    uint64_t start = 0;  // its bytes of the index and text together: [start, end)
    uint64_t end = 0;
    bool inIndex = false;    // it holds part of the index
    uint64_t textStart = 0;  // its bytes of the text: [textStart, textEnd), empty when it holds none
    uint64_t textEnd = 0;
    std::vector<uint32_t> chapters;  // numbers of the chapters it holds part of (when the index was read)
};

// How much of the index opening reads.
enum class IndexReading {
    Whole,     // every record, checked: Chapters() lists every chapter
    OnDemand,  // the format record only: FindChapter reads the records of the
               // chapter it is asked for; ReadIndex reads the rest
};

// A compressed help file opened for random access. Opening checks the
// header and the block table and reads the index from the blocks that hold
// it; a chapter's text expands only the blocks it overlaps. Apart from the
// index, its memory stays bounded whatever the file's size: StreamChapter,
// ForEachLine, CountLines and Check go block by block (ReadChapter gives a
// whole chapter, so it holds that much).
class TOME_API HelpReader {
  public:
    HelpReader();
    ~HelpReader();
    HelpReader(HelpReader&&) noexcept;
    HelpReader& operator=(HelpReader&&) noexcept;

    // From a file by name; from a descriptor (duplicated, so the caller
    // keeps its own; one that cannot be read at an offset, such as a pipe,
    // is read into memory as far as its header and block table say the
    // file goes, and no further than the magic when that is wrong; the
    // rest is counted as trailing bytes); from bytes in memory. A failure
    // never names the file: StatusText(status, name) gives the line about
    // it in the name the caller knows it by.
    Status Open(const std::string& path, IndexReading index = IndexReading::Whole);
    Status OpenDescriptor(int fd, IndexReading index = IndexReading::Whole);
    Status OpenBytes(std::vector<uint8_t> bytes, IndexReading index = IndexReading::Whole);
    // The forms of the first release, whose name went into the messages;
    // it is no longer used. Kept so that programs built on libtome.so.1
    // still link and build.
    Status OpenDescriptor(int fd, const std::string& name, IndexReading index = IndexReading::Whole);
    Status OpenBytes(std::vector<uint8_t> bytes, const std::string& name,
                     IndexReading index = IndexReading::Whole);

    HelpFileInfo Info() const;
    // Every chapter in order; empty until the whole index was read (at
    // opening, or by ReadIndex).
    const std::vector<Chapter>& Chapters() const;
    // Reads the whole index of a file opened with IndexReading::OnDemand;
    // does nothing when it was read.
    Status ReadIndex();
    bool IndexRead() const;
    // The chapter with this number (0: the preamble), found false when the
    // file has none. Before the whole index is read, only the chapter's
    // record and the next one are read and checked: one or two blocks.
    Status FindChapter(uint32_t number, Chapter& chapter, bool& found);

    // The stored text of a chapter: its lines, each ended by a carriage
    // return.
    Status ReadChapter(const Chapter& chapter, std::string& text);
    // The same text in order, a block's worth at a time, so that a chapter
    // of any size reads in bounded memory. onPiece returns false to stop.
    using TextSink = std::function<bool(std::string_view piece)>;
    Status StreamChapter(const Chapter& chapter, const TextSink& onPiece);
    // Part of it: count bytes from byte offset of the chapter's text (both
    // cut to the chapter), expanding only the blocks that hold them, so a
    // viewer can show any place of a chapter of any size.
    Status StreamChapterRange(const Chapter& chapter, uint64_t offset, uint64_t count,
                              const TextSink& onPiece);
    // The chapter's stored lines in order, without their carriage returns
    // (SplitStoredLines's lines). A line longer than MaxStreamedLine, which
    // only a damaged file holds, comes in pieces of that size.
    static constexpr size_t MaxStreamedLine = 1 << 20;
    using LineSink = std::function<bool(std::string_view line)>;
    Status ForEachLine(const Chapter& chapter, const LineSink& onLine);

    // The chapter's line count, counted from its text (streamed) where it is
    // not stored.
    Status CountLines(const Chapter& chapter, uint64_t& lines);

    // The full check: every block, the chain of length words, and the index
    // against the text, record by record. progress gets (blocks done, total).
    using CheckProgress = std::function<void(uint64_t done, uint64_t total)>;
    Status Check(const CheckProgress& progress = {});

    // Every block read (and, with checksums, checked against its sum); each
    // one that cannot be read is listed with what it holds. Where Check stops
    // at the first fault, this goes on to the last block.
    Status FindDamagedBlocks(std::vector<DamagedBlock>& damaged, const CheckProgress& progress = {});

    // The checksum trailer for this file, made after the full check passed
    // (the whole index read first): appended to the file's first
    // Info().containerSize bytes, it gives the file with checksums.
    Status MakeChecksumTrailer(std::vector<uint8_t>& trailer, const CheckProgress& progress = {});

    // For a caller that reads chapter after chapter in file order (a search
    // through the whole file): each read then expands the blocks after it
    // too, side by side on several threads, so that the next reads find
    // them ready. Off by default, as a reader of one chapter would pay for
    // blocks it never reads.
    void ReadAhead(bool on);

    // Blocks expanded so far. The reader keeps the most recently used
    // blocks (a few dozen), so its memory does not grow with the file; a
    // block is expanded again only once it has left that cache.
    uint32_t BlocksExpanded() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Copies a compressed help file from a stream (standard input, a pipe, a
// FIFO) to outFd, no further than the file goes: a stream that does not
// begin with the magic, or whose header or block table cannot be right,
// stops right there, so that neither time nor memory depends on how long
// the stream runs on; the bytes after the last block are read and counted
// in trailingBytes, not copied. What the copy holds is left to a reader to
// judge (HelpReader, UnpackText). Failures: ReadFailed for the Input,
// WriteFailed for the Output.
Status CopyHelpStream(int inFd, int outFd, uint64_t& trailingBytes);

// The longest text a compressed help file of this block size holds, as
// PackText stores it (index included); a plain text more than twice as long
// cannot fit, whatever its line ends.
uint64_t MaxStoredTextSize(uint16_t blockSize);

// The stored lines of a chapter's text: each ends at a carriage return (not
// included); a rest without one at the end counts as a last line.
TOME_API std::vector<std::string_view> SplitStoredLines(std::string_view text);

// Packing: the plain help text (lines ended by CR LF or CR alone, chapters
// at form-feed lines) into a compressed help file, byte for byte what
// TOMEPK writes for the same text and block size.
// Progress of a pack or unpack: called in block order, one call at a time,
// with (blocks done, blocks in all); total is 0 while it is unknown. Unpack
// calls it from the library's expansion thread, one of the pool's.
using WorkProgress = std::function<void(uint64_t done, uint64_t total)>;

struct PackSettings {
    uint16_t blockSize = DefaultBlockSize;  // 1..MaxBlockSize bytes
    // Coding threads; 0: as many as the text's size pays for, up to every
    // hardware thread.
    unsigned threads = 0;
    WorkProgress progress;  // may be empty
    // false: TOMEPK's exact bytes. true: an optimal parse of every block,
    // about 6 % smaller and slower; each block is decoded and compared with
    // its input before it is written (EncoderFault if it differs). The file
    // is a valid help file like any other, expanding to the same text.
    bool best = false;
    // true: a checksum trailer after the last block (HelpFileInfo::checksums),
    // which every reader of the format ignores and this library verifies.
    bool checksum = false;
};

// Failures name the file they concern: Input for reads of the text, Output
// for writes of the result; TooLarge once the text passes what the format
// can hold at the block size (65535 blocks), so an endless input stops. The
// text is read twice from its start (inFd's own position is left alone):
// once for the chapter index, once for the lines behind it as they are
// compressed, so a file is packed holding only its chapter records and the
// blocks in flight. A text that reads differently the second time fails
// (ReadFailed). A stream (a pipe) is read once into memory, no further than
// a text that could still fit; an output that is not an empty file at its start
// (a pipe, a file with bytes; with checksums, also one not open for
// reading) gets the packed file through memory too, as its table is written
// last and the checksums read it back.
TOME_API Status PackText(int inFd, int outFd, const PackSettings& settings);

// The size of the indexed help file (the index and the text, before it is
// cut into blocks) that PackText makes of what inFd holds, read from its
// start to its end (inFd's own position is left alone). For choosing a
// block size: the format holds at most 65535 blocks.
TOME_API Status MeasureText(int inFd, uint64_t& indexedSize);

// The block size for an indexed help file of indexedSize bytes: the default
// when it fits, otherwise the smallest multiple of BlockUnit that holds it;
// 0 when not even MaxBlockSize does.
TOME_API uint16_t BlockSizeFor(uint64_t indexedSize);
TOME_API Status PackText(std::string_view text, std::vector<uint8_t>& packed, const PackSettings& settings);

// Unpacking: a compressed help file back to the plain text, every line
// ended by CR LF, byte for byte what TOMEUN writes.
struct UnpackSettings {
    unsigned threads = 0;   // 0: as many as the file's size pays for, up to every hardware thread
    WorkProgress progress;  // may be empty
};

// From a descriptor to a descriptor, streamed: the text is written to outFd
// as its blocks expand, so memory stays bounded whatever the file's size. A
// file is read from its start (inFd's own position is left alone). On
// failure outFd may hold the first part of the text. Checksums are verified
// when inFd can be read at offsets (a file; not a pipe). For both descriptor
// calls: a write into a pipe whose reader is gone is a WriteFailed status of
// the Output with EPIPE; SIGPIPE is held on the calling thread meanwhile, so
// the call never ends its host.
TOME_API Status UnpackText(int inFd, int outFd, const UnpackSettings& settings);
TOME_API Status UnpackText(const std::vector<uint8_t>& packed, std::string& text,
                           const UnpackSettings& settings);

// The same unpack that goes on past damaged blocks: the text of every sound
// block is written, and each damaged one (missing from a file cut short, not
// decoding, or not matching its checksum) is left out and handed to
// onDamage, in block order. A damaged block inside the index is kept in the
// indexed file as zero bytes, so that the text still starts where the index
// says. Fails only when the text cannot be found: the format record's block
// damaged, or inFd not readable at offsets.
using DamageSink = std::function<void(const DamagedBlock&)>;
Status UnpackSoundBlocks(int inFd, int outFd, const UnpackSettings& settings, const DamageSink& onDamage);

}  // namespace tome
