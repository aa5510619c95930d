// One served help file as it is on disk at one moment: its descriptor, its
// index, the chapter names decoded for pages, the references between its
// chapters, and a pool of readers on the same descriptor so that requests
// for its chapters run side by side. A file replaced on disk gets a new
// snapshot; requests under way keep the old one until they end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tome/tome.h>

#include "cli/text/text_encoding.h"
#include "cli/viewer/chapter_references.h"

namespace tome::web {

// What tells one version of a file from the next: a file replaced by
// another, or rewritten in place, differs in one of these.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedNs = 0;  // st_mtim in nanoseconds

    bool operator==(const FileIdentity&) const = default;
};

class HelpSnapshot {
  public:
    // Opens the file at path and reads its whole index; a file that does
    // not open gives the status, and nothing else.
    static Status Open(const std::string& path, viewer::Encoding encoding,
                       std::shared_ptr<const HelpSnapshot>& snapshot);

    const std::string& Path() const { return path; }
    const FileIdentity& Identity() const { return identity; }
    const HelpFileInfo& Info() const { return info; }
    const std::vector<Chapter>& Chapters() const { return chapters; }
    // The chapter's name decoded, or "" for the preamble.
    const std::wstring& Name(size_t position) const { return names[position]; }
    const viewer::ReferenceIndex& References() const { return references; }
    viewer::Encoding ChosenEncoding() const { return encoding; }
    // The place in Chapters() of the chapter with this number, or -1.
    long PositionOf(uint32_t number) const;
    // Matches a name as `tome show` does, or -1.
    long PositionOfName(const std::string& query) const;

    // The chapter's stored text, read through a reader of the pool: at most
    // its first limit bytes (cut true when it holds more), so that a page
    // of any chapter takes bounded memory.
    Status ReadText(const Chapter& chapter, size_t limit, std::string& text, bool& cut) const;
    // Its line count (counted from the text when not stored).
    Status CountLines(const Chapter& chapter, uint64_t& lines) const;

    ~HelpSnapshot();

  private:
    HelpSnapshot() = default;
    std::unique_ptr<HelpReader> TakeReader() const;
    void GiveBack(std::unique_ptr<HelpReader> reader) const;

    std::string path;
    int descriptor = -1;  // the version this snapshot describes, whatever the path names later
    FileIdentity identity;
    HelpFileInfo info;
    std::vector<Chapter> chapters;
    std::vector<std::wstring> names;
    viewer::ReferenceIndex references;
    viewer::Encoding encoding = viewer::Encoding::Auto;

    mutable std::mutex poolLock;
    mutable std::vector<std::unique_ptr<HelpReader>> pool;  // readers not in use
};

// The identity of what path names now; false when there is no regular file.
bool IdentifyFile(const std::string& path, FileIdentity& identity);

}  // namespace tome::web
