// Gathering the text file's writes while counting the record's own.
#include "phases/text_gather.h"

#include "io/descriptor_io.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>

namespace tome {

void StartTextGather(TextGather& gather, const BufferedFile& file) {
    gather.handle = file.handle;
    gather.recordBuffer = file.BufferSize();
    assert(file.bufIndex == BufHeaderSize);  // nothing waits in the record's own buffer
    gather.recordPending = 0;
    gather.bytes.clear();
    gather.bytes.reserve(TextGatherSize + BufMaxBufferSize);
    gather.writeEnds.clear();
    gather.writesMade = 0;
    gather.progress.clear();
}

namespace {

// The record writes its pending bytes when a run does not fit its free room
// (BufWrite's rule); an empty buffer makes no write.
void RecordWrite(TextGather& gather) {
    if (gather.recordPending == 0) return;
    gather.writeEnds.push_back(gather.bytes.size());
    ++gather.writesMade;
    gather.recordPending = 0;
}

}  // namespace

void GatherText(TextGather& gather, const uint8_t* data, uint16_t count) {
    if (count >= gather.recordBuffer - gather.recordPending) RecordWrite(gather);
    gather.bytes.insert(gather.bytes.end(), data, data + count);
    gather.recordPending = static_cast<uint16_t>(gather.recordPending + count);
}

void AddProgress(TextGather& gather, uint32_t chapter) {
    gather.progress.push_back({chapter, gather.writesMade});
}

void GatherClose(TextGather& gather) {
    RecordWrite(gather);
}

// Only the bytes of the record's writes made so far are taken; the bytes
// that its buffer would still hold stay gathered.
TextBatch TakeSettled(TextGather& gather) {
    TextBatch batch;
    batch.handle = gather.handle;
    const size_t count = gather.writeEnds.empty() ? 0 : gather.writeEnds.back();
    batch.bytes.assign(gather.bytes.begin(), gather.bytes.begin() + static_cast<ptrdiff_t>(count));
    gather.bytes.erase(gather.bytes.begin(), gather.bytes.begin() + static_cast<ptrdiff_t>(count));
    batch.firstWrite = gather.writesMade - gather.writeEnds.size();
    batch.writeEnds.swap(gather.writeEnds);
    batch.progress.swap(gather.progress);
    return batch;
}

// A write that takes fewer bytes than it was handed means the disk (or a
// size limit) took no more: the record's write that would have held the
// first byte not taken is the one that would have failed, since a write of
// the same bytes from the same place stops at the same point (short, or
// failed when it is the first).
bool WriteTextBatch(const TextBatch& batch, const std::function<void(uint32_t)>& show) {
    const size_t count = batch.bytes.size();
    // A short write of a regular file ends the run: no second try, as the
    // record makes none.
    size_t written = 0;
    const bool failed =
        count > 0 && (WriteSome(batch.handle, batch.bytes.data(), count, written) != 0 || written < count);
    // The record's writes that succeeded: those that end within what was
    // written; the next one is the failed one.
    uint64_t succeeded = batch.firstWrite + batch.writeEnds.size();
    if (failed) {
        const auto firstShort = std::upper_bound(batch.writeEnds.begin(), batch.writeEnds.end(), written);
        succeeded = batch.firstWrite + static_cast<uint64_t>(firstShort - batch.writeEnds.begin());
    }
    // Progress that came before the failed write was on the screen by then.
    for (const TextGather::Progress& item : batch.progress) {
        if (failed && item.writesBefore > succeeded) break;
        if (show) show(item.chapter);
    }
    return !failed;
}

}  // namespace tome
