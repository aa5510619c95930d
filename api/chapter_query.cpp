// Chapters by what a user types: "#N", then the name exactly, in any case,
// then as a unique prefix. The rules of `tome show`, as a library call; the
// tool and its viewer call it too, with names read as their user sees them.
#include <algorithm>
#include <charconv>
#include <new>

#include <tome/text.h>

namespace tome {

namespace {

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

Status NoMemory() {
    return MakeStatus(StatusCode::OutOfMemory, FileRole::None, 0, "Out of memory");
}

// The chapter number of a "#N" query; false for more than nine digits, which
// name no chapter a file can hold.
bool QueryNumber(std::string_view query, uint32_t& number) {
    const std::string_view digits = query.substr(1);
    if (digits.size() > 9) return false;
    number = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return true;
}

Status LookUpNumber(HelpReader& reader, std::string_view query, ChapterLookup& lookup) {
    uint32_t number = 0;
    if (!QueryNumber(query, number)) return {};
    bool found = false;
    if (Status status = reader.FindChapter(number, lookup.chapter, found); !status.Ok()) return status;
    lookup.found = found;
    // Chapters() counts on without gaps from its first number.
    if (found && reader.IndexRead()) lookup.position = number - reader.Chapters().front().number;
    return {};
}

// Whether a chapter's name matches the query at a stage (0 exactly, 1 in
// any case, 2 as a prefix in any case). A name matches as stored (its bytes)
// or as read, the way the query was typed. A stored name of the full
// ChapterNameMax bytes may be the front of a longer name, so a longer query
// matches it by its front: in the stored bytes that front is the query's
// first ChapterNameMax bytes; read in another encoding a character may take
// more bytes, so the read name is then the query's prefix.
bool NameMatches(int stage, std::string_view stored, std::string_view read, std::string_view query) {
    const bool full = stored.size() == ChapterNameMax;
    auto equal = [&](std::string_view a, std::string_view b) {
        return stage == 0 ? a == b : EqualsIgnoringCase(a, b);
    };
    for (const bool asStored : {true, false}) {
        const std::string_view name = asStored ? stored : read;
        if (!asStored && name == stored) break;
        bool hit = false;
        if (stage == 2) {
            hit = name.size() >= query.size() && EqualsIgnoringCase(name.substr(0, query.size()), query);
        } else if (equal(name, query)) {
            hit = true;
        } else if (query.size() > name.size() && (asStored || full)) {
            hit = equal(name, query.substr(0, asStored ? ChapterNameMax : name.size()));
        }
        if (hit) return true;
    }
    return false;
}

void LookUpName(const std::vector<Chapter>& chapters, std::string_view query, const ChapterNameReading& read,
                ChapterLookup& lookup) {
    std::vector<std::string> names;  // each name as read
    names.reserve(chapters.size());
    for (const Chapter& chapter : chapters)
        names.push_back(read ? read(chapter.name) : chapter.name);
    std::vector<size_t> hits;
    for (int stage = 0; stage < 3 && hits.empty(); ++stage) {
        for (size_t i = 0; i < chapters.size(); ++i) {
            if (chapters[i].number == 0) continue;  // the preamble has no name
            if (NameMatches(stage, chapters[i].name, names[i], query)) hits.push_back(i);
        }
    }
    if (hits.size() == 1) {
        lookup.found = true;
        lookup.chapter = chapters[hits.front()];
        lookup.position = hits.front();
    } else {
        for (size_t i : hits)
            lookup.candidates.push_back(chapters[i]);
    }
}

ChapterNameReading ReadingIn(TextEncoding encoding) {
    return [encoding](std::string_view stored) { return ChapterNameToUtf8(stored, encoding); };
}

}  // namespace

bool IsChapterNumberQuery(std::string_view query) {
    return query.size() >= 2 && query[0] == '#' &&
           std::all_of(query.begin() + 1, query.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Status FindChapterAmong(const std::vector<Chapter>& chapters, std::string_view query,
                        const ChapterNameReading& read, ChapterLookup& lookup) {
    try {
        lookup = ChapterLookup{};
        if (!IsChapterNumberQuery(query)) {
            LookUpName(chapters, query, read, lookup);
            return {};
        }
        uint32_t number = 0;
        if (!QueryNumber(query, number)) return {};
        for (size_t i = 0; i < chapters.size(); ++i) {
            if (chapters[i].number != number) continue;
            lookup.found = true;
            lookup.chapter = chapters[i];
            lookup.position = i;
            break;
        }
        return {};
    } catch (const std::bad_alloc&) {
        return NoMemory();
    }
}

Status FindChapterByName(HelpReader& reader, std::string_view query, const ChapterNameReading& read,
                         ChapterLookup& lookup) {
    try {
        lookup = ChapterLookup{};
        if (IsChapterNumberQuery(query)) return LookUpNumber(reader, query, lookup);
        if (Status status = reader.ReadIndex(); !status.Ok()) return status;
        return FindChapterAmong(reader.Chapters(), query, read, lookup);
    } catch (const std::bad_alloc&) {
        return NoMemory();
    }
}

Status FindChapterByName(HelpReader& reader, std::string_view query, ChapterLookup& lookup,
                         TextEncoding encoding) {
    try {
        return FindChapterByName(reader, query, ReadingIn(encoding), lookup);
    } catch (const std::bad_alloc&) {
        return NoMemory();
    }
}

Status FindChapterByName(HelpReader& reader, std::string_view query, ChapterLookup& lookup) {
    return FindChapterByName(reader, query, lookup, TextEncoding::Auto);
}

std::string LookupMessage(std::string_view query, const ChapterLookup& lookup) {
    return LookupMessage(query, lookup, ChapterNameReading{});
}

std::string LookupMessage(std::string_view query, const ChapterLookup& lookup,
                          const ChapterNameReading& read) {
    if (lookup.found) return {};
    if (IsChapterNumberQuery(query)) return "No chapter " + std::string(query);
    if (lookup.candidates.empty()) return "No chapter named " + Quoted(query);
    // One line that names the candidates, the first few of them.
    constexpr size_t Named = 10;
    std::string message = "Chapter name " + Quoted(query) + " is ambiguous: it matches ";
    for (size_t i = 0; i < std::min(Named, lookup.candidates.size()); ++i) {
        const Chapter& candidate = lookup.candidates[i];
        message += (i > 0 ? ", #" : "#") + std::to_string(candidate.number) + " " +
                   (read ? read(candidate.name) : candidate.name);
    }
    if (lookup.candidates.size() > Named)
        message += " and " + std::to_string(lookup.candidates.size() - Named) + " more";
    return message;
}

}  // namespace tome
