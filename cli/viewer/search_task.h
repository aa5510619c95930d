// A search through the file that runs beside the screen: on a thread of its
// own with a reader of its own, looking first at each chapter's stored
// bytes (RawScan) and making display text only where a match may lie. The
// screen asks whether it is done, shows how far it got, and may cancel it.
// Where no second reader or thread can be had, it runs at once on the
// calling thread with the screen's reader.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <tome/thread_pool.h>

#include "cli/viewer/chapter_store.h"
#include "cli/viewer/raw_scan.h"
#include "cli/viewer/text_search.h"

namespace tome::viewer {

class SearchTask {
  public:
    SearchTask(ChapterStore& store, SearchPattern pattern, TextPlace from, bool backward);
    ~SearchTask();
    SearchTask(const SearchTask&) = delete;
    SearchTask& operator=(const SearchTask&) = delete;

    bool Done() const { return done.load(); }
    // Waits for the end (at once when Done) and gives the result.
    SearchResult Wait();
    // Stops the search and waits for its thread.
    void Cancel();
    // How far it got, in percent of the file's text.
    int Percent() const;

    // The search itself, through reader (also the benchmark's way in).
    static SearchResult Run(ChapterStore& store, HelpReader& reader, const SearchPattern& pattern,
                            const TextPlace& from, bool backward, const SearchCancelled& cancelled,
                            std::atomic<uint64_t>* scanned);

  private:
    ChapterStore& store;
    SearchPattern pattern;
    TextPlace from;
    bool backward;
    uint64_t total = 1;
    std::atomic<uint64_t> scanned{0};
    std::atomic<bool> cancelling{false};
    std::atomic<bool> done{false};
    SearchResult result;
    BorrowedThreads worker;
};

}  // namespace tome::viewer
