// The multi-string automaton is built in two steps. First the strings go into
// a trie, one state per distinct prefix, over byte classes: each byte that
// occurs in a string (folded to lower case when case is ignored) is a class
// of its own, every other byte is class 0, so the table has a row of
// classCount entries per state instead of 256. Then, breadth first, each
// state gets its failure link (the state of its longest proper suffix that
// is also a prefix of some string) and every missing entry of its row is
// filled from the failure state's row, which is complete already since that
// state is nearer the root. The result reads text one byte per step with no
// going back, and a string ends at a position exactly when the state there,
// or one on its chain of output links, has an output.
#include "cli/fixed_strings.h"

#include <string.h>

#include <stdexcept>

namespace tome::cli {

namespace {

constexpr uint32_t Absent = UINT32_MAX;

unsigned char Folded(unsigned char byte, bool ignoreCase) {
    return ignoreCase && byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

}  // namespace

FixedStrings::FixedStrings(const std::vector<std::string>& strings, bool ignoreCase) {
    if (strings.empty()) return;
    if (strings.size() == 1 && !ignoreCase) {
        single = strings.front();
        return;
    }
    bool seen[256] = {};
    size_t distinct = 0;
    for (const std::string& text : strings) {
        for (char c : text) {
            const unsigned char folded = Folded(static_cast<unsigned char>(c), ignoreCase);
            if (!seen[folded]) ++distinct;
            seen[folded] = true;
        }
    }
    // Class 0 is every byte that no string holds; when the strings hold every
    // byte value, there is no such byte and the classes are the bytes.
    if (distinct == 256) {
        classCount = 256;
        for (int byte = 0; byte < 256; ++byte)
            byteClass[byte] = Folded(static_cast<unsigned char>(byte), ignoreCase);
    } else {
        for (int byte = 0; byte < 256; ++byte) {
            if (seen[byte]) byteClass[byte] = static_cast<uint8_t>(classCount++);
        }
    }
    if (ignoreCase) {
        for (int byte = 'A'; byte <= 'Z'; ++byte)
            byteClass[byte] = byteClass[byte - 'A' + 'a'];
    }

    // The trie.
    next.assign(classCount, Absent);
    lengths.assign(1, 0);
    for (const std::string& text : strings) {
        uint32_t state = 0;
        for (char c : text) {
            uint32_t& entry =
                next[static_cast<size_t>(state) * classCount + byteClass[static_cast<unsigned char>(c)]];
            if (entry == Absent) {
                if (lengths.size() >= MaxStates(classCount))
                    throw std::length_error("too many fixed strings");
                entry = static_cast<uint32_t>(lengths.size());
                lengths.push_back(0);
                next.resize(next.size() + classCount, Absent);
            }
            state = next[static_cast<size_t>(state) * classCount + byteClass[static_cast<unsigned char>(c)]];
        }
        lengths[state] = static_cast<uint32_t>(text.size());
    }

    // Failure links and the full table, breadth first.
    std::vector<uint32_t> failure(lengths.size(), 0);
    outputLink.assign(lengths.size(), 0);
    std::vector<uint32_t> queue;
    queue.reserve(lengths.size());
    for (uint32_t c = 0; c < classCount; ++c) {
        uint32_t& entry = next[c];
        if (entry == Absent) {
            entry = 0;
        } else {
            queue.push_back(entry);
        }
    }
    for (size_t head = 0; head < queue.size(); ++head) {
        const uint32_t state = queue[head];
        const size_t row = static_cast<size_t>(state) * classCount;
        const size_t failRow = static_cast<size_t>(failure[state]) * classCount;
        for (uint32_t c = 0; c < classCount; ++c) {
            const uint32_t child = next[row + c];
            if (child == Absent) {
                next[row + c] = next[failRow + c];
                continue;
            }
            const uint32_t fallback = next[failRow + c];
            failure[child] = fallback;
            outputLink[child] = lengths[fallback] != 0 ? fallback : outputLink[fallback];
            queue.push_back(child);
        }
    }
}

size_t FixedStrings::MaxStates(uint32_t classes) {
    return (size_t{1} << 26) / classes;  // a table of at most 256 MB
}

size_t FixedStrings::FindFirst(std::string_view text) const {
    if (!single.empty()) {
        const void* at = memmem(text.data(), text.size(), single.data(), single.size());
        return at == nullptr ? std::string_view::npos : static_cast<const char*>(at) - text.data();
    }
    if (lengths.empty()) return std::string_view::npos;
    uint32_t state = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        state = Step(state, static_cast<unsigned char>(text[i]));
        if (lengths[state] != 0) return i + 1 - lengths[state];
        if (outputLink[state] != 0) return i + 1 - lengths[outputLink[state]];
    }
    return std::string_view::npos;
}

}  // namespace tome::cli
