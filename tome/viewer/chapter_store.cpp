// The cache and the background thread. The lock is held only to look up,
// insert or queue; expanding a chapter happens outside it, so the screen's
// thread never waits for the background thread's expansion.
#include "tome/viewer/chapter_store.h"

#include <signal.h>

#include <algorithm>

namespace tome::viewer {

namespace {

// Serves display texts to the screen from a shared cache that two readers fill. A request on the
// screen's thread tries the cache, then expands with the screen's reader; the background loop
// takes queued indices and expands with its own. Both store results through the same step, which
// also evicts old ones. Failed expansions come back as a text with an error and are not cached.
std::string ErrorText(const Status& status) {
    if (!status.message.empty()) return status.message;
    std::string text = StatusName(status.code);
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

}  // namespace

ChapterStore::ChapterStore(HelpReader from, Encoding chosen, Opener opener)
    : reader(std::move(from)), encoding(chosen), openAnother(std::move(opener)) {
    names.reserve(reader.Chapters().size());
    for (const Chapter& chapter : reader.Chapters())
        names.push_back(DecodeText(chapter.name, encoding));
}

ChapterStore::~ChapterStore() {
    {
        // The flag is set under the lock, so the worker cannot miss it between its test and its
        // wait. An expansion already running is finished before join returns.
        std::lock_guard guard(lock);
        stopping = true;
        wanted.clear();
    }
    wake.notify_all();
    if (worker.joinable()) worker.join();
}

std::shared_ptr<const DisplayText> ChapterStore::Expand(HelpReader& from, size_t index) {
    const Chapter& chapter = from.Chapters()[index];
    auto text = std::make_shared<DisplayText>();
    std::string stored;
    Status status = from.ReadChapter(chapter, stored);
    if (!status.Ok()) {
        text->error = ErrorText(status);
        return text;
    }
    *text = MakeDisplayText(stored, encoding, chapter.number != 0);
    return text;
}

void ChapterStore::Keep(size_t index, std::shared_ptr<const DisplayText> text) {
    std::lock_guard guard(lock);
    // Both threads may have expanded the same chapter; the first copy stays, so its bytes are
    // counted once.
    if (cache.count(index) != 0) return;
    uses.push_back(index);
    cachedBytes += text->Bytes();
    cache.emplace(index, Entry{std::move(text), std::prev(uses.end())});
    // The newest entry always stays, however large it is.
    while (cachedBytes > CacheBudget && uses.size() > 1) {
        // With 40 and 20 MiB kept, adding 10 makes 70, over the 64 allowed: the 40 goes and 30
        // remain. Callers still holding an evicted text keep it alive through their shared
        // pointer.
        auto oldest = cache.find(uses.front());
        cachedBytes -= oldest->second.text->Bytes();
        cache.erase(oldest);
        uses.pop_front();
    }
}

std::shared_ptr<const DisplayText> ChapterStore::Cached(size_t index) {
    std::lock_guard guard(lock);
    auto it = cache.find(index);
    if (it == cache.end()) return nullptr;
    // Splicing moves the node to the newest end without invalidating the iterator kept in the
    // entry.
    uses.splice(uses.end(), uses, it->second.use);
    return it->second.text;
}

std::shared_ptr<const DisplayText> ChapterStore::Text(size_t index) {
    if (auto text = Cached(index)) return text;
    auto text = Expand(reader, index);
    // A failure may be passing (a read error): keep only what was read.
    if (text->error.empty()) Keep(index, text);
    return text;
}

void ChapterStore::Prefetch(const std::vector<size_t>& indices) {
    if (!openAnother) return;
    {
        std::lock_guard guard(lock);
        wanted.clear();
        for (size_t index : indices)
            if (index < Count() && cache.count(index) == 0) wanted.push_back(index);
        if (wanted.empty()) return;
        if (!worker.joinable()) {
            // The thread takes no signals: the screen's thread must see
            // SIGWINCH, SIGINT and SIGTERM to redraw or restore the terminal.
            sigset_t all, before;
            sigfillset(&all);
            // A new thread inherits the mask of its creator, so the signals are blocked just
            // around its creation.
            pthread_sigmask(SIG_BLOCK, &all, &before);
            worker = std::thread([this] { PrefetchLoop(); });
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
        }
    }
    wake.notify_one();
}

void ChapterStore::WaitForPrefetch() {
    std::unique_lock guard(lock);
    // An empty queue is not enough: busy covers the chapter already taken off it but still being
    // expanded.
    idle.wait(guard, [&] { return (wanted.empty() && !busy) || stopping || !worker.joinable(); });
}

void ChapterStore::PrefetchLoop() {
    HelpReader own;
    // Indices are shared between the two readers, so a second file with another chapter count is
    // refused.
    const bool usable = openAnother(own).Ok() && own.Chapters().size() == Count();
    std::unique_lock guard(lock);
    while (!stopping) {
        if (wanted.empty() || !usable) {
            // Without a usable reader, requests are discarded here, or WaitForPrefetch would never
            // return.
            wanted.clear();
            busy = false;
            idle.notify_all();
            wake.wait(guard);
            continue;
        }
        const size_t index = wanted.front();
        wanted.pop_front();
        // The screen may have expanded this chapter since it was queued.
        if (cache.count(index) != 0) continue;
        busy = true;
        guard.unlock();
        auto text = Expand(own, index);
        prefetchBlocks.store(own.BlocksExpanded());
        if (text->error.empty()) Keep(index, std::move(text));
        guard.lock();
    }
    busy = false;
    idle.notify_all();
}

}  // namespace tome::viewer
