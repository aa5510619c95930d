// Chapter lookup by number or by name, in stages from the strictest match on.
#include "cli/chapter_lookup.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "cli/cli_support.h"
#include "cli/show_output.h"

namespace tome::cli {

bool IsNumberQuery(const std::string& query) {
    if (query.size() < 2 || query[0] != '#') return false;
    for (size_t i = 1; i < query.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(query[i]))) return false;
    return true;
}

namespace {

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

}  // namespace

ChapterMatch FindChapter(HelpReader& file, const std::string& query) {
    return FindChapter(file, query, CommandDisplayOptions().encoding);
}

ChapterMatch FindChapter(HelpReader& file, const std::string& query, const std::string& encoding) {
    ChapterMatch match;
    if (IsNumberQuery(query)) {
        std::string digits = query.substr(1);
        if (digits.size() <= 9) {
            const auto number = static_cast<uint32_t>(std::stoul(digits));
            Chapter chapter;
            bool found = false;
            if (Status status = file.FindChapter(number, chapter, found); !status.Ok()) {
                match.message = StatusText(status);
                return match;
            }
            if (found) {
                match.chapter = chapter;
                // Chapters() counts on without gaps from its first number.
                if (file.IndexRead()) match.position = number - file.Chapters().front().number;
            }
        }
        if (!match.chapter) match.message = "No chapter " + query;
        return match;
    }
    if (Status status = file.ReadIndex(); !status.Ok()) {
        match.message = StatusText(status);
        return match;
    }

    // A stored name of the full 20 characters may be the front of a longer
    // name: a longer query matches it by its front. In the stored bytes that
    // front is the query's first 20; read in another encoding, a character
    // may take more bytes, so the read name is the query's prefix then.
    const std::string_view cut = std::string_view(query).substr(0, ChapterNameMax);
    auto same = [&](std::string_view name, bool stored, auto equal) {
        if (equal(name, std::string_view(query))) return true;
        if (query.size() <= name.size()) return false;
        if (stored) return equal(name, cut);
        return equal(name, std::string_view(query).substr(0, name.size()));
    };
    auto exact = [](std::string_view a, std::string_view b) { return a == b; };
    auto folded = [](std::string_view a, std::string_view b) { return EqualsIgnoringCase(a, b); };
    auto prefix = [&](std::string_view name) {
        return name.size() >= query.size() && EqualsIgnoringCase(name.substr(0, query.size()), query);
    };
    std::vector<std::string> read;  // each name as read with the encoding
    read.reserve(file.Chapters().size());
    for (const Chapter& chapter : file.Chapters())
        read.push_back(NameInLocale(chapter.name, encoding));
    for (int stage = 0; stage < 3 && match.candidates.empty(); ++stage) {
        for (size_t i = 0; i < file.Chapters().size(); ++i) {
            const Chapter& chapter = file.Chapters()[i];
            if (chapter.number == 0) continue;  // the preamble has no name
            const bool full = chapter.name.size() == ChapterNameMax;
            bool hit = false;
            for (const bool stored : {true, false}) {
                const std::string_view name = stored ? std::string_view(chapter.name) : read[i];
                if (!stored && (name == chapter.name || hit)) continue;
                if (stage == 2) {
                    hit = prefix(name);
                } else if (!stored && !full) {
                    hit = stage == 0 ? name == query : EqualsIgnoringCase(name, query);
                } else {
                    hit = stage == 0 ? same(name, stored, exact) : same(name, stored, folded);
                }
                if (hit) break;
            }
            if (hit) match.candidates.push_back(&chapter);
        }
    }
    if (match.candidates.size() == 1) {
        match.chapter = *match.candidates.front();
        match.position = static_cast<size_t>(match.candidates.front() - file.Chapters().data());
        match.candidates.clear();
    } else if (match.candidates.empty()) {
        match.message = "No chapter named " + Quoted(query);
    } else {
        // One line that names the candidates, the first few of them.
        constexpr size_t Named = 10;
        match.message = "Chapter name " + Quoted(query) + " is ambiguous: it matches ";
        for (size_t i = 0; i < std::min(Named, match.candidates.size()); ++i) {
            const Chapter& candidate = *match.candidates[i];
            match.message += (i > 0 ? ", #" : "#") + std::to_string(candidate.number) + " " +
                             NameInLocale(candidate.name, encoding);
        }
        if (match.candidates.size() > Named)
            match.message += " and " + std::to_string(match.candidates.size() - Named) + " more";
    }
    return match;
}

}  // namespace tome::cli
