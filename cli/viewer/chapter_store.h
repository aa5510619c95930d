// The viewer's access to a help file: the chapter list and each chapter's
// display text, expanded when it is first shown and kept in a cache of
// bounded size. Chapters near the one on the screen can be expanded ahead
// on a background thread with a reader of its own (one reader serves one
// thread); the screen never waits for that thread: a chapter that it has
// not finished yet is expanded again by the reader of the screen.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <tome/thread_pool.h>
#include <tome/tome.h>

#include "cli/viewer/display_text.h"
#include "cli/viewer/place_history.h"

namespace tome::viewer {

// Where a window of a large chapter lies against the byte given.
enum class Anchor {
    From,    // it begins at the byte (a line start)
    Until,   // it ends at the byte: the lines that start before it
    Around,  // the byte lies about in its middle
};

class ChapterStore {
  public:
    // Opens a second reader on the same file, for the background threads.
    using Opener = std::function<Status(HelpReader& reader)>;
    static constexpr size_t CacheBudget = 64u << 20;  // bytes of display text kept
    // A chapter of at most WholeChapter bytes is made into display text
    // whole, kept in the cache and expanded ahead; a larger one is only ever
    // held as a window of about WindowBytes around the place on show, so
    // that memory does not grow with the chapter.
    static constexpr uint64_t WholeChapter = 512u << 10;
    static constexpr uint64_t WindowBytes = 256u << 10;
    // A window is cut inside a line only past this many bytes beyond its
    // size (lines of a sound file are far shorter).
    static constexpr uint64_t LineLimit = 16u << 10;

    // reader is open; without openAnother nothing is expanded ahead.
    ChapterStore(HelpReader reader, Encoding encoding, Opener openAnother = {});
    ~ChapterStore();
    ChapterStore(const ChapterStore&) = delete;
    ChapterStore& operator=(const ChapterStore&) = delete;

    const std::vector<Chapter>& Chapters() const { return reader.Chapters(); }
    size_t Count() const { return Chapters().size(); }
    const std::wstring& Name(size_t index) const { return names[index]; }
    Encoding ChosenEncoding() const { return encoding; }

    // The chapter's display text: from the cache, or expanded now. A chapter
    // that cannot be read gives a text with its error set.
    std::shared_ptr<const DisplayText> Text(size_t index);
    // The part of the chapter around byte: the whole text of a small
    // chapter, a window of a large one (never cached).
    std::shared_ptr<const DisplayText> Window(size_t index, uint64_t byte, Anchor anchor);
    // The same through another reader (a background thread's own).
    std::shared_ptr<const DisplayText> Window(HelpReader& from, size_t index, uint64_t byte, Anchor anchor);
    // Opens another reader of the file; false when there is no way to.
    bool OpenAnother(HelpReader& reader) const;
    bool CanOpenAnother() const { return static_cast<bool>(openAnother); }
    static bool Large(const Chapter& chapter) { return chapter.byteSize > WholeChapter; }
    // The screen's own reader, for work that runs on the screen's thread
    // when no other can (a search without a thread of its own).
    HelpReader& ScreenReader() { return reader; }
    // From the cache only; null when the chapter has not been expanded.
    std::shared_ptr<const DisplayText> Cached(size_t index);
    // Asks the background thread to expand these chapters (nearest first);
    // earlier requests that are still waiting are dropped.
    void Prefetch(const std::vector<size_t>& indices);
    // Waits until the background thread has nothing left to do (tests and
    // the benchmark use it; the viewer never waits).
    void WaitForPrefetch();

    // Line numbers in a large chapter, whose stored count may be cut at
    // 65535: CountLines starts counting its carriage returns on a thread of
    // its own (one chapter at a time, a later one stops an earlier one);
    // LineAt gives the number of the line that starts at byte once the
    // count has passed it (from its nearest step, a read of at most
    // LineStep bytes), TotalLines the chapter's lines once counted.
    static constexpr uint64_t LineStep = 1u << 20;
    void CountLines(size_t index);
    std::optional<uint64_t> LineAt(size_t index, uint64_t byte);
    std::optional<uint64_t> TotalLines(size_t index);
    void WaitForLineCount();

    uint32_t BlocksExpanded() const { return reader.BlocksExpanded(); }  // by the screen's reader
    uint32_t PrefetchBlocksExpanded() const { return prefetchBlocks.load(); }

  private:
    std::shared_ptr<const DisplayText> Expand(HelpReader& from, size_t index);
    std::shared_ptr<const DisplayText> ExpandWindow(HelpReader& from, size_t index, uint64_t byte,
                                                    Anchor anchor);
    Encoding WindowEncoding(HelpReader& from, size_t index);
    std::shared_ptr<const DisplayText> TextWith(HelpReader& from, size_t index);
    void Keep(size_t index, std::shared_ptr<const DisplayText> text);
    void PrefetchLoop();

    HelpReader reader;
    Encoding encoding;
    Opener openAnother;
    std::vector<std::wstring> names;

    // The cache, least recently used first; guarded by lock.
    struct Entry {
        std::shared_ptr<const DisplayText> text;
        std::list<size_t>::iterator use;
    };
    std::mutex lock;
    std::unordered_map<size_t, Entry> cache;
    std::list<size_t> uses;
    size_t cachedBytes = 0;

    // The background thread's work; guarded by lock.
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<size_t> wanted;
    bool busy = false;
    bool stopping = false;
    bool prefetchFailed = false;  // its thread could not start: nothing is expanded ahead
    std::atomic<uint32_t> prefetchBlocks{0};
    // The encoding of each large chapter read in Auto, decided once from its
    // start so that every window of it reads alike; guarded by lock.
    std::unordered_map<size_t, Encoding> windowEncodings;
    BorrowedThreads worker;  // the prefetch's thread, lent for the life of the store

    // The line counts; guarded by lock. linesBefore[k]: the lines that
    // start before byte k * LineStep.
    struct LineCount {
        std::vector<uint64_t> linesBefore;
        uint64_t total = 0;
        bool done = false;
    };
    void CountLoop(size_t index);
    std::unordered_map<size_t, LineCount> lineCounts;
    std::atomic<bool> stopCounting{false};
    BorrowedThreads counter;
    size_t counting = Place::Contents;  // the chapter being counted
};

}  // namespace tome::viewer
