// Chapters by what a user types: "#N", then the name exactly, in any case,
// then as a unique prefix. The rules of `tome show`, as a library call.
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

Status LookUpNumber(HelpReader& reader, std::string_view query, ChapterLookup& lookup) {
    const std::string_view digits = query.substr(1);
    // More than nine digits names no chapter a file can hold.
    if (digits.size() > 9) return {};
    uint32_t number = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), number);
    bool found = false;
    if (Status status = reader.FindChapter(number, lookup.chapter, found); !status.Ok()) return status;
    lookup.found = found;
    // Chapters() counts on without gaps from its first number.
    if (found && reader.IndexRead()) lookup.position = number - reader.Chapters().front().number;
    return {};
}

Status LookUp(HelpReader& reader, std::string_view query, ChapterLookup& lookup) {
    lookup = ChapterLookup{};
    if (IsChapterNumberQuery(query)) return LookUpNumber(reader, query, lookup);
    if (Status status = reader.ReadIndex(); !status.Ok()) return status;

    const std::string_view cut = query.substr(0, ChapterNameMax);
    auto exact = [&](const Chapter& c) {
        return c.name == query || (query.size() > c.name.size() && c.name == cut);
    };
    auto folded = [&](const Chapter& c) {
        return EqualsIgnoringCase(c.name, query) ||
               (query.size() > c.name.size() && EqualsIgnoringCase(c.name, cut));
    };
    auto prefix = [&](const Chapter& c) {
        return c.name.size() >= query.size() &&
               EqualsIgnoringCase(std::string_view(c.name).substr(0, query.size()), query);
    };
    const std::vector<Chapter>& chapters = reader.Chapters();
    std::vector<size_t> hits;
    for (int stage = 0; stage < 3 && hits.empty(); ++stage) {
        for (size_t i = 0; i < chapters.size(); ++i) {
            const Chapter& chapter = chapters[i];
            if (chapter.number == 0) continue;  // the preamble has no name
            if (stage == 0 ? exact(chapter) : stage == 1 ? folded(chapter) : prefix(chapter))
                hits.push_back(i);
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
    return {};
}

}  // namespace

bool IsChapterNumberQuery(std::string_view query) {
    return query.size() >= 2 && query[0] == '#' &&
           std::all_of(query.begin() + 1, query.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Status FindChapterByName(HelpReader& reader, std::string_view query, ChapterLookup& lookup) {
    try {
        return LookUp(reader, query, lookup);
    } catch (const std::bad_alloc&) {
        return MakeStatus(StatusCode::OutOfMemory, FileRole::None, 0, "Out of memory");
    }
}

std::string LookupMessage(std::string_view query, const ChapterLookup& lookup) {
    if (lookup.found) return {};
    if (IsChapterNumberQuery(query)) return "No chapter " + std::string(query);
    if (lookup.candidates.empty()) return "No chapter named " + Quoted(query);
    // One line that names the candidates, the first few of them.
    constexpr size_t Named = 10;
    std::string message = "Chapter name " + Quoted(query) + " is ambiguous: it matches ";
    for (size_t i = 0; i < std::min(Named, lookup.candidates.size()); ++i) {
        const Chapter& candidate = lookup.candidates[i];
        message += (i > 0 ? ", #" : "#") + std::to_string(candidate.number) + " " + candidate.name;
    }
    if (lookup.candidates.size() > Named)
        message += " and " + std::to_string(lookup.candidates.size() - Named) + " more";
    return message;
}

}  // namespace tome
