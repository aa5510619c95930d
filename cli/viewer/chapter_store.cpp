// The cache and the background thread. The lock is held only to look up,
// insert or queue; expanding a chapter happens outside it, so the screen's
// thread never waits for the background thread's expansion.
#include "cli/viewer/chapter_store.h"

#include <algorithm>

namespace tome::viewer {

ChapterStore::ChapterStore(HelpReader from, Encoding chosen, Opener opener)
    : reader(std::move(from)), encoding(chosen), openAnother(std::move(opener)) {
    names.reserve(reader.Chapters().size());
    for (const Chapter& chapter : reader.Chapters())
        names.push_back(DecodeText(chapter.name, encoding));
}

ChapterStore::~ChapterStore() {
    {
        std::lock_guard guard(lock);
        stopping = true;
        wanted.clear();
    }
    wake.notify_all();
    worker.Join();
    stopCounting.store(true);
    counter.Join();
}

void ChapterStore::CountLines(size_t index) {
    if (!openAnother || index >= Count() || !Large(Chapters()[index])) return;
    {
        std::lock_guard guard(lock);
        if (counting == index || (lineCounts.count(index) != 0 && lineCounts[index].done)) return;
    }
    stopCounting.store(true);
    counter.Join();
    stopCounting.store(false);
    {
        std::lock_guard guard(lock);
        counting = index;
        lineCounts[index] = LineCount{};
    }
    // A thread of the pool, which takes no signals.
    if (counter.Borrow(1, [this, index](unsigned) { CountLoop(index); }) == 0) {
        std::lock_guard guard(lock);
        counting = Place::Contents;  // no numbers where they are not known
    }
}

void ChapterStore::CountLoop(size_t index) {
    try {
        HelpReader own;
        if (OpenAnother(own)) {
            const Chapter& chapter = own.Chapters()[index];
            uint64_t at = 0, lines = 0, nextStep = 0;
            char last = '\r';
            own.ReadAhead(true);
            Status status = own.StreamChapter(chapter, [&](std::string_view piece) {
                if (stopCounting.load()) return false;
                for (size_t i = 0; i < piece.size();) {
                    if (at + i == nextStep) {
                        std::lock_guard guard(lock);
                        lineCounts[index].linesBefore.push_back(lines);
                        nextStep += LineStep;
                    }
                    const size_t upto = static_cast<size_t>(std::min<uint64_t>(piece.size(), nextStep - at));
                    lines += static_cast<uint64_t>(std::count(piece.begin() + static_cast<long>(i),
                                                              piece.begin() + static_cast<long>(upto), '\r'));
                    i = upto;
                }
                at += piece.size();
                last = piece.empty() ? last : piece.back();
                return true;
            });
            if (status.Ok() && !stopCounting.load()) {
                std::lock_guard guard(lock);
                lineCounts[index].total = lines + (last != '\r' ? 1 : 0);
                lineCounts[index].done = true;
            }
        }
    } catch (...) {
    }
    std::lock_guard guard(lock);
    if (counting == index) counting = Place::Contents;
    idle.notify_all();
}

std::optional<uint64_t> ChapterStore::LineAt(size_t index, uint64_t byte) {
    const uint64_t step = byte / LineStep;
    uint64_t before = 0;
    {
        std::lock_guard guard(lock);
        auto it = lineCounts.find(index);
        if (it == lineCounts.end() || step >= it->second.linesBefore.size()) return std::nullopt;
        before = it->second.linesBefore[step];
    }
    uint64_t lines = before;
    Status status = reader.StreamChapterRange(
        Chapters()[index], step * LineStep, byte - step * LineStep, [&](std::string_view piece) {
            lines += static_cast<uint64_t>(std::count(piece.begin(), piece.end(), '\r'));
            return true;
        });
    if (!status.Ok()) return std::nullopt;
    return lines;
}

std::optional<uint64_t> ChapterStore::TotalLines(size_t index) {
    std::lock_guard guard(lock);
    auto it = lineCounts.find(index);
    if (it == lineCounts.end() || !it->second.done) return std::nullopt;
    return it->second.total;
}

void ChapterStore::WaitForLineCount() {
    std::unique_lock guard(lock);
    idle.wait(guard, [&] { return counting == Place::Contents; });
}

std::shared_ptr<const DisplayText> ChapterStore::Expand(HelpReader& from, size_t index) {
    const Chapter& chapter = from.Chapters()[index];
    if (Large(chapter)) return ExpandWindow(from, index, 0, Anchor::From);
    auto text = std::make_shared<DisplayText>();
    // Memory that cannot be had is the chapter's failure, not the viewer's.
    try {
        std::string stored;
        Status status = from.ReadChapter(chapter, stored);
        if (!status.Ok()) {
            text->error = StatusText(status);
            return text;
        }
        *text = MakeDisplayText(stored, encoding, chapter.number != 0);
    } catch (const std::bad_alloc&) {
        *text = DisplayText{};
        text->error = "Out of memory";
    }
    return text;
}

bool ChapterStore::OpenAnother(HelpReader& another) const {
    if (!openAnother) return false;
    try {
        return openAnother(another).Ok() && another.Chapters().size() == Count();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

Encoding ChapterStore::WindowEncoding(HelpReader& from, size_t index) {
    if (encoding != Encoding::Auto) return encoding;
    {
        std::lock_guard guard(lock);
        if (auto it = windowEncodings.find(index); it != windowEncodings.end()) return it->second;
    }
    // The chapter's first window decides, up to its last whole line.
    std::string start;
    from.StreamChapterRange(from.Chapters()[index], 0, WindowBytes, [&](std::string_view piece) {
        start.append(piece);
        return true;
    });
    const size_t cr = start.rfind('\r');
    if (cr != std::string::npos) start.resize(cr + 1);
    const Encoding chosen = ResolveTextEncoding(Encoding::Auto, start);
    std::lock_guard guard(lock);
    windowEncodings.emplace(index, chosen);
    return chosen;
}

// A window is read with a margin for the line it ends in, then cut at line
// boundaries: its front after the first carriage return (unless it starts
// the chapter or the byte asked for), its end after the last one. Where a
// line is longer than the margin, the window is cut inside it.
std::shared_ptr<const DisplayText> ChapterStore::ExpandWindow(HelpReader& from, size_t index, uint64_t byte,
                                                              Anchor anchor) {
    const Chapter& chapter = from.Chapters()[index];
    const uint64_t size = chapter.byteSize;
    byte = std::min(byte, size);
    auto text = std::make_shared<DisplayText>();
    try {
        uint64_t begin = 0, end = 0;
        bool alignFront = false, alignBack = false;
        switch (anchor) {
            case Anchor::From:
                begin = byte;
                end = std::min(size, byte + WindowBytes + LineLimit);
                alignBack = true;
                break;
            case Anchor::Until:
                begin = byte > WindowBytes ? byte - WindowBytes : 0;
                end = byte;
                alignFront = begin > 0;
                break;
            case Anchor::Around:
                begin = byte > WindowBytes / 2 ? byte - WindowBytes / 2 : 0;
                end = std::min(size, begin + WindowBytes + LineLimit);
                alignFront = begin > 0;
                alignBack = true;
                break;
        }
        std::string stored;
        stored.reserve(static_cast<size_t>(end - begin));
        Status status = from.StreamChapterRange(chapter, begin, end - begin, [&](std::string_view piece) {
            stored.append(piece);
            return true;
        });
        if (!status.Ok()) {
            text->error = StatusText(status);
            return text;
        }
        if (alignBack && end < size) {
            // The end: the first line end past the window's size.
            const size_t lastInWindow =
                static_cast<size_t>(std::min<uint64_t>(stored.size(), WindowBytes)) - 1;
            const size_t cr = stored.size() > 0 ? stored.find('\r', lastInWindow) : std::string::npos;
            if (cr != std::string::npos) stored.resize(cr + 1);
        }
        if (alignFront) {
            const size_t cr = stored.find('\r');
            const uint64_t cut = cr == std::string::npos ? 0 : cr + 1;
            // Never past the byte asked for, nor down to nothing.
            if (cut > 0 && cut < stored.size() && (anchor == Anchor::Until || begin + cut <= byte)) {
                stored.erase(0, static_cast<size_t>(cut));
                begin += cut;
            }
        }
        *text = MakeDisplayWindow(stored, WindowEncoding(from, index), chapter.number != 0, begin, size);
        // The line numbers from the end, when the stored count is exact.
        if (text->AtEnd() && text->firstLine == DisplayText::UnknownLine && chapter.linesStored &&
            chapter.lineCount < 65535 && chapter.lineCount >= text->lines.size())
            text->firstLine = chapter.lineCount - text->lines.size();
    } catch (const std::bad_alloc&) {
        *text = DisplayText{};
        text->error = "Out of memory";
    }
    return text;
}

std::shared_ptr<const DisplayText> ChapterStore::Window(size_t index, uint64_t byte, Anchor anchor) {
    return Window(reader, index, byte, anchor);
}

std::shared_ptr<const DisplayText> ChapterStore::Window(HelpReader& from, size_t index, uint64_t byte,
                                                        Anchor anchor) {
    if (!Large(from.Chapters()[index])) return TextWith(from, index);
    return ExpandWindow(from, index, byte, anchor);
}

void ChapterStore::Keep(size_t index, std::shared_ptr<const DisplayText> text) {
    std::lock_guard guard(lock);
    if (cache.count(index) != 0 || text->Bytes() > CacheBudget) return;
    uses.push_back(index);
    cachedBytes += text->Bytes();
    cache.emplace(index, Entry{std::move(text), std::prev(uses.end())});
    // The newest entry always stays, however large it is.
    while (cachedBytes > CacheBudget && uses.size() > 1) {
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
    uses.splice(uses.end(), uses, it->second.use);
    return it->second.text;
}

std::shared_ptr<const DisplayText> ChapterStore::Text(size_t index) {
    return TextWith(reader, index);
}

std::shared_ptr<const DisplayText> ChapterStore::TextWith(HelpReader& from, size_t index) {
    if (auto text = Cached(index)) return text;
    auto text = Expand(from, index);
    // A failure may be passing (a read error): keep only what was read.
    if (text->error.empty() && text->Whole()) Keep(index, text);
    return text;
}

void ChapterStore::Prefetch(const std::vector<size_t>& indices) {
    if (!openAnother) return;
    {
        std::lock_guard guard(lock);
        if (prefetchFailed) return;
        wanted.clear();
        // Only chapters that the cache holds whole are worth expanding ahead.
        for (size_t index : indices)
            if (index < Count() && cache.count(index) == 0 && !Large(Chapters()[index]))
                wanted.push_back(index);
        if (wanted.empty()) return;
        if (worker.Lent() == 0) {
            // A thread of the pool, which takes no signals: the screen's
            // thread must see SIGWINCH, SIGINT and SIGTERM to redraw or
            // restore the terminal. A thread that cannot be had costs only
            // the expansion ahead: the screen's reader expands what is shown.
            if (worker.Borrow(1, [this](unsigned) { PrefetchLoop(); }) == 0) {
                prefetchFailed = true;
                wanted.clear();
                return;
            }
        }
    }
    wake.notify_one();
}

void ChapterStore::WaitForPrefetch() {
    std::unique_lock guard(lock);
    idle.wait(guard, [&] { return (wanted.empty() && !busy) || stopping || worker.Lent() == 0; });
}

void ChapterStore::PrefetchLoop() {
    // Even the reader may not get its memory: then nothing is expanded ahead.
    std::unique_ptr<HelpReader> ahead;
    bool usable = false;
    try {
        ahead = std::make_unique<HelpReader>();
        usable = OpenAnother(*ahead);
    } catch (...) {
    }
    std::unique_lock guard(lock);
    while (!stopping) {
        if (wanted.empty() || !usable) {
            wanted.clear();
            busy = false;
            idle.notify_all();
            wake.wait(guard);
            continue;
        }
        const size_t index = wanted.front();
        wanted.pop_front();
        if (cache.count(index) != 0) continue;
        busy = true;
        guard.unlock();
        // Expand catches a failed allocation; nothing else may leave the thread.
        try {
            auto text = Expand(*ahead, index);
            prefetchBlocks.store(ahead->BlocksExpanded());
            if (text->error.empty()) Keep(index, std::move(text));
        } catch (...) {
        }
        guard.lock();
    }
    busy = false;
    idle.notify_all();
}

}  // namespace tome::viewer
