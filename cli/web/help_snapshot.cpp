// Snapshots of served files. Every reader of a snapshot reads the one
// descriptor opened at its start, so a page is always made from a single
// version of the file, even while the file is replaced.
#include "cli/web/help_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/chapter_lookup.h"

namespace tome::web {

namespace {

// Readers kept for reuse; more than this are closed after their request,
// so a burst of requests does not leave its readers' caches behind.
constexpr size_t PoolMax = 16;

FileIdentity IdentityOf(const struct stat& info) {
    FileIdentity identity;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    identity.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return identity;
}

}  // namespace

bool IdentifyFile(const std::string& path, FileIdentity& identity) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    identity = IdentityOf(info);
    return true;
}

Status HelpSnapshot::Open(const std::string& path, viewer::Encoding encoding,
                          std::shared_ptr<const HelpSnapshot>& snapshot) {
    std::shared_ptr<HelpSnapshot> made(new HelpSnapshot());
    made->path = path;
    made->encoding = encoding;
    // Without blocking on a FIFO put in a file's place; only a regular file
    // is served.
    made->descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat kind {};
    if (made->descriptor < 0 || fstat(made->descriptor, &kind) != 0 || !S_ISREG(kind.st_mode)) {
        Status failed;
        failed.code = StatusCode::OpenFailed;
        failed.systemError = made->descriptor < 0 ? errno : EINVAL;
        return failed;
    }
    fcntl(made->descriptor, F_SETFL, fcntl(made->descriptor, F_GETFL) & ~O_NONBLOCK);
    made->identity = IdentityOf(kind);
    auto reader = std::make_unique<HelpReader>();
    Status status = reader->OpenDescriptor(made->descriptor, IndexReading::Whole);
    if (!status.Ok()) return status;
    made->info = reader->Info();
    made->chapters = reader->Chapters();
    made->names.reserve(made->chapters.size());
    for (const Chapter& chapter : made->chapters)
        made->names.push_back(viewer::DecodeText(chapter.name, ResolveTextEncoding(encoding, chapter.name)));
    made->references = viewer::ReferenceIndex(made->names, ChapterNameMax);
    made->pool.push_back(std::move(reader));
    snapshot = std::move(made);
    return {};
}

HelpSnapshot::~HelpSnapshot() {
    pool.clear();
    if (descriptor >= 0) close(descriptor);
}

long HelpSnapshot::PositionOf(uint32_t number) const {
    // Numbers rise with the place (the preamble, when there is one, first).
    size_t low = 0, high = chapters.size();
    while (low < high) {
        const size_t middle = (low + high) / 2;
        if (chapters[middle].number < number) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low < chapters.size() && chapters[low].number == number ? static_cast<long>(low) : -1;
}

long HelpSnapshot::PositionOfName(const std::string& query) const {
    // The lookup of `tome show`, on a reader that has the whole index.
    std::unique_ptr<HelpReader> reader = TakeReader();
    if (!reader) return -1;
    if (!reader->IndexRead() && !reader->ReadIndex().Ok()) {
        GiveBack(std::move(reader));
        return -1;
    }
    cli::ChapterMatch match = cli::FindChapter(*reader, query);
    GiveBack(std::move(reader));
    if (!match.chapter) return -1;
    return PositionOf(match.chapter->number);
}

std::unique_ptr<HelpReader> HelpSnapshot::TakeReader() const {
    {
        std::lock_guard<std::mutex> hold(poolLock);
        if (!pool.empty()) {
            std::unique_ptr<HelpReader> reader = std::move(pool.back());
            pool.pop_back();
            return reader;
        }
    }
    // Only the format record: the chapters come from this snapshot's index.
    auto reader = std::make_unique<HelpReader>();
    if (!reader->OpenDescriptor(descriptor, IndexReading::OnDemand).Ok()) return nullptr;
    return reader;
}

void HelpSnapshot::GiveBack(std::unique_ptr<HelpReader> reader) const {
    std::lock_guard<std::mutex> hold(poolLock);
    if (pool.size() < PoolMax) pool.push_back(std::move(reader));
}

Status HelpSnapshot::ReadText(const Chapter& chapter, size_t limit, std::string& text, bool& cut) const {
    std::unique_ptr<HelpReader> reader = TakeReader();
    if (!reader) {
        Status failed;
        failed.code = StatusCode::ReadFailed;
        return failed;
    }
    text.clear();
    cut = false;
    Status status = reader->StreamChapter(chapter, [&](std::string_view piece) {
        if (piece.size() > limit - text.size()) {
            text.append(piece.substr(0, limit - text.size()));
            cut = true;
            return false;
        }
        text.append(piece);
        return true;
    });
    GiveBack(std::move(reader));
    return status;
}

Status HelpSnapshot::CountLines(const Chapter& chapter, uint64_t& lines) const {
    if (chapter.linesStored) {
        lines = chapter.lineCount;
        return {};
    }
    std::unique_ptr<HelpReader> reader = TakeReader();
    if (!reader) {
        Status failed;
        failed.code = StatusCode::ReadFailed;
        return failed;
    }
    Status status = reader->CountLines(chapter, lines);
    GiveBack(std::move(reader));
    return status;
}

}  // namespace tome::web
