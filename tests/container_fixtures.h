// Helpers shared by the container and program tests: capturing what the
// phases write to the screen when called in-process, making a compressed help
// file from arbitrary indexed bytes (through the phase, or laid out here), and
// taking a container apart.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/codec.h"
#include "format/container_format.h"
#include "indexer/tomepk_phases.h"
#include "tests/block_coding.h"
#include "tests/test_support.h"

namespace tome::test {

// Sends standard output (the descriptor the screen routines write to) into a
// file while it lives; Finish() restores it and gives what was written.
struct StdoutCapture {
    std::string path;
    int saved = -1;

    explicit StdoutCapture(std::string file) : path(std::move(file)) {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    std::string Finish() {
        if (saved >= 0) {
            dup2(saved, STDOUT_FILENO);
            close(saved);
            saved = -1;
        }
        return ReadFileText(path);
    }
    ~StdoutCapture() { Finish(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
};

// Writes indexed as dir/NAME.HLX, compresses it into dir/NAME.HLZ and returns
// the screen output of the phase.
inline std::string MakeContainer(const ScratchDir& dir, const std::string& name, const Bytes& indexed,
                                 uint16_t blockSize, int32_t originalSize = 0) {
    WriteFileBytes(dir / (name + ".HLX"), indexed);
    StdoutCapture capture(dir / (name + ".screen"));
    CompressOrStop(dir / (name + ".HLX"), dir / (name + ".HLZ"), blockSize, originalSize);
    return capture.Finish();
}

// A container written from given indexed-file bytes, the way TOMEPK lays it
// out; lets a test store an index that TOMEPK would never write.
inline Bytes BuildContainer(const std::string& indexed, uint16_t blockSize) {
    const uint32_t count = static_cast<uint32_t>((indexed.size() + blockSize - 1) / blockSize);
    Bytes file(TableOffset + TableEntrySize * count);
    std::memcpy(file.data(), ContainerMagic.data(), MagicSize);
    CompressedHeader header{blockSize, static_cast<uint16_t>(count),
                            static_cast<uint16_t>(indexed.size() - (count - 1) * uint64_t{blockSize})};
    StoreHeader(file.data() + MagicSize, header);
    CodecState codec(CodecRole::Encoder);
    for (uint32_t i = 0; i < count; ++i) {
        StoreLe32(file.data() + TableOffset + TableEntrySize * i, static_cast<uint32_t>(file.size()));
        size_t start = uint64_t{i} * blockSize;
        size_t length = std::min<size_t>(blockSize, indexed.size() - start);
        const Bytes out = EncodeGreedy(codec, Bytes(indexed.begin() + static_cast<long>(start),
                                                    indexed.begin() + static_cast<long>(start + length)));
        uint8_t word[2];
        StoreLe16(word, static_cast<uint16_t>(out.size()));
        file.insert(file.end(), word, word + 2);
        file.insert(file.end(), out.begin(), out.end());
    }
    return file;
}

// A container taken apart along its length words.
struct ParsedBlock {
    size_t offset = 0;  // of the length word
    Bytes data;         // the bit stream
};

struct ParsedContainer {
    CompressedHeader header;
    std::vector<uint32_t> table;
    std::vector<ParsedBlock> blocks;
    size_t end = 0;  // offset after the last block
};

inline ParsedContainer ParseContainer(const Bytes& file) {
    ParsedContainer c;
    if (file.size() < TableOffset) {
        ADD_FAILURE() << "container shorter than its header";
        return c;
    }
    c.header = LoadHeader(file.data() + MagicSize);
    size_t at = TableOffset;
    for (uint32_t i = 0; i < c.header.blockCount && at + TableEntrySize <= file.size(); ++i) {
        c.table.push_back(LoadLe32(file.data() + at));
        at += TableEntrySize;
    }
    for (uint32_t i = 0; i < c.header.blockCount; ++i) {
        if (at + LengthWordSize > file.size()) {
            ADD_FAILURE() << "container ends in length word " << i;
            return c;
        }
        ParsedBlock block;
        block.offset = at;
        size_t length = LoadLe16(file.data() + at);
        at += LengthWordSize;
        if (at + length > file.size()) {
            ADD_FAILURE() << "container ends inside block " << i;
            return c;
        }
        block.data.assign(file.begin() + static_cast<long>(at),
                          file.begin() + static_cast<long>(at + length));
        at += length;
        c.blocks.push_back(std::move(block));
    }
    c.end = at;
    return c;
}

// Expands one block's bit stream in memory.
inline Bytes ExpandBlock(const Bytes& stream, int32_t expected) {
    CodecState codec;
    return DecodeExactly(codec, stream, expected);
}

}  // namespace tome::test
