// Units are claimed in walk order, so the units the search needs first are
// decided first; a worker scans each chapter's part of its unit, plus the
// bytes a match that starts in the unit may reach into the next one.
#include "cli/viewer/parallel_scan.h"

#include <algorithm>

namespace tome::viewer {

namespace {

constexpr unsigned MaxWorkers = 16;
constexpr uint64_t PieceBytes = 12u << 10;

}  // namespace

ParallelScan::ParallelScan(ChapterStore& chapters, const RawScan& rawScan, uint64_t start, bool back,
                           const SearchCancelled& cancel, std::atomic<uint64_t>* done)
    : store(chapters), scan(rawScan), cancelled(cancel), scanned(done), backward(back) {
    for (const Chapter& chapter : store.Chapters()) {
        textBytes = std::max(textBytes, chapter.textStart + chapter.byteSize);
        chapterEnds.push_back(chapter.textStart + chapter.byteSize);
    }
    unitCount = static_cast<size_t>((textBytes + UnitBytes - 1) / UnitBytes);
    units.assign(unitCount, Unit::Unknown);
    claimed.assign(unitCount, false);
    if (!scan.Usable() || !store.CanOpenAnother() || unitCount < 2) return;
    firstUnit = static_cast<size_t>(std::min<uint64_t>(start / UnitBytes, unitCount - 1));
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, MaxWorkers);
    // The workers are threads of the pool, which take no signals: the
    // screen's thread handles them. Every worker lent runs; those the pool
    // cannot lend are done without, and with none the search looks at every
    // unit itself. A worker may end before the count of those lent is known:
    // the count starts at every worker asked for.
    {
        std::lock_guard guard(lock);
        workersLeft = count;
    }
    const size_t lent = workers.Borrow(count, [this](unsigned) { Work(); });
    {
        std::lock_guard guard(lock);
        workersLeft -= count - lent;
    }
    decided.notify_all();
}

ParallelScan::~ParallelScan() {
    stopping.store(true);
    workers.Dismiss();  // a worker not yet begun has nothing left to do
}

void ParallelScan::Work() {
    try {
        HelpReader reader;
        if (store.OpenAnother(reader)) {
            reader.ReadAhead(false);
            while (!stopping.load() && !(cancelled && cancelled())) {
                size_t unit;
                {
                    std::lock_guard guard(lock);
                    if (nextInWalk >= unitCount) break;
                    const size_t step = nextInWalk++;
                    unit = backward ? (firstUnit + unitCount - step) % unitCount
                                    : (firstUnit + step) % unitCount;
                    claimed[unit] = true;
                }
                const bool clean = ScanUnit(reader, unit);
                {
                    std::lock_guard guard(lock);
                    if (units[unit] == Unit::Unknown) units[unit] = clean ? Unit::Clean : Unit::Dirty;
                }
                decided.notify_all();
            }
        }
    } catch (...) {
        // Out of memory or the like: the units left stay for the search itself.
    }
    {
        std::lock_guard guard(lock);
        --workersLeft;
    }
    decided.notify_all();
}

// True when no possible match starts in the unit. A unit cut short by a
// stop or a failure counts as not clean, so the search looks for itself.
bool ParallelScan::ScanUnit(HelpReader& reader, size_t unit) {
    const uint64_t begin = unit * UnitBytes, end = std::min(textBytes, begin + UnitBytes);
    const std::vector<Chapter>& chapters = store.Chapters();
    size_t c = static_cast<size_t>(std::upper_bound(chapterEnds.begin(), chapterEnds.end(), begin) -
                                   chapterEnds.begin());
    for (; c < chapters.size() && chapters[c].textStart < end; ++c) {
        if (stopping.load() || (cancelled && cancelled())) return false;
        const Chapter& chapter = chapters[c];
        const uint64_t from = begin > chapter.textStart ? begin - chapter.textStart : 0;
        // A match that starts in the unit may end past it (never past its line).
        const uint64_t to = std::min(chapter.byteSize, end - chapter.textStart + ChapterStore::LineLimit);
        if (from >= to) continue;
        // In pieces of a few blocks, each reaching as far past its end as a
        // match may: the reader then expands them on this thread, without
        // holding a read-ahead round of its own for every worker.
        for (uint64_t piece = from; piece < to; piece += PieceBytes) {
            const uint64_t pieceEnd = std::min(to, piece + PieceBytes + scan.Reach());
            ScanHit hit;
            if (!scan.Find(reader, chapter, piece, pieceEnd, false, hit, cancelled, nullptr).Ok())
                return false;
            // The line of a hit that starts in the unit (or before it): look closer.
            if (hit.any && hit.lineStart < end - chapter.textStart + 1) return false;
        }
    }
    if (scanned != nullptr) scanned->fetch_add(end - begin, std::memory_order_relaxed);
    return true;
}

ParallelScan::Unit ParallelScan::StateAt(uint64_t textByte) {
    if (unitCount == 0) return Unit::Unknown;
    const size_t unit = static_cast<size_t>(std::min<uint64_t>(textByte / UnitBytes, unitCount - 1));
    std::unique_lock guard(lock);
    decided.wait(guard, [&] {
        return units[unit] != Unit::Unknown || workersLeft == 0 || (cancelled && cancelled());
    });
    return units[unit];
}

}  // namespace tome::viewer
