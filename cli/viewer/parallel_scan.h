// The first look of a search (RawScan), spread over threads: the text of
// the file is cut into units of UnitBytes, and worker threads, each with a
// reader of its own, scan them in the order the search walks, marking each
// unit clean (no possible match starts in it) or not. The search then
// passes over clean units without expanding them again and looks closely
// only where a unit may hold a match.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <tome/thread_pool.h>
#include <tome/tome.h>

#include "cli/viewer/chapter_store.h"
#include "cli/viewer/raw_scan.h"

namespace tome::viewer {

class ParallelScan {
  public:
    static constexpr uint64_t UnitBytes = 1u << 20;
    enum class Unit : uint8_t { Unknown, Clean, Dirty };

    // Starts the workers (none where the scan cannot decide, or no reader
    // or thread can be had: every unit then stays Unknown). The walk starts
    // in the unit of byte start of the text and goes forward or backward
    // around the file.
    ParallelScan(ChapterStore& store, const RawScan& scan, uint64_t start, bool backward,
                 const SearchCancelled& cancelled, std::atomic<uint64_t>* scanned);
    ~ParallelScan();
    ParallelScan(const ParallelScan&) = delete;
    ParallelScan& operator=(const ParallelScan&) = delete;

    // The state of the unit that holds byte of the text, waiting while a
    // worker may still decide it (Unknown: none will).
    Unit StateAt(uint64_t textByte);
    uint64_t UnitStart(uint64_t textByte) const { return textByte / UnitBytes * UnitBytes; }

  private:
    void Work();
    bool ScanUnit(HelpReader& reader, size_t unit);

    ChapterStore& store;
    const RawScan& scan;
    SearchCancelled cancelled;
    std::atomic<uint64_t>* scanned;
    std::vector<uint64_t> chapterEnds;  // each chapter's end in the text, in order
    uint64_t textBytes = 0;
    size_t unitCount = 0;
    size_t firstUnit = 0;
    bool backward = false;

    std::mutex lock;
    std::condition_variable decided;
    std::vector<Unit> units;    // guarded by lock
    std::vector<bool> claimed;  // guarded by lock
    size_t nextInWalk = 0;      // guarded by lock
    size_t workersLeft = 0;     // guarded by lock
    std::atomic<bool> stopping{false};
    BorrowedThreads workers;
};

}  // namespace tome::viewer
