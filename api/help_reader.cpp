// HelpReader: the public face of the random-access reader and the full check.
#include <tome/tome.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "api/public_damage.h"
#include "format/checksum_trailer.h"
#include "io/descriptor_io.h"
#include "reader/damage_survey.h"
#include "reader/help_check.h"
#include "reader/help_file.h"
#include "reader/help_stream.h"

namespace tome {

// Passes the public reader's calls on to a HelpFile kept behind a pointer, and adds line
// splitting, line counting and range clamping on top. An open call must succeed first: its outcome
// sets the open flag, and the calls that read the file's contents answer InvalidArgument while it
// is false. Chapter positions count from the start of the text, so the index's size is added
// before expanded bytes are streamed. ForEachLine and CountLines both take their pieces from
// StreamChapter. CopyHelpStream needs no reader and works from one descriptor to another.
struct HelpReader::Impl {
    HelpFile file;
    bool open = false;
};

namespace {

Status NotOpen() {
    return MakeStatus(StatusCode::InvalidArgument, FileRole::None, 0, "No file is open");
}

}  // namespace

const char* LibraryVersion() {
    return TOME_VERSION_STRING;
}

namespace {

// Kept beside the reader, not in Impl: a member of Impl would be exported
// with the class.
Status Opened(bool& open, Status status) {
    // A failed open also clears the flag of a reader that had a file open before, so later reads
    // are refused.
    open = status.Ok();
    return status;
}

}  // namespace

Status CopyHelpStream(int inFd, int outFd, uint64_t& trailingBytes) {
    Status written;
    Status read = ReadHelpStream(
        inFd,
        [&](const uint8_t* data, size_t count) {
            // The sink can only say stop, so the write's status is kept outside it. It is returned
            // in place of the reader's own status, which would not name the output as the cause.
            if (int error = WriteAll(outFd, data, count))
                written = MakeStatus(StatusCode::WriteFailed, FileRole::Output, error);
            return written.Ok();
        },
        trailingBytes);
    return written.Ok() ? read : written;
}

HelpReader::HelpReader() : impl(std::make_unique<Impl>()) {}
HelpReader::~HelpReader() = default;
// The reader moved from is left with a null impl, and its methods use impl without a test. It can
// only be destroyed or assigned to.
HelpReader::HelpReader(HelpReader&&) noexcept = default;
HelpReader& HelpReader::operator=(HelpReader&&) noexcept = default;

Status HelpReader::Open(const std::string& path, IndexReading index) {
    return Opened(impl->open, OpenHelpFile(impl->file, path, index == IndexReading::Whole));
}

Status HelpReader::OpenDescriptor(int fd, IndexReading index) {
    // The reader works on its own duplicate, so the caller still owns fd and has to close it. Both
    // share one file position.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return Opened(impl->open, MakeStatus(StatusCode::OpenFailed, FileRole::Input, errno));
    return Opened(impl->open, OpenHelpFileDescriptor(impl->file, own, index == IndexReading::Whole));
}

Status HelpReader::OpenBytes(std::vector<uint8_t> bytes, IndexReading index) {
    return Opened(impl->open, OpenHelpFileBytes(impl->file, std::move(bytes), index == IndexReading::Whole));
}

// The string is ignored; the call does the same as the one without it.
Status HelpReader::OpenDescriptor(int fd, const std::string&, IndexReading index) {
    return OpenDescriptor(fd, index);
}

Status HelpReader::OpenBytes(std::vector<uint8_t> bytes, const std::string&, IndexReading index) {
    return OpenBytes(std::move(bytes), index);
}

HelpFileInfo HelpReader::Info() const {
    const HelpFile& file = impl->file;
    HelpFileInfo info;
    info.blockSize = file.header.blockSize;
    info.blockCount = file.header.blockCount;
    info.lastBlockSize = file.header.lastBlockSize;
    info.fileSize = file.fileSize;
    info.expandedSize = file.expandedSize;
    info.indexSize = file.textOffset;
    info.chapterRecords = file.recordCount;
    // The index's last byte is at textOffset - 1. Asking for textOffset itself would give the next
    // block whenever the index ends exactly on a block boundary. An empty index has no last byte,
    // hence the 0.
    info.indexLastBlock = file.textOffset == 0 ? 0 : BlockOfOffset(file, file.textOffset - 1);
    info.trailingBytes = file.trailingBytes;
    info.containerSize = file.containerSize;
    info.checksums = file.hasSums;
    info.trailerSize = file.trailerSize;
    // A trailer that is simply absent is no fault to report, so the text is set only for the other
    // faults.
    if (file.trailerFault != TrailerFault::None && file.trailerFault != TrailerFault::Absent)
        info.trailerFault = TrailerFaultText(file.trailerFault);
    info.soundBlocks = file.soundBlocks;
    info.damage = file.damage;
    return info;
}

// The reference points into the reader's own state, so it must not outlive the reader. Callers
// that need the whole list call ReadIndex first, as FindChapterByName does.
const std::vector<Chapter>& HelpReader::Chapters() const {
    return impl->file.chapters;
}

Status HelpReader::ReadIndex() {
    if (!impl->open) return NotOpen();
    return ReadWholeIndex(impl->file);
}

bool HelpReader::IndexRead() const {
    return impl->file.indexRead;
}

Status HelpReader::FindChapter(uint32_t number, Chapter& chapter, bool& found) {
    // Cleared before the open test, so a failure cannot leave an earlier true behind.
    found = false;
    if (!impl->open) return NotOpen();
    return FindHelpChapter(impl->file, number, chapter, found);
}

Status HelpReader::ReadChapter(const Chapter& chapter, std::string& text) {
    if (!impl->open) return NotOpen();
    return ReadChapterText(impl->file, chapter, text);
}

Status HelpReader::StreamChapter(const Chapter& chapter, const TextSink& onPiece) {
    if (!impl->open) return NotOpen();
    HelpFile& file = impl->file;
    // With an index of 500 bytes, a chapter at textStart 200 begins at expanded offset 700.
    return StreamHelpBytes(file, file.textOffset + chapter.textStart, chapter.byteSize, onPiece);
}

Status HelpReader::StreamChapterRange(const Chapter& chapter, uint64_t offset, uint64_t count,
                                      const TextSink& onPiece) {
    if (!impl->open) return NotOpen();
    HelpFile& file = impl->file;
    // The offset is clamped first, so that byteSize - offset cannot wrap below zero. For a chapter
    // of 1000 bytes, offset 900 with count 500 becomes 900 and 100; offset 1200 becomes 1000 with
    // count 0, which succeeds without calling onPiece.
    offset = std::min(offset, chapter.byteSize);
    count = std::min(count, chapter.byteSize - offset);
    if (count == 0) return {};
    return StreamHelpBytes(file, file.textOffset + chapter.textStart + offset, count, onPiece);
}

// Lines are cut at carriage returns as they stream past; a line that spans
// two blocks is carried over.
Status HelpReader::ForEachLine(const Chapter& chapter, const LineSink& onLine) {
    // Holds the start of a line whose carriage return has not come yet. Pieces "ab\rcd" and "ef\r"
    // give the lines "ab" and "cdef".
    std::string carry;
    bool going = true;
    Status status = StreamChapter(chapter, [&](std::string_view piece) {
        while (going && !piece.empty()) {
            const size_t end = piece.find('\r');
            if (end == std::string_view::npos) {
                carry.append(piece);
                // Bounds the memory for text without carriage returns: what has gathered goes out
                // as a line of its own, so onLine may get one long line in several calls.
                if (carry.size() >= MaxStreamedLine) {
                    going = onLine(carry);
                    carry.clear();
                }
                break;
            }
            if (carry.empty()) {
                // A line that lies whole in one piece is passed as a view without a copy. In
                // either case the view holds only during the call, so onLine must copy what it
                // keeps.
                going = onLine(piece.substr(0, end));
            } else {
                carry.append(piece.substr(0, end));
                going = onLine(carry);
                carry.clear();
            }
            piece.remove_prefix(end + 1);
        }
        return going;
    });
    // A last line without a carriage return is still in carry. It is dropped when the stream
    // failed or onLine asked to stop; the answer to this last call changes nothing.
    if (status.Ok() && going && !carry.empty()) onLine(carry);
    return status;
}

// SplitStoredLines's count, streamed: a line per carriage return, and one
// more for a rest without one at the end.
Status HelpReader::CountLines(const Chapter& chapter, uint64_t& lines) {
    // The recorded count stands when the record says it is stored. Otherwise it is replaced only
    // after the whole chapter has streamed, so after a failure lines is not a counted value.
    lines = chapter.lineCount;
    if (chapter.linesStored) return {};
    uint64_t counted = 0;
    // Starting as a carriage return makes an empty chapter count 0 lines. "a\rb" gives 1 + 1 = 2,
    // and "a\rb\r" gives 2 + 0 = 2.
    char last = '\r';
    Status status = StreamChapter(chapter, [&](std::string_view piece) {
        counted += static_cast<uint64_t>(std::count(piece.begin(), piece.end(), '\r'));
        if (!piece.empty()) last = piece.back();
        return true;
    });
    if (status.Ok()) lines = counted + (last != '\r' ? 1 : 0);
    return status;
}

Status HelpReader::Check(const CheckProgress& progress) {
    if (!impl->open) return NotOpen();
    if (Status index = ReadWholeIndex(impl->file); !index.Ok()) return index;
    return CheckOpenHelpFile(impl->file, progress);
}

// Damage is reported through the list alone: the status is Ok even when blocks are damaged, and a
// failed index read does not stop the survey.
Status HelpReader::FindDamagedBlocks(std::vector<DamagedBlock>& damaged, const CheckProgress& progress) {
    damaged.clear();
    if (!impl->open) return NotOpen();
    HelpFile& file = impl->file;
    // The chapters a block holds are named when the index can be read.
    (void)ReadWholeIndex(file);
    std::vector<BlockDamage> found;
    SurveyHelpBlocks(file, found, progress);
    for (const BlockDamage& damage : found)
        damaged.push_back(PublicDamage(damage));
    return {};
}

Status HelpReader::MakeChecksumTrailer(std::vector<uint8_t>& trailer, const CheckProgress& progress) {
    if (!impl->open) return NotOpen();
    // The qualifier is needed: inside the class the bare name finds this method and hides the
    // function of the same name.
    return tome::MakeChecksumTrailer(impl->file, trailer, progress);
}

void HelpReader::ReadAhead(bool on) {
    impl->file.readAhead = on;
}

uint32_t HelpReader::BlocksExpanded() const {
    return impl->file.blocksExpanded;
}

}  // namespace tome
