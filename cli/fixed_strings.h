// Fixed strings found in text as fixed strings, however long and however
// many: one string through the C library's memmem, several (or one without
// regard to ASCII case) through a multi-string automaton that reads each
// byte once. The search reports every place a string occurs, so that the
// rules of -w can be tried on each.
#pragma once

#include <string.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tome::cli {

class FixedStrings {
  public:
    // strings may hold any bytes; none may be empty (the caller decides what
    // an empty string matches). ignoreCase folds ASCII letters only.
    FixedStrings(const std::vector<std::string>& strings, bool ignoreCase);

    // The start of the first occurrence of any string in text, or npos.
    size_t FindFirst(std::string_view text) const;

    // Calls found(start, length) for every occurrence in text, overlapping
    // ones included, in the order their ends come; stops when found returns
    // true, and returns true then.
    template <typename Found>
    bool ForEach(std::string_view text, Found found) const;

    bool Empty() const { return single.empty() && lengths.empty(); }

    // The automaton's limit: a table of at most 256 MB. More strings than
    // that throw std::length_error from the constructor.
    static size_t MaxStates(uint32_t classes);

  private:
    // The automaton: states numbered from 0 (the root); next[state *
    // classCount + class] is the state after a byte of that class, with
    // the failure links already folded in. Each state's output is the
    // string that ends there (its length, 0 for none) and the next state on
    // its failure chain that has an output (0 for none).
    uint32_t Step(uint32_t state, unsigned char byte) const {
        return next[static_cast<size_t>(state) * classCount + byteClass[byte]];
    }

    std::string single;  // the one string memmem looks for, when that is the way
    uint8_t byteClass[256] = {};
    uint32_t classCount = 1;
    std::vector<uint32_t> next;
    std::vector<uint32_t> lengths;     // per state: the length of the string ending there, or 0
    std::vector<uint32_t> outputLink;  // per state: the next state of its failure chain with an output
};

template <typename Found>
bool FixedStrings::ForEach(std::string_view text, Found found) const {
    if (!single.empty()) {
        size_t from = 0;
        while (true) {
            const void* at = memmem(text.data() + from, text.size() - from, single.data(), single.size());
            if (at == nullptr) return false;
            const size_t start = static_cast<size_t>(static_cast<const char*>(at) - text.data());
            if (found(start, single.size())) return true;
            from = start + 1;
        }
    }
    if (lengths.empty()) return false;
    uint32_t state = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        state = Step(state, static_cast<unsigned char>(text[i]));
        for (uint32_t out = lengths[state] != 0 ? state : outputLink[state]; out != 0;
             out = outputLink[out]) {
            if (found(i + 1 - lengths[out], lengths[out])) return true;
        }
    }
    return false;
}

}  // namespace tome::cli
