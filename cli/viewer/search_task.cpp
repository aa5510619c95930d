// The text source of the search: for each part asked for, the scan of the
// stored bytes first; bytes without a possible match are passed over as a
// part without lines, and only the part where one may lie is made into
// display text (a window of a large chapter, the whole of a small one).
#include "cli/viewer/search_task.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "cli/viewer/parallel_scan.h"

namespace tome::viewer {

namespace {

std::shared_ptr<const DisplayText> PassOver(uint64_t begin, uint64_t end, uint64_t size) {
    auto text = std::make_shared<DisplayText>();
    text->startByte = begin;
    text->endByte = end;
    text->chapterBytes = size;
    return text;
}

std::shared_ptr<const DisplayText> Unreadable(const Status& status) {
    auto text = std::make_shared<DisplayText>();
    text->error = StatusText(status);
    return text;
}

}  // namespace

// Before the close look, the clean units of the parallel scan are passed
// over; the close look starts a line's length before the first unit that is
// not clean, so that it sees the line start of what it finds there.
SearchResult SearchTask::Run(ChapterStore& store, HelpReader& reader, const SearchPattern& pattern,
                             const TextPlace& from, bool backward, const SearchCancelled& cancelled,
                             std::atomic<uint64_t>* scanned) {
    const RawScan scan(pattern);
    const std::vector<Chapter>& chapters = store.Chapters();
    const uint64_t startByte =
        from.chapter < chapters.size() ? chapters[from.chapter].textStart + from.byte : 0;
    ParallelScan parallel(store, scan, startByte, backward, cancelled, scanned);
    const uint64_t margin = ChapterStore::LineLimit;
    // TOME_VIEW_SEARCH_DELAY (milliseconds) slows each chapter of a search
    // down, so that a test sees one running and stops it on any machine.
    const char* delaySetting = std::getenv("TOME_VIEW_SEARCH_DELAY");
    const long delay = delaySetting != nullptr ? std::atol(delaySetting) : 0;
    auto textOf = [&](size_t chapter, uint64_t byte, bool back) -> std::shared_ptr<const DisplayText> {
        for (long waited = 0; waited < delay && !(cancelled && cancelled()); waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const Chapter& info = chapters[chapter];
        const uint64_t size = info.byteSize, base = info.textStart;
        byte = std::min(byte, size);
        if (scan.Usable()) {
            ScanHit hit;
            if (!back) {
                uint64_t pos = byte;
                while (pos < size && parallel.StateAt(base + pos) == ParallelScan::Unit::Clean)
                    pos = parallel.UnitStart(base + pos) + ParallelScan::UnitBytes - base;
                if (pos >= size) return PassOver(byte, size, size);
                const uint64_t look = pos > byte + margin ? pos - margin : byte;
                Status status = scan.Find(reader, info, look, size, false, hit, cancelled, scanned);
                if (!status.Ok()) return Unreadable(status);
                if (cancelled && cancelled()) return PassOver(byte, size, size);
                if (!hit.any) return PassOver(byte, size, size);
                if (hit.lineStart > byte) return PassOver(byte, hit.lineStart, size);
            } else {
                uint64_t pos = byte;
                while (pos > 0 && parallel.StateAt(base + pos - 1) == ParallelScan::Unit::Clean) {
                    const uint64_t unit = parallel.UnitStart(base + pos - 1);
                    pos = unit > base ? unit - base : 0;
                }
                if (pos == 0) return PassOver(0, byte, size);
                const uint64_t unitStart = parallel.UnitStart(base + pos - 1);
                const uint64_t low = unitStart > base + margin ? unitStart - base - margin : 0;
                const uint64_t high = std::min(byte, pos + margin);
                Status status = scan.Find(reader, info, low, high, true, hit, cancelled, scanned);
                // The line of the last hit must end inside what was scanned.
                if (status.Ok() && (!hit.any || (hit.lineEnd >= high && high < byte)))
                    status = scan.Find(reader, info, 0, byte, true, hit, cancelled, scanned);
                if (!status.Ok()) return Unreadable(status);
                if (cancelled && cancelled()) return PassOver(0, byte, size);
                if (!hit.any) return PassOver(0, byte, size);
                if (hit.lineEnd < byte) return PassOver(hit.lineEnd, byte, size);
            }
        } else if (scanned != nullptr) {
            scanned->fetch_add(back ? byte : size - byte, std::memory_order_relaxed);
        }
        return store.Window(reader, chapter, byte, back ? Anchor::Until : Anchor::From);
    };
    // Through the file in order: the reader expands the blocks ahead side
    // by side.
    reader.ReadAhead(true);
    SearchResult result;
    try {
        result = SearchChapters(pattern, store.Count(), from, backward, textOf, cancelled);
    } catch (const std::bad_alloc&) {
        result = SearchResult{};
        result.outOfMemory = true;
    }
    reader.ReadAhead(false);
    if (cancelled && cancelled()) result.cancelled = true;
    return result;
}

SearchTask::SearchTask(ChapterStore& chapters, SearchPattern wanted, TextPlace start, bool back)
    : store(chapters), pattern(std::move(wanted)), from(start), backward(back) {
    for (const Chapter& chapter : store.Chapters())
        total += chapter.byteSize;
    auto cancelled = [this] { return cancelling.load(std::memory_order_relaxed); };
    // On a thread of the pool, which takes no signals: the screen's thread
    // handles them.
    if (store.CanOpenAnother()) {
        const size_t lent = worker.Borrow(1, [this, cancelled](unsigned) {
            try {
                HelpReader own;
                if (store.OpenAnother(own)) {
                    result = Run(store, own, pattern, from, backward, cancelled, &scanned);
                } else {
                    result.unreadable = store.Count();
                }
            } catch (...) {
                result = SearchResult{};
                result.outOfMemory = true;
            }
            done.store(true);
        });
        if (lent > 0) return;
    }
    // No thread: the search runs now, with the screen's reader.
    result = Run(store, store.ScreenReader(), pattern, from, backward, cancelled, &scanned);
    done.store(true);
}

SearchTask::~SearchTask() {
    Cancel();
}

SearchResult SearchTask::Wait() {
    worker.Join();
    return result;
}

void SearchTask::Cancel() {
    cancelling.store(true);
    worker.Join();
}

int SearchTask::Percent() const {
    return static_cast<int>(std::min<uint64_t>(scanned.load() * 100 / total, 99));
}

}  // namespace tome::viewer
