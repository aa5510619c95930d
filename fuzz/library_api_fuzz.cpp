// Fuzz target: the library's public calls on arbitrary bytes with the heap
// limited. The bytes (after the first, which sets the limit) are taken as a
// compressed help file (opened, every chapter read, checked, unpacked) and
// as a plain text (packed, with either parse, and unpacked again). Each call
// runs first without a limit, then with a budget of heap bytes past which
// operator new fails, as on a machine whose memory has run out. Every call
// returns a status, never ends the process nor lets an exception out, and a
// call that succeeds under the limit gives exactly what it gives without it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <tome/tome.h>

#include "fuzz/fuzz_check.h"

namespace {

// The heap budget of the limited calls, in bytes handed out by operator
// new; counted on every thread while limited is set.
std::atomic<bool> limited{false};
std::atomic<int64_t> budget{0};

void* Allocate(size_t count) {
    if (limited.load(std::memory_order_relaxed) &&
        budget.fetch_sub(static_cast<int64_t>(count), std::memory_order_relaxed) <
            static_cast<int64_t>(count)) {
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(count == 0 ? 1 : count)) return memory;
    throw std::bad_alloc();
}

// Runs call with the heap limited to bytes.
template <typename Call>
tome::Status Limited(int64_t bytes, const Call& call) {
    budget.store(bytes);
    limited.store(true);
    tome::Status status = call();
    limited.store(false);
    return status;
}

// A limited call either did what the unlimited one did or failed with a
// status; running out of memory is no fault of the input, so it is never
// the only difference.
void CheckLimited(const tome::Status& unlimited, const tome::Status& status, bool sameResult) {
    FUZZ_CHECK(!status.Ok() || (unlimited.Ok() && sameResult));
    if (!status.Ok() && status.code != tome::StatusCode::OutOfMemory) {
        FUZZ_CHECK(status.code == unlimited.code);
    }
}

}  // namespace

void* operator new(size_t count) {
    return Allocate(count);
}
void* operator new[](size_t count) {
    return Allocate(count);
}
void* operator new(size_t count, const std::nothrow_t&) noexcept {
    try {
        return Allocate(count);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t count, const std::nothrow_t&) noexcept {
    try {
        return Allocate(count);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, size_t) noexcept {
    std::free(memory);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1 << 16)) return 0;
    // 0 .. 1 MB of heap for each limited call, in steps of 16 KB.
    const int64_t bytes = int64_t{data[0] % 65} << 14;
    const std::vector<uint8_t> input(data + 1, data + size);

    // As a compressed help file.
    tome::HelpReader reader;
    if (reader.OpenBytes(input, "fuzz").Ok() && reader.Info().expandedSize <= (8u << 20)) {
        for (const tome::Chapter& chapter : reader.Chapters()) {
            std::string text;
            reader.ReadChapter(chapter, text);
        }
        reader.Check();
        std::string text, limitedText;
        const tome::Status unpacked = tome::UnpackText(input, text, {});
        const tome::Status status = Limited(bytes, [&] {
            tome::UnpackSettings settings;
            settings.threads = 2;
            return tome::UnpackText(input, limitedText, settings);
        });
        CheckLimited(unpacked, status, limitedText == text);
    }

    // As a plain text, with the parse the second byte chooses.
    const std::string text(input.begin(), input.end());
    tome::PackSettings settings;
    settings.blockSize = 1024;
    settings.threads = 2;
    settings.best = size > 1 && (data[1] & 1) != 0;
    std::vector<uint8_t> packed, limitedPacked;
    const tome::Status pack = tome::PackText(text, packed, settings);
    const tome::Status status = Limited(bytes, [&] { return tome::PackText(text, limitedPacked, settings); });
    CheckLimited(pack, status, limitedPacked == packed);
    if (pack.Ok()) {
        std::string back;
        FUZZ_CHECK(tome::UnpackText(packed, back, {}).Ok());
    }
    return 0;
}
